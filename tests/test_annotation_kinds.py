"""The columns of every annotation kind on small hand-made streams: window edges, n/a on both
sides, equal times, zero, negative and NaN windows, NaN values, spans that overlap, nest or share
ends, and a few streams with NaN or decreasing times, where each column is what the native steps
give (a cursor that only moves forward and a halving search), not what the label's wording says.

Streams are written as blank-separated short names; `t` turns them into tokens of this test.
"""

import math

import numpy as np
import pytest

import brenlox
from brenlox import AnnotationSpec as A

nan = math.nan
inf = math.inf


def stream(t, names):
    return [getattr(t, n) for n in names.split()]


def column(spec, tokens, times, values=None):
    """The column of one annotation named "c"."""
    return brenlox.annotate_stream(tokens, times, [spec], values)["c"]


def assert_column(got, want, dtype):
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, np.array(want, dtype=dtype))


T4 = [0.0, 1.0, 2.0, 3.0]


# ---- future_occurrence and past_occurrence


@pytest.mark.parametrize(
    "names, times, window_t, partial, future, past",
    [
        # x at 2; windows that end exactly at the last time or start at the first are applicable
        ("a a x a", T4, 1.0, False, [0, 1, 1, -1], [-1, 0, 1, 1]),
        ("a a x a", T4, 1.0, True, [0, 1, 1, 0], [0, 0, 1, 1]),
        # an occurrence exactly at the far edge of the window counts
        ("a x", [3.0, 5.0], 2.0, False, [1, -1], [-1, 1]),
        # zero window: only the position's own time
        ("a a x a", T4, 0.0, True, [0, 0, 1, 0], [0, 0, 1, 0]),
        # equal times share their occurrences
        ("a a x a", [0.0, 1.0, 1.0, 2.0], 0.0, True, [0, 1, 1, 0], [0, 1, 1, 0]),
        # a negative window holds nothing and is never n/a on sorted times
        ("a x x a", T4, -1.0, False, [0, 0, 0, 0], [0, 0, 0, 0]),
        # no occurrence at all
        ("a a a a", T4, 1.0, False, [0, 0, 0, -1], [-1, 0, 0, 0]),
        # an infinite window is n/a everywhere unless partial
        ("x a a a", T4, inf, False, [-1, -1, -1, -1], [-1, -1, -1, -1]),
        # a NaN window is never n/a; ahead it holds nothing, behind its lower bound tests false, so
        # every position at or after an occurrence is 1
        ("a x a a", T4, nan, False, [0, 0, 0, 0], [0, 1, 1, 1]),
        # NaN time at the occurrence: the cursor stops at it and nothing after it is found
        ("a x x a", [0.0, nan, 2.0, 3.0], 1.0, False, [0, 0, 0, -1], [-1, 0, 0, 0]),
        # times that decrease: occurrence times 5, 2. Ahead, the cursor never passes 5; behind,
        # the halving search over [5, 2] finds the run it expects of a sorted list
        ("a x a x", [0.0, 5.0, 1.0, 2.0], 1.0, True, [0, 1, 0, 0], [0, 0, 1, 1]),
        ("a x a x", [0.0, 5.0, 1.0, 2.0], 1.0, False, [0, -1, 0, -1], [-1, 0, 1, 1]),
    ],
)
def test_occurrence_windows(t, names, times, window_t, partial, future, past):
    tokens = stream(t, names)
    assert_column(column(A.future_occurrence("c", t.x, window_t, partial), tokens, times), future, np.int8)
    assert_column(column(A.past_occurrence("c", t.x, window_t, partial), tokens, times), past, np.int8)


def test_occurrence_window_counts_a_pattern_at_its_start(t):
    pat = brenlox.Pattern()
    pat.add_event(t.p)
    pat.add_event(t.q)
    tokens = stream(t, "a p a q")
    # the match (1, 3) counts at time 1 only
    assert_column(column(A.future_occurrence("c", pat, 0.5, True), tokens, T4), [0, 1, 0, 0], np.int8)


# ---- window_aggregate


KS = "k k k z"
KT = [0.0, 0.0, 0.0, 5.0]
KV = [1.0, nan, 3.0, 7.0]


@pytest.mark.parametrize(
    "names, times, values, window_t, agg, forward, partial, want",
    [
        (KS, KT, KV, 1.0, "mean", True, True, [2.0, 2.0, 2.0, nan]),
        (KS, KT, KV, 1.0, "count", True, True, [3.0, 3.0, 3.0, nan]),  # NaN values are counted
        (KS, KT, KV, 1.0, "min", True, True, [1.0, 1.0, 1.0, nan]),
        (KS, KT, KV, 1.0, "max", True, True, [3.0, 3.0, 3.0, nan]),
        (KS, KT, [nan, nan, nan, 7.0], 1.0, "min", True, True, [nan, nan, nan, nan]),
        # without values only count has anything to say
        (KS, KT, None, 1.0, "mean", True, True, [nan, nan, nan, nan]),
        (KS, KT, None, 1.0, "count", True, True, [3.0, 3.0, 3.0, nan]),
        # backward, n/a where the window starts before the first time
        ("k k k k", T4, None, 1.0, "count", False, False, [nan, 2.0, 2.0, 2.0]),
        ("k k k k", T4, None, 1.0, "count", True, False, [2.0, 2.0, 2.0, nan]),
        # no occurrence at all: NaN everywhere, count included
        ("z z z z", T4, None, 9.0, "count", True, True, [nan, nan, nan, nan]),
        # an empty window is NaN for count too
        ("k z z k", T4, None, 1.0, "count", True, True, [1.0, nan, 1.0, 1.0]),
        ("k z z z", T4, None, 0.5, "count", True, True, [1.0, nan, nan, nan]),
        # negative window: NaN at every position
        ("k k k k", T4, [1.0, 2.0, 3.0, 4.0], -1.0, "count", True, False, [nan, nan, nan, nan]),
        # the first of equal extremes is kept
        ("k k z z", [0.0, 0.0, 1.0, 2.0], [-0.0, 0.0, 1.0, 1.0], 0.0, "min", True, True, [-0.0, -0.0, nan, nan]),
        ("k k z z", [0.0, 0.0, 1.0, 2.0], [0.0, -0.0, 1.0, 1.0], 0.0, "max", True, True, [0.0, 0.0, nan, nan]),
        # NaN window: behind, the lower bound takes everything up to the position
        ("k k z k", T4, [1.0, 3.0, 0.0, 5.0], nan, "mean", False, False, [1.0, 2.0, 2.0, 3.0]),
        ("k k z k", T4, [1.0, 3.0, 0.0, 5.0], nan, "mean", True, False, [nan, nan, nan, nan]),
        # decreasing times: the halving search over occurrence times 5, 2 gives these ranges
        ("z k z k", [0.0, 5.0, 1.0, 2.0], None, 1.0, "count", True, True, [nan, nan, 2.0, 2.0]),
    ],
)
def test_window_aggregate(t, names, times, values, window_t, agg, forward, partial, want):
    spec = A.window_aggregate("c", t.k, window_t, agg, forward, partial)
    got = column(spec, stream(t, names), times, values)
    assert_column(got, want, np.float64)
    assert np.array_equal(np.signbit(got), np.signbit(np.array(want)))


def test_window_aggregate_of_a_pattern_uses_the_value_at_its_start(t):
    pat = brenlox.Pattern()
    pat.add_event(t.p)
    pat.add_event(t.q)
    spec = A.window_aggregate("c", pat, 10.0, "max", True, True)
    got = column(spec, stream(t, "p q a"), [0.0, 1.0, 2.0], [4.0, 9.0, 1.0])
    assert_column(got, [4.0, nan, nan], np.float64)


# ---- future_span_occurrence and past_span_occurrence


@pytest.mark.parametrize(
    "names, times, window_t, partial, future, past",
    [
        ("a x b y", T4, 1.0, True, [2, 2, 2, 0], [2, 2, 2, 0]),
        ("a x b y", T4, 1.0, False, [2, 2, 2, -1], [2, 2, 2, 0]),
        # a span ahead counts by its start time only
        ("y y a b", T4, 1.0, True, [0, 1, 2, 2], [0, 0, 2, 2]),
        # a span that started in the past window and has ended counts as 1 behind
        ("a b y y", T4, 2.0, True, [2, 2, 0, 0], [2, 2, 1, 0]),
        # inside a span is 2 even where the window would be n/a
        ("a b y y", T4, 5.0, False, [2, 2, -1, -1], [2, 2, -1, -1]),
        # negative window: 2 inside, 0 elsewhere
        ("y a b y", T4, -1.0, False, [0, 2, 2, 0], [0, 2, 2, 0]),
        # no span: only 0 and -1
        ("y a y y", T4, 1.0, False, [0, 0, 0, -1], [-1, 0, 0, 0]),
        # a start without a later end gives no span
        ("b a y y", T4, 9.0, True, [0, 0, 0, 0], [0, 0, 0, 0]),
    ],
)
def test_span_windows(t, names, times, window_t, partial, future, past):
    tokens = stream(t, names)
    span = (t.a, t.b)
    assert_column(column(A.future_span_occurrence("c", span, window_t, partial), tokens, times), future, np.int8)
    assert_column(column(A.past_span_occurrence("c", span, window_t, partial), tokens, times), past, np.int8)


# ---- before_event


@pytest.mark.parametrize(
    "names, reset, want",
    [
        # x at 1, y at 3 and 5: the epoch closed by the second y has no x, the trailing one is n/a
        ("a x a y a y a", True, [1, 1, 1, 1, 0, 0, -1]),
        # an x at the very position of a y belongs to the epoch that y closes
        ("a a xy a", True, [1, 1, 1, -1]),
        ("a a a a", True, [-1, -1, -1, -1]),
        ("a a x a", True, [1, 1, 1, 1]),
        ("y x y a", True, [0, 1, 1, -1]),
        ("a y x a", True, [0, 0, 1, 1]),
        ("a y a x a", False, [0, 0, 0, 0, 0]),
        ("a a xy a", False, [1, 1, 1, 1]),
        ("a a x a", False, [1, 1, 1, 1]),
        ("a a a a", False, [-1, -1, -1, -1]),
        ("x y a a", False, [1, 1, 1, 1]),
    ],
)
def test_before_event(t, names, reset, want):
    x, y = t.x, t.y
    tokens = stream(t, names.replace("xy", "both"))
    spec = A.before_event("c", [x, t.both], [y, t.both], reset)
    assert_column(column(spec, tokens, [float(i) for i in range(len(tokens))]), want, np.int8)


def test_before_event_epochs_close_at_the_start_of_a_multi_position_y(t):
    # y is the same-time sequence (y1, y2) at 1-2: its epoch ends at 1, position 2 starts the next
    spec = A.before_event("c", t.x, [[t.y1, t.y2]])
    assert_column(column(spec, stream(t, "a y1 y2 x"), [0.0, 1.0, 1.0, 2.0]), [0, 0, 1, 1], np.int8)


# ---- in_span


@pytest.fixture
def crossing(t):
    """A Pattern whose matches over `crossing_tokens` are the spans (0, 3) and (2, 6)."""
    pat = brenlox.Pattern()
    pat.add_event(t.s)
    pat.add_event(t.e, min_dt=2.5, max_dt=4.5)
    return pat


@pytest.mark.parametrize(
    "names, want",
    [
        # positions 2 and 3 lie in both spans; the span holding the x decides
        ("s a s e a x e a", [0, 0, 1, 1, 1, 1, 1, -1]),
        ("s x s e a a e a", [1, 1, 1, 1, 0, 0, 0, -1]),
        ("s a s e a a e x", [0, 0, 0, 0, 0, 0, 0, -1]),
    ],
)
def test_in_span_with_crossing_spans(t, crossing, names, want):
    tokens = stream(t, names)
    times = [float(i) for i in range(len(tokens))]
    assert brenlox._span_intervals(crossing, tokens, times) == [(0, 3), (2, 6)]
    assert_column(column(A.in_span("c", t.x, crossing), tokens, times), want, np.int8)


def test_in_span_counts_an_x_that_starts_inside_and_ends_after(t):
    pat = brenlox.Pattern()
    pat.add_event(t.p)
    pat.add_event(t.q)
    spec = A.in_span("c", pat, (t.s, t.e))
    assert_column(column(spec, stream(t, "s p e q"), T4), [1, 1, 1, -1], np.int8)


def test_in_span_without_spans_is_all_na(t):
    assert_column(column(A.in_span("c", t.x, (t.s, t.e)), stream(t, "x e s x"), T4), [-1] * 4, np.int8)


# ---- span_aggregate


@pytest.fixture
def nested(t):
    """A Pattern whose matches over "s1 k s2 s2 k s1" are the spans (0, 5) and (2, 3)."""
    pat = brenlox.Pattern()
    pat.add_event_set([t.s1, t.s2])
    pat.add_dynamic_event()
    return pat


NESTED = "s1 k s2 s2 k s1"


@pytest.mark.parametrize(
    "values, agg, want",
    [
        # (2, 3) is later in (start, end) order and decides positions 2 and 3
        ([nan, 4.0, nan, nan, 6.0, nan], "max", [6.0, 6.0, nan, nan, 6.0, 6.0]),
        ([nan, 4.0, nan, nan, 6.0, nan], "count", [2.0, 2.0, 0.0, 0.0, 2.0, 2.0]),
        ([nan, 4.0, nan, nan, 6.0, nan], "mean", [5.0, 5.0, nan, nan, 5.0, 5.0]),
        ([nan, 4.0, nan, nan, 6.0, nan], "min", [4.0, 4.0, nan, nan, 4.0, 4.0]),
        (None, "count", [2.0, 2.0, 0.0, 0.0, 2.0, 2.0]),
        (None, "mean", [nan] * 6),
    ],
)
def test_span_aggregate_over_nested_spans(t, nested, values, agg, want):
    tokens = stream(t, NESTED)
    times = [float(i) for i in range(6)]
    assert brenlox._span_intervals(nested, tokens, times) == [(0, 5), (2, 3)]
    got = column(A.span_aggregate("c", t.k, nested, agg), tokens, times, values)
    assert_column(got, want, np.float64)


@pytest.mark.parametrize(
    "names, values, agg, want",
    [
        # k never occurs: count is 0.0 inside every span, NaN outside
        ("a s b e a", None, "count", [nan, 0.0, 0.0, 0.0, nan]),
        ("a s b e a", None, "max", [nan] * 5),
        # NaN values are skipped, but still counted
        ("s k k k e", [0.0, nan, 4.0, 2.0, 0.0], "max", [4.0] * 5),
        ("s k k k e", [0.0, nan, 4.0, 2.0, 0.0], "count", [3.0] * 5),
        ("s k k k e", [0.0, nan, nan, nan, 0.0], "min", [nan] * 5),
        # spans sharing an end: (0, 3) then (2, 3) in order, the later decides 2 and 3
        ("s k s e", [0.0, 5.0, 0.0, 0.0], "count", [1.0, 1.0, 0.0, 0.0]),
    ],
)
def test_span_aggregate_token_pairs(t, names, values, agg, want):
    tokens = stream(t, names)
    spec = A.span_aggregate("c", t.k, (t.s, t.e), agg)
    times = [float(i) for i in range(len(tokens))]
    assert_column(column(spec, tokens, times, values), want, np.float64)


def test_span_aggregate_counts_occurrences_on_the_span_edges(t):
    spec = A.span_aggregate("c", [t.s, t.e], (t.s, t.e), "count")
    assert_column(column(spec, stream(t, "a s e a"), T4), [nan, 2.0, 2.0, nan], np.float64)
