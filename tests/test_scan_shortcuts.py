"""The vectorised token search and the scans that end once no window can still hold give
exactly what the plain loops and the full scans give.

`_set_scan_options(loops, stop_early, test_order_from)` picks the search loops ("best": AVX2
where the processor has it, "sse2", "plain"), whether scans may end early, and from how many
positions left a scan tests the time order of a stream that nobody tested (match_stream,
match_batch; normally 512, here mostly 0 so that short streams take that path too; with 512
a short stream is tested only once a scan meets a closed window or the scans have read as
much as the stream holds); ("plain", False) is the reference. Streams are long enough to cross the vector blocks and their tails, their
vocabulary is wide enough that token ids share bitmap bits, and their times are ordered,
tied, NaN, infinite or stepping back. Every case is drawn from a seeded generator.
"""

import math
import random

import numpy as np
import pytest

import brenlox

if not hasattr(brenlox, "Kestrane") or not hasattr(brenlox, "_set_scan_options"):
    pytest.skip("brenlox.Kestrane is not built yet", allow_module_level=True)

from test_matcher_model import KEYS, CaseRandom, assert_same, rand_pattern
from matcher_model import build_native

LOOPS = ["best", "sse2", "plain"]
OPTIONS = [(loops, stop) for loops in LOOPS for stop in (True, False)][:-1]
REFERENCE = ("plain", False)
NOISE = [f"n{i}" for i in range(150)]


@pytest.fixture
def set_options():
    yield lambda loops, stop_early, order_from=0: brenlox._set_scan_options(loops, stop_early, order_from)
    brenlox._set_scan_options("best", True, 512)


def with_each_option(set_options, run, order_from=0):
    """run() under the reference settings, then under every shortcut; all must agree."""
    set_options(*REFERENCE)
    want = run()
    for option in OPTIONS:
        set_options(*option, order_from)
        yield option, run(), want


# ---------------------------------------------------------------------------------------------
# The search itself, through token-set occurrences


@pytest.mark.parametrize("n_ids", [1, 2, 3, 5, 8, 9, 12, 40])
@pytest.mark.parametrize("loops", LOOPS)
def test_token_set_search_finds_every_position(set_options, tok, n_ids, loops):
    set_options(loops, True)
    rng = random.Random(n_ids)
    vocab = [tok(f"v{i}") for i in range(200)]
    brenlox.vocab_ids(vocab)  # ids in a block wider than 64, so that bitmap bits collide
    for case in range(60):
        wanted = rng.sample(vocab, n_ids)
        n = rng.randint(0, 130)
        density = rng.choice([0.0, 0.02, 0.2, 0.9])
        tokens = [rng.choice(wanted) if rng.random() < density else rng.choice(vocab) for _ in range(n)]
        ref = wanted[0] if n_ids == 1 and case % 2 else wanted
        got = [occ[0] for occ in brenlox._token_ref_occurrences(ref, tokens, [0.0] * n)]
        assert got == [p for p, t in enumerate(tokens) if t in wanted], (case, ref, tokens)


# ---------------------------------------------------------------------------------------------
# Whole matches on random streams


def rand_times(rng, n, shape):
    t, times = rng.choice([0.0, -3.0, 2.5]), []
    for _ in range(n):
        times.append(t)
        t += rng.choice([0.0, 0.0, 0.5, 1.0, 1.0, 2.0, 7.0])
    if shape == "nan":
        for _ in range(rng.randint(1, 3)):
            times[rng.randrange(n)] = math.nan
    elif shape == "infinite":
        times[rng.choice([0, n - 1, rng.randrange(n)])] = rng.choice([math.inf, -math.inf])
    elif shape == "decreasing":
        i = rng.randrange(n)
        times[i:] = [x - rng.choice([0.5, 3.0, 20.0]) for x in times[i:]]
    return times


def rand_stream(rng, shape):
    n = rng.randint(1, 90)
    tokens = [rng.choice("abcd") if rng.random() < 0.3 else rng.choice(NOISE) for _ in range(n)]
    values = None if rng.random() < 0.3 else [rng.choice([0.0, 1.0, 2.0, 3.0, math.nan]) for _ in range(n)]
    return tokens, rand_times(rng, n, shape), values


def rand_plain_pattern(rng, tokens):
    """Ordered plain events over up to twelve distinct tokens (the fast path, its bitmap)."""
    pool = sorted(set(tokens) | set("abcd"))
    calls = [("add_event", {"match_token": rng.choice(pool), "backtrackable": rng.random() < 0.7})
             for _ in range(rng.randint(1, 12))]
    return {"pattern": {}, "calls": calls}


def rand_case(rng, shape):
    tokens, times, values = rand_stream(rng, shape)
    rng.pool = [t for t in tokens if len(t) == 1] or list("abcd")
    rng.runs = []
    desc = rand_plain_pattern(rng, tokens) if rng.random() < 0.15 else rand_pattern(rng)
    return desc, tokens, times, values


@pytest.mark.parametrize("order_from", [0, 512])
@pytest.mark.parametrize("shape", ["ordered", "nan", "infinite", "decreasing"])
@pytest.mark.parametrize("seed", [1, 2])
def test_shortcuts_change_no_match(set_options, shape, seed, order_from):
    rng = CaseRandom(seed * 1000 + len(shape))
    for i in range(150):
        desc, tokens, times, values = rand_case(rng, shape)
        k = brenlox.Kestrane(build_native(desc))
        first_only = rng.random() < 0.3

        def run():
            stream = k.preprocess(tokens, times, values)
            return [
                k.match_stream(tokens, times, values, first_only=first_only, include_tokens=True),
                k.match_preprocessed(stream, first_only=first_only, include_tokens=True),
            ]

        case = repr((desc, tokens, times, values))
        for option, got, want in with_each_option(set_options, run, order_from):
            for g, w in zip(got, want):
                for key in KEYS:
                    assert_same(g[key], w[key], f"{option} {key}\ncase = {case}")


@pytest.mark.parametrize("order_from", [0, 512])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_batch_documents_each_keep_their_own_time_order(set_options, seed, order_from):
    """Documents of every shape side by side: the order test is made per document."""
    rng = CaseRandom(seed)
    for i in range(40):
        docs = [rand_stream(rng, rng.choice(["ordered", "ordered", "nan", "decreasing"])) for _ in range(6)]
        rng.pool = list("abcd")
        rng.runs = []
        desc = rand_pattern(rng)
        k = brenlox.Kestrane(build_native(desc))
        tokens = [t for d in docs for t in d[0]]
        ids = np.asarray(brenlox.vocab_ids(tokens), dtype=np.uint32)
        times = np.asarray([x for d in docs for x in d[1]], dtype=np.float64)
        values = np.asarray([v for d in docs for v in (d[2] or [math.nan] * len(d[0]))], dtype=np.float64)
        offsets = np.cumsum([0] + [len(d[0]) for d in docs]).astype(np.int64)

        def run():
            return k.match_batch(ids, times, offsets, values)

        case = repr((desc, docs))
        for option, got, want in with_each_option(set_options, run, order_from):
            for key in want:
                assert_same(got[key], want[key], f"{option} {key}\ncase = {case}")
        # and each document's row is its own first match
        for j, (tok_j, times_j, _) in enumerate(docs):
            vals_j = values[offsets[j]:offsets[j + 1]].tolist()
            first = k.match_stream(tok_j, times_j, vals_j, first_only=True)
            assert want["m_start"][j] == (first["m_start"][0] if len(first["m_start"]) else -1)


# ---------------------------------------------------------------------------------------------
# Time order at every position of a stream


@pytest.mark.parametrize("odd", [0.5, math.nan, -math.inf])
@pytest.mark.parametrize("loops", LOOPS)
@pytest.mark.parametrize("window_on", ["element", "pattern"])
def test_one_odd_time_anywhere_keeps_the_scan_going(set_options, tok, odd, loops, window_on):
    """A then B within 1: every time after A is far off except at B's own position, whose time
    steps back into the window (or is NaN or -inf, which no window admits). A scan that took
    the stream for ordered would stop right after A and lose the match. With the window on
    the pattern instead, the first far-off time after A ends the scan, although the search
    passes over that position: there is a match only when B follows A at once (match_batch,
    which otherwise looks only at the positions of the pattern's tokens, too)."""
    set_options(loops, True)
    a, b, n_ = tok("A"), tok("B"), tok("n")
    p = brenlox.Pattern(**({"max_dt": 1.0} if window_on == "pattern" else {}))
    p.add_event(a)
    p.add_event(b, **({"max_dt": 1.0} if window_on == "element" else {}))
    k = brenlox.Kestrane(p)
    n = 70
    for j in range(1, n):
        tokens = [a] + [n_] * (n - 1)
        tokens[j] = b
        times = [0.0] + [100.0] * (n - 1)
        times[j] = odd
        want = [[0, j]] if odd == 0.5 and (window_on == "element" or j == 1) else []
        for first_only in (False, True):
            r = k.match_preprocessed(k.preprocess(tokens, times), first_only=first_only)
            assert r["el_stream_idx"].tolist() == want, (j, first_only)
            assert k.match_stream(tokens, times, first_only=first_only)["el_stream_idx"].tolist() == want, j
        batch = k.match_batch(np.asarray(brenlox.vocab_ids(tokens), dtype=np.uint32), np.asarray(times),
                              np.asarray([0, n], dtype=np.int64))
        assert [batch["m_start"].tolist(), batch["m_end"].tolist()] == ([[0], [j]] if want else [[-1], [-1]]), j


# ---------------------------------------------------------------------------------------------
# First matches of ordered single-token events (their own search) against all matches


def rand_event_kwargs(rng, pool):
    kw = {"match_token": rng.choice(pool)}
    if rng.random() < 0.3:
        kw["backtrackable"] = False
    if rng.random() < 0.35:
        kw["block_token"] = rng.choice(pool + ["x"])
        if rng.random() < 0.3:
            kw["block_min_val"] = rng.choice([0.5, 1.5, 2.5])
    if rng.random() < 0.3:
        kw["min_val"] = rng.choice([0.5, 1.5, 2.5])
    for key, choices in (("max_dt", [0.0, 1.0, 2.0, 5.0, math.nan]), ("min_dt", [0.0, 0.5, -1.0]),
                         ("max_at", [3.0, 10.0, 40.0]), ("min_at", [-1.0, 2.0])):
        if rng.random() < 0.25:
            kw[key] = rng.choice(choices)
    return kw


@pytest.mark.parametrize("shape", ["ordered", "nan", "infinite", "decreasing"])
def test_first_match_of_ordered_events_is_the_first_of_all(set_options, shape):
    """first_only (and match_batch) on ordered single-token events must give the first row
    that the full search gives, with the same times, tokens and collector value."""
    rng = random.Random(len(shape))
    for i in range(300):
        tokens, times, values = rand_stream(rng, shape)
        pool = sorted({t for t in tokens if len(t) == 1} | {"a"})
        window = {}
        if rng.random() < 0.3:
            window[rng.choice(["max_dt", "min_dt", "max_at", "min_at"])] = rng.choice([1.0, 4.0, 20.0, -1.0])
        p = brenlox.Pattern(collector=rng.choice(["none", "sum_times", "collect_tokens"]), **window)
        for _ in range(rng.randint(1, 4)):
            p.add_event(**rand_event_kwargs(rng, pool))
        k = brenlox.Kestrane(p)
        where = f"case {i}: {(tokens, times, values)!r}"
        for option in OPTIONS + [REFERENCE]:
            set_options(*option)
            every = k.match_stream(tokens, times, values, include_tokens=True)
            first = k.match_stream(tokens, times, values, first_only=True, include_tokens=True)
            for key in KEYS:
                want = every[key] if every[key] is None else every[key][:1]
                assert_same(first[key], want, f"{option} {key} {where}")
            batch = k.match_batch(np.asarray(brenlox.vocab_ids(tokens), dtype=np.uint32),
                                  np.asarray(times, dtype=np.float64), np.asarray([0, len(tokens)], dtype=np.int64),
                                  None if values is None else np.asarray(values, dtype=np.float64))
            assert batch["m_start"].tolist() == (every["m_start"][:1].tolist() or [-1]), where
            assert batch["m_end"].tolist() == (every["m_end"][:1].tolist() or [-1]), where


@pytest.mark.parametrize("cut_limit", [None, 2, 0])
@pytest.mark.parametrize("shape", ["ordered", "nan", "infinite", "decreasing"])
@pytest.mark.parametrize("loops", LOOPS)
def test_batch_rows_of_ordered_events_are_each_documents_own(set_options, loops, shape, cut_limit):
    """match_batch looks at ordered single-token events only where a document holds one of
    the pattern's tokens (found a few documents ahead), passes over documents that lack the
    element tokens in order, and searches a document whole when it holds more such positions
    than the limit (2 here, so that both kinds meet in one batch; 0: every document whole).
    Batches of up to 20 documents, some of them spans that are reversed, reach outside the
    arrays or overlap their neighbours, must give every document its own first match. Some
    patterns name more tokens than the search compares at once."""
    rng = random.Random(7 * len(shape) + (cut_limit or 0) + len(loops))
    for i in range(80):
        brenlox._set_scan_options(loops, True, rng.choice([0, 512]), cut_limit)
        docs = [rand_stream(rng, shape) for _ in range(rng.randint(1, 20))]
        window = {}
        if rng.random() < 0.4:
            window[rng.choice(["max_dt", "min_dt", "max_at", "min_at"])] = rng.choice([1.0, 4.0, 20.0, -1.0, math.nan])
        p = brenlox.Pattern(**window)
        if rng.random() < 0.3:
            # Five or six events blocked by noise tokens: more than eight tokens to look for.
            for blocker in rng.sample(NOISE, rng.randint(5, 6)):
                p.add_event(**{**rand_event_kwargs(rng, list("abcd")), "block_token": blocker})
        else:
            for _ in range(rng.randint(1, 4)):
                p.add_event(**rand_event_kwargs(rng, list("abcd")))
        k = brenlox.Kestrane(p)
        tokens = [t for d in docs for t in d[0]]
        times = [x for d in docs for x in d[1]]
        values = [v for d in docs for v in (d[2] or [math.nan] * len(d[0]))]
        offsets = np.cumsum([0] + [len(d[0]) for d in docs]).astype(np.int64)
        for j in range(len(offsets)):
            if rng.random() < 0.15:
                offsets[j] += rng.choice([-40, -3, 5, 30])
        got = k.match_batch(np.asarray(brenlox.vocab_ids(tokens), dtype=np.uint32), np.asarray(times),
                            offsets, np.asarray(values))
        for j in range(len(docs)):
            s, e = int(offsets[j]), int(offsets[j + 1])
            first = {"m_start": [], "m_end": []}
            if 0 <= s < e <= len(tokens):
                first = k.match_stream(tokens[s:e], times[s:e], values[s:e], first_only=True)
            where = f"case {i} doc {j}: {(tokens[s:e], times[s:e], values[s:e])!r} {p!r}"
            for key in ("m_start", "m_end"):
                assert got[key][j] == (first[key][0] if len(first[key]) else -1), where
