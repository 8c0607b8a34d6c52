"""Same-timestamp sequences: Pattern.add_event_seq, the sequence trie it builds and the trie walk."""
import re
import subprocess
import sys
import textwrap
import uuid

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, UNC, NAN_ONLY, DEFAULT_WINDOW, rng, interning, state, last

NEEDS_LIST = "a str cannot be converted to a list; pass a list or tuple of items"


class Names:
    """Token strings unique to one test: `t.a` is the same string every time within a test."""

    def __init__(self):
        self.prefix = f"{uuid.uuid4().hex[:12]}:"
        self.used = []

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        tok = self.prefix + name
        if tok not in self.used:
            self.used.append(tok)
        return tok

    def map(self, obj):
        """Replaces every str in a nested list structure by this test's token of that name."""
        if isinstance(obj, str):
            return getattr(self, obj)
        return [self.map(x) for x in obj]


@pytest.fixture
def t():
    return Names()


def tid(tok):
    return brenlox.vocab_ids([tok])[0]


def norm_paths(paths):
    return None if paths is None else sorted([(step[0], tuple(step[1])) for step in path] for path in paths)


def expect_paths(t, paths):
    """Paths written as lists of token names or (name, constraint) pairs."""
    out = []
    for path in paths:
        steps = []
        for step in path:
            name, c = (step, UNC) if isinstance(step, str) else step
            steps.append((tid(getattr(t, name)), c))
        out.append(steps)
    return sorted(out)


def named(msg, name):
    """Whether `name` occurs in `msg` as a whole word (so that min_vals does not match block_min_vals)."""
    return re.search(rf"(?<![\w]){re.escape(name)}(?![\w])", msg) is not None


@pytest.fixture
def p():
    pat = brenlox.Pattern()
    pat.add_event_seq([["seed-a", "seed-b"]])
    return pat


# ---------------------------------------------------------------------------
# add_event_seq: signature and stored element

def test_text_signature_and_no_docstring():
    fn = brenlox.Pattern.add_event_seq
    assert fn.__text_signature__ == (
        "($self, match_seqs, block_seqs=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., "
        "backtrackable=True, min_vals=None, max_vals=None, require_nan_vals=None, block_min_vals=None, "
        "block_max_vals=None, block_require_nan_vals=None)"
    )
    assert not fn.__doc__


def test_add_event_seq_defaults(t):
    p = brenlox.Pattern()
    assert p.add_event_seq([[t.a, t.b]]) is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
    el = last(p)
    assert el["kind"] == 2
    assert el["backtrackable"] is True
    assert el["window"] == DEFAULT_WINDOW
    assert norm_paths(el["match_seqs"]) == expect_paths(t, [["a", "b"]])
    assert el["block_seqs"] is None


@pytest.mark.parametrize(
    "seqs, kwargs, paths",
    [
        ([["a", "b"], ["a", "c"]], {}, [["a", "b"], ["a", "c"]]),
        # Inserting the same sequence twice changes nothing.
        ([["a", "b"], ["a", "b"]], {}, [["a", "b"]]),
        ([["a", "b"], ["a", "b", "c"]], {}, [["a", "b"], ["a", "b", "c"]]),
        ([["a", "b", "c"], ["a"]], {}, [["a", "b", "c"], ["a"]]),
        ([["a", "a"]], {}, [["a", "a"]]),
        ([], {}, []),
        ([[]], {}, [[]]),
        ([["a"], []], {}, [["a"], []]),
        ([["a", "b", "c"]], {"min_vals": [[1.0]]}, [[("a", rng(1.0, INF)), "b", "c"]]),
        ([["a"]], {"min_vals": [[1.0], [2.0]]}, [[("a", rng(1.0, INF))]]),
        ([["a"]], {"min_vals": [[1.0, 2.0, 3.0]]}, [[("a", rng(1.0, INF))]]),
        ([["a", "b"]], {"min_vals": [[NAN, 2.0]]}, [["a", ("b", rng(2.0, INF))]]),
        ([["a", "b"]], {"max_vals": [[1, NAN]]}, [[("a", rng(-INF, 1.0)), "b"]]),
        # The step count comes from the first given inner list: max_vals entries past it are never read.
        ([["a", "b"]], {"min_vals": [[1.0]], "max_vals": [[9.0, 10.0]]}, [[("a", rng(1.0, 9.0)), "b"]]),
        ([["a", "b"]], {"min_vals": [[]], "max_vals": [[5.0]]}, [["a", "b"]]),
        ([["a", "b"]], {"require_nan_vals": [[False, True]], "min_vals": [[3.0, 3.0]]},
         [[("a", rng(3.0, INF)), ("b", NAN_ONLY)]]),
        # One token, different constraints: sibling edges.
        ([["a"], ["a"]], {"min_vals": [[1.0], [1.0]], "max_vals": [[2.0], [2.5]]},
         [[("a", rng(1.0, 2.0))], [("a", rng(1.0, 2.5))]]),
        ([["a"], ["a"]], {"min_vals": [[-INF], [NAN]]}, [[("a", rng(-INF, INF))], ["a"]]),
        # Equal constraints share one edge: -0.0 equals 0.0, and RequireNan ignores its bounds.
        ([["a"], ["a"]], {"min_vals": [[0.0], [-0.0]]}, [[("a", rng(0.0, INF))]]),
        ([["a"], ["a"]], {"require_nan_vals": [[True], [True]], "min_vals": [[1.0], [2.0]]}, [[("a", NAN_ONLY)]]),
        ([["a", "b"], ["a"]], {"require_nan_vals": [[True, False], [False]]}, [[("a", NAN_ONLY), "b"], ["a"]]),
        ([["a", "b"], ["a", "c"]], {"min_vals": [[1.0], [1.0]]},
         [[("a", rng(1.0, INF)), "b"], [("a", rng(1.0, INF)), "c"]]),
    ],
)
def test_add_event_seq_builds_the_trie(t, seqs, kwargs, paths):
    p = brenlox.Pattern()
    p.add_event_seq(t.map(seqs), **kwargs)
    assert norm_paths(last(p)["match_seqs"]) == expect_paths(t, paths)


def test_add_event_seq_accepts_tuples(t):
    p = brenlox.Pattern()
    p.add_event_seq(((t.a, t.b),), ((t.x,),), min_vals=((1.0,),), block_require_nan_vals=((True,),))
    el = last(p)
    assert norm_paths(el["match_seqs"]) == expect_paths(t, [[("a", rng(1.0, INF)), "b"]])
    assert norm_paths(el["block_seqs"]) == expect_paths(t, [[("x", NAN_ONLY)]])


@pytest.mark.parametrize(
    "block, kwargs, paths",
    [
        (None, {}, None),
        ([], {}, []),
        ([[]], {}, [[]]),
        ([["x", "y"]], {"block_min_vals": [[1.0]]}, [[("x", rng(1.0, INF)), "y"]]),
        ([["x"], ["x"]], {}, [["x"]]),
        ([["x"], ["y", "z"]], {"block_max_vals": [[1.0], [NAN, 2.0]]},
         [[("x", rng(-INF, 1.0))], ["y", ("z", rng(-INF, 2.0))]]),
        # Block value lists without block sequences are ignored, whatever their length.
        (None, {"block_min_vals": [[1.0]]}, None),
        (None, {"block_min_vals": [], "block_require_nan_vals": [[True], [True], [True]]}, None),
        # Match value lists never reach the block trie.
        ([["x"]], {"min_vals": [[5.0]]}, [["x"]]),
    ],
)
def test_add_event_seq_block_trie(t, block, kwargs, paths):
    p = brenlox.Pattern()
    p.add_event_seq([[t.a]], None if block is None else t.map(block), **kwargs)
    el = last(p)
    if paths is None:
        assert el["block_seqs"] is None
    else:
        assert norm_paths(el["block_seqs"]) == expect_paths(t, paths)


def test_add_event_seq_every_argument_lands_in_its_field(t):
    p = brenlox.Pattern()
    p.add_event_seq([[t.a, t.b]], [[t.x]], 1.0, 2.0, 3, 4.0, np.bool_(False),
                    [[1.0]], [[5.0, 6.0]], [[False, True]], [[7.0]], [[8.0]], [[False]])
    el = last(p)
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert norm_paths(el["match_seqs"]) == expect_paths(t, [[("a", rng(1.0, 5.0)), "b"]])
    assert norm_paths(el["block_seqs"]) == expect_paths(t, [[("x", rng(7.0, 8.0))]])


def test_add_event_seq_reversed_window_is_accepted(t):
    p = brenlox.Pattern()
    p.add_event_seq([[t.a]], min_dt=10.0, max_dt=1)
    assert last(p)["window"] == (10.0, 1.0, -INF, INF)


# ---------------------------------------------------------------------------
# add_event_seq: refusals

@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda t: dict(match_seqs=t.a + t.b), "match_seqs", NEEDS_LIST),
        (lambda t: dict(match_seqs=[t.a, t.b]), "match_seqs", NEEDS_LIST),
        (lambda t: dict(match_seqs=None), "match_seqs", "'NoneType'"),
        (lambda t: dict(match_seqs=[[t.a, 1]]), "match_seqs", "'int' object cannot be converted to 'str'"),
        (lambda t: dict(match_seqs=[[t.a], 5]), "match_seqs", "'int' object cannot be converted to 'Sequence'"),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=t.x), "block_seqs", NEEDS_LIST),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=[t.x]), "block_seqs", NEEDS_LIST),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=[[t.x, None]]), "block_seqs", "'NoneType'"),
        (lambda t: dict(match_seqs=[[t.a]], min_dt=None), "min_dt", "'NoneType' object cannot be converted to 'float'"),
        (lambda t: dict(match_seqs=[[t.a]], max_at="x"), "max_at", "'str'"),
        (lambda t: dict(match_seqs=[[t.a]], backtrackable=1), "backtrackable", "'int' object cannot be converted to 'bool'"),
        (lambda t: dict(match_seqs=[[t.a]], min_vals=[1.0]), "min_vals", "'float'"),
        (lambda t: dict(match_seqs=[[t.a]], min_vals=[[None]]), "min_vals", "'NoneType'"),
        (lambda t: dict(match_seqs=[[t.a]], max_vals=["1"]), "max_vals", NEEDS_LIST),
        (lambda t: dict(match_seqs=[[t.a]], require_nan_vals=[[1]]), "require_nan_vals", "'int'"),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=[[t.x]], block_min_vals=[[None]]), "block_min_vals", "'NoneType'"),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=[[t.x]], block_max_vals=[2.0]), "block_max_vals", "'float'"),
        (lambda t: dict(match_seqs=[[t.a]], block_seqs=[[t.x]], block_require_nan_vals=[[0]]), "block_require_nan_vals", "'int'"),
        # All thirteen arguments are converted, so a block list that would be ignored must still convert.
        (lambda t: dict(match_seqs=[[t.a]], block_min_vals=[["x"]]), "block_min_vals", "'str'"),
    ],
)
def test_add_event_seq_conversion_errors(p, t, make, name, tail):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_seq(**make(t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda t: ((), {}), "Pattern.add_event_seq() missing 1 required positional argument: 'match_seqs'"),
        (lambda t: (([[t.a]],), {"match_seq": 1}), "Pattern.add_event_seq() got an unexpected keyword argument 'match_seq'"),
        (lambda t: (([[t.a]], None), {"block_seqs": [[t.x]]}), "Pattern.add_event_seq() got multiple values for argument 'block_seqs'"),
    ],
)
def test_add_event_seq_binding_errors(p, t, make, message):
    args, kwargs = make(t)
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_seq(*args, **kwargs)
    assert str(ei.value) == message
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda t: dict(block_seqs=5, match_seqs=[t.a]), "match_seqs"),
        (lambda t: dict(min_dt=None, block_seqs=[t.x], match_seqs=[[t.a]]), "block_seqs"),
        (lambda t: dict(min_vals=[None], backtrackable=1, match_seqs=[[t.a]]), "backtrackable"),
        (lambda t: dict(block_require_nan_vals=[1], require_nan_vals=[1], match_seqs=[[t.a]]), "require_nan_vals"),
        (lambda t: dict(block_max_vals=[None], block_min_vals=[None], block_seqs=[], match_seqs=[[t.a]]), "block_min_vals"),
    ],
)
def test_add_event_seq_first_bad_argument_in_signature_order_wins(p, t, make, reported):
    with pytest.raises(TypeError) as ei:
        p.add_event_seq(**make(t))
    assert str(ei.value).startswith(f"argument '{reported}': ")


VALUE_LISTS = {"min_vals", "max_vals", "require_nan_vals", "block_min_vals", "block_max_vals", "block_require_nan_vals"}


@pytest.mark.parametrize(
    "seqs, kwargs, reported",
    [
        ([["a"], ["b"]], {"min_vals": [[1.0]]}, "min_vals"),
        ([["a"]], {"min_vals": []}, "min_vals"),
        ([["a"], ["b"]], {"max_vals": [[1.0]]}, "max_vals"),
        ([["a", "b"]], {"min_vals": [[1.0, 2.0]], "max_vals": [[9.0]]}, "max_vals"),
        ([["a", "b"]], {"max_vals": [[1.0, 2.0]], "require_nan_vals": [[True]]}, "require_nan_vals"),
        ([["a", "b"]], {"min_vals": [[1.0, 2.0]], "require_nan_vals": [[True]]}, "require_nan_vals"),
        ([["a"], ["b"]], {"min_vals": [[1.0], [1.0]], "max_vals": [[1.0]]}, "max_vals"),
        # Sequence by sequence: the short inner list of sequence 0 is met before the short outer list.
        ([["a"], ["b"]], {"min_vals": [[1.0]], "max_vals": [[]]}, "max_vals"),
        # Within one sequence, every outer list is checked before the inner ones.
        ([["a"]], {"max_vals": [[]], "require_nan_vals": []}, "require_nan_vals"),
        ([["a"]], {"min_vals": [[1.0]], "max_vals": []}, "max_vals"),
    ],
)
def test_add_event_seq_match_value_lists_too_short_intern_nothing(p, t, seqs, kwargs, reported):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_event_seq(t.map(seqs), [[t.x]], **kwargs)
    msg = str(ei.value)
    assert named(msg, reported), msg
    assert not any(named(msg, o) for o in VALUE_LISTS - {reported}), msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "block, kwargs, reported",
    [
        ([["x"], ["y"]], {"block_min_vals": [[1.0]]}, "block_min_vals"),
        ([["x", "y"]], {"block_min_vals": [[1.0, 2.0]], "block_require_nan_vals": [[True]]}, "block_require_nan_vals"),
        ([["x"]], {"block_max_vals": []}, "block_max_vals"),
    ],
)
def test_add_event_seq_block_value_lists_too_short_after_match_tokens(p, t, block, kwargs, reported):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_event_seq([[t.b, t.a], [t.c]], t.map(block), **kwargs)
    msg = str(ei.value)
    assert named(msg, reported), msg
    assert not any(named(msg, o) for o in VALUE_LISTS - {reported}), msg
    # The match trie was built (and its tokens interned) before the block lists were checked.
    assert new == [t.b, t.a, t.c]
    assert state(p) == before


def test_add_event_seq_match_lists_are_checked_before_block_lists(p, t):
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_event_seq([[t.a], [t.b]], [[t.x], [t.y]], min_vals=[[1.0]], block_min_vals=[[1.0]])
    assert named(str(ei.value), "min_vals")
    assert new == []


def test_add_event_seq_conversion_error_beats_short_list(p, t):
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_seq([[t.a], [t.b]], min_vals=[[1.0]], block_require_nan_vals=[[1]])
    assert str(ei.value).startswith("argument 'block_require_nan_vals': ")
    assert new == []


def test_add_event_seq_interning_order(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_event_seq([[t.c, t.a], [t.b, t.c]], [[t.y], [t.x, t.a]])
    assert new == [t.c, t.a, t.b, t.y, t.x]


# ---------------------------------------------------------------------------
# Trie walk

def walk(p, tokens, times, values=None, pos=0, index=0):
    found, length = brenlox._trie_match(p, index, tokens, times, values, pos)
    return (True, length) if found else (False, None)


A_RANGE_01 = {"min_vals": [[0.0], []], "max_vals": [[1.0], []]}


@pytest.mark.parametrize(
    "seqs, kwargs, tokens, times, values, pos, expected",
    [
        # Longest wins through a terminal node, falling back to the prefix.
        ([["a", "b"], ["a", "b", "c"]], {}, ["a", "b", "c"], [1, 1, 1], None, 0, (True, 3)),
        ([["a", "b"], ["a", "b", "c"]], {}, ["a", "b", "d"], [1, 1, 1], None, 0, (True, 2)),
        ([["a", "b"], ["a", "b", "c"]], {}, ["a"], [1], None, 0, (False, None)),
        ([["a", "b", "c"], ["a", "b"]], {}, ["a", "b", "c", "c"], [1, 1, 1, 1], None, 0, (True, 3)),
        ([["a", "b"], ["a", "b", "c"]], {"min_vals": [[], [NAN, NAN, 5.0]]}, ["a", "b", "c"], [1, 1, 1],
         [NAN, NAN, 1.0], 0, (True, 2)),
        # A deep walk fails at its last level, backs out to level 31 and goes down another edge.
        ([["a"] * 42 + ["b"], ["a"] * 37], {"min_vals": [[NAN] * 31 + [5.0] + [NAN] * 11, []]}, ["a"] * 45,
         [1] * 45, [1.0] * 31 + [10.0] + [1.0] * 13, 0, (True, 37)),
        # A change of time ends a sequence.
        ([["a", "b"]], {}, ["a", "b"], [1, 2], None, 0, (False, None)),
        ([["a"], ["a", "b"]], {}, ["a", "b"], [1, 2], None, 0, (True, 1)),
        ([["a", "b"], ["a", "b", "c"]], {}, ["a", "b", "c"], [1, 1, 2], None, 0, (True, 2)),
        ([["a", "b"]], {}, ["a", "b"], [0.0, -0.0], None, 0, (True, 2)),
        ([["a"]], {}, ["a"], [INF], None, 0, (True, 1)),
        # NaN times never begin or continue a sequence.
        ([["a"]], {}, ["a"], [NAN], None, 0, (False, None)),
        ([["a", "b"]], {}, ["a", "b"], [1, NAN], None, 0, (False, None)),
        ([["a", "b"], ["a"]], {}, ["a", "b"], [NAN, NAN], None, 0, (False, None)),
        # Sibling edges are tried in insertion order; a terminal edge settles its level.
        ([["a", "b"], ["a"]], A_RANGE_01, ["a", "b"], [1, 1], [0.5, NAN], 0, (True, 2)),
        ([["a", "b"], ["a"]], A_RANGE_01, ["a", "b"], [1, 1], [5.0, NAN], 0, (True, 1)),
        ([["a"], ["a", "b"]], {"min_vals": [[], [0.0]], "max_vals": [[], [1.0]]}, ["a", "b"], [1, 1],
         [0.5, NAN], 0, (True, 1)),
        # An earlier sibling that leads only to non-terminal nodes is tried first; then the next one.
        ([["a", "b", "c"], ["a"]], A_RANGE_01, ["a", "b", "d"], [1, 1, 1], [0.5, NAN, NAN], 0, (True, 1)),
        ([["a", "b", "c"], ["a"]], A_RANGE_01, ["a", "b", "c"], [1, 1, 1], [0.5, NAN, NAN], 0, (True, 3)),
        # A success below the first sibling is final, even when a later sibling would go further.
        ([["a", "b"], ["a", "b", "c"]], {"min_vals": [[], [0.0]], "max_vals": [[], [1.0]]}, ["a", "b", "c"],
         [1, 1, 1], [0.5, NAN, NAN], 0, (True, 2)),
        ([["a", "b"], ["a"]], {"min_vals": [[1.0], [1.0]], "max_vals": [[2.0], [2.5]]}, ["a", "b"], [1, 1],
         [2.2, NAN], 0, (True, 1)),
        ([["a", "b"], ["a"]], {"min_vals": [[1.0], [1.0]], "max_vals": [[2.0], [2.5]]}, ["a", "b"], [1, 1],
         [1.5, NAN], 0, (True, 2)),
        ([["a"]], {"min_vals": [[1.0]], "max_vals": [[2.0]]}, ["a"], [1], [2.0], 0, (True, 1)),
        ([["a"]], {"min_vals": [[1.0]], "max_vals": [[2.0]]}, ["a"], [1], [2.0000001], 0, (False, None)),
        # Value tests without values: RequireNan passes, Range fails, Unconstrained passes.
        ([["a"]], {"require_nan_vals": [[True]]}, ["a"], [1], None, 0, (True, 1)),
        ([["a"]], {"require_nan_vals": [[True]]}, ["a"], [1], [NAN], 0, (True, 1)),
        ([["a"]], {"require_nan_vals": [[True]]}, ["a"], [1], [1.0], 0, (False, None)),
        ([["a"]], {"min_vals": [[-INF]]}, ["a"], [1], None, 0, (False, None)),
        ([["a"]], {"min_vals": [[-INF]]}, ["a"], [1], [NAN], 0, (False, None)),
        ([["a"]], {"min_vals": [[-INF]]}, ["a"], [1], [-1e300], 0, (True, 1)),
        ([["a"]], {}, ["a"], [1], [NAN], 0, (True, 1)),
        # Positions: the length counts from the start position; nothing is found past the end.
        ([["a"], ["a", "b"]], {}, ["x", "a"], [1, 1], None, 1, (True, 1)),
        ([["a", "b"]], {}, ["x", "a", "b"], [1, 1, 1], None, 1, (True, 2)),
        ([["a", "b"]], {}, ["x", "a", "b", "y"], [0, 1, 1, 1], None, 1, (True, 2)),
        ([["a"]], {}, ["a"], [1], None, 1, (False, None)),
        ([["a", "a"]], {}, ["a", "a", "a"], [1, 1, 1], None, 1, (True, 2)),
        ([["a", "b"]], {}, ["a", "c"], [1, 1], None, 0, (False, None)),
        ([["b"]], {}, ["a"], [1], None, 0, (False, None)),
        # The empty sequence only marks the root and is never found.
        ([[]], {}, ["a"], [1], None, 0, (False, None)),
        ([], {}, ["a"], [1], None, 0, (False, None)),
        ([["a", "b"], []], {}, ["a", "c"], [1, 1], None, 0, (False, None)),
    ],
)
def test_trie_walk(t, seqs, kwargs, tokens, times, values, pos, expected):
    p = brenlox.Pattern()
    p.add_event_seq(t.map(seqs), **kwargs)
    assert walk(p, t.map(tokens), [float(x) for x in times], values, pos) == expected


def test_trie_walk_uses_the_named_element(t):
    p = brenlox.Pattern()
    p.add_event_seq([[t.a]])
    p.add_event_seq([[t.a, t.b]])
    stream = [t.a, t.b]
    assert walk(p, stream, [1.0, 1.0], index=0) == (True, 1)
    assert walk(p, stream, [1.0, 1.0], index=1) == (True, 2)


# ---------------------------------------------------------------------------
# Very long sequences: building, walking, printing, copying and freeing must not exhaust the native stack.

LONG_SCRIPTS = {
    "event_seq": """
        p = brenlox.Pattern()
        p.add_event_seq([[tok] * N], [[tok] * N])
        found, length = brenlox._trie_match(p, 0, [tok] * N, [1.0] * N, None, 0)
        assert found and length == N, (found, length)
        found, length = brenlox._trie_match(p, 0, [tok] * (N - 1) + ["other"], [1.0] * N, None, 0)
        assert not found
    """,
    "mapped_spec": """
        p = brenlox.Pattern()
        p.add_event(tok)
        p.add_mapped_event(0, {tok: {"match": [[tok] * N]}}, default={"match": [[tok] * N]})
    """,
    "midstream": """
        p = brenlox.Pattern()
        p.add_midstream_collector([[tok] * N], [], [])
    """,
}


@pytest.mark.parametrize("builder", sorted(LONG_SCRIPTS))
def test_very_long_sequence(builder):
    body = textwrap.dedent(LONG_SCRIPTS[builder])
    script = (
        "import gc, uuid, brenlox\n"
        "N = 300_000\n"
        "tok = uuid.uuid4().hex\n"
        + body
        + "assert 'n_elements=' in repr(p)\n"
        # A Kestrane takes a deep copy of the pattern; both copies are freed separately.
        "k = brenlox.Kestrane(p)\n"
        "del p\n"
        "gc.collect()\n"
        "del k\n"
        "gc.collect()\n"
        "print('done')\n"
    )
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])
    assert proc.stdout.strip() == "done"
