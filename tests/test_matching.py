"""What Kestrane.match_stream finds in one stream: element kinds, windows, NaN times and values,
blocks, dynamic and mapped elements, unordered patterns, backtracking, first_only, the midstream
collector and the pattern collector.

Patterns are written with the small builders below (E, S, Q, T, DT, D, DS, M, MID); a stream is a
whitespace-separated token string with times 0, 1, 2, ... unless a row gives its own.
"""

import math

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import brenlox
from brenlox import Pattern

if not hasattr(brenlox, "Kestrane"):
    pytest.skip("brenlox.Kestrane is not built yet", allow_module_level=True)

nan = math.nan
inf = math.inf


# ---------------------------------------------------------------------------------------------
# Pattern and stream helpers


def E(token, **kw):
    return lambda p: p.add_event(token, **kw)


def S(tokens, **kw):
    return lambda p: p.add_event_set(list(tokens), **kw)


def Q(seqs, **kw):
    return lambda p: p.add_event_seq(seqs, **kw)


def T(**kw):
    return lambda p: p.add_time_event(**kw)


def DT(**kw):
    return lambda p: p.add_dynamic_time_event(**kw)


def D(**kw):
    return lambda p: p.add_dynamic_event(**kw)


def DS(**kw):
    return lambda p: p.add_dynamic_event_set(**kw)


def M(source, mapping, **kw):
    return lambda p: p.add_mapped_event(source, mapping, **kw)


def MID(tokens, start_after=(), stop_before=(), collector="collect_tokens"):
    return lambda p: p.add_midstream_collector(tokens, list(start_after), list(stop_before), collector)


def pattern(*parts, **kw):
    p = Pattern(**kw)
    for part in parts:
        part(p)
    return p


def run(p, tokens, times=None, values=None, **kw):
    toks = tokens.split() if isinstance(tokens, str) else list(tokens)
    if times is None:
        times = [float(i) for i in range(len(toks))]
    return brenlox.Kestrane(p).match_stream(toks, times, values, **kw)


def rows(res):
    return res["el_stream_idx"].tolist()


def check_rows(p, tokens, times, values, expected, **kw):
    res = run(p, tokens, times, values, **kw)
    assert rows(res) == expected
    return res


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def assert_collected(actual, kind, expected):
    """`expected` in plain Python form: floats for sum_times/count, lists otherwise, None for none."""
    if kind == "none":
        assert actual is None
    elif kind in ("sum_times", "count"):
        assert isinstance(actual, np.ndarray)
        assert actual.dtype == np.float64 and actual.shape == (len(expected),)
        assert_array_equal(actual, np.array(expected, dtype=np.float64))
    elif kind == "collect_times":
        assert type(actual) is list and len(actual) == len(expected)
        for arr, exp in zip(actual, expected):
            assert isinstance(arr, np.ndarray)
            assert arr.dtype == np.float64 and arr.shape == (len(exp),)
            assert_array_equal(arr, np.array(exp, dtype=np.float64))
    elif kind == "collect_tokens":
        assert type(actual) is list
        assert all(type(m) is list and all(type(t) is str for t in m) for m in actual)
        assert actual == expected
    elif kind == "collect_pairs":
        assert type(actual) is list
        for m in actual:
            assert type(m) is list
            for pair in m:
                assert type(pair) is tuple and len(pair) == 2
                assert type(pair[0]) is str and type(pair[1]) is float
        assert actual == expected
    else:
        raise AssertionError(kind)


# ---------------------------------------------------------------------------------------------
# Plain ordered events: the fast path and the general matcher agree on order and backtracking


@pytest.mark.parametrize("general", [False, True], ids=["fast", "general"])
@pytest.mark.parametrize(
    "a_bt, b_bt, first_only, expected",
    [
        (True, True, False, [[0, 2], [0, 3], [1, 2], [1, 3]]),
        (False, True, False, [[0, 2], [0, 3]]),
        (True, False, False, [[0, 2], [1, 2]]),
        (False, False, False, [[0, 2]]),
        (True, True, True, [[0, 2]]),
    ],
    ids=["all-backtrack", "A-committed", "B-committed", "both-committed", "first-only"],
)
def test_two_events_over_aabb(general, a_bt, b_bt, first_only, expected):
    b_window = dict(max_dt=10.0) if general else {}
    p = pattern(E("A", backtrackable=a_bt), E("B", backtrackable=b_bt, **b_window))
    res = run(p, "A A B B", [0.0] * 4, first_only=first_only)
    assert rows(res) == expected
    assert res["m_start"].tolist() == [r[0] for r in expected]
    assert res["m_end"].tolist() == [r[-1] for r in expected]
    assert res["t_start"].tolist() == [0.0] * len(expected)
    assert res["t_end"].tolist() == [0.0] * len(expected)


@pytest.mark.parametrize("general", [False, True], ids=["fast", "general"])
@pytest.mark.parametrize(
    "tokens, stream, expected",
    [
        ("A A", "A A A", [[0, 1], [0, 2], [1, 2]]),
        ("A B", "A C", []),
        ("A B", "B A", []),
        ("A B C", "A A B C C", [[0, 2, 3], [0, 2, 4], [1, 2, 3], [1, 2, 4]]),
        ("A", "x A y A", [[1], [3]]),
        ("A B", "A B A B", [[0, 1], [0, 3], [2, 3]]),
    ],
)
def test_plain_events_emit_increasing_position_tuples_in_lexicographic_order(general, tokens, stream, expected):
    p = pattern(*[E(t) for t in tokens.split()], **(dict(max_at=1e300) if general else {}))
    check_rows(p, stream, None, None, expected)


# The fast path tests no times at all; the general matcher applies the element windows.
ODD_TIMES = [
    pytest.param([5.0, 1.0], id="decreasing"),
    pytest.param([nan, 0.0], id="nan-first"),
    pytest.param([0.0, nan], id="nan-second"),
    pytest.param([inf, inf], id="inf"),
    pytest.param([-inf, 3.0], id="minus-inf-first"),
]


@pytest.mark.parametrize("times", ODD_TIMES)
def test_fast_path_matches_whatever_the_times(times):
    res = run(pattern(E("A"), E("B"), collector="sum_times"), "A B", times)
    assert rows(res) == [[0, 1]]
    assert_array_equal(res["t_start"], [times[0]])
    assert_array_equal(res["t_end"], [times[1]])
    assert_array_equal(res["el_times"], [times])
    assert_array_equal(res["result"], [times[0] + times[1]])


@pytest.mark.parametrize("times", ODD_TIMES)
def test_general_matcher_refuses_nan_infinite_first_and_decreasing_times(times):
    p = pattern(E("A"), E("B", block_token="never-seen"))
    assert rows(run(p, "A B", times)) == []


def _mid(p):
    p.add_midstream_collector(["never-seen"], [], [])


@pytest.mark.parametrize(
    "build, values, fast",
    [
        (lambda: pattern(E("A"), E("B")), None, True),
        (lambda: pattern(E("A"), E("B"), collector="count"), None, True),
        (lambda: pattern(E("A"), E("B"), min_dt=-0.0), None, True),
        (lambda: pattern(E("A", backtrackable=False), E("B", backtrackable=False)), None, True),
        (lambda: pattern(E("A"), E("B", min_dt=-0.0, block_token=None)), None, True),
        (lambda: pattern(E("A"), E("B"), ordered=False), None, False),
        (lambda: pattern(E("A"), E("B"), max_at=1e300), None, False),
        (lambda: pattern(E("A"), E("B"), min_at=-1e300), None, False),
        (lambda: pattern(E("A"), E("B"), max_dt=1e300), None, False),
        (lambda: pattern(E("A"), E("B"), max_dt=nan), None, False),
        (lambda: pattern(E("A"), E("B", max_dt=1e300)), None, False),
        (lambda: pattern(E("A", min_at=-1e300), E("B")), None, False),
        (lambda: pattern(E("A"), E("B", block_token="never-seen")), None, False),
        (lambda: pattern(E("A"), E("B", min_val=-inf)), [1.0, 1.0], False),
        (lambda: pattern(E("A"), E("B", require_nan_val=True)), None, False),
        (lambda: pattern(E("A"), E("B", block_require_nan_val=True)), None, False),
        (lambda: pattern(E("A"), E("B", block_min_val=0.0)), None, False),
        (lambda: pattern(E("A"), E("B"), _mid), None, False),
    ],
    ids=[
        "default",
        "collector-only",
        "negative-zero-min-dt",
        "not-backtrackable",
        "element-negative-zero",
        "unordered",
        "pattern-max-at",
        "pattern-min-at",
        "pattern-max-dt",
        "pattern-nan-bound",
        "element-max-dt",
        "element-min-at",
        "block-token",
        "value-range",
        "require-nan",
        "block-constraint-without-block-token",
        "block-bound-without-block-token",
        "midstream",
    ],
)
def test_which_plain_event_patterns_take_the_fast_path(build, values, fast):
    # Over decreasing times only the fast path, which tests no times, finds the match.
    res = run(build(), "A B", [5.0, 1.0], values)
    assert rows(res) == ([[0, 1]] if fast else [])


# ---------------------------------------------------------------------------------------------
# Element windows


@pytest.mark.parametrize(
    "window, t_b, hit",
    [
        (dict(min_dt=2.0), 2.0, True),
        (dict(min_dt=2.0), 1.999, False),
        (dict(max_dt=4.0), 4.0, True),
        (dict(max_dt=4.0), 4.001, False),
        (dict(min_at=3.0), 3.0, True),
        (dict(min_at=3.0), 2.999, False),
        (dict(max_at=3.0), 3.0, True),
        (dict(max_at=3.0), 3.001, False),
        (dict(min_dt=2.0, max_dt=4.0, min_at=3.0, max_at=3.5), 3.5, True),
        (dict(min_dt=5.0, max_dt=1.0), 3.0, False),
        (dict(min_dt=nan), 2.0, False),
        (dict(max_dt=nan), 2.0, False),
        (dict(min_at=nan), 2.0, False),
        (dict(max_at=nan), 2.0, False),
    ],
)
def test_element_window_bounds_are_inclusive(window, t_b, hit):
    p = pattern(E("A"), E("B", **window))
    assert rows(run(p, "A B", [0.0, t_b])) == ([[0, 1]] if hit else [])


@pytest.mark.parametrize(
    "parts, times, expected",
    [
        # The first matched element of a path sees a time difference of 0.
        ((E("A", min_dt=0.5), E("B")), [0.0, 1.0], []),
        ((E("A", max_dt=0.0), E("B")), [0.0, 1.0], [[0, 1]]),
        ((E("A", min_at=1.0), E("B")), [0.0, 1.0], []),
        ((E("A", min_at=1.0), E("B")), [1.0, 1.0], [[0, 1]]),
        # The difference runs from the element matched just before, not from the match start.
        ((E("A"), E("B"), E("C", max_dt=1.0)), [0.0, 5.0, 6.0], [[0, 1, 2]]),
        ((E("A"), E("B"), E("C", max_dt=1.0)), [0.0, 1.0, 6.0], []),
        # A negative lower bound admits an earlier time.
        ((E("A"), E("B", min_dt=-inf)), [5.0, 1.0], [[0, 1]]),
    ],
)
def test_element_window_time_difference(parts, times, expected):
    stream = " ".join("ABC"[: len(parts)])
    check_rows(pattern(*parts), stream, times, None, expected)


# ---------------------------------------------------------------------------------------------
# Pattern window, t_start and t_end


@pytest.mark.parametrize(
    "kw, parts, tokens, times, expected, t_start, t_end",
    [
        (dict(min_at=5.0), (E("A"), E("B")), "A B", [4.0, 6.0], [], None, None),
        (dict(min_at=5.0), (E("A"), E("B")), "A B", [5.0, 6.0], [[0, 1]], 5.0, 6.0),
        (dict(max_at=5.0), (E("A"), E("B")), "A B", [4.0, 5.0], [[0, 1]], 4.0, 5.0),
        (dict(max_at=5.0), (E("A"), E("B")), "A B", [4.0, 6.0], [], None, None),
        (dict(max_dt=3.0), (E("A"), E("B")), "A B", [0.0, 3.0], [[0, 1]], 0.0, 3.0),
        (dict(max_dt=3.0), (E("A"), E("B")), "A B", [0.0, 4.0], [], None, None),
        (dict(min_dt=2.0), (E("A"), E("B")), "A B", [0.0, 1.0], [], None, None),
        (dict(min_dt=2.0), (E("A"), E("B")), "A B B", [0.0, 1.0, 3.0], [[0, 2]], 0.0, 3.0),
        (dict(min_dt=1e9), (E("A"), E("B")), "A A B B", None, [], None, None),
        (dict(max_dt=nan), (E("A"), E("B")), "A B", None, [], None, None),
        # t_end is the largest matched time, t_start the time of the first matched element.
        ({}, (E("A"), E("B", min_dt=-inf)), "A B", [5.0, 3.0], [[0, 1]], 5.0, 5.0),
        (dict(max_at=4.5), (E("A"), E("B", min_dt=-inf)), "A B", [5.0, 3.0], [], None, None),
        (dict(min_at=4.0), (E("A"), E("B", min_dt=-inf)), "A B", [5.0, 3.0], [[0, 1]], 5.0, 5.0),
        ({}, (E("A"), T(min_dt=-5.0, max_dt=5.0)), "A x", [10.0, 7.0], [[0, 1]], 10.0, 10.0),
        # The scan stops at a time beyond the pattern's max_dt, but not at a NaN time.
        (dict(max_dt=5.0), (E("A"), E("B", min_dt=-inf)), "A X B", [0.0, 10.0, 2.0], [], None, None),
        (dict(max_dt=5.0), (E("A"), E("B", min_dt=-inf)), "A X B", [0.0, nan, 2.0], [[0, 2]], 0.0, 2.0),
        (dict(max_dt=5.0), (E("A"), E("B", min_dt=-inf)), "A B", [0.0, 2.0], [[0, 1]], 0.0, 2.0),
    ],
)
def test_pattern_window(kw, parts, tokens, times, expected, t_start, t_end):
    res = check_rows(pattern(*parts, **kw), tokens, times, None, expected)
    if expected:
        assert res["t_start"].tolist() == [t_start]
        assert res["t_end"].tolist() == [t_end]


@pytest.mark.parametrize(
    "times, expected",
    [
        ([nan, 1.0], []),
        ([0.0, nan, 2.0], [[0, 2]]),
        ([inf, inf], []),
        ([-inf, 0.0], []),
        ([0.0, inf], [[0, 1]]),
    ],
)
def test_general_matcher_nan_and_infinite_times(times, expected):
    p = pattern(E("A"), E("B", block_token="never-seen"))
    tokens = "A B" if len(times) == 2 else "A B B"
    res = check_rows(p, tokens, times, None, expected)
    if expected:
        assert_array_equal(res["t_end"], [times[-1]])


# ---------------------------------------------------------------------------------------------
# Value tests


@pytest.mark.parametrize(
    "part, tokens, values, expected",
    [
        (E("A", min_val=2.0), "A A A", [1.999, 2.0, nan], [[1]]),
        (E("A", max_val=5), "A A A", [5.0, -1e300, 5.001], [[0], [1]]),
        (E("A", min_val=-inf), "A A A", [nan, 1e308, -inf], [[1], [2]]),
        (E("A", min_val=5.0, max_val=3.0), "A A A", [4.0, 5.0, 3.0], []),
        (E("A", min_val=1.0, require_nan_val=True), "A A A", [1.0, nan, 2.0], [[1]]),
        (E("A", min_val=0.0), "A A", None, []),
        (E("A", require_nan_val=True), "A A", None, [[0], [1]]),
        (S(["A", "B"], min_vals=[1.0, nan]), "A B A B", [0.0, 0.0, 1.0, nan], [[1], [2], [3]]),
        (S(["A", "B"], require_nan_vals=[True, False]), "A A B", [nan, 1.0, 1.0], [[0], [2]]),
        # A repeated token in an event set: only its first constraint decides.
        (S(["A", "A"], min_vals=[5.0, 0.0]), "A", [1.0], []),
        (S(["A", "A"], min_vals=[5.0, 0.0]), "A", [6.0], [[0]]),
        # In a mapped spec any entry of the token may admit the value.
        (M(9, {}, default={"match": ["A", "A"], "min_val": [5.0, 0.0]}), "A", [1.0], [[0]]),
        (M(9, {}, default={"match": "A", "min_val": [2.0]}), "A A", [1.0, 3.0], [[1]]),
        (M(9, {}, default={"match": "A", "require_nan_val": [True]}), "A A", [1.0, nan], [[1]]),
        (Q([["A", "B"]], min_vals=[[1.0, 5.0]]), "A B", [2.0, 6.0], [[0]]),
        (Q([["A", "B"]], min_vals=[[1.0, 5.0]]), "A B", [2.0, 4.0], []),
        (Q([["A", "B"]], min_vals=[[1.0, 5.0]]), "A B", [0.5, 6.0], []),
        (Q([["A", "B"]], require_nan_vals=[[False, True]]), "A B", None, [[0]]),
        (Q([["A", "B"]], min_vals=[[1.0]]), "A B", None, []),
    ],
)
def test_value_tests(part, tokens, values, expected):
    # One shared time for every position, so that the sequence rows see same-timestamp tokens.
    check_rows(pattern(part), tokens, [0.0] * len(tokens.split()), values, expected)


def test_values_none_and_omitted_and_all_nan_agree():
    p = pattern(E("A", require_nan_val=True), E("B", max_val=1.0), E("C"))
    k = brenlox.Kestrane(p)
    tokens, times = ["A", "B", "C"], [0.0, 1.0, 2.0]
    omitted = k.match_stream(tokens, times)
    given_none = k.match_stream(tokens, times, None)
    all_nan = k.match_stream(tokens, times, [nan, nan, nan])
    assert rows(omitted) == rows(given_none) == rows(all_nan) == []
    assert rows(k.match_stream(tokens, times, [nan, 1.0, nan])) == [[0, 1, 2]]


# ---------------------------------------------------------------------------------------------
# Blocks


@pytest.mark.parametrize(
    "parts, kw, tokens, values, expected",
    [
        ((E("A"), E("B", block_token="X")), {}, "A X B", None, []),
        ((E("A"), E("B", block_token="X")), {}, "A X A B", None, [[2, 3]]),
        ((E("A"), E("B", block_token="X")), {}, "X A B", None, [[1, 2]]),
        ((E("A"), E("B", block_token="X")), {}, "A B X", None, [[0, 1]]),
        ((E("A", block_token="A"),), {}, "A A", None, []),
        ((E("A", block_token="A", block_min_val=5.0),), {}, "A A", [1.0, 6.0], [[0]]),
        ((E("A"), E("B", block_token="X", block_min_val=5.0)), {}, "A X B", [0.0, 3.0, 0.0], [[0, 2]]),
        ((E("A"), E("B", block_token="X", block_min_val=5.0)), {}, "A X B", [0.0, 7.0, 0.0], []),
        # Without values every value is NaN: a Range block never fires, a require-NaN block always.
        ((E("A"), E("B", block_token="X", block_min_val=1.0)), {}, "A X B", None, [[0, 2]]),
        ((E("A"), E("B", block_token="X", block_require_nan_val=True)), {}, "A X B", None, []),
        ((E("A"), S(["B", "C"], block_tokens=["X", "Y"])), {}, "A Y C", None, []),
        ((E("A"), S(["B", "C"], block_tokens=["X", "Y"])), {}, "A C Y", None, [[0, 1]]),
        # A repeated block token: only its first constraint decides.
        ((E("A"), S(["B"], block_tokens=["X", "X"], block_min_vals=[5.0, nan])), {}, "A X B", [0.0, 1.0, 0.0], [[0, 2]]),
        ((E("A"), S(["B"], block_tokens=["X", "X"], block_min_vals=[5.0, nan])), {}, "A X B", [0.0, 6.0, 0.0], []),
        ((E("A"), D(static_block_tokens=["X"])), {}, "A X A", None, []),
        ((E("A"), D(static_block_tokens=["X"], block_min_vals=[5.0])), {}, "A X A", [0.0, 1.0, 0.0], [[0, 2]]),
        ((E("A"), Q([["S"]], block_seqs=[["X", "Y"]])), {}, "A X Y S@0 1 1 2", None, []),
        ((E("A"), Q([["S"]], block_seqs=[["X", "Y"]])), {}, "A X Y S@0 1 2 3", None, [[0, 3]]),
        ((E("A"), Q([["S"]], block_seqs=[["X", "Y"]])), {}, "A X Z S@0 1 1 2", None, [[0, 3]]),
        ((E("A"), Q([["S"]], block_seqs=[])), {}, "A X S", None, [[0, 2]]),
        # Unordered: a block retires its element for the rest of one scan only.
        ((E("A"), E("B", block_token="A")), dict(ordered=False), "A B", None, []),
        ((E("C"), E("B", block_token="X")), dict(ordered=False), "X C B", None, [[1, 2]]),
        # A static block or a mapped block stops every element from hitting at that position ...
        ((E("S", block_token="X"), E("X")), dict(ordered=False), "X S", None, []),
        ((M(9, {}, default={"match": "S", "block": "X"}), E("X")), dict(ordered=False), "X S", None, []),
        # ... a sequence block only retires its own element.
        ((Q([["S"]], block_seqs=[["X"]]), E("X")), dict(ordered=False), "X S", None, [[0, 1]]),
    ],
)
def test_blocks(parts, kw, tokens, values, expected):
    # "tokens@times" gives a row its own times.
    tokens, _, times = tokens.partition("@")
    times = [float(t) for t in times.split()] if times else None
    check_rows(pattern(*parts, **kw), tokens, times, values, expected)


# ---------------------------------------------------------------------------------------------
# Sequence elements and el_tokens


@pytest.mark.parametrize(
    "parts, tokens, times, expected, m_end, el_tokens",
    [
        ((E("A"), Q([["b", "c"]])), "A b c", [0.0, 1.0, 1.0], [[0, 1]], [2], [["A", ["b", "c"]]]),
        ((E("A"), Q([["b", "c"]])), "A b c", [0.0, 1.0, 2.0], [], [], []),
        ((E("A"), Q([["b"], ["b", "c"]])), "A b c", [0.0, 1.0, 1.0], [[0, 1]], [2], [["A", ["b", "c"]]]),
        ((E("A"), Q([["b"], ["b", "c"]])), "A b d", [0.0, 1.0, 1.0], [[0, 1]], [1], [["A", "b"]]),
        # The next element's scan resumes after the whole sequence.
        (
            (E("A"), Q([["b", "c", "d"]]), E("d")),
            "A b c d d",
            [0.0, 1.0, 1.0, 1.0, 2.0],
            [[0, 1, 4]],
            [4],
            [["A", ["b", "c", "d"], "d"]],
        ),
        ((Q([["b", "c"]]), E("A")), "b c A", [0.0, 0.0, 1.0], [[0, 2]], [2], [[["b", "c"], "A"]]),
        ((E("A"), Q([["b", "c"]], min_dt=1.0)), "A b c", [0.0, 1.0, 1.0], [[0, 1]], [2], [["A", ["b", "c"]]]),
        ((E("A"), Q([["b", "c"]], min_dt=1.5)), "A b c", [0.0, 1.0, 1.0], [], [], []),
        ((E("A"), Q([])), "A b", None, [], [], []),
        ((E("A"), Q([[]])), "A b", None, [], [], []),
        # A mapped spec in sequence form consumes the whole sequence too.
        (
            (E("a"), M(0, {"a": {"match": [["x", "y"]]}})),
            "a x y",
            [0.0, 1.0, 1.0],
            [[0, 1]],
            [2],
            [["a", ["x", "y"]]],
        ),
        ((E("a"), M(0, {"a": {"match": [["x"]]}})), "a x", None, [[0, 1]], [1], [["a", "x"]]),
        ((E("a"), T(), D()), "a q a q", None, [[0, 1, 3]], [3], [["a", "q", "q"]]),
    ],
)
def test_sequence_elements_and_el_tokens(parts, tokens, times, expected, m_end, el_tokens):
    res = check_rows(pattern(*parts), tokens, times, None, expected, include_tokens=True)
    assert res["m_end"].tolist() == m_end
    assert res["el_tokens"] == el_tokens


def test_sequence_element_reports_its_first_position_and_time():
    res = run(pattern(E("A"), Q([["b", "c"]]), collector="collect_pairs"), "A b c", [0.0, 4.0, 4.0])
    assert rows(res) == [[0, 1]]
    assert res["el_times"].tolist() == [[0.0, 4.0]]
    assert (res["t_start"].tolist(), res["t_end"].tolist()) == ([0.0], [4.0])
    assert res["result"] == [[("A", 0.0), ("b", 4.0)]]


# ---------------------------------------------------------------------------------------------
# Time elements


@pytest.mark.parametrize(
    "parts, tokens, times, values, expected",
    [
        ((E("A"), T(min_dt=2.0)), "A x y z", None, None, [[0, 2], [0, 3]]),
        ((E("A"), T(min_dt=2.0, backtrackable=False)), "A x y z", None, None, [[0, 2]]),
        ((E("A"), T(max_dt=1.0)), "A x y z", None, None, [[0, 1]]),
        ((E("A"), T(min_at=2.5, max_at=3.0)), "A x y z q", None, None, [[0, 3]]),
        ((E("A"), T(min_dt=nan)), "A x", None, None, []),
        ((T(), E("B")), "x B", None, None, [[0, 1]]),
        ((T(), E("B")), "x B", [nan, 1.0], None, []),
        # A time element takes any token, a pattern token included.
        ((E("A"), T()), "A A", None, None, [[0, 1]]),
        ((E("A"), T(min_dt=3.0, block_token="X")), "A X y z", None, None, []),
        ((E("A"), T(min_dt=3.0, block_token="X")), "A w y z", None, None, [[0, 3]]),
        ((E("A"), T(min_dt=3.0, block_tokens=["X", "Y"], block_min_vals=[5.0, nan])), "A X y z", None, [0, 1, 0, 0], [[0, 3]]),
        ((E("A"), T(min_dt=3.0, block_tokens=["X", "Y"], block_min_vals=[5.0, nan])), "A X y z", None, [0, 6, 0, 0], []),
        ((E("A"), T(min_dt=3.0, block_tokens=["X", "Y"], block_min_vals=[5.0, nan])), "A Y y z", None, None, []),
        ((E("A"), T(min_dt=3.0, block_token="X", block_require_nan_val=True)), "A X y z", None, None, []),
        ((E("A"), T(min_dt=-5.0, max_dt=5.0)), "A x y", [10.0, 7.0, 12.0], None, [[0, 1], [0, 2]]),
        # Dynamic time element: laid from the previous element's time, cut by min_at and max_at.
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=4.0)), "A x x x x x", None, None, [[0, 2], [0, 3], [0, 4]]),
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=4.0, backtrackable=False)), "A x x x x x", None, None, [[0, 2]]),
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=4.0, min_at=3.0)), "A x x x x x", None, None, [[0, 3], [0, 4]]),
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=4.0, max_at=3.0)), "A x x x x x", None, None, [[0, 2], [0, 3]]),
        ((E("A"), DT(rel_min_dt=nan, rel_max_dt=2.0)), "A x x x x x", None, None, [[0, 1], [0, 2]]),
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=nan)), "A x x x x x", None, None, [[0, 2], [0, 3], [0, 4], [0, 5]]),
        ((E("A"), DT(rel_min_dt=2.0, rel_max_dt=4.0, min_at=nan)), "A x x x x x", None, None, [[0, 2], [0, 3], [0, 4]]),
        ((E("A"), DT(rel_min_dt=5.0, rel_max_dt=1.0)), "A x x x x x", None, None, []),
        # It never goes back in time, whatever its lower offset.
        ((E("A"), DT(rel_min_dt=-5.0, rel_max_dt=5.0)), "A x y", [10.0, 7.0, 12.0], None, [[0, 2]]),
        ((E("A"), DT(rel_min_dt=2.0, block_token="X")), "A X y z", None, None, []),
        # As the first element: a finite upper offset never matches, an infinite one keeps min_at/max_at.
        ((DT(min_at=2.0), E("B")), "x y z B", None, None, [[2, 3]]),
        ((DT(rel_max_dt=100.0), E("B")), "x y z B", None, None, []),
        ((DT(), E("B")), "x B", None, None, [[0, 1]]),
    ],
)
def test_time_elements(parts, tokens, times, values, expected):
    if values is not None:
        values = [float(v) for v in values]
    check_rows(pattern(*parts), tokens, times, values, expected)


# ---------------------------------------------------------------------------------------------
# Dynamic elements


@pytest.mark.parametrize(
    "parts, kw, tokens, times, values, expected",
    [
        ((S(["a", "b"]), D()), {}, "a b a b", None, None, [[0, 2], [1, 3]]),
        ((S(["a", "b"]), D()), {}, "a b", None, None, []),
        ((S(["a", "b"]), D(static_block_tokens=["x"])), {}, "a a x", None, None, [[0, 1]]),
        ((S(["a", "b"]), D(min_val=5.0)), {}, "a a a", None, [0.0, 3.0, 6.0], [[0, 2], [1, 2]]),
        # The last token is the first token of the element matched most recently.
        ((Q([["a", "b"]]), D()), {}, "a b b a", [0.0, 0.0, 1.0, 2.0], None, [[0, 3]]),
        ((E("a"), E("b"), D()), {}, "a b a b", None, None, [[0, 1, 3]]),
        ((D(), E("a")), {}, "a a", None, None, []),
        ((E("a"), D()), dict(ordered=False), "a a", None, None, [[0, 1]]),
        ((E("a"), DS(static_match_tokens=["c"], match_from_last=True)), {}, "a c", None, None, [[0, 1]]),
        ((E("a"), DS(static_match_tokens=["c"], match_from_last=True)), {}, "a a", None, None, [[0, 1]]),
        ((E("a"), DS(static_match_tokens=["c"], match_from_last=True)), {}, "a b", None, None, []),
        ((E("a"), DS(static_match_tokens=["c"])), {}, "a a", None, None, []),
        ((E("a"), DS(static_match_tokens=["c"])), {}, "a c", None, None, [[0, 1]]),
        ((E("a"), DS()), {}, "a a", None, None, []),
        ((E("a"), DS(static_match_tokens=["c"], block_from_last=True)), {}, "a a c", None, None, [[1, 2]]),
        ((E("a"), DS(static_match_tokens=["c"], static_block_tokens=["x"])), {}, "a x c", None, None, []),
        ((DS(static_match_tokens=["c"], match_from_last=True), E("b")), {}, "a b", None, None, []),
        ((DS(static_match_tokens=["c"], match_from_last=True), E("b")), {}, "c b", None, None, [[0, 1]]),
        # The last token that is also a static token carries the static token's value test ...
        ((E("a"), DS(static_match_tokens=["a"], min_vals=[5.0], match_from_last=True)), {}, "a a", None, [0.0, 1.0], []),
        ((E("a"), DS(static_match_tokens=["a"], min_vals=[5.0], match_from_last=True)), {}, "a a", None, [0.0, 7.0], [[0, 1]]),
        ((E("a"), DS(static_match_tokens=["c"], min_vals=[5.0], match_from_last=True)), {}, "a a", None, [0.0, 1.0], [[0, 1]]),
        # ... and blocks only when the static block token's value test admits the value.
        (
            (E("a"), DS(static_match_tokens=["c"], static_block_tokens=["a"], block_min_vals=[5.0], block_from_last=True)),
            {}, "a a c", None, [0.0, 1.0, 0.0], [[0, 2], [1, 2]],
        ),
        (
            (E("a"), DS(static_match_tokens=["c"], static_block_tokens=["a"], block_min_vals=[5.0], block_from_last=True)),
            {}, "a a c", None, [0.0, 7.0, 0.0], [[1, 2]],
        ),
        ((E("a"), DS(static_match_tokens=["c"], block_from_last=True)), {}, "a a c", None, [0.0, 1.0, 0.0], [[1, 2]]),
    ],
)
def test_dynamic_elements(parts, kw, tokens, times, values, expected):
    check_rows(pattern(*parts, **kw), tokens, times, values, expected)


# ---------------------------------------------------------------------------------------------
# Mapped elements

TREATMENTS = {"a": {"match": "x", "max_dt": 5.0}, "b": {"match": "y", "min_at": 10.0}}
SEQUENCE_KEYS = {("a", "b"): {"match": "x"}, ("a", "c"): {"match": "y"}, "a": {"match": "z"}}


@pytest.mark.parametrize(
    "parts, kw, tokens, times, values, expected",
    [
        ((S("abc"), M(0, TREATMENTS)), {}, "a x", [0.0, 3.0], None, [[0, 1]]),
        ((S("abc"), M(0, TREATMENTS)), {}, "a x", [0.0, 6.0], None, []),
        ((S("abc"), M(0, TREATMENTS)), {}, "a y", [0.0, 3.0], None, []),
        ((S("abc"), M(0, TREATMENTS)), {}, "b y", [0.0, 3.0], None, []),
        ((S("abc"), M(0, TREATMENTS)), {}, "b y", [0.0, 12.0], None, [[0, 1]]),
        ((S("abc"), M(0, TREATMENTS)), {}, "c x", None, None, []),
        ((S("abc"), M(0, TREATMENTS, default={"match": "z"})), {}, "c z", None, None, [[0, 1]]),
        ((S("abc"), M(0, TREATMENTS, default={"match": "z"})), {}, "a z", None, None, []),
        ((S("ab"), M(0, TREATMENTS)), {}, "a b x y", [0.0, 1.0, 2.0, 13.0], None, [[0, 2], [1, 3]]),
        ((S("ab"), M(0, {})), {}, "a x", None, None, []),
        ((S("ab"), M(0, {"a": {"match": []}}, default={"match": "x"})), {}, "a x", None, None, []),
        ((S("ab"), M(0, {"a": {"match": ["x", "y"]}})), {}, "a y", None, None, [[0, 1]]),
        ((S("ab"), M(0, {"a": {"match": "x", "min_dt": 1.0, "max_dt": 3.0}})), {}, "a x", [0.0, 0.5], None, []),
        ((S("ab"), M(0, {"a": {"match": "x", "min_dt": 1.0, "max_dt": 3.0}})), {}, "a x", [0.0, 2.0], None, [[0, 1]]),
        ((S("ab"), M(0, {"a": {"match": "x", "max_at": 1.0}})), {}, "a x", [0.0, 2.0], None, []),
        # A str key and a one-item tuple key are the same key; the later one wins.
        ((S("ab"), M(0, {"a": {"match": "x"}, ("a",): {"match": "y"}})), {}, "a y", None, None, [[0, 1]]),
        ((S("ab"), M(0, {"a": {"match": "x"}, ("a",): {"match": "y"}})), {}, "a x", None, None, []),
        # Keyed by the whole sequence that the source element consumed.
        ((Q([["a", "b"], ["a", "c"], ["a"]]), M(0, SEQUENCE_KEYS)), {}, "a b x", [0.0, 0.0, 1.0], None, [[0, 2]]),
        ((Q([["a", "b"], ["a", "c"], ["a"]]), M(0, SEQUENCE_KEYS)), {}, "a c y", [0.0, 0.0, 1.0], None, [[0, 2]]),
        ((Q([["a", "b"], ["a", "c"], ["a"]]), M(0, SEQUENCE_KEYS)), {}, "a b y", [0.0, 0.0, 1.0], None, []),
        ((Q([["a", "b"], ["a", "c"], ["a"]]), M(0, SEQUENCE_KEYS)), {}, "a b z", [0.0, 0.0, 1.0], None, []),
        ((Q([["a", "b"], ["a", "c"], ["a"]]), M(0, SEQUENCE_KEYS)), {}, "a b z", [0.0, 1.0, 2.0], None, [[0, 2]]),
        # The key comes from the source element, not from the element matched last.
        ((S("ab"), T(), M(0, {"a": {"match": "x"}, "b": {"match": "y"}})), {}, "a b x y", None, None, [[0, 1, 2], [1, 2, 3]]),
        # A source not matched (yet) on the path selects the default.
        ((M(1, {"a": {"match": "x"}}, default={"match": "z"}), E("a")), {}, "z a", None, None, [[0, 1]]),
        ((M(1, {"a": {"match": "x"}}), E("a")), {}, "z a", None, None, []),
        ((E("a"), M(64, {"a": {"match": "x"}}, default={"match": "z"})), {}, "a x", None, None, []),
        ((E("a"), M(64, {"a": {"match": "x"}}, default={"match": "z"})), {}, "a z", None, None, [[0, 1]]),
        ((E("a"), M(1, {"a": {"match": "x"}}, default={"match": "z"})), {}, "a z", None, None, [[0, 1]]),
        (
            (M(1, {"a": {"match": "x"}}, default={"match": "z"}), E("a")),
            dict(ordered=False), "z a x", None, None, [[0, 1], [1, 2]],
        ),
        # Blocks of the chosen spec.
        ((S("ab"), M(0, {"a": {"match": "x", "block": "q"}})), {}, "a q x", None, None, []),
        ((S("ab"), M(0, {"a": {"match": "x", "block": "q"}})), {}, "a x q", None, None, [[0, 1]]),
        ((S("ab"), M(0, {"a": {"match": "x", "block": "q"}, "b": {"match": "x"}})), {}, "b q x", None, None, [[0, 2]]),
        ((S("ab"), M(0, {"a": {"match": "x", "block": ["q", "r"]}})), {}, "a r x", None, None, []),
        ((S("ab"), M(0, {"a": {"match": "x", "block": "q", "block_min_val": [5.0]}})), {}, "a q x", None, [0.0, 3.0, 0.0], [[0, 2]]),
        ((S("ab"), M(0, {"a": {"match": "x", "block": "q", "block_min_val": [5.0]}})), {}, "a q x", None, [0.0, 7.0, 0.0], []),
        # Any entry of a repeated block token may fire.
        (
            (S("ab"), M(0, {"a": {"match": "x", "block": ["q", "q"], "block_min_val": [5.0, nan]}})),
            {}, "a q x", None, [0.0, 3.0, 0.0], [],
        ),
    ],
)
def test_mapped_elements(parts, kw, tokens, times, values, expected):
    check_rows(pattern(*parts, **kw), tokens, times, values, expected)


def test_mapped_element_reports_the_tokens_it_consumed():
    p = pattern(S(["a", "C", "D"]), M(0, {"C": {"match": "Z"}, "D": {"match": ["z", "w"], "max_dt": 2.0}}))
    res = run(p, "C D w Z", [0.0, 1.0, 2.0, 3.0], include_tokens=True)
    assert rows(res) == [[0, 3], [1, 2]]
    assert res["el_tokens"] == [["C", "Z"], ["D", "w"]]


# ---------------------------------------------------------------------------------------------
# Unordered patterns: rows in matching order, hit order at one position


def test_unordered_row_holds_elements_in_stream_order():
    p = pattern(E("A"), E("B"), E("C"), ordered=False, collector="collect_tokens")
    res = run(p, "C A B", [1.0, 2.0, 3.0], include_tokens=True)
    assert rows(res) == [[0, 1, 2]]
    assert res["el_times"].tolist() == [[1.0, 2.0, 3.0]]
    assert res["el_tokens"] == [["C", "A", "B"]]
    assert res["result"] == [["C", "A", "B"]]
    assert (res["m_start"].tolist(), res["m_end"].tolist()) == ([0], [2])
    assert (res["t_start"].tolist(), res["t_end"].tolist()) == ([1.0], [3.0])


@pytest.mark.parametrize(
    "parts, tokens, times, expected",
    [
        ((E("A"), E("B")), "B A", None, [[0, 1]]),
        ((E("A"), E("A")), "A A", None, [[0, 1], [0, 1]]),
        ((E("A"), E("B")), "A C", None, []),
        # Each element's time difference runs from the element matched just before it.
        ((E("A"), E("B", max_dt=1.0), E("C")), "A C B", [0.0, 4.0, 5.0], [[0, 1, 2]]),
        ((E("A"), E("B", max_dt=1.0), E("C")), "A C B", [0.0, 3.0, 5.0], []),
        ((E("A"), E("B", min_dt=2.0)), "B A", [0.0, 1.0], []),
        ((E("A"), E("B", min_dt=2.0)), "A B", [0.0, 2.0], [[0, 1]]),
    ],
)
def test_unordered_matches(parts, tokens, times, expected):
    check_rows(pattern(*parts, ordered=False), tokens, times, None, expected)


# Over "a a x" with times 0, 1, 2: when both elements hit at one position, the subtree of the first
# hit comes first. NARROW hits at positions 0 and 1, WIDE at 0, 1 and 2.
NARROW_FIRST = [[0, 1], [0, 2], [0, 1], [1, 2]]
WIDE_FIRST = [[0, 1], [0, 1], [0, 2], [1, 2]]


@pytest.mark.parametrize(
    "parts, expected",
    [
        ((E("a"), S(["a", "x"])), NARROW_FIRST),
        ((S(["a", "x"]), E("a")), WIDE_FIRST),
        ((S(["a", "x"]), Q([["a"]])), NARROW_FIRST),
        ((Q([["a"], ["x"]]), E("a")), WIDE_FIRST),
        ((S(["a", "x"]), T(max_at=1.0)), NARROW_FIRST),
        ((S(["a", "x"]), M(9, {}, default={"match": "a"})), NARROW_FIRST),
        ((M(9, {}, default={"match": ["a", "x"]}), T(max_at=1.0)), NARROW_FIRST),
        ((T(), M(9, {}, default={"match": "a"})), WIDE_FIRST),
        ((M(9, {}, default={"match": ["a", "x"]}), Q([["a"]])), NARROW_FIRST),
    ],
    ids=[
        "token-by-index",
        "token-by-index-wide",
        "sequence-before-token",
        "sequence-wide-before-token",
        "time-before-token",
        "mapped-before-token",
        "time-before-mapped",
        "time-wide-before-mapped",
        "sequence-before-mapped",
    ],
)
def test_unordered_hit_order_at_one_position(parts, expected):
    check_rows(pattern(*parts, ordered=False), "a a x", None, None, expected)


@pytest.mark.parametrize(
    "bt0, bt1, expected",
    [
        (True, True, [[0, 1], [0, 2], [0, 1], [0, 2], [1, 2], [1, 2]]),
        (False, False, [[0, 1], [0, 1]]),
        (True, False, [[0, 1], [0, 1], [0, 2], [1, 2], [1, 2]]),
        (False, True, [[0, 1], [0, 2], [0, 1], [1, 2], [1, 2]]),
    ],
)
def test_unordered_backtracking(bt0, bt1, expected):
    # A later position is tried from a state only when some element hitting there backtracks.
    p = pattern(E("a", backtrackable=bt0), E("a", backtrackable=bt1), ordered=False)
    check_rows(p, "a a a", None, None, expected)


def test_committed_first_element_uses_its_first_hit_in_the_stream():
    p = pattern(E("A", min_val=5.0, backtrackable=False), E("B"))
    check_rows(p, "A A A B", None, [1.0, 6.0, 7.0, nan], [[1, 3]])


# ---------------------------------------------------------------------------------------------
# first_only


@pytest.mark.parametrize(
    "p, tokens, times, expected",
    [
        (pattern(E("A"), E("B"), collector="count"), "A A B B", None, [[0, 2]]),
        (pattern(E("A"), E("B", max_dt=10.0), collector="count"), "A A B B", None, [[0, 2]]),
        # A complete match refused by the pattern window is not the first match.
        (pattern(E("A"), E("B"), min_dt=2.0, collector="count"), "A B B", [0.0, 1.0, 3.0], [[0, 2]]),
        (pattern(E("A"), E("A"), ordered=False, collector="count"), "A A", None, [[0, 1]]),
        (pattern(E("A"), E("B"), collector="count"), "B A", None, []),
        (pattern(E("A"), T(min_dt=2.0), collector="count"), "A x y z", None, [[0, 2]]),
    ],
)
def test_first_only_keeps_the_first_emitted_match(p, tokens, times, expected):
    res = check_rows(p, tokens, times, None, expected, first_only=True)
    assert res["m_start"].shape == res["result"].shape == (len(expected),)
    times = times or [float(i) for i in range(len(tokens.split()))]
    assert res["t_start"].tolist() == [times[r[0]] for r in expected]
    assert res["t_end"].tolist() == [times[r[-1]] for r in expected]


# ---------------------------------------------------------------------------------------------
# Midstream collector


@pytest.mark.parametrize(
    "start_after, stop_before, expected",
    [
        ([], [], [["M", "M"], ["M", "M"]]),
        ([0], [], [["M"], []]),
        ([0, 0], [], [["M"], []]),
        ([], [0], [["M"], ["M", "M"]]),
        ([1], [], [[], []]),
        ([], [1], [["M", "M"], ["M", "M"]]),
        ([5], [], [[], []]),
        ([], [5], [["M", "M"], ["M", "M"]]),
        ([64], [], [[], []]),
        ([], [64], [["M", "M"], ["M", "M"]]),
        ([100], [100], [[], []]),
    ],
)
def test_midstream_start_after_and_stop_before(start_after, stop_before, expected):
    # Each match reports what its own path scanned, from position 0 on, continuations included.
    p = pattern(E("A"), E("B"), MID(["M"], start_after, stop_before))
    res = check_rows(p, "M A M A B", None, None, [[1, 4], [3, 4]])
    assert res["mid_result"] == expected
    assert res["result"] is None


@pytest.mark.parametrize(
    "parts, kw, tokens, times, expected_rows, expected_mid",
    [
        # Between chosen elements of a longer pattern.
        ((E("A"), E("B"), E("C"), MID(["M"], [0], [1])), {}, "M A M B M C", None, [[1, 3, 5]], [["M"]]),
        # The position at which the next element hits is scanned, and so collected.
        ((E("A"), E("B"), MID(["B"])), {}, "A B", None, [[0, 1]], [["B"]]),
        # So is a position where a block fires.
        ((E("C"), E("B", block_token="X"), MID(["X"])), dict(ordered=False), "X C B", None, [[1, 2]], [["X"]]),
        # Positions inside a matched sequence are not scanned.
        ((E("A"), Q([["X", "M"]]), MID(["M"])), {}, "A X M", [0.0, 1.0, 1.0], [[0, 1]], [[]]),
        # A sequence is collected once, by its first token.
        ((E("A"), E("B"), MID([["M", "N"]])), {}, "A M N B", [0.0, 1.0, 1.0, 2.0], [[0, 3]], [["M"]]),
        ((E("A"), E("B"), MID([["M", "N"]])), {}, "A M N B", [0.0, 1.0, 2.0, 2.0], [[0, 3]], [[]]),
        ((E("A"), E("B"), MID(["M", "N"])), {}, "A M N B", [0.0, 1.0, 1.0, 2.0], [[0, 3]], [["M", "N"]]),
        ((E("A"), E("B"), MID([])), {}, "A M B", None, [[0, 2]], [[]]),
        # A NaN time never starts a midstream sequence.
        ((E("A"), E("B"), MID(["M"])), {}, "A M B", [0.0, nan, 2.0], [[0, 2]], [[]]),
        # Unordered: the masks follow the elements matched on the path.
        ((E("A"), E("B"), MID(["M"], [1], [])), dict(ordered=False), "B M A", None, [[0, 2]], [["M"]]),
    ],
)
def test_midstream_collection(parts, kw, tokens, times, expected_rows, expected_mid):
    res = check_rows(pattern(*parts, **kw), tokens, times, None, expected_rows)
    assert res["mid_result"] == expected_mid


def test_midstream_with_first_only():
    p = pattern(E("A"), E("B"), MID(["M"], collector="count"))
    res = check_rows(p, "M A M A B", None, None, [[1, 4]], first_only=True)
    assert_collected(res["mid_result"], "count", [2.0])


@pytest.mark.parametrize(
    "kind, collected, nothing",
    [
        ("none", None, None),
        ("sum_times", [3.0], [0.0]),
        ("count", [2.0], [0.0]),
        ("collect_tokens", [["M", "M"]], [[]]),
        ("collect_times", [[1.0, 2.0]], [[]]),
        ("collect_pairs", [[("M", 1.0), ("M", 2.0)]], [[]]),
    ],
)
def test_midstream_collector_kinds(kind, collected, nothing):
    p = pattern(E("A"), E("B"), MID(["M"], collector=kind))
    res = check_rows(p, "A M M B", None, None, [[0, 3]])
    assert_collected(res["mid_result"], kind, collected)
    res = check_rows(p, "A B", None, None, [[0, 1]])
    assert_collected(res["mid_result"], kind, nothing)
    res = check_rows(p, "B A", None, None, [])
    assert_collected(res["mid_result"], kind, None if kind == "none" else [])
    assert res["result"] is None


# ---------------------------------------------------------------------------------------------
# Pattern collector


@pytest.mark.parametrize(
    "kind, general, unordered, fast",
    [
        ("none", None, None, None),
        ("sum_times", [3.0], [4.0], [5.0, 6.0]),
        ("count", [2.0], [2.0], [2.0, 2.0]),
        ("collect_tokens", [["A", "B"]], [["B", "A"]], [["A", "B"], ["A", "B"]]),
        ("collect_times", [[1.0, 2.0]], [[1.0, 3.0]], [[1.0, 4.0], [2.0, 4.0]]),
        (
            "collect_pairs",
            [[("A", 1.0), ("B", 2.0)]],
            [[("B", 1.0), ("A", 3.0)]],
            [[("A", 1.0), ("B", 4.0)], [("A", 2.0), ("B", 4.0)]],
        ),
    ],
)
def test_pattern_collector_kinds(kind, general, unordered, fast):
    # A sequence element contributes its first token and that token's time.
    res = check_rows(pattern(E("A"), Q([["B", "C"]]), collector=kind), "A B C", [1.0, 2.0, 2.0], None, [[0, 1]])
    assert_collected(res["result"], kind, general)
    # Updates follow the matching order.
    res = check_rows(pattern(E("A"), E("B"), ordered=False, collector=kind), "B A", [1.0, 3.0], None, [[0, 1]])
    assert_collected(res["result"], kind, unordered)
    # The fast path feeds the same collectors.
    res = check_rows(pattern(E("A"), E("B"), collector=kind), "A A B", [1.0, 2.0, 4.0], None, [[0, 2], [1, 2]])
    assert_collected(res["result"], kind, fast)
    for general_path in (False, True):
        res = run(pattern(E("A"), E("B"), collector=kind, **(dict(max_at=1e300) if general_path else {})), "B C", None)
        assert_collected(res["result"], kind, None if kind == "none" else [])
    assert res["mid_result"] is None


def test_collectors_along_split_paths_do_not_share_state():
    # Each of the four matches collects only its own elements' tokens and times.
    p = pattern(E("A"), E("B"), collector="collect_pairs")
    p.add_midstream_collector(["A", "B"], [0], [], "collect_times")
    res = check_rows(p, "A A B B", [0.0, 1.0, 2.0, 3.0], None, [[0, 2], [0, 3], [1, 2], [1, 3]])
    assert res["result"] == [
        [("A", 0.0), ("B", 2.0)],
        [("A", 0.0), ("B", 3.0)],
        [("A", 1.0), ("B", 2.0)],
        [("A", 1.0), ("B", 3.0)],
    ]
    assert_collected(res["mid_result"], "collect_times", [[1.0, 2.0], [1.0, 2.0, 3.0], [2.0], [2.0, 3.0]])
