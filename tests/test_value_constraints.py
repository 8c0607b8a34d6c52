"""Value tests on tokens and sequence steps, and the block tokens of the time elements.

What the builders store is read back through the private `_pattern_elements` hook, with
constraints as ("unconstrained",), ("range", min, max) or ("require_nan",).
"""

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, NAN_ONLY
from brenlox import Pattern, vocab_ids

U = ("unconstrained",)


def R(lo, hi):
    return ("range", lo, hi)


def elements(p):
    return brenlox._pattern_elements(p)


def last(p):
    return elements(p)[-1]


def assert_not_interned(tok, *tokens):
    """Each of `tokens` is new to the table: a fresh probe token gets the id just before them."""
    ids = vocab_ids([tok("probe")] + list(tokens))
    assert ids == list(range(ids[0], ids[0] + len(ids)))


def assert_interned(tok, *tokens):
    """Each of `tokens` was already in the table before a fresh probe token."""
    probe, *ids = vocab_ids([tok("probe")] + list(tokens))
    assert all(i < probe for i in ids)


# --- The bound rule: (lower, upper, require-NaN) -> one constraint -------------------------

BOUND_CASES = [
    ({}, U),
    (dict(min=NAN, max=NAN, nan=False), U),
    (dict(min=2.0), R(2.0, INF)),
    (dict(max=5.0), R(-INF, 5.0)),
    (dict(max=5), R(-INF, 5.0)),
    (dict(min=1.0, max=3.0), R(1.0, 3.0)),
    (dict(min=NAN, max=4.0), R(-INF, 4.0)),
    (dict(min=1.0, max=NAN), R(1.0, INF)),
    # An infinite bound counts as a bound: Range over all numbers still refuses NaN.
    (dict(min=-INF), R(-INF, INF)),
    (dict(max=INF), R(-INF, INF)),
    (dict(min=INF), R(INF, INF)),
    (dict(max=-INF), R(-INF, -INF)),
    # Reversed bounds are kept as they are (the constraint admits nothing).
    (dict(min=5.0, max=3.0), R(5.0, 3.0)),
    (dict(min=1.0, nan=False), R(1.0, INF)),
    # Require-NaN wins over any bound.
    (dict(nan=True), NAN_ONLY),
    (dict(min=1.0, nan=True), NAN_ONLY),
    (dict(min=1.0, max=3.0, nan=True), NAN_ONLY),
    (dict(nan=np.bool_(True)), NAN_ONLY),
    (dict(min=1.0, nan=np.bool_(False)), R(1.0, INF)),
]


def scalar_kwargs(bounds, prefix):
    """The builder's scalar value arguments (min_val, ...) for a case's min/max/nan entries."""
    names = {"min": "min_val", "max": "max_val", "nan": "require_nan_val"}
    return {prefix + names[key]: value for key, value in bounds.items()}


def add_event_match(p, tok, bounds):
    p.add_event(tok("t"), **scalar_kwargs(bounds, ""))
    return last(p)["match_constraints"]


def add_event_block(p, tok, bounds):
    p.add_event(tok("t"), block_token=tok("blk"), **scalar_kwargs(bounds, "block_"))
    return last(p)["block_constraints"]


def time_event_block(p, tok, bounds):
    p.add_time_event(block_token=tok("blk"), **scalar_kwargs(bounds, "block_"))
    return last(p)["block_constraints"]


@pytest.mark.parametrize("site", [add_event_match, add_event_block, time_event_block],
                         ids=["event-match", "event-block", "time-event-block"])
@pytest.mark.parametrize("bounds, expected", BOUND_CASES)
def test_bound_rule(tok, site, bounds, expected):
    assert site(Pattern(), tok, bounds) == [expected]


def test_event_block_constraint_is_kept_without_a_block_token(tok):
    p = Pattern()
    p.add_event(tok("t"), block_require_nan_val=True)
    el = last(p)
    assert el["block_ids"] == []
    assert el["block_constraints"] == [NAN_ONLY]


# --- What a constraint admits, seen through matching ---------------------------------------


def matches_one_position(constraint_kwargs, value, tok):
    if not hasattr(brenlox, "Kestrane"):
        pytest.skip("brenlox.Kestrane is not built yet")
    t = tok("v")
    p = Pattern()
    p.add_event(t, **constraint_kwargs)
    values = None if value is None else [value]
    res = brenlox.Kestrane(p).match_stream([t], [0.0], values)
    return len(res["m_start"]) == 1


@pytest.mark.parametrize(
    "kwargs, value, admitted",
    [
        ({}, 7.0, True),
        ({}, NAN, True),
        ({}, None, True),
        (dict(min_val=2.0), 2.0, True),
        (dict(min_val=2.0), 1.999, False),
        (dict(min_val=2.0), INF, True),
        (dict(min_val=2.0), NAN, False),
        (dict(min_val=2.0), None, False),
        (dict(max_val=5.0), -1e300, True),
        (dict(max_val=5.0), 5.0, True),
        (dict(max_val=5.0), 5.000001, False),
        (dict(max_val=5.0), NAN, False),
        (dict(min_val=-INF), -INF, True),
        (dict(min_val=-INF), 1e308, True),
        (dict(min_val=-INF), NAN, False),
        (dict(min_val=-INF), None, False),
        (dict(min_val=5.0, max_val=3.0), 4.0, False),
        (dict(min_val=5.0, max_val=3.0), 5.0, False),
        (dict(min_val=5.0, max_val=3.0), 3.0, False),
        (dict(min_val=1.0, require_nan_val=True), 1.0, False),
        (dict(min_val=1.0, require_nan_val=True), NAN, True),
        (dict(require_nan_val=True), None, True),
        (dict(require_nan_val=True), 0.0, False),
    ],
)
def test_what_a_constraint_admits(tok, kwargs, value, admitted):
    assert matches_one_position(kwargs, value, tok) is admitted


# --- Flat list form: one constraint per token ------------------------------------------------


@pytest.mark.parametrize(
    "n_tokens, lists, expected",
    [
        (3, {}, []),
        (3, dict(min_vals=None, max_vals=None, require_nan_vals=None), []),
        (2, dict(min_vals=[1.0, NAN]), [R(1.0, INF), U]),
        (2, dict(min_vals=[1.0, 2.0, 3.0]), [R(1.0, INF), R(2.0, INF)]),
        (2, dict(max_vals=(3, 4)), [R(-INF, 3.0), R(-INF, 4.0)]),
        (2, dict(require_nan_vals=[True, False]), [NAN_ONLY, U]),
        (2, dict(require_nan_vals=[np.bool_(False), np.bool_(True)]), [U, NAN_ONLY]),
        (3, dict(min_vals=[1.0, NAN, NAN], max_vals=[NAN, 4.0, NAN]), [R(1.0, INF), R(-INF, 4.0), U]),
        (2, dict(min_vals=[1.0, 5.0], max_vals=[3.0, 2.0], require_nan_vals=[False, True]),
         [R(1.0, 3.0), NAN_ONLY]),
        (2, dict(min_vals=[-INF, 0.0], max_vals=[INF, 0.0]), [R(-INF, INF), R(0.0, 0.0)]),
        # With no tokens the result is empty, whatever the lists hold.
        (0, dict(min_vals=[1.0], require_nan_vals=[True]), []),
        (0, dict(max_vals=[]), []),
    ],
)
def test_flat_list_form(tok, n_tokens, lists, expected):
    p = Pattern()
    p.add_event_set([tok(f"m{i}") for i in range(n_tokens)], **lists)
    el = last(p)
    assert len(el["match_ids"]) == n_tokens
    assert el["match_constraints"] == expected


def test_flat_list_form_for_block_tokens(tok):
    p = Pattern()
    p.add_event_set(
        [tok("m")], block_tokens=[tok("x"), tok("y")],
        block_min_vals=[NAN, 2.0], block_require_nan_vals=[True, False],
    )
    el = last(p)
    assert el["block_constraints"] == [NAN_ONLY, R(2.0, INF)]
    assert el["match_constraints"] == []


@pytest.mark.parametrize(
    "n_tokens, lists, named",
    [
        (3, dict(max_vals=[1.0]), "max_vals"),
        (2, dict(min_vals=[]), "min_vals"),
        (2, dict(min_vals=[1.0]), "min_vals"),
        (2, dict(require_nan_vals=[True]), "require_nan_vals"),
        (2, dict(min_vals=[1.0, 2.0], max_vals=[1.0, 2.0], require_nan_vals=[]), "require_nan_vals"),
        # The lists are checked in the order min, max, require-NaN; the first short one is named.
        (2, dict(min_vals=[1.0], max_vals=[1.0], require_nan_vals=[True]), "min_vals"),
        (2, dict(max_vals=[1.0], require_nan_vals=[True]), "max_vals"),
    ],
)
def test_flat_list_too_short_is_refused(tok, n_tokens, lists, named):
    p = Pattern()
    p.add_event(tok("first"))
    before = elements(p)
    names = [tok(f"m{i}") for i in range(n_tokens)]
    with pytest.raises(ValueError) as exc:
        p.add_event_set(names, **lists)
    message = str(exc.value)
    assert named in message
    for other in {"min_vals", "max_vals", "require_nan_vals"} - {named}:
        assert other not in message
    assert elements(p) == before
    assert repr(p).startswith("Pattern(n_elements=1,")
    # The set's tokens were interned before the value lists were looked at.
    assert_interned(tok, *names)


def test_flat_list_too_short_for_block_tokens_names_the_block_list(tok):
    p = Pattern()
    with pytest.raises(ValueError) as exc:
        p.add_event_set([tok("m")], block_tokens=[tok("x"), tok("y")], block_max_vals=[1.0])
    assert "block_max_vals" in str(exc.value)
    assert elements(p) == []


@pytest.mark.parametrize(
    "lists, bad, message",
    [
        (dict(min_vals="12"), "min_vals", "a str cannot be converted to a list; pass a list or tuple of items"),
        (dict(max_vals=3.0), "max_vals", "'float' object cannot be converted to 'Sequence'"),
        (dict(min_vals=[1.0, None]), "min_vals", "'NoneType' object cannot be converted to 'float'"),
        (dict(require_nan_vals=[True, 1]), "require_nan_vals", "'int' object cannot be converted to 'bool'"),
        (dict(block_min_vals=[1.0, "x"]), "block_min_vals", "'str' object cannot be converted to 'float'"),
    ],
)
def test_flat_list_conversion_errors(tok, lists, bad, message):
    p = Pattern()
    with pytest.raises(TypeError) as exc:
        p.add_event_set([tok("a"), tok("b")], block_tokens=[tok("x"), tok("y")], **lists)
    assert str(exc.value) == f"argument '{bad}': {message}"
    assert elements(p) == []


# --- Nested form: one constraint list per sequence, one constraint per step -----------------


def seq_paths(tok, seqs, constraint_lists):
    """The (id, constraint) paths expected for `seqs`, sorted like the hook's output."""
    paths = []
    for seq, cs in zip(seqs, constraint_lists):
        ids = vocab_ids([tok(t) for t in seq])
        paths.append([(i, cs[j] if j < len(cs) else U) for j, i in enumerate(ids)])
    return sorted(paths)


@pytest.mark.parametrize(
    "seqs, lists, expected",
    [
        ([["a", "b", "c"]], {}, [[]]),
        ([["a", "b", "c"]], dict(min_vals=[[1.0]]), [[R(1.0, INF)]]),
        ([["a", "b"]], dict(min_vals=[[1.0]]), [[R(1.0, INF)]]),
        # The step count comes from the first given inner list; later lists past it are not read.
        ([["a"]], dict(min_vals=[[]], max_vals=[[5.0]]), [[]]),
        ([["a", "b"]], dict(min_vals=[[1.0]], max_vals=[[3.0, 4.0]]), [[R(1.0, 3.0)]]),
        ([["a", "b"]], dict(max_vals=[[1.0]], require_nan_vals=[[False, True]]), [[R(-INF, 1.0)]]),
        ([["a", "b"]], dict(min_vals=[[1.0, NAN]], max_vals=[[NAN, 5.0]]), [[R(1.0, INF), R(-INF, 5.0)]]),
        ([["a", "b"]], dict(require_nan_vals=[[True, False]]), [[NAN_ONLY, U]]),
        ([["a", "b"]], dict(min_vals=[[1.0, 2.0]], require_nan_vals=[[False, True]]),
         [[R(1.0, INF), NAN_ONLY]]),
        # Constraints past the end of a sequence are ignored, as are extra outer entries.
        ([["a"]], dict(min_vals=[[1.0, 2.0, 3.0]]), [[R(1.0, INF)]]),
        ([["a"]], dict(min_vals=[[1.0], [2.0]]), [[R(1.0, INF)]]),
        ([["a", "b"], ["c"]], dict(max_vals=[[1.0, 2.0], [3.0]]),
         [[R(-INF, 1.0), R(-INF, 2.0)], [R(-INF, 3.0)]]),
        ([["a", "b"], ["c"]], dict(min_vals=([], (4,))), [[], [R(4.0, INF)]]),
        ([["a"]], dict(min_vals=None, max_vals=None, require_nan_vals=None), [[]]),
    ],
)
def test_nested_form(tok, seqs, lists, expected):
    p = Pattern()
    p.add_event_seq([[tok(t) for t in s] for s in seqs], **lists)
    assert last(p)["match_seqs"] == seq_paths(tok, seqs, expected)


def test_nested_form_for_block_sequences(tok):
    p = Pattern()
    p.add_event_seq(
        [[tok("a")]], block_seqs=[[tok("x"), tok("y")]],
        block_min_vals=[[NAN, 2.0]], block_require_nan_vals=[[True, False]],
    )
    el = last(p)
    assert el["match_seqs"] == seq_paths(tok, [["a"]], [[]])
    assert el["block_seqs"] == seq_paths(tok, [["x", "y"]], [[NAN_ONLY, R(2.0, INF)]])


@pytest.mark.parametrize(
    "seqs, lists, named",
    [
        ([["a"], ["b"]], dict(min_vals=[[1.0]]), "min_vals"),
        ([["a"]], dict(max_vals=[]), "max_vals"),
        ([["a", "b"]], dict(min_vals=[[1.0, 2.0]], max_vals=[[9.0]]), "max_vals"),
        ([["a", "b"]], dict(max_vals=[[1.0, 2.0]], require_nan_vals=[[False]]), "require_nan_vals"),
        ([["a", "b"]], dict(min_vals=[[1.0, 2.0]], require_nan_vals=[[]]), "require_nan_vals"),
        # Outer lists are checked in the order min, max, require-NaN.
        ([["a"], ["b"]], dict(min_vals=[[1.0]], max_vals=[[1.0]]), "min_vals"),
        ([["a"], ["b"]], dict(max_vals=[[1.0]], require_nan_vals=[[True]]), "max_vals"),
        # Sequence 0 is complete before sequence 1 is looked at.
        ([["a"], ["b"]], dict(min_vals=[[1.0], [2.0]], max_vals=[[1.0], []]), "max_vals"),
    ],
)
def test_nested_list_too_short_is_refused_before_interning(tok, seqs, lists, named):
    p = Pattern()
    p.add_event(tok("first"))
    before = elements(p)
    names = [[tok(t) for t in s] for s in seqs]
    with pytest.raises(ValueError) as exc:
        p.add_event_seq(names, **lists)
    message = str(exc.value)
    assert named in message
    for other in {"min_vals", "max_vals", "require_nan_vals"} - {named}:
        assert other not in message
    assert elements(p) == before
    assert_not_interned(tok, *[t for s in names for t in s])


def test_nested_block_list_too_short_is_refused_after_match_tokens_are_interned(tok):
    p = Pattern()
    match = [tok("a"), tok("b")]
    block = [tok("x")]
    with pytest.raises(ValueError) as exc:
        p.add_event_seq([match], block_seqs=[block], block_min_vals=[[1.0], [2.0]], block_max_vals=[])
    assert "block_max_vals" in str(exc.value)
    assert elements(p) == []
    assert_interned(tok, *match)


def test_nested_block_lists_are_ignored_without_block_sequences(tok):
    p = Pattern()
    p.add_event_seq([[tok("a")]], block_min_vals=[], block_max_vals=[[1.0], [2.0]])
    el = last(p)
    assert el["block_seqs"] is None
    assert el["match_seqs"] == seq_paths(tok, [["a"]], [[]])


@pytest.mark.parametrize(
    "lists, bad",
    [
        (dict(min_vals=[1.0]), "min_vals"),
        (dict(max_vals="ab"), "max_vals"),
        (dict(require_nan_vals=[[1]]), "require_nan_vals"),
        (dict(block_min_vals=[[None]]), "block_min_vals"),
    ],
)
def test_nested_list_conversion_errors_name_the_argument(tok, lists, bad):
    p = Pattern()
    with pytest.raises(TypeError) as exc:
        p.add_event_seq([[tok("a")]], block_seqs=[[tok("x")]], **lists)
    assert str(exc.value).startswith(f"argument '{bad}': ")
    assert elements(p) == []


# --- Block specs of the time elements --------------------------------------------------------

BOTH = "use either block_token or block_tokens, not both"
SCALAR_WITH_LIST = (
    "block_min_val/block_max_val/block_require_nan_val apply to block_token; "
    "use the plural value-constraint arguments with block_tokens"
)
PLURAL_WITHOUT_LIST = "plural block value constraints require block_tokens"


def length(name, n, got):
    return f"{name} must have length {n} to match block_tokens (got {got})"


@pytest.fixture(params=["add_time_event", "add_dynamic_time_event"])
def add_time(request):
    return lambda p, **kw: getattr(p, request.param)(**kw)


def with_tokens(tok, kwargs):
    """Replace the short token names of a case by this test's own tokens."""
    out = dict(kwargs)
    if isinstance(out.get("block_token"), str):
        out["block_token"] = tok(out["block_token"])
    if isinstance(out.get("block_tokens"), (list, tuple)):
        out["block_tokens"] = [tok(t) for t in out["block_tokens"]]
    return out


@pytest.mark.parametrize(
    "kwargs, block_names, constraints",
    [
        ({}, [], []),
        (dict(block_token=None, block_tokens=None), [], []),
        (dict(block_token="x"), ["x"], [U]),
        (dict(block_token="x", block_min_val=1.0), ["x"], [R(1.0, INF)]),
        (dict(block_token="x", block_max_val=3, block_require_nan_val=True), ["x"], [NAN_ONLY]),
        # Scalar value arguments without any block token are dropped silently.
        (dict(block_min_val=1.0), [], []),
        (dict(block_require_nan_val=True, block_max_val=2.0), [], []),
        (dict(block_tokens=[]), [], []),
        (dict(block_tokens=[], block_min_vals=[], block_require_nan_vals=[]), [], []),
        (dict(block_tokens=["a", "a"]), ["a", "a"], []),
        (dict(block_tokens=["a", "b"]), ["a", "b"], []),
        (dict(block_token=None, block_tokens=["a"]), ["a"], []),
        # NaN and False are the "absent" values of the scalar arguments, so they may go with a list.
        (dict(block_tokens=["a"], block_min_val=NAN, block_max_val=NAN, block_require_nan_val=False),
         ["a"], []),
        (dict(block_tokens=["a", "b"], block_min_vals=[1.0, NAN], block_require_nan_vals=[False, True]),
         ["a", "b"], [R(1.0, INF), NAN_ONLY]),
        (dict(block_tokens=("a", "b"), block_max_vals=(3, 4)), ["a", "b"], [R(-INF, 3.0), R(-INF, 4.0)]),
        (dict(block_tokens=["a"], block_min_vals=[5.0], block_max_vals=[3.0]), ["a"], [R(5.0, 3.0)]),
    ],
)
def test_block_spec(tok, add_time, kwargs, block_names, constraints):
    p = Pattern()
    add_time(p, **with_tokens(tok, kwargs))
    el = last(p)
    assert el["block_ids"] == vocab_ids([tok(t) for t in block_names])
    assert el["block_constraints"] == constraints


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(block_token="x", block_tokens=["y"]), BOTH),
        (dict(block_token="x", block_tokens=[]), BOTH),
        (dict(block_token="x", block_tokens=["y"], block_max_val=3.0, block_min_vals=[1.0, 2.0]), BOTH),
        (dict(block_tokens=["y"], block_max_val=3.0), SCALAR_WITH_LIST),
        (dict(block_tokens=["y"], block_min_val=1.0), SCALAR_WITH_LIST),
        (dict(block_tokens=["y"], block_min_val=-INF), SCALAR_WITH_LIST),
        (dict(block_tokens=["y"], block_require_nan_val=True), SCALAR_WITH_LIST),
        (dict(block_tokens=[], block_require_nan_val=np.bool_(True)), SCALAR_WITH_LIST),
        (dict(block_tokens=["y"], block_min_val=1.0, block_min_vals=[1.0, 2.0]), SCALAR_WITH_LIST),
        (dict(block_tokens=[], block_min_vals=[1.0]), length("block_min_vals", 0, 1)),
        (dict(block_tokens=["a", "b"], block_min_vals=[1.0, 2.0, 3.0]), length("block_min_vals", 2, 3)),
        (dict(block_tokens=["a", "b"], block_max_vals=[1.0]), length("block_max_vals", 2, 1)),
        (dict(block_tokens=["a", "b"], block_require_nan_vals=[True]), length("block_require_nan_vals", 2, 1)),
        (dict(block_tokens=["a"], block_min_vals=[1.0, 2.0], block_max_vals=[]), length("block_min_vals", 1, 2)),
        (dict(block_tokens=["a"], block_max_vals=[], block_require_nan_vals=[True, True]),
         length("block_max_vals", 1, 0)),
        (dict(block_min_vals=[1.0]), PLURAL_WITHOUT_LIST),
        (dict(block_max_vals=[]), PLURAL_WITHOUT_LIST),
        (dict(block_require_nan_vals=[True]), PLURAL_WITHOUT_LIST),
        (dict(block_token="x", block_min_vals=[1.0]), PLURAL_WITHOUT_LIST),
        (dict(block_token="x", block_min_val=1.0, block_max_vals=[2.0]), PLURAL_WITHOUT_LIST),
    ],
)
def test_block_spec_errors(tok, add_time, kwargs, message):
    p = Pattern()
    p.add_event(tok("first"))
    before = elements(p)
    kwargs = with_tokens(tok, kwargs)
    with pytest.raises(ValueError) as exc:
        add_time(p, **kwargs)
    assert str(exc.value) == message
    assert elements(p) == before
    # The checks run before any block token is interned.
    names = ([kwargs["block_token"]] if "block_token" in kwargs else []) + list(kwargs.get("block_tokens") or [])
    assert_not_interned(tok, *names)


@pytest.mark.parametrize(
    "kwargs, bad",
    [
        (dict(block_token="x", block_tokens="ab"), "block_tokens"),
        (dict(block_tokens=["a"], block_min_val=1.0, block_min_vals=[1.0, None]), "block_min_vals"),
        (dict(block_tokens=["a"], block_require_nan_vals=[1]), "block_require_nan_vals"),
        (dict(block_token="x", block_tokens=["y"], block_min_val=None), "block_min_val"),
        (dict(block_token=3), "block_token"),
    ],
)
def test_block_spec_conversion_errors_come_before_its_checks(tok, add_time, kwargs, bad):
    p = Pattern()
    with pytest.raises(TypeError) as exc:
        add_time(p, **with_tokens(tok, kwargs))
    assert str(exc.value).startswith(f"argument '{bad}': ")
    assert elements(p) == []
