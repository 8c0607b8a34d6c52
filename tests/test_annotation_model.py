"""Randomised comparison of every annotation column with the plain model in annotation_model.py.

Streams are short, their finite times never decrease and repeat often, values mix NaN, both
zeros and ties; windows include zero and negative widths. Every case comes from one seeded
`random.Random`, so a failure names a case that runs again the same way.
"""

import math
import random

import numpy as np
import pytest

import annotation_model as model
import brenlox
from brenlox import AnnotationSpec as A

nan = math.nan
AGGS = ["min", "max", "mean", "count"]
WINDOWS = [-1.0, 0.0, 0.5, 1.0, 2.5, 6.0]
VALUES = [nan, -0.0, 0.0, 1.0, 2.0, -1.5, 3.25]
N_CASES = 150


def same_column(got, want):
    """Equal dtype, and equal bits for floats (so -0.0 is not 0.0 and every NaN is a NaN)."""
    assert got.dtype == want.dtype, (got.dtype, want.dtype)
    if got.dtype == np.float64:
        assert np.array_equal(np.isnan(got), np.isnan(want)), (got, want)
        keep = ~np.isnan(want)
        assert np.array_equal(got[keep].view(np.uint64), want[keep].view(np.uint64)), (got, want)
    else:
        assert np.array_equal(got, want), (got, want)


class Case:
    def __init__(self, seed, max_n=25):
        rnd = random.Random(seed)
        self.rnd = rnd
        p = f"model{seed}:"
        self.names = {c: p + c for c in "abcd"}
        n = rnd.randrange(0, max_n)
        self.tokens = [self.names[rnd.choice("aabbcd")] for _ in range(n)]
        t, times = 0.0, []
        for _ in range(n):
            t += rnd.choice([0.0, 0.0, 0.5, 1.0, 2.0])
            times.append(t)
        self.times = times
        self.values = [rnd.choice(VALUES) for _ in range(n)] if rnd.random() < 0.8 else None

    def ref(self):
        """A random token reference argument."""
        a, b, c, d = (self.names[x] for x in "abcd")
        kind = self.rnd.randrange(4)
        if kind == 0:
            return self.rnd.choice([a, b, c])
        if kind == 1:
            return [a, c]
        if kind == 2:
            return [[a, b], [c, d]]
        pat = brenlox.Pattern(max_dt=self.rnd.choice([1.0, 3.0]))
        pat.add_event(b)
        pat.add_event(self.rnd.choice([a, c]))
        return pat

    def span(self):
        a, b, c = (self.names[x] for x in "abc")
        r = self.rnd.random()
        if r < 0.5:
            return self.rnd.choice([(a, b), (b, a), (a, a), (c, b)])
        pat = brenlox.Pattern(max_dt=self.rnd.choice([1.0, 4.0, math.inf]))
        if r < 0.75:
            pat.add_event(a)
            pat.add_event(self.rnd.choice([b, c]))
        else:
            # a ... a and b ... b: spans that nest inside each other
            pat.add_event_set([a, b])
            pat.add_dynamic_event()
        return pat

    def occurrences(self, ref):
        return brenlox._token_ref_occurrences(ref, self.tokens, self.times, self.values)

    def spans(self, span):
        return brenlox._span_intervals(span, self.tokens, self.times, self.values)


def draw_spec(case, i):
    """One annotation and the model's column for it."""
    rnd, times, n = case.rnd, case.times, len(case.times)
    name = f"s{i}"
    kind = rnd.randrange(8)
    w = rnd.choice(WINDOWS)
    partial = rnd.random() < 0.5
    if kind in (0, 1):
        ref = case.ref()
        occ_times = [o[2] for o in case.occurrences(ref)]
        make = A.future_occurrence if kind == 0 else A.past_occurrence
        return make(name, ref, w, partial), model.occurrence_labels(times, occ_times, w, partial, kind == 0)
    if kind == 2:
        x, y, reset = case.ref(), case.ref(), rnd.random() < 0.6
        xs = [o[0] for o in case.occurrences(x)]
        ys = [o[0] for o in case.occurrences(y)]
        return A.before_event(name, x, y, reset), model.before_event(n, xs, ys, reset)
    if kind == 3:
        x, span = case.ref(), case.span()
        xs = [o[0] for o in case.occurrences(x)]
        return A.in_span(name, x, span), model.in_span(n, case.spans(span), xs)
    if kind == 4:
        k, agg, forward = case.ref(), rnd.choice(AGGS), rnd.random() < 0.5
        want = model.window_aggregate(times, case.occurrences(k), w, agg, forward, partial)
        return A.window_aggregate(name, k, w, agg, forward, partial), want
    if kind == 5:
        k, span, agg = case.ref(), case.span(), rnd.choice(AGGS)
        want = model.span_aggregate(n, case.spans(span), case.occurrences(k), agg)
        return A.span_aggregate(name, k, span, agg), want
    span = case.span()
    forward = kind == 6
    make = A.future_span_occurrence if forward else A.past_span_occurrence
    return make(name, span, w, partial), model.span_occurrence_labels(times, case.spans(span), w, partial, forward)


@pytest.mark.parametrize("block", range(N_CASES // 10))
def test_every_kind_matches_the_model(block):
    for seed in range(block * 10, block * 10 + 10):
        case = Case(seed)
        drawn = [draw_spec(case, i) for i in range(6)]
        got = brenlox.annotate_stream(case.tokens, case.times, [s for s, _ in drawn], case.values)
        assert list(got) == [f"s{i}" for i in range(6)]
        for i, (_, want) in enumerate(drawn):
            try:
                same_column(got[f"s{i}"], want)
            except AssertionError as exc:
                raise AssertionError(f"seed {seed}, spec s{i}: {exc}") from None


@pytest.mark.parametrize("seed", range(40))
def test_token_pair_spans_match_the_model(seed):
    case = Case(1000 + seed)
    a, b = case.names["a"], case.names["b"]
    for start, end in [(a, b), (b, a), (a, a)]:
        assert case.spans((start, end)) == model.token_pair_spans(case.tokens, start, end)


@pytest.mark.parametrize("seed", range(20))
def test_pattern_spans_are_every_match(seed):
    case = Case(2000 + seed)
    span = case.span()
    if isinstance(span, tuple):
        return
    res = brenlox.Kestrane(span).match_stream(case.tokens, case.times, case.values)
    assert case.spans(span) == list(zip(res["m_start"].tolist(), res["m_end"].tolist()))


@pytest.mark.parametrize("seed", range(12))
def test_aggregates_over_many_occurrences_match_the_model(seed):
    # Windows and spans holding dozens of occurrences, with ties between -0.0 and 0.0 and
    # runs of NaN, so that long ranges are aggregated as well as short ones.
    case = Case(3000 + seed, max_n=260)
    a, b = case.names["a"], case.names["b"]
    rnd = case.rnd
    case.values = [rnd.choice([nan, nan, -0.0, 0.0, 1.0, -1.0]) for _ in case.times]
    nested = brenlox.Pattern()
    nested.add_event_set([a, b])
    nested.add_dynamic_event()
    occ = case.occurrences([a, b])
    specs, wants = [], []
    for agg in AGGS:
        for w, forward in [(8.0, True), (40.0, False), (math.inf, True)]:
            specs.append(A.window_aggregate(f"w{len(specs)}", [a, b], w, agg, forward, True))
            wants.append(model.window_aggregate(case.times, occ, w, agg, forward, True))
        specs.append(A.span_aggregate(f"w{len(specs)}", [a, b], nested, agg))
        wants.append(model.span_aggregate(len(case.times), case.spans(nested), occ, agg))
    got = brenlox.annotate_stream(case.tokens, case.times, specs, case.values)
    for i, want in enumerate(wants):
        same_column(got[f"w{i}"], want)


@pytest.mark.parametrize("seed", range(30))
def test_unsorted_and_nan_times_follow_the_native_steps(seed):
    # Times that jump back (so window bounds move back and forth) and NaN times: the columns are
    # what the cursor and the halving search give, also where the occurrence times happen to be
    # sorted while the stream's are not.
    rnd = random.Random(4000 + seed)
    n = rnd.randrange(1, 40)
    times = [rnd.choice([0.0, 1.0, 2.0, 3.0, 5.0, 8.0, nan]) for _ in range(n)]
    k = f"steps{seed}:k"
    tokens = [k if rnd.random() < 0.4 else "steps:z" for _ in range(n)]
    if rnd.random() < 0.5:  # occurrence times sorted, stream times not
        occ_times = sorted(t for t, tok in zip(times, tokens) if tok == k and not math.isnan(t))
        it = iter(occ_times)
        times = [next(it) if tok == k and not math.isnan(t) else t for t, tok in zip(times, tokens)]
    o = [t for t, tok in zip(times, tokens) if tok == k]
    specs, wants = [], []
    for w in [0.0, 1.0, 3.0, -1.0, nan]:
        for partial in (True, False):
            specs.append(A.past_occurrence(f"p{len(specs)}", k, w, partial))
            wants.append(model.stepwise_past_labels(times, o, w, partial))
            for forward in (True, False):
                specs.append(A.window_aggregate(f"p{len(specs)}", k, w, "count", forward, partial))
                wants.append(model.stepwise_window_count(times, o, w, forward, partial))
    got = brenlox.annotate_stream(tokens, times, specs)
    for i, want in enumerate(wants):
        same_column(got[f"p{i}"], want)
