"""Pattern.add_event and Pattern.add_event_set: arguments, stored elements, refusals, interning."""
import math
import re

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, UNC, NAN_ONLY, DEFAULT_WINDOW, rng, interning, ids, state, last


def n_elements(p):
    return int(re.search(r"n_elements=(\d+)", repr(p)).group(1))


@pytest.fixture
def p():
    pat = brenlox.Pattern()
    pat.add_event("seed-token")
    return pat


# ---------------------------------------------------------------------------
# Signatures

@pytest.mark.parametrize(
    "method, signature",
    [
        (
            "add_event",
            "($self, match_token, block_token=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., "
            "backtrackable=True, min_val=..., max_val=..., require_nan_val=False, block_min_val=..., "
            "block_max_val=..., block_require_nan_val=False)",
        ),
        (
            "add_event_set",
            "($self, match_tokens, block_tokens=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., "
            "backtrackable=True, min_vals=None, max_vals=None, require_nan_vals=None, block_min_vals=None, "
            "block_max_vals=None, block_require_nan_vals=None)",
        ),
    ],
)
def test_text_signature_and_no_docstring(method, signature):
    fn = getattr(brenlox.Pattern, method)
    assert fn.__text_signature__ == signature
    assert not fn.__doc__


# ---------------------------------------------------------------------------
# add_event: what is stored

def test_add_event_defaults(t):
    p = brenlox.Pattern()
    assert p.add_event(t.a) is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
    el = last(p)
    assert el["kind"] == 0
    assert el["backtrackable"] is True
    assert el["window"] == DEFAULT_WINDOW
    assert el["match_ids"] == ids(t.a)
    assert el["match_constraints"] == [UNC]
    assert el["block_ids"] == []
    assert el["block_constraints"] == [UNC]


@pytest.mark.parametrize(
    "kwargs, match_c, block_c",
    [
        ({"min_val": 2.0}, rng(2.0, INF), UNC),
        ({"max_val": 5}, rng(-INF, 5.0), UNC),
        ({"min_val": 1.0, "max_val": 3.0}, rng(1.0, 3.0), UNC),
        ({"min_val": 1.0, "max_val": 3.0, "require_nan_val": True}, NAN_ONLY, UNC),
        ({"require_nan_val": np.bool_(True)}, NAN_ONLY, UNC),
        ({"min_val": -INF}, rng(-INF, INF), UNC),
        ({"max_val": INF}, rng(-INF, INF), UNC),
        ({"min_val": 5.0, "max_val": 3.0}, rng(5.0, 3.0), UNC),
        ({"min_val": NAN, "max_val": NAN}, UNC, UNC),
        ({"min_val": NAN, "max_val": 4.0}, rng(-INF, 4.0), UNC),
        ({"block_require_nan_val": True}, UNC, NAN_ONLY),
        ({"block_min_val": 1.0, "block_max_val": 2.0}, UNC, rng(1.0, 2.0)),
        ({"block_max_val": 7, "block_require_nan_val": False}, UNC, rng(-INF, 7.0)),
    ],
)
def test_add_event_value_constraints(t, kwargs, match_c, block_c):
    p = brenlox.Pattern()
    p.add_event(t.a, **kwargs)
    el = last(p)
    assert el["match_constraints"] == [match_c]
    assert el["block_constraints"] == [block_c]
    assert el["block_ids"] == []


def test_add_event_block_token_is_stored_with_its_constraint(t):
    p = brenlox.Pattern()
    p.add_event(t.a, t.x, block_min_val=1.0)
    el = last(p)
    assert el["match_ids"] == ids(t.a)
    assert el["block_ids"] == ids(t.x)
    assert el["block_constraints"] == [rng(1.0, INF)]
    assert el["match_constraints"] == [UNC]


def test_add_event_block_token_none_is_the_same_as_omitted(t):
    p = brenlox.Pattern()
    p.add_event(t.a)
    p.add_event(t.a, None)
    p.add_event(t.a, block_token=None)
    first, second, third = brenlox._pattern_elements(p)
    assert first == second == third


def test_add_event_same_token_for_match_and_block(t):
    p = brenlox.Pattern()
    p.add_event(t.a, t.a)
    el = last(p)
    assert el["match_ids"] == el["block_ids"] == ids(t.a)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        # All thirteen arguments by position, then the same by keyword in reverse order.
        (("TOK", "BLK", 1.0, 2.0, 3.0, 4.0, False, 5.0, 6.0, False, 7.0, 8.0, True), {}),
        ((), dict(block_require_nan_val=True, block_max_val=8.0, block_min_val=7.0, require_nan_val=False,
                  max_val=6.0, min_val=5.0, backtrackable=False, max_at=4.0, min_at=3.0, max_dt=2.0,
                  min_dt=1.0, block_token="BLK", match_token="TOK")),
    ],
)
def test_add_event_every_argument_lands_in_its_field(t, args, kwargs):
    subst = {"TOK": t.a, "BLK": t.x}
    args = tuple(subst.get(a, a) if isinstance(a, str) else a for a in args)
    kwargs = {k: subst.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    p = brenlox.Pattern()
    p.add_event(*args, **kwargs)
    el = last(p)
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert el["match_ids"] == ids(t.a)
    assert el["match_constraints"] == [rng(5.0, 6.0)]
    assert el["block_ids"] == ids(t.x)
    assert el["block_constraints"] == [NAN_ONLY]


def test_add_event_require_nan_flags_are_not_swapped(t):
    p = brenlox.Pattern()
    p.add_event(t.a, t.x, 0.0, INF, -INF, INF, True, 1.0, 2.0, True, 3.0, 4.0, False)
    el = last(p)
    assert el["match_constraints"] == [NAN_ONLY]
    assert el["block_constraints"] == [rng(3.0, 4.0)]


class IndexOnly:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "kwargs, window",
    [
        ({"min_dt": 10.0, "max_dt": 1.0}, (10.0, 1.0, -INF, INF)),
        ({"min_dt": 5, "max_dt": 1}, (5.0, 1.0, -INF, INF)),
        ({"min_at": INF, "max_at": -INF}, (0.0, INF, INF, -INF)),
        ({"min_dt": np.float32(0.5), "max_at": np.int64(9)}, (0.5, INF, -INF, 9.0)),
        ({"max_dt": IndexOnly()}, (0.0, 7.0, -INF, INF)),
        ({"min_dt": True}, (1.0, INF, -INF, INF)),
    ],
)
def test_add_event_window_is_stored_unchanged(t, kwargs, window):
    p = brenlox.Pattern()
    p.add_event(t.a, **kwargs)
    assert last(p)["window"] == window


def test_add_event_nan_window_bound_is_stored(t):
    p = brenlox.Pattern()
    p.add_event(t.a, max_dt=NAN)
    w = last(p)["window"]
    assert w[0] == 0.0 and math.isnan(w[1])


@pytest.mark.parametrize("flag", [False, np.bool_(False)])
def test_add_event_backtrackable_false(t, flag):
    p = brenlox.Pattern()
    p.add_event(t.a, backtrackable=flag)
    assert last(p)["backtrackable"] is False


def test_add_event_appends_in_call_order(t):
    p = brenlox.Pattern()
    for tok in (t.a, t.b, t.c):
        p.add_event(tok)
    assert [el["match_ids"] for el in brenlox._pattern_elements(p)] == [[i] for i in ids(t.a, t.b, t.c)]
    assert n_elements(p) == 3


# ---------------------------------------------------------------------------
# add_event: refusals

@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda t: dict(match_token=None), "match_token", "'NoneType' object cannot be converted to 'str'"),
        (lambda t: dict(match_token=5), "match_token", "'int' object cannot be converted to 'str'"),
        (lambda t: dict(match_token=b"a"), "match_token", "'bytes'"),
        (lambda t: dict(match_token=t.a, block_token=5), "block_token", "'int'"),
        (lambda t: dict(match_token=t.a, block_token=[t.x]), "block_token", "'list'"),
        (lambda t: dict(match_token=t.a, min_dt=None), "min_dt", "'NoneType' object cannot be converted to 'float'"),
        (lambda t: dict(match_token=t.a, max_dt="x"), "max_dt", "'str'"),
        (lambda t: dict(match_token=t.a, min_at=None), "min_at", "'NoneType'"),
        (lambda t: dict(match_token=t.a, max_at=[1.0]), "max_at", "'list'"),
        (lambda t: dict(match_token=t.a, backtrackable=1), "backtrackable", "'int' object cannot be converted to 'bool'"),
        (lambda t: dict(match_token=t.a, backtrackable=None), "backtrackable", "'NoneType'"),
        (lambda t: dict(match_token=t.a, min_val=None), "min_val", "'NoneType'"),
        (lambda t: dict(match_token=t.a, max_val="3"), "max_val", "'str'"),
        (lambda t: dict(match_token=t.a, require_nan_val=0), "require_nan_val", "'int'"),
        (lambda t: dict(match_token=t.a, block_token=t.x, block_min_val=None), "block_min_val", "'NoneType'"),
        (lambda t: dict(match_token=t.a, block_max_val=None), "block_max_val", "'NoneType'"),
        (lambda t: dict(match_token=t.a, block_token=t.x, block_require_nan_val=1), "block_require_nan_val", "'int'"),
    ],
)
def test_add_event_conversion_errors(p, t, make, name, tail):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event(**make(t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda t: ((), {}), "Pattern.add_event() missing 1 required positional argument: 'match_token'"),
        (lambda t: ((), {"block_token": t.x}), "Pattern.add_event() missing 1 required positional argument: 'match_token'"),
        (lambda t: ((t.a,), {"x": 1}), "Pattern.add_event() got an unexpected keyword argument 'x'"),
        (lambda t: ((t.a,), {"match_tokens": t.b}), "Pattern.add_event() got an unexpected keyword argument 'match_tokens'"),
        (lambda t: ((t.a,), {"match_token": t.b}), "Pattern.add_event() got multiple values for argument 'match_token'"),
        (lambda t: ((t.a, t.x), {"block_token": t.y}), "Pattern.add_event() got multiple values for argument 'block_token'"),
        # A bad keyword is refused before any value is looked at.
        (lambda t: ((t.a,), {"min_dt": None, "bogus": 1}), "Pattern.add_event() got an unexpected keyword argument 'bogus'"),
    ],
)
def test_add_event_binding_errors(p, t, make, message):
    args, kwargs = make(t)
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event(*args, **kwargs)
    assert str(ei.value) == message
    assert new == []
    assert state(p) == before


def test_add_event_too_many_positional_arguments(p, t):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError, match=r"takes from 1 to 13 positional arguments but 14 were given"):
        p.add_event(t.a, None, 0.0, 1.0, 0.0, 1.0, True, NAN, NAN, False, NAN, NAN, False, 0)
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda t: dict(block_token=5, match_token=5), "match_token"),
        (lambda t: dict(min_dt=None, block_token=5, match_token=t.a), "block_token"),
        (lambda t: dict(max_dt=None, min_dt=None, match_token=t.a), "min_dt"),
        (lambda t: dict(backtrackable=1, max_at=None, match_token=t.a), "max_at"),
        (lambda t: dict(min_val=None, backtrackable=1, match_token=t.a), "backtrackable"),
        (lambda t: dict(require_nan_val=1, max_val=None, min_val=None, match_token=t.a), "min_val"),
        (lambda t: dict(block_min_val=None, require_nan_val=1, match_token=t.a), "require_nan_val"),
        (lambda t: dict(block_require_nan_val=1, block_max_val=None, match_token=t.a, block_token=t.x), "block_max_val"),
    ],
)
def test_add_event_first_bad_argument_in_signature_order_wins(p, t, make, reported):
    with pytest.raises(TypeError) as ei:
        p.add_event(**make(t))
    assert str(ei.value).startswith(f"argument '{reported}': ")


def test_add_event_interns_match_token_then_block_token(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_event(t.z, t.y)
    assert new == [t.z, t.y]


# ---------------------------------------------------------------------------
# add_event_set: what is stored

def test_add_event_set_defaults_keep_order_and_duplicates(t):
    p = brenlox.Pattern()
    assert p.add_event_set([t.a, t.b, t.a]) is None
    el = last(p)
    assert el["kind"] == 1
    assert el["backtrackable"] is True
    assert el["window"] == DEFAULT_WINDOW
    a, b = ids(t.a, t.b)
    assert el["match_ids"] == [a, b, a]
    assert el["match_constraints"] == []
    assert el["block_ids"] == []
    assert el["block_constraints"] == []


@pytest.mark.parametrize("tokens", [[], ()])
def test_add_event_set_empty_token_list(tokens):
    p = brenlox.Pattern()
    p.add_event_set(tokens)
    el = last(p)
    assert el["kind"] == 1
    assert el["match_ids"] == []
    assert el["match_constraints"] == []
    assert n_elements(p) == 1


def test_add_event_set_accepts_tuples(t):
    p = brenlox.Pattern()
    p.add_event_set((t.a, t.b), (t.x,), min_vals=(1.0, 2.0), block_require_nan_vals=(True,))
    el = last(p)
    assert el["match_ids"] == ids(t.a, t.b)
    assert el["match_constraints"] == [rng(1.0, INF), rng(2.0, INF)]
    assert el["block_ids"] == ids(t.x)
    assert el["block_constraints"] == [NAN_ONLY]


@pytest.mark.parametrize(
    "n_match, n_block, kwargs, match_cs, block_cs",
    [
        (2, 0, {"min_vals": [1.0, NAN]}, [rng(1.0, INF), UNC], []),
        (2, 0, {"min_vals": [1.0, 2.0, 3.0]}, [rng(1.0, INF), rng(2.0, INF)], []),
        (2, 0, {"max_vals": [NAN, 3]}, [UNC, rng(-INF, 3.0)], []),
        (2, 0, {"min_vals": [1.0, 2.0], "max_vals": [NAN, 3.0]}, [rng(1.0, INF), rng(2.0, 3.0)], []),
        (2, 0, {"min_vals": [1.0, 2.0], "require_nan_vals": [False, True]}, [rng(1.0, INF), NAN_ONLY], []),
        (1, 0, {"require_nan_vals": [np.bool_(True)]}, [NAN_ONLY], []),
        (1, 0, {"min_vals": [-INF]}, [rng(-INF, INF)], []),
        (1, 0, {"min_vals": [5.0], "max_vals": [3.0]}, [rng(5.0, 3.0)], []),
        (2, 0, {"require_nan_vals": [False, False]}, [UNC, UNC], []),
        (0, 0, {"min_vals": []}, [], []),
        (0, 0, {"min_vals": [1.0, 2.0]}, [], []),
        (1, 2, {"block_require_nan_vals": [True, False]}, [], [NAN_ONLY, UNC]),
        (1, 2, {"block_min_vals": [1.0, NAN], "block_max_vals": [2.0, 3.0]}, [], [rng(1.0, 2.0), rng(-INF, 3.0)]),
        (1, 2, {"block_max_vals": [1.0, 2.0, 3.0]}, [], [rng(-INF, 1.0), rng(-INF, 2.0)]),
        # Block value lists without block tokens are ignored, whatever their length.
        (1, 0, {"block_min_vals": [1.0]}, [], []),
        (1, 0, {"block_min_vals": [1.0], "block_require_nan_vals": [True, True, True]}, [], []),
        (2, 1, {"min_vals": [1.0, 1.0], "block_min_vals": [9.0]}, [rng(1.0, INF), rng(1.0, INF)], [rng(9.0, INF)]),
        # Any sequence will do, a NumPy array included.
        (2, 0, {"min_vals": np.array([1.0, 2.0]), "require_nan_vals": np.array([False, True])},
         [rng(1.0, INF), NAN_ONLY], []),
    ],
)
def test_add_event_set_value_constraints(t, n_match, n_block, kwargs, match_cs, block_cs):
    match = [getattr(t, f"m{i}") for i in range(n_match)]
    block = [getattr(t, f"b{i}") for i in range(n_block)]
    p = brenlox.Pattern()
    p.add_event_set(match, block if n_block else None, **kwargs)
    el = last(p)
    assert el["match_ids"] == ids(*match)
    assert el["block_ids"] == ids(*block)
    assert el["match_constraints"] == match_cs
    assert el["block_constraints"] == block_cs


def test_add_event_set_block_tokens_empty_or_none(t):
    p = brenlox.Pattern()
    p.add_event_set([t.a], None)
    p.add_event_set([t.a], [])
    p.add_event_set([t.a], [], block_min_vals=[1.0, 2.0])
    first, second, third = brenlox._pattern_elements(p)
    assert first == second == third
    assert first["block_ids"] == [] and first["block_constraints"] == []


def test_add_event_set_every_argument_lands_in_its_field(t):
    p = brenlox.Pattern()
    p.add_event_set([t.a, t.b], [t.x], 1.0, 2.0, 3.0, 4.0, False,
                    [1.0, 2.0], [5.0, 6.0], [False, True], [7.0], [8.0], [False])
    el = last(p)
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert el["match_ids"] == ids(t.a, t.b)
    assert el["match_constraints"] == [rng(1.0, 5.0), NAN_ONLY]
    assert el["block_ids"] == ids(t.x)
    assert el["block_constraints"] == [rng(7.0, 8.0)]


# ---------------------------------------------------------------------------
# add_event_set: refusals

NEEDS_LIST = "a str cannot be converted to a list; pass a list or tuple of items"


@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda t: dict(match_tokens=t.a), "match_tokens", NEEDS_LIST),
        (lambda t: dict(match_tokens=None), "match_tokens", "'NoneType'"),
        (lambda t: dict(match_tokens=5), "match_tokens", "'int' object cannot be converted to 'Sequence'"),
        (lambda t: dict(match_tokens={t.a: 1}), "match_tokens", "'dict'"),
        (lambda t: dict(match_tokens={t.a}), "match_tokens", "'set'"),
        (lambda t: dict(match_tokens=[t.a, 5]), "match_tokens", "'int' object cannot be converted to 'str'"),
        (lambda t: dict(match_tokens=[t.a, [t.b]]), "match_tokens", "'list'"),
        (lambda t: dict(match_tokens=[t.a], block_tokens=t.x), "block_tokens", NEEDS_LIST),
        (lambda t: dict(match_tokens=[t.a], block_tokens=[t.x, None]), "block_tokens", "'NoneType'"),
        (lambda t: dict(match_tokens=[t.a], min_dt=None), "min_dt", "'NoneType'"),
        (lambda t: dict(match_tokens=[t.a], max_at="x"), "max_at", "'str'"),
        (lambda t: dict(match_tokens=[t.a], backtrackable=1), "backtrackable", "'int'"),
        (lambda t: dict(match_tokens=[t.a], min_vals=1.0), "min_vals", "'float'"),
        (lambda t: dict(match_tokens=[t.a], min_vals=[None]), "min_vals", "'NoneType'"),
        (lambda t: dict(match_tokens=[t.a], max_vals="1"), "max_vals", NEEDS_LIST),
        (lambda t: dict(match_tokens=[t.a], require_nan_vals=[1]), "require_nan_vals", "'int'"),
        (lambda t: dict(match_tokens=[t.a], require_nan_vals=True), "require_nan_vals", "'bool'"),
        (lambda t: dict(match_tokens=[t.a], block_min_vals=[[1.0]]), "block_min_vals", "'list'"),
        (lambda t: dict(match_tokens=[t.a], block_max_vals=["x"]), "block_max_vals", "'str'"),
        (lambda t: dict(match_tokens=[t.a], block_require_nan_vals=[0]), "block_require_nan_vals", "'int'"),
    ],
)
def test_add_event_set_conversion_errors(p, t, make, name, tail):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_set(**make(t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda t: ((), {}), "Pattern.add_event_set() missing 1 required positional argument: 'match_tokens'"),
        (lambda t: (([t.a],), {"match_token": t.b}), "Pattern.add_event_set() got an unexpected keyword argument 'match_token'"),
        (lambda t: (([t.a],), {"match_tokens": [t.b]}), "Pattern.add_event_set() got multiple values for argument 'match_tokens'"),
    ],
)
def test_add_event_set_binding_errors(p, t, make, message):
    args, kwargs = make(t)
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_set(*args, **kwargs)
    assert str(ei.value) == message
    assert new == []
    assert state(p) == before


def named(msg, name):
    """Whether `name` occurs in `msg` as a whole word (so that min_vals does not match block_min_vals)."""
    return re.search(rf"(?<![\w]){re.escape(name)}(?![\w])", msg) is not None


@pytest.mark.parametrize(
    "n_match, n_block, kwargs, reported",
    [
        (2, 0, {"min_vals": [1.0]}, "min_vals"),
        (3, 0, {"max_vals": [1.0]}, "max_vals"),
        (2, 0, {"require_nan_vals": [True]}, "require_nan_vals"),
        (1, 0, {"min_vals": []}, "min_vals"),
        (2, 0, {"min_vals": [1.0, 2.0], "max_vals": [3.0]}, "max_vals"),
        (2, 0, {"min_vals": [1.0], "max_vals": [3.0]}, "min_vals"),
        (2, 0, {"max_vals": [1.0], "require_nan_vals": [True]}, "max_vals"),
        (1, 2, {"block_min_vals": [1.0]}, "block_min_vals"),
        (1, 2, {"block_max_vals": [1.0, 2.0], "block_require_nan_vals": [True]}, "block_require_nan_vals"),
        (1, 2, {"block_min_vals": [1.0], "block_max_vals": [1.0]}, "block_min_vals"),
        # The match lists are turned into constraints before the block lists.
        (2, 2, {"block_min_vals": [1.0], "min_vals": [1.0]}, "min_vals"),
        (2, 2, {"block_min_vals": [1.0], "require_nan_vals": [True]}, "require_nan_vals"),
    ],
)
def test_add_event_set_value_list_too_short(p, t, n_match, n_block, kwargs, reported):
    match = [getattr(t, f"m{i}") for i in range(n_match)]
    block = [getattr(t, f"b{i}") for i in range(n_block)]
    others = {"min_vals", "max_vals", "require_nan_vals", "block_min_vals", "block_max_vals",
              "block_require_nan_vals"} - {reported}
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_event_set(match, block if n_block else None, **kwargs)
    msg = str(ei.value)
    assert named(msg, reported), msg
    assert not any(named(msg, o) for o in others), msg
    # The tokens were interned before the lists were checked, match tokens first.
    assert new == match + block
    assert state(p) == before


@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda t: dict(block_tokens=t.x, match_tokens=t.a), "match_tokens"),
        (lambda t: dict(min_dt=None, block_tokens=[1], match_tokens=[t.a]), "block_tokens"),
        (lambda t: dict(min_vals=[None], backtrackable=1, match_tokens=[t.a]), "backtrackable"),
        (lambda t: dict(block_require_nan_vals=[1], max_vals=[None], min_vals=[None], match_tokens=[t.a]), "min_vals"),
        (lambda t: dict(block_max_vals=[None], block_min_vals=[None], match_tokens=[t.a]), "block_min_vals"),
    ],
)
def test_add_event_set_first_bad_argument_in_signature_order_wins(p, t, make, reported):
    with pytest.raises(TypeError) as ei:
        p.add_event_set(**make(t))
    assert str(ei.value).startswith(f"argument '{reported}': ")


def test_add_event_set_conversion_error_beats_short_list_and_interns_nothing(p, t):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_event_set([t.a, t.b], [t.x], min_vals=[1.0], block_require_nan_vals=[1])
    assert str(ei.value).startswith("argument 'block_require_nan_vals': ")
    assert new == []
    assert state(p) == before


def test_add_event_set_interning_order(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_event_set([t.c, t.a, t.c, t.b], [t.y, t.x, t.a])
    assert new == [t.c, t.a, t.b, t.y, t.x]
    el = last(p)
    c, a, b, y, x = ids(t.c, t.a, t.b, t.y, t.x)
    assert el["match_ids"] == [c, a, c, b]
    assert el["block_ids"] == [y, x, a]


def test_token_ids_agree_with_vocab_ids_across_builders(t):
    p = brenlox.Pattern()
    p.add_event(t.a)
    p.add_event_set([t.b, t.a])
    el0, el1 = brenlox._pattern_elements(p)
    a, b = ids(t.a, t.b)
    assert el0["match_ids"] == [a]
    assert el1["match_ids"] == [b, a]


# ---------------------------------------------------------------------------
# Every builder holds its pattern for the whole call, argument conversion included.

class RunsDuringConversion:
    """A number whose conversion to float or index runs `action` first."""

    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 1.0

    def __index__(self):
        self.action()
        return 1


BUILDER_CALLS = {
    "add_event": lambda p, x: p.add_event("held-a", min_dt=x),
    "add_event_set": lambda p, x: p.add_event_set(["held-a"], max_at=x),
    "add_event_seq": lambda p, x: p.add_event_seq([["held-a"]], min_vals=[[x]]),
    "add_time_event": lambda p, x: p.add_time_event(block_max_val=x),
    "add_dynamic_time_event": lambda p, x: p.add_dynamic_time_event(rel_max_dt=x),
    "add_dynamic_event": lambda p, x: p.add_dynamic_event(min_val=x),
    "add_dynamic_event_set": lambda p, x: p.add_dynamic_event_set(max_dt=x),
    "add_mapped_event": lambda p, x: p.add_mapped_event(x, {"held-a": {"match": "held-b"}}),
    "add_midstream_collector": lambda p, x: p.add_midstream_collector(["held-a"], [x], []),
}


@pytest.mark.parametrize("builder", sorted(BUILDER_CALLS))
@pytest.mark.parametrize(
    "inner, message",
    [
        (lambda p: p.add_event("held-c"), "Already borrowed"),
        (lambda p: p.add_midstream_collector(["held-c"], [], []), "Already borrowed"),
        (lambda p: repr(p), "Already mutably borrowed"),
        (lambda p: brenlox._pattern_elements(p), "Already mutably borrowed"),
    ],
    ids=["builder", "midstream", "repr", "read"],
)
def test_builder_refuses_reentrant_use_of_its_pattern(builder, inner, message):
    p = brenlox.Pattern()
    p.add_event("held-seed")
    before = state(p)
    with pytest.raises(RuntimeError) as ei:
        BUILDER_CALLS[builder](p, RunsDuringConversion(lambda: inner(p)))
    assert str(ei.value) == message
    assert state(p) == before
    # The hold ends with the call.
    BUILDER_CALLS[builder](p, 2)
    assert state(p) != before


BAD = "\ud800"  # a lone surrogate: a str that has no UTF-8 encoding

UNENCODABLE_CALLS = {
    "add_event": lambda p: p.add_event(BAD),
    "add_event/block_token": lambda p: p.add_event("enc-a", BAD),
    "add_event_set": lambda p: p.add_event_set(["enc-a", BAD]),
    "add_event_seq": lambda p: p.add_event_seq([["enc-a", BAD]]),
    "add_time_event": lambda p: p.add_time_event(block_tokens=[BAD]),
    "add_dynamic_event": lambda p: p.add_dynamic_event([BAD]),
    "add_dynamic_event_set": lambda p: p.add_dynamic_event_set([BAD]),
    "add_mapped_event/key": lambda p: p.add_mapped_event(0, {BAD: {"match": "enc-x"}}),
    "add_mapped_event/tuple_key": lambda p: p.add_mapped_event(0, {("enc-a", BAD): {"match": "enc-x"}}),
    "add_mapped_event/match": lambda p: p.add_mapped_event(0, {"enc-a": {"match": [BAD]}}),
    "add_midstream_collector/match_tokens": lambda p: p.add_midstream_collector([[BAD]], [], []),
    "add_midstream_collector/collector": lambda p: p.add_midstream_collector([], [], [], BAD),
}


@pytest.mark.parametrize("call", sorted(UNENCODABLE_CALLS))
def test_unencodable_token_fails_with_the_encoding_error(call):
    p = brenlox.Pattern()
    p.add_event("enc-seed")
    before = state(p)
    with pytest.raises(UnicodeEncodeError) as ei:
        UNENCODABLE_CALLS[call](p)
    assert not str(ei.value).startswith("argument ")
    assert state(p) == before


def test_token_with_nul_is_interned_whole(t):
    p = brenlox.Pattern()
    p.add_event(t.a + "\x00" + "tail")
    p.add_event_set([t.a, t.a + "\x00"])
    el0, el1 = brenlox._pattern_elements(p)
    whole, short, nul_end = ids(t.a + "\x00" + "tail", t.a, t.a + "\x00")
    assert len({whole, short, nul_end}) == 3
    assert el0["match_ids"] == [whole]
    assert el1["match_ids"] == [short, nul_end]
