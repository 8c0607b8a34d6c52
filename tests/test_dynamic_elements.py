"""Pattern.add_dynamic_event and Pattern.add_dynamic_event_set: flags, static tokens, constraints, refusals."""
import re

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, UNC, NAN_ONLY, DEFAULT_WINDOW, rng, interning, ids, state, last

NEEDS_LIST = "a str cannot be converted to a list; pass a list or tuple of items"
VALUE_LISTS = {"min_vals", "max_vals", "require_nan_vals", "block_min_vals", "block_max_vals", "block_require_nan_vals"}


def named(msg, name):
    """Whether `name` occurs in `msg` as a whole word (so that min_vals does not match block_min_vals)."""
    return re.search(rf"(?<![\w]){re.escape(name)}(?![\w])", msg) is not None


@pytest.fixture
def p():
    pat = brenlox.Pattern()
    pat.add_event("seed-token")
    pat.add_dynamic_event(["seed-block"], min_val=1.0)
    return pat


@pytest.mark.parametrize(
    "method, signature",
    [
        ("add_dynamic_event",
         "($self, static_block_tokens=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., backtrackable=True, "
         "min_val=..., max_val=..., require_nan_val=False, block_min_vals=None, block_max_vals=None, "
         "block_require_nan_vals=None)"),
        ("add_dynamic_event_set",
         "($self, static_match_tokens=None, static_block_tokens=None, match_from_last=False, block_from_last=False, "
         "min_dt=0.0, max_dt=..., min_at=..., max_at=..., backtrackable=True, min_vals=None, max_vals=None, "
         "require_nan_vals=None, block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)"),
    ],
)
def test_text_signature_and_no_docstring(method, signature):
    fn = getattr(brenlox.Pattern, method)
    assert fn.__text_signature__ == signature
    assert not fn.__doc__


# ---------------------------------------------------------------------------
# add_dynamic_event

def test_add_dynamic_event_no_arguments():
    p = brenlox.Pattern()
    assert p.add_dynamic_event() is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
    el = last(p)
    assert el["kind"] == 5
    assert el["match_from_last"] is True
    assert el["block_from_last"] is False
    assert el["backtrackable"] is True
    assert el["window"] == DEFAULT_WINDOW
    assert el["match_ids"] == []
    assert el["match_constraints"] == [UNC]
    assert el["block_ids"] == []
    assert el["block_constraints"] == []


def test_add_dynamic_event_empty_block_list_is_the_same_as_none():
    p = brenlox.Pattern()
    p.add_dynamic_event()
    p.add_dynamic_event(None)
    p.add_dynamic_event([])
    p.add_dynamic_event(())
    first, *rest = brenlox._pattern_elements(p)
    assert all(el == first for el in rest)


@pytest.mark.parametrize(
    "kwargs, match_c",
    [
        ({"min_val": 5.0}, rng(5.0, INF)),
        ({"max_val": 5}, rng(-INF, 5.0)),
        ({"min_val": 1.0, "max_val": 2.0}, rng(1.0, 2.0)),
        ({"require_nan_val": True, "min_val": 5.0}, NAN_ONLY),
        ({"require_nan_val": np.bool_(True)}, NAN_ONLY),
        ({"min_val": -INF}, rng(-INF, INF)),
        ({"min_val": 3.0, "max_val": 1.0}, rng(3.0, 1.0)),
        ({"min_val": NAN, "max_val": NAN, "require_nan_val": False}, UNC),
    ],
)
def test_add_dynamic_event_match_constraint(kwargs, match_c):
    p = brenlox.Pattern()
    p.add_dynamic_event(**kwargs)
    assert last(p)["match_constraints"] == [match_c]


@pytest.mark.parametrize(
    "n_block, kwargs, block_cs",
    [
        (2, {}, []),
        (2, {"block_min_vals": [1.0, NAN]}, [rng(1.0, INF), UNC]),
        (2, {"block_max_vals": [1.0, 2.0, 3.0]}, [rng(-INF, 1.0), rng(-INF, 2.0)]),
        (1, {"block_require_nan_vals": [True], "block_min_vals": [4.0]}, [NAN_ONLY]),
        (1, {"block_min_vals": (2.0,), "block_max_vals": (3.0,)}, [rng(2.0, 3.0)]),
        # Value lists without block tokens are ignored.
        (0, {"block_min_vals": [1.0]}, []),
        (0, {"block_require_nan_vals": [True, True]}, []),
    ],
)
def test_add_dynamic_event_block_constraints(t, n_block, kwargs, block_cs):
    block = [getattr(t, f"b{i}") for i in range(n_block)]
    p = brenlox.Pattern()
    p.add_dynamic_event(block if n_block else None, **kwargs)
    el = last(p)
    assert el["block_ids"] == ids(*block)
    assert el["block_constraints"] == block_cs
    assert el["match_constraints"] == [UNC]


def test_add_dynamic_event_every_argument_lands_in_its_field(t):
    p = brenlox.Pattern()
    p.add_dynamic_event([t.x, t.y, t.x], 1.0, 2.0, 3.0, 4.0, False, 5.0, 6.0, False,
                        [7.0, NAN, 1.0], [8.0, 9.0, 2.0], [False, False, True])
    el = last(p)
    x, y = ids(t.x, t.y)
    assert el["kind"] == 5
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert el["match_constraints"] == [rng(5.0, 6.0)]
    assert el["block_ids"] == [x, y, x]
    assert el["block_constraints"] == [rng(7.0, 8.0), rng(-INF, 9.0), NAN_ONLY]
    assert el["match_from_last"] is True


@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda t: dict(static_block_tokens=t.a), "static_block_tokens", NEEDS_LIST),
        (lambda t: dict(static_block_tokens=5), "static_block_tokens", "'int' object cannot be converted to 'Sequence'"),
        (lambda t: dict(static_block_tokens=[t.a, 1]), "static_block_tokens", "'int' object cannot be converted to 'str'"),
        (lambda t: dict(static_block_tokens=[t.a], min_dt=None), "min_dt", "'NoneType' object cannot be converted to 'float'"),
        (lambda t: dict(static_block_tokens=[t.a], max_dt="x"), "max_dt", "'str'"),
        (lambda t: dict(static_block_tokens=[t.a], min_at=None), "min_at", "'NoneType'"),
        (lambda t: dict(static_block_tokens=[t.a], max_at=None), "max_at", "'NoneType'"),
        (lambda t: dict(static_block_tokens=[t.a], backtrackable=1), "backtrackable", "'int' object cannot be converted to 'bool'"),
        (lambda t: dict(static_block_tokens=[t.a], min_val=None), "min_val", "'NoneType'"),
        (lambda t: dict(static_block_tokens=[t.a], max_val=[1.0]), "max_val", "'list'"),
        (lambda t: dict(static_block_tokens=[t.a], require_nan_val=0), "require_nan_val", "'int'"),
        (lambda t: dict(static_block_tokens=[t.a], block_min_vals=[None]), "block_min_vals", "'NoneType'"),
        (lambda t: dict(static_block_tokens=[t.a], block_max_vals=2.0), "block_max_vals", "'float'"),
        (lambda t: dict(static_block_tokens=[t.a], block_require_nan_vals=[1]), "block_require_nan_vals", "'int'"),
        # Given without block tokens, the lists are still converted.
        (lambda t: dict(block_min_vals=["x"]), "block_min_vals", "'str'"),
    ],
)
def test_add_dynamic_event_conversion_errors(p, t, make, name, tail):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_dynamic_event(**make(t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda t: dict(min_dt=None, static_block_tokens=t.a), "static_block_tokens"),
        (lambda t: dict(backtrackable=1, max_at=None), "max_at"),
        (lambda t: dict(min_val=None, backtrackable=1), "backtrackable"),
        (lambda t: dict(block_min_vals=[None], require_nan_val=1), "require_nan_val"),
        (lambda t: dict(block_require_nan_vals=[1], block_max_vals=[None]), "block_max_vals"),
    ],
)
def test_add_dynamic_event_first_bad_argument_in_signature_order_wins(p, t, make, reported):
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event(**make(t))
    assert str(ei.value).startswith(f"argument '{reported}': ")


@pytest.mark.parametrize(
    "kwargs, reported",
    [
        ({"block_min_vals": [1.0]}, "block_min_vals"),
        ({"block_max_vals": []}, "block_max_vals"),
        ({"block_min_vals": [1.0, 2.0], "block_require_nan_vals": [True]}, "block_require_nan_vals"),
        ({"block_min_vals": [1.0], "block_max_vals": [1.0]}, "block_min_vals"),
    ],
)
def test_add_dynamic_event_block_list_too_short_after_interning(p, t, kwargs, reported):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_dynamic_event([t.b, t.a], **kwargs)
    msg = str(ei.value)
    assert named(msg, reported), msg
    assert not any(named(msg, o) for o in VALUE_LISTS - {reported}), msg
    assert new == [t.b, t.a]
    assert state(p) == before


def test_add_dynamic_event_binding_errors(p, t):
    before = state(p)
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event(static_match_tokens=[t.a])
    assert str(ei.value) == "Pattern.add_dynamic_event() got an unexpected keyword argument 'static_match_tokens'"
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event([t.a], static_block_tokens=[t.b])
    assert str(ei.value) == "Pattern.add_dynamic_event() got multiple values for argument 'static_block_tokens'"
    with pytest.raises(TypeError, match=r"takes from 0 to 12 positional arguments but 13 were given"):
        p.add_dynamic_event(None, 0.0, 1.0, 0.0, 1.0, True, NAN, NAN, False, None, None, None, None)
    assert state(p) == before


# ---------------------------------------------------------------------------
# add_dynamic_event_set

def test_add_dynamic_event_set_no_arguments():
    p = brenlox.Pattern()
    assert p.add_dynamic_event_set() is None
    el = last(p)
    assert el["kind"] == 6
    assert el["match_from_last"] is False
    assert el["block_from_last"] is False
    assert el["backtrackable"] is True
    assert el["window"] == DEFAULT_WINDOW
    assert el["match_ids"] == []
    assert el["match_constraints"] == []
    assert el["block_ids"] == []
    assert el["block_constraints"] == []


@pytest.mark.parametrize(
    "match_from_last, block_from_last",
    [(True, False), (False, True), (True, True), (np.bool_(True), np.bool_(False))],
)
def test_add_dynamic_event_set_flags(match_from_last, block_from_last):
    p = brenlox.Pattern()
    p.add_dynamic_event_set(None, None, match_from_last, block_from_last)
    el = last(p)
    assert el["match_from_last"] is bool(match_from_last)
    assert el["block_from_last"] is bool(block_from_last)
    p.add_dynamic_event_set(block_from_last=block_from_last, match_from_last=match_from_last)
    assert last(p) == el


def test_add_dynamic_event_set_every_argument_lands_in_its_field(t):
    p = brenlox.Pattern()
    p.add_dynamic_event_set([t.a, t.b], [t.x], True, False, 1.0, 2.0, 3.0, 4.0, False,
                            [1.0, NAN], [5.0, 6.0], [False, False], [NAN], [8.0], [True])
    el = last(p)
    assert el["kind"] == 6
    assert el["match_ids"] == ids(t.a, t.b)
    assert el["block_ids"] == ids(t.x)
    assert el["match_from_last"] is True
    assert el["block_from_last"] is False
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert el["match_constraints"] == [rng(1.0, 5.0), rng(-INF, 6.0)]
    assert el["block_constraints"] == [NAN_ONLY]


@pytest.mark.parametrize(
    "n_match, n_block, kwargs, match_cs, block_cs",
    [
        (2, 1, {}, [], []),
        (2, 0, {"min_vals": [1.0, NAN]}, [rng(1.0, INF), UNC], []),
        (2, 0, {"require_nan_vals": [False, True], "max_vals": [3.0, 3.0, 3.0]}, [rng(-INF, 3.0), NAN_ONLY], []),
        (0, 2, {"block_min_vals": [1.0, 2.0]}, [], [rng(1.0, INF), rng(2.0, INF)]),
        (1, 1, {"min_vals": [1.0], "block_max_vals": [2.0]}, [rng(1.0, INF)], [rng(-INF, 2.0)]),
        # Value lists for an empty token list are ignored.
        (0, 0, {"min_vals": [1.0], "block_min_vals": [1.0]}, [], []),
        (0, 1, {"min_vals": [1.0, 2.0]}, [], []),
    ],
)
def test_add_dynamic_event_set_constraints(t, n_match, n_block, kwargs, match_cs, block_cs):
    match = [getattr(t, f"m{i}") for i in range(n_match)]
    block = [getattr(t, f"b{i}") for i in range(n_block)]
    p = brenlox.Pattern()
    p.add_dynamic_event_set(match or None, block or None, **kwargs)
    el = last(p)
    assert el["match_ids"] == ids(*match)
    assert el["block_ids"] == ids(*block)
    assert el["match_constraints"] == match_cs
    assert el["block_constraints"] == block_cs


def test_add_dynamic_event_set_interns_match_then_block_tokens(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_dynamic_event_set([t.a, t.b], [t.c])
    assert new == [t.a, t.b, t.c]
    a, b, c = ids(t.a, t.b, t.c)
    assert b == a + 1 and c == b + 1
    with interning(t) as new:
        p.add_dynamic_event_set([t.z, t.a, t.z], [t.y, t.x])
    assert new == [t.z, t.y, t.x]


@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda t: dict(static_match_tokens=t.a), "static_match_tokens", NEEDS_LIST),
        (lambda t: dict(static_match_tokens=[t.a, None]), "static_match_tokens", "'NoneType'"),
        (lambda t: dict(static_match_tokens=[t.a], static_block_tokens=t.x), "static_block_tokens", NEEDS_LIST),
        (lambda t: dict(static_match_tokens=[t.a], match_from_last=1), "match_from_last", "'int' object cannot be converted to 'bool'"),
        (lambda t: dict(static_match_tokens=[t.a], match_from_last=None), "match_from_last", "'NoneType'"),
        (lambda t: dict(static_match_tokens=[t.a], block_from_last=0), "block_from_last", "'int'"),
        (lambda t: dict(static_match_tokens=[t.a], min_dt=None), "min_dt", "'NoneType'"),
        (lambda t: dict(static_match_tokens=[t.a], max_at="x"), "max_at", "'str'"),
        (lambda t: dict(static_match_tokens=[t.a], backtrackable=1), "backtrackable", "'int'"),
        (lambda t: dict(static_match_tokens=[t.a], min_vals=1.0), "min_vals", "'float'"),
        (lambda t: dict(static_match_tokens=[t.a], max_vals=[None]), "max_vals", "'NoneType'"),
        (lambda t: dict(static_match_tokens=[t.a], require_nan_vals=[1]), "require_nan_vals", "'int'"),
        (lambda t: dict(static_match_tokens=[t.a], block_min_vals="1"), "block_min_vals", NEEDS_LIST),
        (lambda t: dict(static_match_tokens=[t.a], block_max_vals=[[1.0]]), "block_max_vals", "'list'"),
        (lambda t: dict(static_match_tokens=[t.a], block_require_nan_vals=[None]), "block_require_nan_vals", "'NoneType'"),
    ],
)
def test_add_dynamic_event_set_conversion_errors(p, t, make, name, tail):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_dynamic_event_set(**make(t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda t: dict(static_block_tokens=5, static_match_tokens=5), "static_match_tokens"),
        (lambda t: dict(match_from_last=1, static_block_tokens=5), "static_block_tokens"),
        (lambda t: dict(block_from_last=1, match_from_last=1), "match_from_last"),
        (lambda t: dict(min_dt=None, block_from_last=1), "block_from_last"),
        (lambda t: dict(min_vals=[None], backtrackable=1), "backtrackable"),
        (lambda t: dict(block_require_nan_vals=[1], require_nan_vals=[1]), "require_nan_vals"),
    ],
)
def test_add_dynamic_event_set_first_bad_argument_in_signature_order_wins(p, t, make, reported):
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event_set(**make(t))
    assert str(ei.value).startswith(f"argument '{reported}': ")


@pytest.mark.parametrize(
    "kwargs, reported",
    [
        ({"min_vals": [1.0]}, "min_vals"),
        ({"max_vals": []}, "max_vals"),
        ({"min_vals": [1.0, 2.0], "require_nan_vals": [True]}, "require_nan_vals"),
        ({"block_min_vals": [1.0]}, "block_min_vals"),
        ({"block_max_vals": [1.0, 2.0], "block_require_nan_vals": [True]}, "block_require_nan_vals"),
        # The match constraints are built before the block constraints.
        ({"block_min_vals": [1.0], "max_vals": [1.0]}, "max_vals"),
    ],
)
def test_add_dynamic_event_set_value_list_too_short_after_interning(p, t, kwargs, reported):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_dynamic_event_set([t.m1, t.m0], [t.b1, t.b0], **kwargs)
    msg = str(ei.value)
    assert named(msg, reported), msg
    assert not any(named(msg, o) for o in VALUE_LISTS - {reported}), msg
    assert new == [t.m1, t.m0, t.b1, t.b0]
    assert state(p) == before


def test_add_dynamic_event_set_binding_errors(p, t):
    before = state(p)
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event_set(match_tokens=[t.a])
    assert str(ei.value) == "Pattern.add_dynamic_event_set() got an unexpected keyword argument 'match_tokens'"
    with pytest.raises(TypeError) as ei:
        p.add_dynamic_event_set(None, None, True, match_from_last=True)
    assert str(ei.value) == "Pattern.add_dynamic_event_set() got multiple values for argument 'match_from_last'"
    assert state(p) == before
