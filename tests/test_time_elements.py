"""Pattern.add_time_event and Pattern.add_dynamic_time_event: windows, block specs, refusals, interning."""

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, UNC, NAN_ONLY, DEFAULT_WINDOW, rng, interning, ids, state, last

NEEDS_LIST = "a str cannot be converted to a list; pass a list or tuple of items"

EITHER = "use either block_token or block_tokens, not both"
SINGULAR = ("block_min_val/block_max_val/block_require_nan_val apply to block_token; "
            "use the plural value-constraint arguments with block_tokens")
PLURAL = "plural block value constraints require block_tokens"


def length_msg(name, n, got):
    return f"{name} must have length {n} to match block_tokens (got {got})"


# (method, element kind, names of the first two window arguments)
TIME_EVENT = ("add_time_event", 3, "min_dt", "max_dt")
DYNAMIC_TIME_EVENT = ("add_dynamic_time_event", 4, "rel_min_dt", "rel_max_dt")
BOTH = pytest.mark.parametrize("method, kind, lo, hi", [TIME_EVENT, DYNAMIC_TIME_EVENT],
                               ids=["time", "dynamic_time"])


@pytest.fixture
def p():
    pat = brenlox.Pattern()
    pat.add_time_event(block_tokens=["seed-x", "seed-y"], block_min_vals=[1.0, 2.0])
    return pat


@pytest.mark.parametrize(
    "method, signature",
    [
        ("add_time_event",
         "($self, block_token=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., backtrackable=True, "
         "block_min_val=..., block_max_val=..., block_require_nan_val=False, block_tokens=None, "
         "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)"),
        ("add_dynamic_time_event",
         "($self, block_token=None, rel_min_dt=0.0, rel_max_dt=..., min_at=..., max_at=..., backtrackable=True, "
         "block_min_val=..., block_max_val=..., block_require_nan_val=False, block_tokens=None, "
         "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)"),
    ],
)
def test_text_signature_and_no_docstring(method, signature):
    fn = getattr(brenlox.Pattern, method)
    assert fn.__text_signature__ == signature
    assert not fn.__doc__


@BOTH
def test_no_arguments(method, kind, lo, hi):
    p = brenlox.Pattern()
    assert getattr(p, method)() is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
    el = last(p)
    assert el["kind"] == kind
    assert el["window"] == DEFAULT_WINDOW
    assert el["backtrackable"] is True
    assert el["block_ids"] == []
    assert el["block_constraints"] == []


@BOTH
@pytest.mark.parametrize(
    "window_kwargs, window",
    [
        (lambda lo, hi: {lo: 1.0, hi: 5.0}, (1.0, 5.0, -INF, INF)),
        (lambda lo, hi: {lo: 5, hi: 1}, (5.0, 1.0, -INF, INF)),
        (lambda lo, hi: {lo: -3.0, hi: INF, "min_at": 2.0, "max_at": 1.0}, (-3.0, INF, 2.0, 1.0)),
        (lambda lo, hi: {"min_at": np.float64(7.5)}, (0.0, INF, 7.5, INF)),
    ],
)
def test_window_is_stored_unchanged(method, kind, lo, hi, window_kwargs, window):
    p = brenlox.Pattern()
    getattr(p, method)(**window_kwargs(lo, hi))
    el = last(p)
    assert el["kind"] == kind
    assert el["window"] == window


@BOTH
def test_every_argument_lands_in_its_field_by_position(t, method, kind, lo, hi):
    p = brenlox.Pattern()
    getattr(p, method)(None, 1.0, 2.0, 3.0, 4.0, False, NAN, NAN, False,
                       [t.x, t.y], [1.0, NAN], [5.0, 6.0], [False, True])
    el = last(p)
    assert el["kind"] == kind
    assert el["window"] == (1.0, 2.0, 3.0, 4.0)
    assert el["backtrackable"] is False
    assert el["block_ids"] == ids(t.x, t.y)
    assert el["block_constraints"] == [rng(1.0, 5.0), NAN_ONLY]


@BOTH
def test_single_block_token_by_position(t, method, kind, lo, hi):
    p = brenlox.Pattern()
    getattr(p, method)(t.x, 0.0, INF, -INF, INF, True, 1.0, 2.0, False)
    el = last(p)
    assert el["block_ids"] == ids(t.x)
    assert el["block_constraints"] == [rng(1.0, 2.0)]


@BOTH
@pytest.mark.parametrize(
    "make, block, constraints",
    [
        (lambda t: dict(block_token=t.x), ["x"], [UNC]),
        (lambda t: dict(block_token=t.x, block_min_val=1.0), ["x"], [rng(1.0, INF)]),
        (lambda t: dict(block_token=t.x, block_max_val=3), ["x"], [rng(-INF, 3.0)]),
        (lambda t: dict(block_token=t.x, block_min_val=3.0, block_require_nan_val=True), ["x"], [NAN_ONLY]),
        (lambda t: dict(block_token=t.x, block_min_val=-INF), ["x"], [rng(-INF, INF)]),
        (lambda t: dict(block_token=t.x, block_min_val=5.0, block_max_val=3.0), ["x"], [rng(5.0, 3.0)]),
        # Without a block token the singular bounds are ignored.
        (lambda t: dict(block_min_val=1.0), [], []),
        (lambda t: dict(block_require_nan_val=True), [], []),
        (lambda t: dict(block_token=None, block_max_val=2.0), [], []),
        (lambda t: dict(block_tokens=[]), [], []),
        (lambda t: dict(block_tokens=[], block_min_vals=[]), [], []),
        (lambda t: dict(block_tokens=[t.x, t.x]), ["x", "x"], []),
        (lambda t: dict(block_tokens=(t.x, t.y), block_require_nan_vals=(True, False)), ["x", "y"], [NAN_ONLY, UNC]),
        (lambda t: dict(block_tokens=[t.x, t.y], block_min_vals=[1.0, NAN], block_max_vals=[2.0, 3.0]),
         ["x", "y"], [rng(1.0, 2.0), rng(-INF, 3.0)]),
        (lambda t: dict(block_tokens=[t.x], block_max_vals=[NAN]), ["x"], [UNC]),
        # NaN singular bounds count as absent, so they go with block_tokens.
        (lambda t: dict(block_tokens=[t.x], block_min_val=NAN, block_max_val=NAN, block_require_nan_val=False),
         ["x"], []),
    ],
)
def test_block_spec(t, method, kind, lo, hi, make, block, constraints):
    p = brenlox.Pattern()
    getattr(p, method)(**make(t))
    el = last(p)
    assert el["block_ids"] == ids(*[getattr(t, b) for b in block])
    assert el["block_constraints"] == constraints


@BOTH
@pytest.mark.parametrize(
    "make, message",
    [
        (lambda t: dict(block_token=t.x, block_tokens=[t.y]), EITHER),
        (lambda t: dict(block_token=t.x, block_tokens=[]), EITHER),
        (lambda t: dict(block_tokens=[t.a], block_require_nan_val=True), SINGULAR),
        (lambda t: dict(block_tokens=[t.a], block_min_val=0.0), SINGULAR),
        (lambda t: dict(block_tokens=[t.a], block_max_val=3.0), SINGULAR),
        (lambda t: dict(block_tokens=[], block_min_val=-INF), SINGULAR),
        (lambda t: dict(block_tokens=[t.a, t.b], block_max_vals=[1.0]), length_msg("block_max_vals", 2, 1)),
        (lambda t: dict(block_tokens=[], block_min_vals=[1.0]), length_msg("block_min_vals", 0, 1)),
        # Longer lists are refused here too.
        (lambda t: dict(block_tokens=[t.a, t.b], block_min_vals=[1.0, 2.0, 3.0]), length_msg("block_min_vals", 2, 3)),
        (lambda t: dict(block_tokens=[t.a], block_require_nan_vals=[]), length_msg("block_require_nan_vals", 1, 0)),
        (lambda t: dict(block_min_vals=[1.0]), PLURAL),
        (lambda t: dict(block_require_nan_vals=[]), PLURAL),
        (lambda t: dict(block_token=t.x, block_min_vals=[1.0]), PLURAL),
        (lambda t: dict(block_token=t.x, block_max_vals=[], block_min_val=1.0), PLURAL),
        # Order of the checks.
        (lambda t: dict(block_token=t.x, block_tokens=[t.y], block_min_val=1.0, block_min_vals=[]), EITHER),
        (lambda t: dict(block_tokens=[t.y], block_max_val=1.0, block_min_vals=[]), SINGULAR),
        (lambda t: dict(block_tokens=[t.y], block_min_vals=[], block_max_vals=[1.0, 2.0]), length_msg("block_min_vals", 1, 0)),
        (lambda t: dict(block_tokens=[t.y], block_max_vals=[], block_require_nan_vals=[]), length_msg("block_max_vals", 1, 0)),
    ],
)
def test_block_spec_refusals_intern_nothing(p, t, method, kind, lo, hi, make, message):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        getattr(p, method)(**make(t))
    assert str(ei.value) == message
    assert new == []
    assert state(p) == before


@BOTH
@pytest.mark.parametrize(
    "make, name, tail",
    [
        (lambda lo, hi, t: dict(block_token=5), "block_token", "'int' object cannot be converted to 'str'"),
        (lambda lo, hi, t: dict(block_token=[t.x]), "block_token", "'list'"),
        (lambda lo, hi, t: {lo: None}, "{lo}", "'NoneType' object cannot be converted to 'float'"),
        (lambda lo, hi, t: {hi: "x"}, "{hi}", "'str'"),
        (lambda lo, hi, t: dict(min_at=None), "min_at", "'NoneType'"),
        (lambda lo, hi, t: dict(max_at=None), "max_at", "'NoneType'"),
        (lambda lo, hi, t: dict(backtrackable=1), "backtrackable", "'int' object cannot be converted to 'bool'"),
        (lambda lo, hi, t: dict(block_token=t.x, block_min_val=None), "block_min_val", "'NoneType'"),
        (lambda lo, hi, t: dict(block_max_val="1"), "block_max_val", "'str'"),
        (lambda lo, hi, t: dict(block_require_nan_val=1), "block_require_nan_val", "'int'"),
        (lambda lo, hi, t: dict(block_tokens=t.a + t.b), "block_tokens", NEEDS_LIST),
        (lambda lo, hi, t: dict(block_tokens=[t.a, 1]), "block_tokens", "'int'"),
        (lambda lo, hi, t: dict(block_tokens=5), "block_tokens", "'int' object cannot be converted to 'Sequence'"),
        (lambda lo, hi, t: dict(block_tokens=[t.a], block_min_vals=[None]), "block_min_vals", "'NoneType'"),
        (lambda lo, hi, t: dict(block_tokens=[t.a], block_max_vals=1.0), "block_max_vals", "'float'"),
        (lambda lo, hi, t: dict(block_tokens=[t.a], block_require_nan_vals=[1]), "block_require_nan_vals", "'int'"),
        # Conversions come before the block checks, even when those would fail too.
        (lambda lo, hi, t: dict(block_token=t.x, block_tokens=t.a + t.b), "block_tokens", NEEDS_LIST),
        (lambda lo, hi, t: dict(block_token=t.x, block_tokens=[t.y], block_require_nan_vals=[0]),
         "block_require_nan_vals", "'int'"),
        (lambda lo, hi, t: dict(block_min_vals=[1.0], block_max_vals=[None]), "block_max_vals", "'NoneType'"),
    ],
)
def test_conversion_errors(p, t, method, kind, lo, hi, make, name, tail):
    name = name.format(lo=lo, hi=hi)
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        getattr(p, method)(**make(lo, hi, t))
    msg = str(ei.value)
    assert msg.startswith(f"argument '{name}': ")
    assert tail in msg
    assert new == []
    assert state(p) == before


@BOTH
@pytest.mark.parametrize(
    "make, reported",
    [
        (lambda lo, hi: dict(max_at=None, block_token=5), "block_token"),
        (lambda lo, hi: {hi: None, lo: None}, "{lo}"),
        (lambda lo, hi: {"backtrackable": 1, "max_at": None}, "max_at"),
        (lambda lo, hi: dict(block_min_val=None, backtrackable=1), "backtrackable"),
        (lambda lo, hi: dict(block_tokens="ab", block_require_nan_val=1), "block_require_nan_val"),
        (lambda lo, hi: dict(block_require_nan_vals=[1], block_min_vals=[None], block_tokens="ab"), "block_tokens"),
    ],
)
def test_first_bad_argument_in_signature_order_wins(p, method, kind, lo, hi, make, reported):
    with pytest.raises(TypeError) as ei:
        getattr(p, method)(**make(lo, hi))
    assert str(ei.value).startswith(f"argument '{reported.format(lo=lo, hi=hi)}': ")


@pytest.mark.parametrize(
    "method, wrong",
    [("add_time_event", "rel_min_dt"), ("add_time_event", "rel_max_dt"),
     ("add_dynamic_time_event", "min_dt"), ("add_dynamic_time_event", "max_dt")],
)
def test_window_keywords_belong_to_their_method(p, method, wrong):
    before = state(p)
    with pytest.raises(TypeError) as ei:
        getattr(p, method)(**{wrong: 1.0})
    assert str(ei.value) == f"Pattern.{method}() got an unexpected keyword argument '{wrong}'"
    assert state(p) == before


@BOTH
def test_binding_errors(p, t, method, kind, lo, hi):
    before = state(p)
    with interning(t) as new:
        with pytest.raises(TypeError) as ei:
            getattr(p, method)(t.x, block_token=t.y)
        assert str(ei.value) == f"Pattern.{method}() got multiple values for argument 'block_token'"
        with pytest.raises(TypeError, match=r"takes from 0 to 13 positional arguments but 14 were given|"
                                            r"takes at most 13 arguments \(14 given\)"):
            getattr(p, method)(t.x, 0.0, 1.0, 0.0, 1.0, True, NAN, NAN, False, None, None, None, None, None)
    assert new == []
    assert state(p) == before


@BOTH
def test_block_tokens_are_interned_in_order(t, method, kind, lo, hi):
    p = brenlox.Pattern()
    with interning(t) as new:
        getattr(p, method)(block_tokens=[t.c, t.a, t.c, t.b])
    assert new == [t.c, t.a, t.b]
    c, a, b = ids(t.c, t.a, t.b)
    assert last(p)["block_ids"] == [c, a, c, b]


def test_dynamic_time_offsets_live_in_the_window():
    p = brenlox.Pattern()
    p.add_dynamic_time_event(rel_min_dt=1.0, rel_max_dt=5.0)
    p.add_dynamic_time_event(None, 5.0, 1.0, 10.0, 20.0)
    first, second = brenlox._pattern_elements(p)
    assert first["kind"] == second["kind"] == 4
    assert first["window"] == (1.0, 5.0, -INF, INF)
    assert second["window"] == (5.0, 1.0, 10.0, 20.0)
