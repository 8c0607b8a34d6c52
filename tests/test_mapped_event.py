"""Pattern.add_mapped_event and its event specs: keys, forms, value lists, refusals, interning, docs."""
import collections
import math
import re
import subprocess
import sys
import textwrap
import uuid

import numpy as np
import pytest

import brenlox
from builder_helpers import INF, NAN, UNC, NAN_ONLY, DEFAULT_WINDOW, rng, interning, ids, state, last


KEY_TYPE = "match_map keys must be str or a sequence of str"
KEY_EMPTY = "match_map keys must not be empty"
NO_MATCH = "mapped event spec must contain 'match' key"
BAD_MATCH = "'match' must be str, list[str], or list[list[str]]"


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
        """Replaces every str in a nested list/tuple structure by this test's token of that name."""
        if isinstance(obj, str):
            return getattr(self, obj)
        return type(obj)(self.map(x) for x in obj)


@pytest.fixture
def t():
    return Names()


def named(msg, name):
    """Whether `name` occurs in `msg` as a whole word (so that min_val does not match block_min_val)."""
    return re.search(rf"(?<![\w]){re.escape(name)}(?![\w])", msg) is not None


def norm_paths(paths):
    return None if paths is None else sorted([(step[0], tuple(step[1])) for step in path] for path in paths)


def norm_spec(spec):
    if spec is None:
        return None
    out = dict(spec)
    out["match_seqs"] = norm_paths(spec["match_seqs"])
    out["window"] = tuple(spec["window"])
    out["match_constraints"] = [tuple(c) for c in spec["match_constraints"]]
    out["block_constraints"] = [tuple(c) for c in spec["block_constraints"]]
    return out


def entries(el):
    return {tuple(key): norm_spec(spec) for key, spec in el["map"]}


def spec(t, match=(), match_cs=(), block=(), block_cs=(), paths=None, window=DEFAULT_WINDOW):
    """The expected spec dict; token names are resolved through `t`."""
    seqs = None
    if paths is not None:
        seqs = []
        for path in paths:
            seqs.append([(ids(getattr(t, s))[0], UNC) if isinstance(s, str) else (ids(getattr(t, s[0]))[0], s[1])
                         for s in path])
        seqs.sort()
    return {
        "match_ids": ids(*[getattr(t, m) for m in match]),
        "match_constraints": list(match_cs),
        "block_ids": ids(*[getattr(t, b) for b in block]),
        "block_constraints": list(block_cs),
        "match_seqs": seqs,
        "window": window,
    }


@pytest.fixture
def p():
    pat = brenlox.Pattern()
    pat.add_event_set(["seed-a", "seed-b"])
    pat.add_mapped_event(0, {"seed-a": {"match": "seed-x"}})
    return pat


# ---------------------------------------------------------------------------
# Signature and docstring

def test_text_signature():
    assert brenlox.Pattern.add_mapped_event.__text_signature__ == (
        "($self, source_element, match_map, default=None, backtrackable=True)"
    )


def test_docstring():
    lines = brenlox.Pattern.add_mapped_event.__doc__.splitlines()
    assert lines[0] == "Add a mapped (fully dynamic) element."
    head = lines.index("match_map — dict[str, dict] mapping source token → event spec.")
    keys = [
        '    "match"       : str | list[str] | list[list[str]]',
        "                    str         → single token (Event)",
        "                    list[str]   → token set (EventSet)",
        "                    list[list]  → sequence set (EventSeq via trie)",
        '    "block"       : str | list[str]   (optional)',
        '    "min_dt"      : float             (default 0.0)',
        '    "max_dt"      : float             (default inf)',
        '    "min_at"      : float             (default -inf)',
        '    "max_at"      : float             (default inf)',
    ]
    at = [lines.index(k) for k in keys]
    assert head < at[0]
    assert at[:4] == list(range(at[0], at[0] + 4))
    assert at[3] < at[4]
    assert at[5] == at[4] + 4  # three lines on blocking between "block" and "min_dt"
    assert at[5:] == list(range(at[5], at[5] + 4))
    closing = lines.index("If None (default), paths whose source token is absent are abandoned.")
    assert closing > at[-1]


# ---------------------------------------------------------------------------
# What is stored

def test_basic_mapped_event(t):
    p = brenlox.Pattern()
    p.add_event_set([t.a, t.b])
    assert p.add_mapped_event(0, {t.a: {"match": t.x}}) is None
    assert repr(p) == "Pattern(n_elements=2, ordered=true, collector=None, midstream=false)"
    el = last(p)
    assert el["kind"] == 7
    assert el["source_element"] == 0
    assert el["backtrackable"] is True
    assert el["default"] is None
    assert entries(el) == {tuple(ids(t.a)): spec(t, match=["x"], match_cs=[UNC])}


def test_docstring_example_builds(t):
    p = brenlox.Pattern()
    p.add_event_set([t.a, t.b, t.C, t.D])
    p.add_mapped_event(
        source_element=0,
        match_map={
            t.a: {"match": t.x, "max_dt": 5.0},
            t.b: {"match": t.Y, "min_at": 10.0},
            t.C: {"match": t.Z, "min_dt": 1.0, "max_dt": 3.0},
            t.D: {"match": [t.z, t.w], "max_dt": 2.0},
        },
    )
    got = entries(last(p))
    assert got == {
        tuple(ids(t.a)): spec(t, match=["x"], match_cs=[UNC], window=(0.0, 5.0, -INF, INF)),
        tuple(ids(t.b)): spec(t, match=["Y"], match_cs=[UNC], window=(0.0, INF, 10.0, INF)),
        tuple(ids(t.C)): spec(t, match=["Z"], match_cs=[UNC], window=(1.0, 3.0, -INF, INF)),
        tuple(ids(t.D)): spec(t, match=["z", "w"], window=(0.0, 2.0, -INF, INF)),
    }


@pytest.mark.parametrize(
    "match, extra, expected",
    [
        ("x", {}, dict(match=["x"], match_cs=[UNC])),
        ("x", {"min_val": [3.0]}, dict(match=["x"], match_cs=[rng(3.0, INF)])),
        ("x", {"min_val": []}, dict(match=["x"], match_cs=[UNC])),
        ("x", {"min_val": [3.0, 4.0]}, dict(match=["x"], match_cs=[rng(3.0, INF)])),
        ("x", {"max_val": [5]}, dict(match=["x"], match_cs=[rng(-INF, 5.0)])),
        ("x", {"min_val": [1.0], "max_val": [2.0, 9.0]}, dict(match=["x"], match_cs=[rng(1.0, 2.0)])),
        ("x", {"max_val": [], "min_val": [2.0]}, dict(match=["x"], match_cs=[rng(2.0, INF)])),
        ("x", {"require_nan_val": [True], "min_val": [1.0]}, dict(match=["x"], match_cs=[NAN_ONLY])),
        ("x", {"require_nan_val": [np.bool_(False)]}, dict(match=["x"], match_cs=[UNC])),
        ("x", {"min_val": [NAN], "max_val": [NAN]}, dict(match=["x"], match_cs=[UNC])),
        ("x", {"min_val": [-INF]}, dict(match=["x"], match_cs=[rng(-INF, INF)])),
        (["a", "b"], {}, dict(match=["a", "b"])),
        (["a", "b", "a"], {}, dict(match=["a", "b", "a"])),
        (("a", "b"), {}, dict(match=["a", "b"])),
        (["a", "b"], {"min_val": [1.0, 2.0]}, dict(match=["a", "b"], match_cs=[rng(1.0, INF), rng(2.0, INF)])),
        (["a", "b"], {"min_val": [1.0, NAN], "require_nan_val": [False, True]},
         dict(match=["a", "b"], match_cs=[rng(1.0, INF), NAN_ONLY])),
        (["a"], {"max_val": [1.0, 2.0]}, dict(match=["a"], match_cs=[rng(-INF, 1.0)])),
        ([], {}, dict()),
        ([], {"min_val": [1.0]}, dict()),
        ([["a", "b"], ["c"]], {"max_val": [[1.0, 2.0], [3.0]]},
         dict(paths=[[("a", rng(-INF, 1.0)), ("b", rng(-INF, 2.0))], [("c", rng(-INF, 3.0))]])),
        ([["a", "b"]], {"min_val": [[1.0]]}, dict(paths=[[("a", rng(1.0, INF)), "b"]])),
        ([["a", "b"]], {"min_val": [[]], "max_val": [[5.0]]}, dict(paths=[["a", "b"]])),
        ([["a"], ["a"]], {"min_val": [[1.0], [2.0]]}, dict(paths=[[("a", rng(1.0, INF))], [("a", rng(2.0, INF))]])),
        ([["a", "b"], ["a", "b"]], {}, dict(paths=[["a", "b"]])),
        ([["a"]], {"require_nan_val": [[True]]}, dict(paths=[[("a", NAN_ONLY)]])),
        ([["a"], []], {}, dict(paths=[["a"], []])),
        ((("a",),), {}, dict(paths=[["a"]])),
    ],
)
def test_match_forms(t, match, extra, expected):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {t.k: {"match": t.map(match), **extra}})
    assert entries(last(p)) == {tuple(ids(t.k)): spec(t, **expected)}


@pytest.mark.parametrize(
    "extra, expected",
    [
        ({"block": "y"}, dict(block=["y"])),
        ({"block": ["y", "z"]}, dict(block=["y", "z"])),
        ({"block": ("y",)}, dict(block=["y"])),
        ({"block": ["y", "y"]}, dict(block=["y", "y"])),
        ({"block": []}, dict()),
        ({"block": [], "block_min_val": [1.0]}, dict()),
        ({"block": "y", "block_min_val": [1.0]}, dict(block=["y"], block_cs=[rng(1.0, INF)])),
        ({"block": ["y", "z"], "block_min_val": [1.0, NAN], "block_max_val": [2.0, 3.0]},
         dict(block=["y", "z"], block_cs=[rng(1.0, 2.0), rng(-INF, 3.0)])),
        ({"block": ["y"], "block_require_nan_val": [True], "block_min_val": [1.0]}, dict(block=["y"], block_cs=[NAN_ONLY])),
        ({"block": ["y"], "block_max_val": [1.0, 2.0]}, dict(block=["y"], block_cs=[rng(-INF, 1.0)])),
        # Without "block" the block value keys are not read at all.
        ({"block_min_val": "junk", "block_max_val": None, "block_require_nan_val": 5}, dict()),
        # Unknown keys are ignored.
        ({"min_vals": "junk", "blocks": 5, 7: None}, dict()),
    ],
)
def test_block_keys(t, extra, expected):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {t.k: {"match": [t.x], **resolve(t, extra)}})
    want = spec(t, match=["x"], **expected)
    assert entries(last(p)) == {tuple(ids(t.k)): want}


def resolve(t, extra):
    """Token names in "block" become this test's tokens; other keys stay as they are."""
    out = dict(extra)
    if "block" in out:
        out["block"] = t.map(out["block"])
    return out


@pytest.mark.parametrize(
    "window_keys, window",
    [
        ({}, DEFAULT_WINDOW),
        ({"min_dt": 1, "max_dt": 2.0, "min_at": 3.0, "max_at": 4}, (1.0, 2.0, 3.0, 4.0)),
        ({"min_dt": 10.0, "max_dt": 1.0}, (10.0, 1.0, -INF, INF)),
        ({"max_at": np.float64(-1.5)}, (0.0, INF, -INF, -1.5)),
        ({"min_at": INF}, (0.0, INF, INF, INF)),
    ],
)
def test_spec_window(t, window_keys, window):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {t.k: {"match": t.x, **window_keys}}, default={"match": t.y, **window_keys})
    el = last(p)
    assert entries(el)[tuple(ids(t.k))]["window"] == window
    assert tuple(el["default"]["window"]) == window


def test_spec_window_nan_is_stored(t):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {t.k: {"match": t.x, "max_dt": NAN}})
    w = entries(last(p))[tuple(ids(t.k))]["window"]
    assert w[0] == 0.0 and math.isnan(w[1])


def test_default_spec_is_parsed(t):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {}, default={"match": [[t.a, t.b]], "block": t.y, "min_dt": 1.0})
    el = last(p)
    assert el["map"] == []
    assert norm_spec(el["default"]) == spec(t, block=["y"], paths=[["a", "b"]], window=(1.0, INF, -INF, INF))


def test_empty_map_without_default_is_accepted():
    p = brenlox.Pattern()
    p.add_mapped_event(0, {})
    el = last(p)
    assert el["kind"] == 7 and el["map"] == [] and el["default"] is None


@pytest.mark.parametrize(
    "source, stored",
    [(0, 0), (5, 5), (1, 1), (64, 64), (2**64 - 1, 2**64 - 1), (True, 1), (np.int64(3), 3), (np.uint64(2**63), 2**63)],
)
def test_source_element_is_stored_unchecked(source, stored):
    p = brenlox.Pattern()
    p.add_event("tok-a")
    p.add_mapped_event(source, {"tok-a": {"match": "tok-b"}})
    assert last(p)["source_element"] == stored


@pytest.mark.parametrize("flag", [False, np.bool_(False)])
def test_backtrackable_false(flag):
    p = brenlox.Pattern()
    p.add_mapped_event(0, {}, None, flag)
    assert last(p)["backtrackable"] is False


class MyDict(dict):
    pass


@pytest.mark.parametrize("kind", [MyDict, collections.OrderedDict])
def test_dict_subclasses_are_accepted(t, kind):
    p = brenlox.Pattern()
    p.add_mapped_event(0, kind({t.k: kind({"match": t.x})}), default=kind({"match": t.y}))
    el = last(p)
    assert entries(el) == {tuple(ids(t.k)): spec(t, match=["x"], match_cs=[UNC])}
    assert norm_spec(el["default"]) == spec(t, match=["y"], match_cs=[UNC])


@pytest.mark.parametrize(
    "keys, stored",
    [
        # A str key and a one-item sequence key are the same key; the later spec wins.
        (["a", ("a",)], {("a",): 1}),
        ([("a",), "a"], {("a",): 1}),
        ([("a", "b")], {("a", "b"): 0}),
        ([("a", "b"), ("b", "a")], {("a", "b"): 0, ("b", "a"): 1}),
        ([("a", "a")], {("a", "a"): 0}),
    ],
)
def test_keys(t, keys, stored):
    match_map = {}
    for i, key in enumerate(keys):
        match_map[t.map(key)] = {"match": getattr(t, f"m{i}")}
    p = brenlox.Pattern()
    p.add_mapped_event(0, match_map)
    want = {tuple(ids(*t.map(list(k)))): spec(t, match=[f"m{i}"], match_cs=[UNC]) for k, i in stored.items()}
    assert entries(last(p)) == want


def test_empty_string_key_is_a_token():
    p = brenlox.Pattern()
    p.add_mapped_event(0, {"": {"match": ""}})
    (key, got), = last(p)["map"]
    assert tuple(key) == tuple(ids(""))
    assert got["match_ids"] == ids("")


# ---------------------------------------------------------------------------
# Refusals: arguments

@pytest.mark.parametrize(
    "args, kwargs, exc, prefix",
    [
        ((-1, {}), {}, OverflowError, None),
        ((2**64, {}), {}, OverflowError, None),
        ((1.0, {}), {}, TypeError, "source_element"),
        (("0", {}), {}, TypeError, "source_element"),
        ((None, {}), {}, TypeError, "source_element"),
        ((0, []), {}, TypeError, "match_map"),
        ((0, None), {}, TypeError, "match_map"),
        ((0, [("a", {"match": "x"})]), {}, TypeError, "match_map"),
        ((0, {}), {"default": []}, TypeError, "default"),
        ((0, {}), {"default": "x"}, TypeError, "default"),
        ((0, {}), {"backtrackable": 1}, TypeError, "backtrackable"),
        ((0, {}), {"backtrackable": None}, TypeError, "backtrackable"),
        # Order: source_element, match_map, default, backtrackable, then the entries.
        ((-1, []), {"default": [], "backtrackable": 1}, OverflowError, None),
        ((1.5, []), {"default": []}, TypeError, "source_element"),
        ((0, []), {"default": [], "backtrackable": 1}, TypeError, "match_map"),
        ((0, {5: {}}), {"default": [], "backtrackable": 1}, TypeError, "default"),
        ((0, {5: {}}), {"backtrackable": 1}, TypeError, "backtrackable"),
    ],
)
def test_argument_errors_intern_nothing(p, t, args, kwargs, exc, prefix):
    source, match_map = args
    if isinstance(match_map, dict):
        match_map = {**match_map, t.k: {"match": t.x, "block": t.y}}
    before = state(p)
    with interning(t) as new, pytest.raises(exc) as ei:
        p.add_mapped_event(source, match_map, **kwargs)
    assert type(ei.value) is exc
    msg = str(ei.value)
    if prefix is None:
        assert not msg.startswith("argument ")
    else:
        assert msg.startswith(f"argument '{prefix}': ")
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: p.add_mapped_event(), "Pattern.add_mapped_event() missing 2 required positional arguments: "
                                         "'source_element' and 'match_map'"),
        (lambda p: p.add_mapped_event(0), "Pattern.add_mapped_event() missing 1 required positional argument: 'match_map'"),
        (lambda p: p.add_mapped_event(match_map={}), "Pattern.add_mapped_event() missing 1 required positional argument: "
                                                     "'source_element'"),
        (lambda p: p.add_mapped_event(0, {}, source=1), "Pattern.add_mapped_event() got an unexpected keyword argument 'source'"),
        (lambda p: p.add_mapped_event(0, {}, match_map={}), "Pattern.add_mapped_event() got multiple values for argument 'match_map'"),
        (lambda p: p.add_mapped_event(0, {}, None, True, 1), "Pattern.add_mapped_event() takes from 2 to 4 positional "
                                                            "arguments but 5 were given"),
    ],
)
def test_binding_errors(p, call, message):
    before = state(p)
    with pytest.raises(TypeError) as ei:
        call(p)
    assert str(ei.value) == message
    assert state(p) == before


# ---------------------------------------------------------------------------
# Refusals: keys, values and specs

@pytest.mark.parametrize(
    "key, exc, message",
    [
        (5, TypeError, KEY_TYPE),
        (None, TypeError, KEY_TYPE),
        (1.5, TypeError, KEY_TYPE),
        (("a", 1), TypeError, KEY_TYPE),
        ((("a",),), TypeError, KEY_TYPE),
        (frozenset({"a"}), TypeError, KEY_TYPE),
        (b"ab", TypeError, KEY_TYPE),
        ((), ValueError, KEY_EMPTY),
    ],
)
def test_bad_keys(p, t, key, exc, message):
    if isinstance(key, tuple):
        key = tuple(getattr(t, k) if isinstance(k, str) else k for k in key)
    before = state(p)
    with interning(t) as new, pytest.raises(exc) as ei:
        p.add_mapped_event(0, {t.k0: {"match": t.m0}, key: {"match": t.m1}, t.k2: {"match": t.m2}})
    assert type(ei.value) is exc
    assert str(ei.value) == message
    # The earlier entry was parsed; nothing of the bad key (not even its str items) or later entries.
    assert new == [t.k0, t.m0]
    assert state(p) == before


@pytest.mark.parametrize(
    "value, message",
    [
        ([1], "'list' object cannot be converted to 'dict'"),
        ([], "'list' object cannot be converted to 'dict'"),
        (None, "'NoneType' object cannot be converted to 'dict'"),
        ("match", "'str' object cannot be converted to 'dict'"),
    ],
)
def test_entry_value_must_be_a_dict(p, t, value, message):
    before = state(p)
    with interning(t) as new, pytest.raises(TypeError) as ei:
        p.add_mapped_event(0, {t.k: value})
    assert str(ei.value) == message
    assert new == [t.k]
    assert state(p) == before


# (spec, exception, message or None, a word that the message names); token names are resolved per test.
SPEC_ERRORS = [
    ({}, ValueError, NO_MATCH, None),
    ({"max_dt": 5.0}, ValueError, NO_MATCH, None),
    ({"block_min_val": [1.0], "min_val": [1.0]}, ValueError, NO_MATCH, None),
    ({"match": None}, ValueError, BAD_MATCH, None),
    ({"match": 5}, ValueError, BAD_MATCH, None),
    ({"match": 5.0}, ValueError, BAD_MATCH, None),
    ({"match": [1]}, ValueError, BAD_MATCH, None),
    ({"match": ["a", ["b"]]}, ValueError, BAD_MATCH, None),
    ({"match": [["a"], "b"]}, ValueError, BAD_MATCH, None),
    ({"match": [["a", 1]]}, ValueError, BAD_MATCH, None),
    ({"match": {"a": 1}}, ValueError, BAD_MATCH, None),
    ({"match": b"ab"}, ValueError, BAD_MATCH, None),
    ({"match": "x", "min_dt": None}, TypeError, None, "float"),
    ({"max_dt": "x"}, TypeError, None, "float"),
    ({"match": "x", "min_at": [1.0]}, TypeError, None, "float"),
    ({"match": "x", "block": None}, TypeError, None, None),
    ({"match": "x", "block": 5}, TypeError, None, None),
    ({"match": "x", "block": ["y", 5]}, TypeError, None, "str"),
    ({"match": "x", "block": "y", "block_min_val": 1.0}, TypeError, None, None),
    ({"match": "x", "block": "y", "block_max_val": None}, TypeError, None, None),
    ({"match": "x", "block": "y", "block_require_nan_val": [1]}, TypeError, None, "bool"),
    ({"match": "x", "min_val": 3.0}, TypeError, None, None),
    ({"match": "x", "min_val": None}, TypeError, None, None),
    ({"match": "x", "min_val": [[1.0]]}, TypeError, None, "float"),
    ({"match": ["a"], "max_val": [None]}, TypeError, None, "float"),
    ({"match": ["a"], "require_nan_val": [1]}, TypeError, None, "bool"),
    ({"match": [["a"]], "min_val": [1.0]}, TypeError, None, None),
    ({"match": [["a"]], "require_nan_val": [[0]]}, TypeError, None, "bool"),
    ({"match": ["a", "b"], "min_val": [1.0]}, ValueError, None, "min_val"),
    ({"match": ["a", "b"], "min_val": [1.0, 2.0], "require_nan_val": [True]}, ValueError, None, "require_nan_val"),
    ({"match": [["a"], ["b"]], "max_val": [[1.0]]}, ValueError, None, "max_val"),
    ({"match": [["a", "b"]], "min_val": [[1.0, 2.0]], "require_nan_val": [[True]]}, ValueError, None, "require_nan_val"),
    ({"match": "x", "block": ["y", "z"], "block_min_val": [1.0]}, ValueError, None, "block_min_val"),
    ({"match": "x", "block": "y", "block_max_val": []}, ValueError, None, "block_max_val"),
    # Order inside one spec: window, block (with its value keys), "match", its form, its value keys.
    ({"match": 5, "block": 5, "max_dt": "x"}, TypeError, None, "float"),
    ({"min_dt": None, "max_dt": "x"}, TypeError, None, "NoneType"),
    ({"block": 5}, TypeError, None, None),
    ({"block": ["y", "z"], "block_min_val": [1.0]}, ValueError, None, "block_min_val"),
    ({"match": 5, "min_val": 3.0}, ValueError, BAD_MATCH, None),
    ({"match": ["a"], "min_val": [None], "require_nan_val": [1]}, TypeError, None, "float"),
    ({"match": ["a", "b"], "min_val": [1.0], "max_val": ["x"]}, TypeError, None, None),
    ({"match": ["a", "b"], "block": ["y"], "block_min_val": [], "min_val": [1.0]}, ValueError, None, "block_min_val"),
]


def resolve_spec(t, sp):
    """Token names inside "match" and "block" become this test's tokens; other items stay as they are."""
    out = dict(sp)
    for key in ("match", "block"):
        if key in out:
            out[key] = _map_strs(t, out[key])
    return out


def _map_strs(t, obj):
    if isinstance(obj, str):
        return getattr(t, obj)
    if isinstance(obj, (list, tuple)):
        return type(obj)(_map_strs(t, x) for x in obj)
    return obj


@pytest.mark.parametrize("where", ["entry", "default"])
@pytest.mark.parametrize("sp, exc, message, word", SPEC_ERRORS)
def test_spec_errors(p, t, where, sp, exc, message, word):
    sp = resolve_spec(t, sp)
    before = state(p)
    with pytest.raises(exc) as ei:
        if where == "entry":
            p.add_mapped_event(0, {t.k: sp})
        else:
            p.add_mapped_event(0, {t.k: {"match": t.x}}, default=sp)
    assert type(ei.value) is exc
    msg = str(ei.value)
    assert not msg.startswith("argument ")
    if message is not None:
        assert msg == message
    if word is not None:
        assert named(msg, word) if "_" in word else word in msg, msg
    if exc is ValueError and message is None:
        others = {"min_val", "max_val", "require_nan_val", "block_min_val", "block_max_val",
                  "block_require_nan_val"} - {word}
        assert not any(named(msg, o) for o in others), msg
    assert state(p) == before


@pytest.mark.parametrize(
    "first, second, message",
    [
        ({"match": 5}, {}, BAD_MATCH),
        ({}, {"match": 5}, NO_MATCH),
        ({"match": "x", "min_dt": None}, {}, None),
    ],
)
def test_earlier_bad_entry_is_reported(p, t, first, second, message):
    with pytest.raises((TypeError, ValueError)) as ei:
        p.add_mapped_event(0, {t.k1: first, t.k2: second})
    if message is None:
        assert isinstance(ei.value, TypeError)
    else:
        assert str(ei.value) == message


def test_default_is_parsed_after_every_entry(p, t):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_mapped_event(0, {t.k1: {"match": t.m1}, t.k2: {"match": [t.m2]}}, default={})
    assert str(ei.value) == NO_MATCH
    assert new == [t.k1, t.m1, t.k2, t.m2]
    assert state(p) == before


def test_bad_entry_beats_bad_default(p, t):
    with pytest.raises(ValueError) as ei:
        p.add_mapped_event(0, {t.k: {"match": 5}}, default={})
    assert str(ei.value) == BAD_MATCH


# ---------------------------------------------------------------------------
# Interning order

def test_interning_order_of_a_successful_call(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_mapped_event(
            0,
            {
                t.k1: {"match": t.m1, "block": t.b1},
                (t.k2a, t.k2b): {"match": [[t.m2a, t.m2b], [t.m2c]], "block": [t.b2, t.b1]},
                t.k3: {"match": [t.m3b, t.m3a]},
            },
            default={"match": [t.d2, t.d1], "block": t.db},
        )
    assert new == [t.k1, t.b1, t.m1, t.k2a, t.k2b, t.b2, t.m2a, t.m2b, t.m2c, t.k3, t.m3b, t.m3a, t.db, t.d2, t.d1]


@pytest.mark.parametrize(
    "make, interned",
    [
        # The failing entry's key and everything read before the failure stay interned.
        (lambda t: {t.k1: {"match": t.m1}, t.k2: {"match": 5}}, ["k1", "m1", "k2"]),
        (lambda t: {t.k: {"block": t.b}}, ["k", "b"]),
        (lambda t: {t.k: {"match": [t.s1, t.s2], "min_val": [1.0], "block": [t.b]}}, ["k", "b", "s1", "s2"]),
        (lambda t: {t.k: {"match": "x", "block": [t.b1, t.b2], "block_min_val": [1.0]}}, ["k", "b1", "b2"]),
        # Sequence constraints are built before the sequence tokens are interned.
        (lambda t: {t.k: {"match": [[t.s1], [t.s2]], "min_val": [[1.0]], "block": t.b}}, ["k", "b"]),
        (lambda t: {t.k: {"match": [[t.s1]], "min_val": [1.0]}}, ["k"]),
        (lambda t: {t.k: {"match": t.x, "max_dt": "junk", "block": t.b}}, ["k"]),
        (lambda t: {t.k: {"match": t.x, "block": [t.b1, 2]}}, ["k"]),
        (lambda t: {t.k: {"match": [t.a, 1]}}, ["k"]),
        # The value keys are converted before the match tokens are interned.
        (lambda t: {t.k: {"match": t.m, "min_val": 3.0}}, ["k"]),
        (lambda t: {t.k: {"match": [t.s1, t.s2], "require_nan_val": [1, 1]}}, ["k"]),
        # Block tokens are interned before the block value keys are converted.
        (lambda t: {t.k: {"match": t.m, "block": t.b, "block_min_val": 1.0}}, ["k", "b"]),
    ],
)
def test_tokens_interned_before_a_failure_stay(p, t, make, interned):
    match_map = make(t)
    before = state(p)
    with interning(t) as new, pytest.raises((TypeError, ValueError)):
        p.add_mapped_event(0, match_map)
    assert new == [getattr(t, n) for n in interned]
    assert state(p) == before


# ---------------------------------------------------------------------------
# A match_map that user code changes while it is being read

MUTATION_SCRIPTS = {
    "key_len_clears_map": """
        class Key:
            def __init__(self, d): self.d = d
            def __hash__(self): return 12345
            def __eq__(self, other): return self is other
            def _hit(self): self.d.clear()
            def __len__(self): self._hit(); return 1
            def __getitem__(self, i):
                self._hit()
                if i == 0: return "tok-a"
                raise IndexError(i)
            def __iter__(self): self._hit(); return iter(["tok-a"])
        d = {}
        d["tok-first"] = {"match": "tok-x"}
        d[Key(d)] = {"match": "tok-y"}
        for i in range(8): d[f"tok-later-{i}"] = {"match": "tok-z"}
    """,
    "key_iter_grows_map": """
        class Key:
            def __init__(self, d): self.d = d
            def __hash__(self): return 54321
            def __eq__(self, other): return self is other
            def _hit(self):
                for i in range(200): self.d[f"tok-new-{i}-{id(self)}"] = {"match": "tok-q"}
            def __len__(self): self._hit(); return 1
            def __getitem__(self, i):
                self._hit()
                if i == 0: return "tok-a"
                raise IndexError(i)
            def __iter__(self): self._hit(); return iter(["tok-a"])
        d = {}
        d[Key(d)] = {"match": "tok-y"}
        d["tok-after"] = {"match": "tok-z"}
    """,
    "value_float_clears_map": """
        class Bound:
            def __init__(self, d): self.d = d
            def __float__(self): self.d.clear(); return 1.0
        d = {}
        d["tok-first"] = {"match": "tok-x", "min_dt": Bound(d)}
        for i in range(8): d[f"tok-later-{i}"] = {"match": "tok-z"}
    """,
    "value_float_grows_map": """
        class Bound:
            def __init__(self, d): self.d = d
            def __float__(self):
                for i in range(200): self.d[f"tok-new-{i}"] = {"match": "tok-q"}
                return 1.0
        d = {}
        d["tok-first"] = {"match": "tok-x", "max_at": Bound(d)}
        d["tok-second"] = {"match": "tok-z"}
    """,
    "value_float_in_match_list_clears_map": """
        class Bound:
            def __init__(self, d): self.d = d
            def __float__(self): self.d.clear(); return 2.0
        d = {}
        d["tok-first"] = {"match": ["tok-x", "tok-y"], "min_val": [Bound(d), 1.0]}
        d["tok-second"] = {"match": "tok-z"}
    """,
}


MUTATION_SCRIPTS.update({
    "value_float_replaces_earlier_value": """
        class Bound:
            def __init__(self, d): self.d = d
            def __float__(self):
                self.d["tok-first"] = {"match": "tok-other"}
                return 1.0
        d = {}
        d["tok-first"] = {"match": "tok-x"}
        d["tok-second"] = {"match": "tok-z", "min_dt": Bound(d)}
    """,
    "value_float_swaps_earlier_key": """
        class Bound:
            def __init__(self, d): self.d = d
            def __float__(self):
                del self.d["tok-first"]
                self.d["tok-brand-new"] = {"match": "tok-q"}
                return 1.0
        d = {}
        d["tok-first"] = {"match": "tok-x"}
        d["tok-second"] = {"match": "tok-z", "min_dt": Bound(d)}
    """,
})

@pytest.mark.parametrize("scenario", sorted(MUTATION_SCRIPTS))
def test_map_changed_during_conversion_fails_cleanly(scenario):
    script = (
        "import gc, brenlox\n"
        + textwrap.dedent(MUTATION_SCRIPTS[scenario])
        + "p = brenlox.Pattern()\n"
        "p.add_event('tok-first')\n"
        "before = repr(brenlox._pattern_elements(p))\n"
        "try:\n"
        "    p.add_mapped_event(0, d)\n"
        "except Exception as e:\n"
        "    print('raised', type(e).__name__, repr(brenlox._pattern_elements(p)) == before)\n"
        "else:\n"
        "    print('accepted')\n"
        "del d, p\n"
        "gc.collect()\n"
        "print('done')\n"
    )
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])
    lines = proc.stdout.splitlines()
    assert lines[-1] == "done"
    verdict = lines[0].split()
    assert verdict[0] == "raised", proc.stdout
    assert verdict[2] == "True", "the pattern changed although the call failed"
