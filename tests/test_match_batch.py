"""Kestrane.match_batch: first match per document of a CSR corpus of token ids.

Corpora are coded with brenlox.vocab_ids, so the ids agree with the pattern's tokens. Patterns are
written as lists of builder steps `step(t, p)`, where `t` hands out token strings unique to one test.
"""

import math
import random
import uuid

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import brenlox
from brenlox import Pattern

if not hasattr(brenlox, "Kestrane") or not hasattr(brenlox.Kestrane, "match_batch"):
    pytest.skip("Kestrane.match_batch is not built yet", allow_module_level=True)

nan = math.nan
inf = math.inf

NOT_CONTIGUOUS = "The given array is not contiguous"
EMPTY_OFFSETS = "offsets must have length n_docs + 1"
TOO_MANY = "Pattern has 65 elements; maximum is 64"
MAX_ID = 2**32 - 1


class Names:
    """`t.a` is a token string that only this test uses (the same string every time within it)."""

    def __init__(self):
        self.prefix = f"batch:{uuid.uuid4().hex[:12]}:"

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return self.prefix + name

    def ids(self, names):
        """The ids of this test's tokens for the whitespace-separated names."""
        return brenlox.vocab_ids([getattr(self, n) for n in names.split()])


@pytest.fixture
def t():
    return Names()


# ---------------------------------------------------------------------------------------------
# Builder steps


def _blocks(t, kw):
    """Block token names in builder keywords, turned into this test's tokens."""
    kw = dict(kw)
    if "block_token" in kw:
        kw["block_token"] = getattr(t, kw["block_token"])
    if "block_tokens" in kw:
        kw["block_tokens"] = [getattr(t, n) for n in kw["block_tokens"]]
    return kw


def E(name, block=None, **kw):
    return lambda t, p: p.add_event(getattr(t, name), None if block is None else getattr(t, block), **kw)


def S(names, **kw):
    return lambda t, p: p.add_event_set([getattr(t, n) for n in names.split()], **_blocks(t, kw))


def Q(seqs, **kw):
    return lambda t, p: p.add_event_seq([[getattr(t, n) for n in s.split()] for s in seqs], **kw)


def T(**kw):
    return lambda t, p: p.add_time_event(**_blocks(t, kw))


def D(**kw):
    return lambda t, p: p.add_dynamic_event(**kw)


def M(source, mapping):
    return lambda t, p: p.add_mapped_event(
        source, {getattr(t, k): {"match": getattr(t, v)} for k, v in mapping.items()}
    )


def MID(tokens, start_after=(), stop_before=(), collector="collect_tokens"):
    def step(t, p):
        toks = [getattr(t, x) if isinstance(x, str) else [getattr(t, y) for y in x] for x in tokens]
        p.add_midstream_collector(toks, list(start_after), list(stop_before), collector)

    return step


def build(t, steps, **kw):
    p = Pattern(**kw)
    for step in steps:
        step(t, p)
    return p


def arrays(ids, times=None, offsets=None, values=None):
    ids = np.asarray(ids, dtype=np.uint32)
    times = np.arange(len(ids), dtype=np.float64) if times is None else np.asarray(times, dtype=np.float64)
    offsets = np.array([0, len(ids)] if offsets is None else offsets, dtype=np.int64)
    values = None if values is None else np.asarray(values, dtype=np.float64)
    return ids, times, offsets, values


def batch(k, ids, times=None, offsets=None, values=None):
    return k.match_batch(*arrays(ids, times, offsets, values))


def mid_value(res):
    """The batch's midstream value of a match_stream(first_only=True) result."""
    if len(res["m_start"]) == 0:
        return nan
    mid = res["mid_result"]
    if mid is None:
        return nan
    if isinstance(mid, np.ndarray):
        return float(mid[0])
    return float(len(mid[0]))


# ---------------------------------------------------------------------------------------------
# Signature, docstring and result shape


def test_docstring_and_text_signature():
    doc = "\n".join(
        [
            "Batch match over many documents in a single call, consuming **pre-coded",
            "integer token ids** (no per-token string interning). This is the fair,",
            "zero-string-marshalling entry point for a flat corpus.",
            "",
            "Inputs (all numpy arrays, zero-copy):",
            "  token_ids : uint32[total]   token ids in *this library's* coding — obtain the",
            "              mapping for your vocabulary via `vocab_ids(tokens)` and remap once.",
            "  times     : float64[total]",
            "  offsets   : int64[n_docs + 1]  CSR-style; doc k spans token_ids[offsets[k]..offsets[k+1]].",
            "  values    : optional float64[total]",
            "",
            "Returns a dict of numpy arrays, one row per document (first match only):",
            "  m_start : int64[n_docs]   within-doc index of the first matched element (-1 = no match)",
            "  m_end   : int64[n_docs]   within-doc index of the last matched element (-1 = no match)",
            "  mid     : float64[n_docs] first-match midstream scalar (count/sum) or collected length;",
            "                            NaN when no midstream collector or no match. (Only present",
            "                            when the pattern has a midstream collector.)",
            "",
            "One FFI crossing and no interner lock for the whole corpus.",
        ]
    )
    assert brenlox.Kestrane.match_batch.__doc__ == doc
    assert brenlox.Kestrane.match_batch.__text_signature__ == "($self, token_ids, times, offsets, values=None)"


@pytest.mark.parametrize("midstream", [False, True], ids=["no-midstream", "midstream"])
@pytest.mark.parametrize("n_docs", [0, 1, 3])
def test_result_keys_dtypes_and_shapes(t, midstream, n_docs):
    steps = [E("a"), E("b")] + ([MID(["m"], collector="count")] if midstream else [])
    k = brenlox.Kestrane(build(t, steps))
    ids = t.ids("a b") * n_docs
    res = batch(k, ids, offsets=[2 * i for i in range(n_docs + 1)])
    assert list(res) == (["m_start", "m_end", "mid"] if midstream else ["m_start", "m_end"])
    for key, dtype in [("m_start", np.int64), ("m_end", np.int64), ("mid", np.float64)]:
        if key in res:
            assert res[key].dtype == dtype and res[key].shape == (n_docs,)
    assert res["m_start"].tolist() == [0] * n_docs
    assert res["m_end"].tolist() == [1] * n_docs


def test_arguments_by_keyword_and_values_none(t):
    k = brenlox.Kestrane(build(t, [E("a"), E("b")]))
    ids, times, offsets, _ = arrays(t.ids("z a b"))
    by_position = k.match_batch(ids, times, offsets)
    by_keyword = k.match_batch(offsets=offsets, times=times, token_ids=ids, values=None)
    assert by_position["m_start"].tolist() == by_keyword["m_start"].tolist() == [1]
    assert by_position["m_end"].tolist() == by_keyword["m_end"].tolist() == [2]


def test_inputs_are_read_only_borrows_and_stay_unchanged(t):
    k = brenlox.Kestrane(build(t, [E("a", min_val=1.0), E("b")]))
    ids, times, offsets, values = arrays(
        t.ids("a b a b"), times=[1.0, 2.0, 3.0, 4.0], offsets=[0, 2, 4], values=[0.0, 0.0, 5.0, 0.0]
    )
    copies = [a.copy() for a in (ids, times, offsets, values)]
    for a in (ids, times, offsets, values):
        a.flags.writeable = False
    # One array for both times and values: two read-only borrows of one buffer.
    res = k.match_batch(ids, times, offsets, times)
    assert res["m_start"].tolist() == [0, 0]
    res = k.match_batch(ids, times, offsets, values)
    assert res["m_start"].tolist() == [-1, 0]
    for a, c in zip((ids, times, offsets, values), copies):
        assert_array_equal(a, c)


def test_ndarray_subclass_is_accepted(t):
    class Tagged(np.ndarray):
        pass

    k = brenlox.Kestrane(build(t, [E("a"), E("b")]))
    ids, times, offsets, _ = arrays(t.ids("a z b"))
    res = k.match_batch(ids.view(Tagged), times.view(Tagged), offsets.view(Tagged), times.view(Tagged))
    assert res["m_start"].tolist() == [0] and res["m_end"].tolist() == [2]


# ---------------------------------------------------------------------------------------------
# Refusals and their order


def _ok(n=7):
    return (
        np.zeros(n, dtype=np.uint32),
        np.zeros(n, dtype=np.float64),
        np.array([0, n], dtype=np.int64),
        np.zeros(n, dtype=np.float64),
    )


@pytest.mark.parametrize(
    "name, bad",
    [
        ("token_ids", np.zeros(7, dtype=np.float64)),
        ("token_ids", np.zeros(7, dtype=np.int32)),
        ("token_ids", np.zeros(7, dtype=np.int64)),
        ("token_ids", np.zeros((1, 7), dtype=np.uint32)),
        ("token_ids", np.zeros((), dtype=np.uint32)),
        ("token_ids", [0] * 7),
        ("token_ids", None),
        ("times", np.zeros(7, dtype=np.float32)),
        ("times", np.zeros((7, 1), dtype=np.float64)),
        ("times", [0.0] * 7),
        ("offsets", np.array([0, 7], dtype=np.int32)),
        ("offsets", np.array([0, 7], dtype=np.uint64)),
        ("offsets", np.array([[0, 7]], dtype=np.int64)),
        ("offsets", [0, 7]),
        ("values", np.zeros(7, dtype=np.int64)),
        ("values", np.zeros((7, 1), dtype=np.float64)),
        ("values", [0.0] * 7),
    ],
)
def test_argument_type_dimension_and_dtype_refusals(t, name, bad):
    k = brenlox.Kestrane(build(t, [E("a")]))
    args = dict(zip(["token_ids", "times", "offsets", "values"], _ok()))
    args[name] = bad
    with pytest.raises(TypeError) as info:
        k.match_batch(**args)
    assert str(info.value).startswith(f"argument '{name}': ")


def _strided(a):
    """A non-contiguous view with the values of `a`."""
    wide = np.repeat(a, 2)
    view = wide[::2]
    assert not view.flags.c_contiguous and len(view) == len(a)
    return view


@pytest.mark.parametrize(
    "faults, exc, message",
    [
        # Every argument is converted before any array is tested for contiguity.
        ({"token_ids": "float", "times": "strided"}, TypeError, "argument 'token_ids': "),
        ({"token_ids": "strided", "times": "float32"}, TypeError, "argument 'times': "),
        ({"token_ids": "strided", "offsets": "int32"}, TypeError, "argument 'offsets': "),
        ({"token_ids": "strided", "values": "int64"}, TypeError, "argument 'values': "),
        ({"times": "float32", "offsets": "int32"}, TypeError, "argument 'times': "),
        # Contiguity, for each of the four arrays, before the offsets and length checks.
        ({"token_ids": "strided", "offsets": "empty"}, TypeError, NOT_CONTIGUOUS),
        ({"times": "strided", "offsets": "empty"}, TypeError, NOT_CONTIGUOUS),
        ({"offsets": "strided", "times": "short"}, TypeError, NOT_CONTIGUOUS),
        ({"values": "strided", "offsets": "empty"}, TypeError, NOT_CONTIGUOUS),
        ({"values": "strided", "times": "short"}, TypeError, NOT_CONTIGUOUS),
        # Empty offsets before the lengths.
        ({"offsets": "empty", "times": "short"}, ValueError, EMPTY_OFFSETS),
        ({"offsets": "empty", "values": "short"}, ValueError, EMPTY_OFFSETS),
        # times before values, and both before the element count.
        ({"times": "short", "values": "short"}, ValueError, "times has length 3 but token_ids has length 7"),
        ({"times": "long"}, ValueError, "times has length 9 but token_ids has length 7"),
        ({"values": "short"}, ValueError, "values has length 3 but token_ids has length 7"),
        ({"values": "long"}, ValueError, "values has length 9 but token_ids has length 7"),
        # Nothing else wrong: the 65 elements.
        ({}, ValueError, TOO_MANY),
        ({"values": "none"}, ValueError, TOO_MANY),
        ({"offsets": "single"}, ValueError, TOO_MANY),
    ],
)
def test_refusal_order(t, faults, exc, message):
    k = brenlox.Kestrane(build(t, [E("a")] * 65))
    args = dict(zip(["token_ids", "times", "offsets", "values"], _ok()))
    for name, fault in faults.items():
        a = args[name]
        args[name] = {
            "float": lambda: a.astype(np.float64),
            "float32": lambda: a.astype(np.float32),
            "int32": lambda: a.astype(np.int32),
            "int64": lambda: a.astype(np.int64),
            "strided": lambda: _strided(a),
            "empty": lambda: a[:0],
            "single": lambda: a[:1],
            "short": lambda: a[:3].copy(),
            "long": lambda: np.zeros(9, dtype=a.dtype),
            "none": lambda: None,
        }[fault]()
    with pytest.raises(exc) as info:
        k.match_batch(**args)
    if message.startswith("argument"):
        assert str(info.value).startswith(message)
    else:
        assert str(info.value) == message


def test_too_many_elements_even_for_an_empty_corpus(t):
    k = brenlox.Kestrane(build(t, [E("a")] * 65))
    with pytest.raises(ValueError) as info:
        batch(k, [], offsets=[0])
    assert str(info.value) == TOO_MANY


def test_sixty_four_elements_are_matched(t):
    names = " ".join(f"e{i}" for i in range(64))
    k = brenlox.Kestrane(build(t, [E(f"e{i}") for i in range(64)]))
    ids = t.ids("z " + names)
    res = batch(k, ids + ids, offsets=[0, 65, 130])
    assert res["m_start"].tolist() == [1, 1] and res["m_end"].tolist() == [64, 64]


# ---------------------------------------------------------------------------------------------
# Documents


@pytest.mark.parametrize(
    "steps",
    [
        [E("a"), E("b")],
        [E("a"), E("b", max_dt=100.0)],
        [E("a"), E("b"), MID(["b"], collector="count")],
    ],
    ids=["fast", "general", "midstream"],
)
@pytest.mark.parametrize(
    "offsets, expected",
    [
        ([0, 7], [(0, 1)]),
        ([0, 3, 3, 7], [(0, 1), None, (0, 3)]),
        ([0, 5, 3], [(0, 1), None]),
        ([0, 7, 0], [(0, 1), None]),
        ([-1, 4], [None]),
        ([4, -1], [None]),
        ([0, 9], [None]),
        ([6, 9], [None]),
        ([7, 9], [None]),
        ([7, 7], [None]),
        ([5, 7], [(0, 1)]),
        ([0, 9, 5, 7], [None, None, (0, 1)]),
        ([2**62, 2**62 + 2], [None]),
        ([-(2**63), 2], [None]),
        ([0], []),
    ],
)
def test_documents_that_run_and_documents_that_do_not(t, steps, offsets, expected):
    # The corpus is a 7-token view into a wider buffer whose tokens outside the view would make a
    # match: a document that reached before or past the view would report it.
    k = brenlox.Kestrane(build(t, steps))
    base = np.array(t.ids("a b  a b z a z a b  a b"), dtype=np.uint32)
    times = np.arange(len(base), dtype=np.float64)
    ids, tv = base[2:9], times[2:9]
    assert ids.flags.c_contiguous and not ids.flags.owndata
    res = k.match_batch(ids, tv, np.array(offsets, dtype=np.int64))
    assert res["m_start"].tolist() == [-1 if e is None else e[0] for e in expected]
    assert res["m_end"].tolist() == [-1 if e is None else e[1] for e in expected]
    if "mid" in res:
        assert [math.isnan(x) for x in res["mid"]] == [e is None for e in expected]


def test_positions_are_within_the_document(t):
    k = brenlox.Kestrane(build(t, [E("a"), E("b")]))
    ids = t.ids("a b  z z a z b  z a b  z z z z a b")
    res = batch(k, ids, offsets=[0, 2, 7, 10, 16])
    assert res["m_start"].tolist() == [0, 2, 1, 4]
    assert res["m_end"].tolist() == [1, 4, 2, 5]


@pytest.mark.parametrize(
    "steps, kw, doc, times, expected",
    [
        # Fast path: the lexicographically first position tuple.
        ([E("a"), E("b")], {}, "a a b b", None, (0, 2)),
        ([E("a", backtrackable=False), E("b")], {}, "a z a b", None, (0, 3)),
        # General matcher: the first match emitted, which need not be the one that ends first.
        ([T(), E("a")], {"ordered": False}, "a z z a", None, (0, 3)),
        ([E("a"), E("b")], {"ordered": False}, "z b a", None, (1, 2)),
        ([E("a"), E("b", block="x")], {}, "a x b a b", None, (3, 4)),
        ([Q(["a b"]), E("c")], {}, "a b c", [5.0, 5.0, 6.0], (0, 2)),
        ([E("a"), E("b")], {"max_dt": 1.0}, "a z b a b", None, (3, 4)),
    ],
)
def test_first_match_of_a_document(t, steps, kw, doc, times, expected):
    names = doc.split()
    times = [float(i) for i in range(1, len(names) + 1)] if times is None else times
    k = brenlox.Kestrane(build(t, steps, **kw))
    # The document starts after one token that belongs to no document.
    res = batch(k, t.ids("z " + doc), times=[0.0] + times, offsets=[1, len(names) + 1])
    assert (res["m_start"][0], res["m_end"][0]) == expected
    single = k.match_stream([getattr(t, n) for n in names], times, first_only=True)
    assert (single["m_start"][0], single["m_end"][0]) == expected


# ---------------------------------------------------------------------------------------------
# The midstream value


@pytest.mark.parametrize(
    "collector, expected",
    [
        ("sum_times", [3.0, 0.0, nan, 10.0]),
        ("count", [2.0, 0.0, nan, 1.0]),
        ("collect_tokens", [2.0, 0.0, nan, 1.0]),
        ("collect_times", [2.0, 0.0, nan, 1.0]),
        ("collect_pairs", [2.0, 0.0, nan, 1.0]),
        ("none", [nan, nan, nan, nan]),
    ],
)
def test_mid_value_per_collector_kind(t, collector, expected):
    # Collected between the a and the b: doc 0 at times 1 and 2, doc 1 nothing, doc 2 has no
    # match, doc 3 at time 10.
    k = brenlox.Kestrane(build(t, [E("a"), E("b"), MID(["m"], [0], [1], collector)]))
    ids = t.ids("a m m b  a b  m m  a m b m")
    times = [0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12]
    res = batch(k, ids, times=times, offsets=[0, 4, 6, 8, 12])
    assert list(res) == ["m_start", "m_end", "mid"]
    assert_array_equal(res["mid"], np.array(expected))
    assert res["m_start"].tolist() == [0, 0, -1, 0]


def test_mid_counts_sequences_and_their_first_positions(t):
    k = brenlox.Kestrane(build(t, [E("a"), E("b"), MID([["m", "n"]], [0], [1], "sum_times")]))
    ids = t.ids("a m n m b  a m n m n b")
    times = [0, 1, 1, 2, 3, 0, 4, 4, 4, 4, 5]
    res = batch(k, ids, times=times, offsets=[0, 5, 11])
    # Doc 0: the sequence m n at time 1 only; doc 1: m n twice at time 4 (positions 1 and 3).
    assert_array_equal(res["mid"], [1.0, 8.0])


# ---------------------------------------------------------------------------------------------
# Values and unknown ids


@pytest.mark.parametrize(
    "steps, values, expected",
    [
        ([E("a", min_val=5.0), E("b")], None, [-1, -1]),
        ([E("a", min_val=5.0), E("b")], [1.0, 6.0, 0.0, 6.0, 1.0, 0.0], [1, 0]),
        ([E("a", require_nan_val=True), E("b")], None, [0, 0]),
        ([E("a", require_nan_val=True), E("b")], [1.0, nan, 0.0, nan, 1.0, 0.0], [1, 0]),
        ([E("a"), E("b", block="a", block_min_val=5.0)], [1.0, 6.0, 0.0, 1.0, 1.0, 0.0], [1, 0]),
    ],
)
def test_values_are_sliced_with_the_documents(t, steps, values, expected):
    k = brenlox.Kestrane(build(t, steps))
    ids = t.ids("a a b  a a b")
    res = batch(k, ids, offsets=[0, 3, 6], values=values)
    assert res["m_start"].tolist() == expected


def test_ids_that_no_token_has_match_nothing(t):
    k = brenlox.Kestrane(build(t, [E("a")]))
    res = batch(k, [MAX_ID, MAX_ID - 1, 2**31], offsets=[0, 1, 2, 3])
    assert res["m_start"].tolist() == [-1, -1, -1]


@pytest.mark.parametrize(
    "steps, kw",
    [
        ([E("a"), E("b")], {}),
        ([S("a b"), E("c", block="x")], {}),
        ([Q(["a b", "c"]), E("a")], {}),
        ([E("a"), E("b"), E("c")], {"ordered": False}),
        ([E("a"), E("b"), MID(["a", "c"], collector="collect_tokens")], {}),
    ],
)
def test_unknown_ids_behave_like_a_token_the_pattern_does_not_name(t, steps, kw):
    k = brenlox.Kestrane(build(t, steps, **kw))
    rng = random.Random(7)
    filler = t.ids("filler")[0]
    vocab = t.ids("a b c x")
    corpus = [rng.choice(vocab + [filler] * 3) for _ in range(400)]
    offsets = [0] + sorted(rng.sample(range(1, 400), 59)) + [400]
    times = [float(i // 2) for i in range(400)]
    unknown = [MAX_ID if x == filler and rng.random() < 0.5 else x for x in corpus]
    unknown = [2**31 + 5 if x == filler else x for x in unknown]
    want = batch(k, corpus, times=times, offsets=offsets)
    got = batch(k, unknown, times=times, offsets=offsets)
    for key in want:
        assert_array_equal(got[key], want[key])
    assert (want["m_start"] >= 0).sum() > 10


# ---------------------------------------------------------------------------------------------
# Agreement with match_stream over random corpora

PATTERNS = {
    "plain": ([E("a"), E("b")], {}),
    "plain-repeat": ([E("a"), E("a"), E("b")], {}),
    "plain-no-backtrack": ([E("a", backtrackable=False), E("b", backtrackable=False)], {}),
    "collector": ([E("a"), E("c")], {"collector": "sum_times"}),
    "element-window": ([E("a"), E("b", min_dt=1.0, max_dt=2.0)], {}),
    "pattern-window": ([E("a"), E("b"), E("c")], {"max_dt": 5.0}),
    "unordered": ([E("a"), E("b"), E("c")], {"ordered": False}),
    "unordered-time": ([T(), E("a")], {"ordered": False}),
    "set-block": ([S("a b"), S("c d", block_tokens=["x"])], {}),
    "values": ([E("a", min_val=2.0), E("b", max_val=3.0)], {}),
    "nan-values": ([E("a", require_nan_val=True), E("b")], {}),
    "sequence": ([Q(["a b", "c"]), E("d")], {}),
    "time": ([E("a"), T(min_dt=1.0, block_token="x"), E("b")], {}),
    "dynamic": ([S("a b"), D(max_dt=3.0)], {}),
    "mapped": ([S("a b"), M(0, {"a": "c", "b": "d"})], {}),
    "mid-count": ([E("a"), E("b"), MID(["c", "x"], [0], [1], "count")], {}),
    "mid-sum": ([E("a"), E("b"), MID(["c"], [], [], "sum_times")], {}),
    "mid-tokens": ([E("a"), S("b d"), MID([["c", "d"], ["x"]], [0], [], "collect_tokens")], {}),
    "mid-times": ([E("a"), E("b"), MID(["x"], [], [1], "collect_times")], {"ordered": False}),
    "mid-pairs": ([E("a"), E("b"), E("c"), MID(["d"], [1], [2], "collect_pairs")], {}),
    "mid-none": ([E("a"), E("b"), MID(["c"], [0], [1], "none")], {}),
}


@pytest.mark.parametrize("with_values", [False, True], ids=["no-values", "values"])
@pytest.mark.parametrize("name", list(PATTERNS))
def test_batch_agrees_with_match_stream_first_only(t, name, with_values):
    steps, kw = PATTERNS[name]
    k = brenlox.Kestrane(build(t, steps, **kw))
    names = "a b c d x y".split()
    vocab = [getattr(t, n) for n in names]
    ids = brenlox.vocab_ids(vocab)
    by_id = dict(zip(ids, vocab))
    draw = ids[:4] * 3 + ids[4:]  # the pattern tokens a .. d come up more often than x and y
    rng = random.Random(f"{name}:{with_values}")

    lead = rng.randint(0, 3)  # tokens before the first document, part of no document
    corpus = [rng.choice(draw) for _ in range(lead)]
    times = [0.0] * lead
    values = [0.0] * lead
    offsets = [lead]
    for _ in range(300):
        n = rng.choice([0, 1, 2, 3, 4, 5, 6, 8, 10, 12])
        clock = rng.choice([0.0, 100.0])
        for _ in range(n):
            clock += rng.choice([0.0, 0.0, 1.0, 1.0, 2.0, 4.0])
            corpus.append(rng.choice(draw))
            times.append(clock)
            values.append(rng.choice([nan, 1.0, 2.0, 3.0, 4.0]))
        offsets.append(len(corpus))
    values = values if with_values else None
    res = batch(k, corpus, times=times, offsets=offsets, values=values)

    expected_start, expected_end, expected_mid = [], [], []
    for s, e in zip(offsets, offsets[1:]):
        one = k.match_stream(
            [by_id[i] for i in corpus[s:e]], times[s:e], None if values is None else values[s:e], first_only=True
        )
        assert len(one["m_start"]) <= 1
        expected_start.append(int(one["m_start"][0]) if len(one["m_start"]) else -1)
        expected_end.append(int(one["m_end"][0]) if len(one["m_end"]) else -1)
        expected_mid.append(mid_value(one))

    assert res["m_start"].tolist() == expected_start
    assert res["m_end"].tolist() == expected_end
    if "mid" in res:
        assert_array_equal(res["mid"], np.array(expected_mid))
    else:
        assert all(math.isnan(m) for m in expected_mid)
    # The corpus must exercise both outcomes (a value range never passes without values).
    assert expected_start.count(-1) > 0
    if with_values or name != "values":
        assert expected_start.count(-1) < len(expected_start) - 20
