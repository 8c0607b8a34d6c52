"""Span arguments (Pattern, StateSpan, a (str, str) tuple): how they are read, the spans each kind
yields over a stream (through the hook brenlox._span_intervals, in source order), and the
inside/outside mask of a list of spans (brenlox._intervals_to_mask)."""

import numpy as np
import pytest

import brenlox
from brenlox import AnnotationSpec as A
from builder_helpers import interning

SPAN = "Expected Pattern or (str, str) tuple for span argument"
spans_of = brenlox._span_intervals


class Tup(tuple):
    pass


class Str(str):
    pass


@pytest.mark.parametrize(
    "span",
    [
        ["a", "b"],
        ("a",),
        ("a", "b", "c"),
        ("a", 1),
        (1, "a"),
        (None, None),
        ("\ud800", "b"),  # a str that has no UTF-8 form fails its conversion...
        (1, "\udfff"),  # ...and so does the second item after a first that failed
        "ab",
        None,
        {"a": "b"},
        brenlox.StateMachine(),
    ],
)
@pytest.mark.parametrize("make", [lambda s: A.in_span("n", "x", s), lambda s: A.future_span_occurrence("n", s, 1.0)])
def test_span_argument_errors(span, make):
    with pytest.raises(TypeError) as exc:
        make(span)
    assert type(exc.value) is TypeError
    assert str(exc.value) == SPAN
    assert exc.value.__context__ is None  # no conversion error left behind


def test_tuple_and_str_subclasses_make_a_token_pair(t):
    spec = A.in_span("c", t.x, Tup((Str(t.s), Str(t.e))))
    got = brenlox.annotate_stream([t.s, t.x, t.e], [0.0, 1.0, 2.0], [spec])["c"]
    assert got.tolist() == [1, 1, 1]


@pytest.mark.parametrize(
    "pair, names, want",
    [
        (("a", "b"), "a a b", [(0, 2), (1, 2)]),  # ends are shared
        (("a", "b"), "b a", []),
        (("a", "b"), "a b a", [(0, 1)]),  # the last a has no later b
        (("a", "a"), "a x a y a", [(0, 2), (2, 4)]),
        (("a", "b"), "a a b a b b", [(0, 2), (1, 2), (3, 4)]),
        (("a", "b"), "x y", []),
        (("a", "b"), "", []),
    ],
)
def test_token_pair_spans(t, pair, names, want):
    tokens = [getattr(t, n) for n in names.split()]
    assert spans_of((getattr(t, pair[0]), getattr(t, pair[1])), tokens, [0.0] * len(tokens)) == want


def test_token_pair_interns_tokens_that_never_occur(t):
    with interning(t) as new:
        assert spans_of((t.s, t.e), [], []) == []
    assert new == [t.s, t.e]


def test_pattern_spans_are_every_match_without_removing_any(t):
    pat = brenlox.Pattern()
    pat.add_event(t.s)
    pat.add_event(t.e)
    assert spans_of(pat, [t.s, t.e, t.e], [0.0, 1.0, 2.0]) == [(0, 1), (0, 2)]


@pytest.mark.parametrize("n_a", [1, 23, 600])  # up to 179,700 matches, far more than a span list grows by at once
@pytest.mark.parametrize("window", [None, 1e300], ids=["fast_path", "general"])
def test_pattern_spans_are_the_matches_in_match_order(n_a, window):
    pat = brenlox.Pattern() if window is None else brenlox.Pattern(max_at=window)
    pat.add_event("a")
    pat.add_event("a")
    tokens = ["a", "b"] * n_a
    times = [0.0] * len(tokens)
    r = brenlox.Kestrane(pat).match_stream(tokens, times)
    assert spans_of(pat, tokens, times) == list(zip(r["m_start"].tolist(), r["m_end"].tolist()))


def test_pattern_span_source_is_a_snapshot(t):
    pat = brenlox.Pattern()
    pat.add_event(t.s)
    pat.add_event(t.e)
    spec = A.in_span("c", t.x, pat)
    pat.add_event(t.never)
    got = brenlox.annotate_stream([t.s, t.x, t.e, t.z], [0.0, 1.0, 2.0, 3.0], [spec])["c"]
    assert got.tolist() == [1, 1, 1, -1]


def pattern_of(n, tok):
    pat = brenlox.Pattern()
    for _ in range(n):
        pat.add_event(tok)
    return pat


@pytest.mark.parametrize("tokens", [[], ["a"]])
@pytest.mark.parametrize(
    "make",
    [
        lambda p: A.in_span("c", "x", p),
        lambda p: A.span_aggregate("c", "x", p),
        lambda p: A.past_span_occurrence("c", p, 1.0),
        lambda p: A.window_aggregate("c", p, 1.0),
        lambda p: A.before_event("c", "x", p),
    ],
)
def test_a_pattern_of_65_elements_fails_at_evaluation(tokens, make):
    spec = make(pattern_of(65, "a"))
    with pytest.raises(ValueError) as exc:
        brenlox.annotate_stream(tokens, [0.0] * len(tokens), [spec])
    assert str(exc.value) == "Pattern has 65 elements; maximum is 64"


def test_a_pattern_of_64_elements_is_evaluated(t):
    tokens = [f"{t.a}{i}" for i in range(64)]
    pat = brenlox.Pattern()
    for tok in tokens:
        pat.add_event(tok)
    got = brenlox.annotate_stream(tokens + [t.b], [0.0] * 65, [A.in_span("c", tokens[5], pat)])["c"]
    assert got.tolist() == [1] * 64 + [-1]


@pytest.fixture
def chain():
    """a times out into b, which covers no position and times out into c, which stays open."""
    m = brenlox.StateMachine()
    m.add_state("a", max_gap=1.0, timeout_to="b")
    m.add_entry("a", "x")
    m.add_state("b", max_gap=1.0, timeout_to="c")
    m.add_state("c")
    return m


CHAIN = ("x q q q".split(), [0.0, 5.0, 6.0, 7.0])


@pytest.mark.parametrize(
    "state, valid_only, want",
    [
        ("a", True, [(0, 0)]),
        ("a", False, [(0, 0)]),
        ("b", False, []),  # a timeout span that covers no position is no span
        ("c", False, [(1, 3)]),  # retracted: still open at the end of the stream
        ("c", True, []),
    ],
)
def test_state_span_sources(chain, state, valid_only, want):
    assert spans_of(chain.span(state, valid_only), *CHAIN) == want


def test_state_span_source_is_the_snapshot_of_the_span_call(chain):
    handle = chain.span("c", False)
    spec = A.in_span("n", "q", handle)
    chain.add_entry("c", "q")
    chain.add_exit("c", "q")
    assert spans_of(handle, *CHAIN) == [(1, 3)]
    assert brenlox.annotate_stream(*CHAIN, [spec])["n"].tolist() == [-1, 1, 1, 1]


def test_span_windows_take_a_state_span_time_from_its_first_position(chain):
    # c starts at position 1 (time 5) although its t_start is 2, when b timed out
    assert brenlox.state_spans(*CHAIN, chain)["t_start"].tolist()[2] == 2.0
    spec = A.future_span_occurrence("n", chain.span("c", False), 3.0, True)
    assert brenlox.annotate_stream(*CHAIN, [spec])["n"].tolist() == [0, 2, 2, 2]


def test_state_span_run_errors_fail_the_call():
    m = brenlox.StateMachine()
    m.add_state("a")
    for i in range(65):
        m.add_entry("a", f"span-trigger-{i}")
    spec = A.in_span("n", "x", m.span("a"))
    with pytest.raises(ValueError) as exc:
        brenlox.annotate_stream([], [], [spec])
    assert str(exc.value) == "Too many distinct triggers: 65 (maximum 64)"


@pytest.mark.parametrize(
    "n, intervals, want",
    [
        (0, [], []),
        (0, [(0, 3)], []),
        (4, [], [0, 0, 0, 0]),
        (7, [(3, 5), (1, 2)], [0, 1, 1, 1, 1, 1, 0]),
        (6, [(4, 9)], [0, 0, 0, 0, 1, 1]),
        (8, [(0, 6), (1, 2), (4, 4)], [1, 1, 1, 1, 1, 1, 1, 0]),  # nested
        (6, [(2, 2), (2, 2), (4, 5)], [0, 0, 1, 0, 1, 1]),
        (3, [(5, 9)], [0, 0, 0]),
    ],
)
def test_intervals_to_mask(n, intervals, want):
    assert brenlox._intervals_to_mask(n, intervals) == want


def test_span_kinds_use_every_interval_of_a_state_source_in_state_label_order(chain):
    got = brenlox.annotate_stream(*CHAIN, [A.state_label("s", chain), A.in_span("i", "x", chain.span("a"))])
    assert got["s"].dtype == np.int32
    assert got["s"].tolist() == [1, -1, -1, -1]
    assert got["i"].tolist() == [1, -1, -1, -1]
