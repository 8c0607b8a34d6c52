"""The Kestrane and PreprocessedStream classes: construction, signatures and docstrings, argument
errors and the order in which they are reported, the element-count limit, the pattern copy taken
at construction, and the keys, dtypes and shapes of the result dict."""

import math
import re

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import brenlox
from brenlox import Pattern, vocab_ids

if not hasattr(brenlox, "Kestrane"):
    pytest.skip("brenlox.Kestrane is not built yet", allow_module_level=True)

Kestrane = brenlox.Kestrane
PreprocessedStream = brenlox.PreprocessedStream

nan = math.nan

KEYS = ["m_start", "m_end", "t_start", "t_end", "el_stream_idx", "el_times", "result", "mid_result"]
KEYS_WITH_TOKENS = KEYS[:6] + ["el_tokens"] + KEYS[6:]

MATCH_STREAM_DOC = [
    "Match a token stream.",
    "",
    "Returns a dict of numpy arrays (one FFI crossing for all results):",
    "  m_start        int64[n_matches]",
    "  m_end          int64[n_matches]",
    "  t_start        float64[n_matches]",
    "  t_end          float64[n_matches]",
    "  el_stream_idx  int64[n_matches, n_elements]",
    "  el_times       float64[n_matches, n_elements]",
    "  el_tokens      list[list[str]]  — only if include_tokens=True",
    "  result         float64[n] | list | None  — depends on collector",
    "  mid_result     float64[n] | list | None  — None if no midstream collector",
    "",
    "include_tokens=False (default) skips string resolution entirely — use",
    "this when you only need match positions and times.",
]
PREPROCESS_DOC = [
    "Pre-intern a token stream for repeated matching against multiple patterns.",
    "Amortises the string→ID conversion cost across multiple match_preprocessed calls.",
]


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def events(*tokens, **kw):
    p = Pattern(**kw)
    for t in tokens:
        p.add_event(t)
    return p


def long_pattern(tok, n, **kw):
    return events(*[tok(f"e{i}") for i in range(n)], **kw)


def assert_same(a, b):
    """Deep equality of result values: arrays by dtype, shape and contents; NaN equals NaN."""
    if isinstance(a, np.ndarray):
        assert isinstance(b, np.ndarray)
        assert a.dtype == b.dtype and a.shape == b.shape
        assert_array_equal(a, b)
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b)
        for x, y in zip(a, b):
            assert_same(x, y)
    elif isinstance(a, dict):
        assert list(a) == list(b)
        for k in a:
            assert_same(a[k], b[k])
    elif isinstance(a, float) and math.isnan(a):
        assert isinstance(b, float) and math.isnan(b)
    else:
        assert a == b


def assert_result_layout(res, n, n_elements, include_tokens=False):
    assert type(res) is dict
    assert list(res) == (KEYS_WITH_TOKENS if include_tokens else KEYS)
    for key, dtype in [("m_start", np.int64), ("m_end", np.int64), ("t_start", np.float64), ("t_end", np.float64)]:
        assert isinstance(res[key], np.ndarray), key
        assert res[key].dtype == dtype and res[key].shape == (n,), key
    for key, dtype in [("el_stream_idx", np.int64), ("el_times", np.float64)]:
        assert isinstance(res[key], np.ndarray), key
        assert res[key].dtype == dtype and res[key].shape == (n, n_elements), key
    if include_tokens:
        assert type(res["el_tokens"]) is list and len(res["el_tokens"]) == n
        assert all(type(row) is list and len(row) == n_elements for row in res["el_tokens"])


def assert_interned_in_order(tok, before, *tokens):
    """`tokens` took the ids right after the probe id `before`, in this order, and nothing else came between."""
    ids = vocab_ids(list(tokens) + [tok("probe-after")])
    assert ids == list(range(before + 1, before + 2 + len(tokens)))


def assert_not_interned(tok, before, *tokens):
    ids = vocab_ids([tok("probe-after")] + list(tokens))
    assert ids == list(range(before + 1, before + 2 + len(tokens)))


# ---------------------------------------------------------------------------------------------
# Class shape, signatures and docstrings


@pytest.mark.parametrize(
    "name, signature",
    [
        (None, "(pattern)"),
        ("match_stream", "($self, tokens, times, values=None, first_only=False, include_tokens=False)"),
        ("preprocess", "($self, tokens, times, values=None)"),
        ("match_preprocessed", "($self, stream, first_only=False, include_tokens=False)"),
        ("match_batch", "($self, token_ids, times, offsets, values=None)"),
    ],
)
def test_text_signatures(name, signature):
    if name is not None and not hasattr(Kestrane, name):
        pytest.skip(f"Kestrane.{name} is not built yet")
    obj = Kestrane if name is None else getattr(Kestrane, name)
    assert obj.__text_signature__ == signature


def test_docstrings():
    assert Kestrane.__doc__ == ""
    assert Kestrane.match_stream.__doc__.strip("\n").splitlines() == MATCH_STREAM_DOC
    assert Kestrane.preprocess.__doc__.strip("\n").splitlines() == PREPROCESS_DOC
    assert not Kestrane.match_preprocessed.__doc__
    assert not PreprocessedStream.__doc__


def test_preprocessed_stream_has_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined$"):
        PreprocessedStream()


def test_preprocess_out_of_memory_raises_memory_error():
    # Each of the call's first Python allocations fails in turn; the stream object's is one.
    testcapi = pytest.importorskip("_testcapi")
    k = Kestrane(Pattern())
    outcomes = []
    for i in range(6):
        testcapi.set_nomemory(i, i + 1)
        try:
            stream = k.preprocess(["A", "B"], [0.0, 1.0])
            outcomes.append(len(stream))
        except MemoryError:
            outcomes.append("MemoryError")
        finally:
            testcapi.remove_mem_hooks()
    assert "MemoryError" in outcomes
    assert set(outcomes) <= {"MemoryError", 2}, outcomes


def test_kestrane_has_the_default_object_repr():
    assert re.fullmatch(r"<(builtins\.)?Kestrane object at 0x[0-9a-fA-F]+>", repr(Kestrane(Pattern())))


@pytest.mark.parametrize("bad", ["pattern", None, 5, Pattern], ids=["str", "None", "int", "class"])
def test_kestrane_needs_a_pattern_instance(bad):
    with pytest.raises(TypeError) as exc:
        Kestrane(bad)
    assert str(exc.value).startswith("argument 'pattern': ")


def test_kestrane_pattern_by_keyword():
    k = Kestrane(pattern=events("A"))
    assert k.match_stream(["A"], [0.0])["m_start"].tolist() == [0]


@pytest.mark.parametrize(
    "call",
    [
        lambda k: Kestrane(),
        lambda k: Kestrane(events("A"), events("A")),
        lambda k: Kestrane(events("A"), other=1),
        lambda k: k.match_stream(["A"]),
        lambda k: k.match_stream(["A"], [0.0], None, False, False, 1),
        lambda k: k.match_stream(["A"], [0.0], bogus=True),
        lambda k: k.match_stream(["A"], [0.0], tokens=["A"]),
        lambda k: k.preprocess(["A"]),
        lambda k: k.preprocess(["A"], [0.0], None, False),
        lambda k: k.match_preprocessed(),
        lambda k: k.match_preprocessed(k.preprocess(["A"], [0.0]), first_only=False, bogus=True),
    ],
    ids=[
        "no-pattern",
        "two-patterns",
        "unknown-keyword",
        "missing-times",
        "too-many-positional",
        "unknown-match-keyword",
        "given-twice",
        "preprocess-missing-times",
        "preprocess-too-many",
        "match-preprocessed-missing-stream",
        "match-preprocessed-unknown-keyword",
    ],
)
def test_argument_binding_errors(call):
    with pytest.raises(TypeError):
        call(Kestrane(events("A")))


# ---------------------------------------------------------------------------------------------
# Conversion errors and their order


@pytest.mark.parametrize(
    "kwargs, name",
    [
        (dict(tokens="AB", times=[0.0, 1.0]), "tokens"),
        (dict(tokens=None, times=[0.0]), "tokens"),
        (dict(tokens=["A", 1], times=[0.0, 1.0]), "tokens"),
        (dict(tokens=["A", None], times=[0.0, 1.0]), "tokens"),
        (dict(tokens=["A"], times=None), "times"),
        (dict(tokens=["A"], times=["x"]), "times"),
        (dict(tokens=["A"], times=[None]), "times"),
        (dict(tokens=["A"], times=[0.0], values=["x"]), "values"),
        (dict(tokens=["A"], times=[0.0], values=5.0), "values"),
        (dict(tokens=["A"], times=[0.0], first_only=1), "first_only"),
        (dict(tokens=["A"], times=[0.0], first_only=None), "first_only"),
        (dict(tokens=["A"], times=[0.0], include_tokens=1), "include_tokens"),
        (dict(tokens=["A"], times=[0.0], include_tokens="yes"), "include_tokens"),
        # The first bad argument in signature order is the one reported.
        (dict(tokens="AB", times=["x"], values=["y"], first_only=1), "tokens"),
        (dict(tokens=["A"], times=["x"], values=["y"], first_only=1), "times"),
        (dict(tokens=["A"], times=[0.0], values=["y"], first_only=1, include_tokens=1), "values"),
        (dict(tokens=["A"], times=[0.0], first_only=1, include_tokens=1), "first_only"),
        # Conversions come before the length check.
        (dict(tokens=["A", "B"], times=[0.0], first_only=1), "first_only"),
        (dict(tokens=["A", "B"], times=[0.0], values=["y"]), "values"),
    ],
)
def test_match_stream_conversion_errors(kwargs, name):
    with pytest.raises(TypeError) as exc:
        Kestrane(events("A")).match_stream(**kwargs)
    assert str(exc.value).startswith(f"argument '{name}': ")


@pytest.mark.parametrize(
    "kwargs, name",
    [
        (dict(tokens="AB", times=[0.0, 1.0]), "tokens"),
        (dict(tokens=["A"], times=["x"]), "times"),
        (dict(tokens=["A"], times=[0.0], values=[None]), "values"),
        (dict(tokens=["A", "B"], times=[0.0], values=["y"]), "values"),
    ],
)
def test_preprocess_conversion_errors(kwargs, name):
    with pytest.raises(TypeError) as exc:
        Kestrane(events("A")).preprocess(**kwargs)
    assert str(exc.value).startswith(f"argument '{name}': ")


GOOD_STREAM = object()


@pytest.mark.parametrize(
    "stream, kwargs, name",
    [
        ("stream", {}, "stream"),
        (None, {}, "stream"),
        (Pattern(), {}, "stream"),
        ("stream", dict(first_only=1, include_tokens=1), "stream"),
        (GOOD_STREAM, dict(first_only=None), "first_only"),
        (GOOD_STREAM, dict(first_only=1, include_tokens=1), "first_only"),
        (GOOD_STREAM, dict(include_tokens=1), "include_tokens"),
    ],
)
def test_match_preprocessed_conversion_errors(stream, kwargs, name):
    k = Kestrane(events("A"))
    if stream is GOOD_STREAM:
        stream = k.preprocess(["A"], [0.0])
    with pytest.raises(TypeError) as exc:
        k.match_preprocessed(stream, **kwargs)
    assert str(exc.value).startswith(f"argument '{name}': ")


@pytest.mark.parametrize("entry", ["match_stream", "preprocess"])
@pytest.mark.parametrize(
    "n_times, n_values, message",
    [
        (2, None, "times has length 2 but tokens has length 3"),
        (3, 2, "values has length 2 but tokens has length 3"),
        (2, 2, "times has length 2 but tokens has length 3"),
    ],
)
def test_length_errors_come_before_interning(tok, entry, n_times, n_values, message):
    k = Kestrane(events("A"))
    before = vocab_ids([tok("probe")])[0]
    tokens = [tok("s0"), tok("s1"), tok("s2")]
    values = None if n_values is None else [1.0] * n_values
    with pytest.raises(ValueError) as exc:
        getattr(k, entry)(tokens, [0.0] * n_times, values)
    assert str(exc.value) == message
    assert_not_interned(tok, before, *tokens)


# ---------------------------------------------------------------------------------------------
# The 64-element limit


def test_65_elements_are_refused_when_matching_and_the_stream_stays_interned(tok):
    k = Kestrane(long_pattern(tok, 65))
    stream = k.preprocess([tok("e0")], [0.0])
    before = vocab_ids([tok("probe")])[0]
    new = [tok("n0"), tok("n1")]
    with pytest.raises(ValueError) as exc:
        k.match_stream(new, [0.0, 1.0])
    assert str(exc.value) == "Pattern has 65 elements; maximum is 64"
    assert_interned_in_order(tok, before, *new)
    with pytest.raises(ValueError) as exc:
        k.match_preprocessed(stream)
    assert str(exc.value) == "Pattern has 65 elements; maximum is 64"


@pytest.mark.parametrize("n", [65, 100])
def test_element_count_in_the_limit_message(tok, n):
    with pytest.raises(ValueError, match=f"^Pattern has {n} elements; maximum is 64$"):
        Kestrane(long_pattern(tok, n)).match_stream([], [])


def test_conversion_and_length_errors_come_before_the_element_limit(tok):
    k = Kestrane(long_pattern(tok, 65))
    with pytest.raises(TypeError, match="^argument 'include_tokens': "):
        k.match_stream(["A"], [0.0], include_tokens=1)
    with pytest.raises(ValueError, match="^times has length 1 but tokens has length 2$"):
        k.match_stream(["A", "B"], [0.0])
    stream = k.preprocess(["A"], [0.0])
    with pytest.raises(TypeError, match="^argument 'first_only': "):
        k.match_preprocessed(stream, first_only=1)
    with pytest.raises(TypeError, match="^argument 'stream': "):
        k.match_preprocessed("stream")


@pytest.mark.parametrize("general", [False, True], ids=["fast", "general"])
def test_64_elements_match(tok, general):
    p = long_pattern(tok, 64, **(dict(max_at=1e300) if general else {}))
    tokens = [tok(f"e{i}") for i in range(64)]
    res = Kestrane(p).match_stream(tokens, [float(i) for i in range(64)], include_tokens=True)
    assert_result_layout(res, 1, 64, include_tokens=True)
    assert res["el_stream_idx"].tolist() == [list(range(64))]
    assert res["el_tokens"] == [tokens]
    assert (res["m_start"].tolist(), res["m_end"].tolist()) == ([0], [63])


# ---------------------------------------------------------------------------------------------
# The pattern copy taken at construction


def test_later_elements_do_not_reach_an_existing_kestrane():
    p = events("A")
    k = Kestrane(p)
    p.add_event("B")
    res = k.match_stream(["A"], [0.0])
    assert_result_layout(res, 1, 1)
    assert Kestrane(p).match_stream(["A"], [0.0])["m_start"].tolist() == []


def test_later_midstream_collector_does_not_reach_an_existing_kestrane():
    p = events("A", "B")
    k = Kestrane(p)
    p.add_midstream_collector(["M"], [], [], "count")
    # The copy has no midstream collector: fast path (which ignores times), no mid_result.
    res = k.match_stream(["A", "M", "B"], [5.0, 3.0, 1.0])
    assert res["el_stream_idx"].tolist() == [[0, 2]]
    assert res["mid_result"] is None
    later = Kestrane(p).match_stream(["A", "M", "B"], [0.0, 1.0, 2.0])
    assert later["mid_result"].tolist() == [1.0]


def test_kestrane_outlives_its_pattern():
    p = Pattern(collector="collect_tokens")
    p.add_event_set(["a", "b"])
    p.add_mapped_event(0, {"a": {"match": [["x", "y"]]}}, default={"match": "z"})
    p.add_midstream_collector([["m", "n"]], [0], [], "collect_pairs")
    k = Kestrane(p)
    del p
    res = k.match_stream(["a", "m", "n", "x", "y", "b", "z"], [0.0, 1.0, 1.0, 2.0, 2.0, 3.0, 4.0], include_tokens=True)
    assert res["el_stream_idx"].tolist() == [[0, 3], [5, 6]]
    assert res["el_tokens"] == [["a", ["x", "y"]], ["b", "z"]]
    assert res["result"] == [["a", "x"], ["b", "z"]]
    assert res["mid_result"] == [[("m", 1.0)], []]


# ---------------------------------------------------------------------------------------------
# Result dict: keys, dtypes, shapes


@pytest.mark.parametrize("include_tokens", [False, True])
@pytest.mark.parametrize(
    "p, n_elements, tokens, n",
    [
        (events("A", "B"), 2, ["A", "A", "B"], 2),
        (events("A", "B", max_at=1e300), 2, ["A", "A", "B"], 2),
        (events("A", "B"), 2, ["B", "A"], 0),
        (events("A", "B", ordered=False), 2, ["C"], 0),
        (events("A"), 1, [], 0),
        (Pattern(), 0, ["A", "B"], 0),
        (Pattern(max_at=1.0, ordered=False), 0, ["A"], 0),
    ],
    ids=["fast", "general", "no-match", "no-match-general", "empty-stream", "empty-pattern", "empty-pattern-general"],
)
def test_result_layout(p, n_elements, tokens, n, include_tokens):
    k = Kestrane(p)
    times = [float(i) for i in range(len(tokens))]
    res = k.match_stream(tokens, times, include_tokens=include_tokens)
    assert_result_layout(res, n, n_elements, include_tokens)
    assert res["result"] is None and res["mid_result"] is None
    assert_same(res, k.match_preprocessed(k.preprocess(tokens, times), include_tokens=include_tokens))


def test_result_arrays_are_writeable_and_independent():
    k = Kestrane(events("A", "B"))
    first = k.match_stream(["A", "B"], [0.0, 1.0])
    second = k.match_stream(["A", "B"], [0.0, 1.0])
    for key in KEYS[:6]:
        assert first[key].flags.writeable, key
        first[key][...] = -1
    assert second["el_stream_idx"].tolist() == [[0, 1]]
    assert second["t_end"].tolist() == [1.0]


def test_2d_columns_are_row_major_by_match():
    k = Kestrane(events("A", "B", "C", max_at=1e300))
    res = k.match_stream(["A", "B", "A", "B", "C"], [0.0, 1.0, 2.0, 3.0, 4.0])
    assert res["el_stream_idx"].tolist() == [[0, 1, 4], [0, 3, 4], [2, 3, 4]]
    assert res["el_times"].tolist() == [[0.0, 1.0, 4.0], [0.0, 3.0, 4.0], [2.0, 3.0, 4.0]]
    assert res["m_start"].tolist() == [0, 0, 2]
    assert res["m_end"].tolist() == [4, 4, 4]
    assert res["t_start"].tolist() == [0.0, 0.0, 2.0]
    assert res["t_end"].tolist() == [4.0, 4.0, 4.0]


# ---------------------------------------------------------------------------------------------
# Accepted argument forms


def test_accepted_argument_forms():
    k = Kestrane(events("A", "B", collector="sum_times"))
    expected = k.match_stream(["A", "B"], [1.0, 2.0], [nan, nan], False, False)
    for tokens, times, values, flag in [
        (("A", "B"), (1, 2), None, False),
        (["A", "B"], [Floaty(1.0), Floaty(2.0)], [nan, nan], np.bool_(False)),
        (["A", "B"], [np.float64(1.0), np.int32(2)], (Floaty(nan), 7), False),
    ]:
        assert_same(k.match_stream(tokens, times, values, flag, flag), expected)
        assert_same(k.match_stream(tokens=tokens, times=times, values=values, first_only=flag, include_tokens=flag), expected)
    assert k.match_stream(["A", "B", "B"], [0, 1, 2], first_only=np.bool_(True))["result"].tolist() == [1.0]
    assert list(k.match_stream(["A", "B"], [0, 1], include_tokens=np.bool_(True))) == KEYS_WITH_TOKENS


@pytest.mark.parametrize("first", ["x\x00y", "é→", ""], ids=["nul", "non-ascii", "empty"])
def test_token_text_round_trips_through_the_results(first):
    p = Pattern(collector="collect_pairs")
    p.add_event(first)
    p.add_event_seq([["x", first]])
    p.add_midstream_collector([first], [], [], "collect_tokens")
    # "x" and the text cut at a NUL are other tokens.
    res = Kestrane(p).match_stream(["x", first, "x", first], [0.0, 1.0, 2.0, 2.0], include_tokens=True)
    assert res["el_stream_idx"].tolist() == [[1, 2]]
    assert res["el_tokens"] == [[first, ["x", first]]]
    assert res["result"] == [[(first, 1.0), ("x", 2.0)]]
    assert res["mid_result"] == [[first]]


def test_first_only_stops_after_the_first_match():
    k = Kestrane(events("A", "B", collector="count"))
    res = k.match_stream(["A", "A", "B", "B"], [0.0] * 4, first_only=True, include_tokens=True)
    assert_result_layout(res, 1, 2, include_tokens=True)
    assert res["el_stream_idx"].tolist() == [[0, 2]]
    assert res["result"].tolist() == [2.0]


# ---------------------------------------------------------------------------------------------
# PreprocessedStream


@pytest.mark.parametrize("n", [0, 1, 3])
def test_preprocessed_stream_len_and_repr(n):
    s = Kestrane(Pattern()).preprocess(["A"] * n, [0.0] * n)
    assert type(s) is PreprocessedStream
    assert len(s) == n
    assert repr(s) == f"PreprocessedStream(len={n})"


def test_preprocess_interns_the_stream_in_order(tok):
    before = vocab_ids([tok("probe")])[0]
    new = [tok("p0"), tok("p1"), tok("p0"), tok("p2")]
    Kestrane(Pattern()).preprocess(new, [0.0] * 4)
    assert_interned_in_order(tok, before, tok("p0"), tok("p1"), tok("p2"))


def test_empty_preprocessed_stream_matches_nothing():
    k = Kestrane(events("A", "B", collector="collect_times"))
    s = k.preprocess([], [])
    res = k.match_preprocessed(s, include_tokens=True)
    assert_result_layout(res, 0, 2, include_tokens=True)
    assert res["el_tokens"] == [] and res["result"] == []


def test_a_preprocessed_stream_serves_any_kestrane():
    s = Kestrane(Pattern()).preprocess(["A", "B", "C", "B"], [0.0, 1.0, 2.0, 3.0], [1.0, 5.0, nan, 2.0])
    ab = Kestrane(events("A", "B"))
    p = Pattern(collector="collect_pairs")
    p.add_event("B", min_val=3.0)
    high_b = Kestrane(p)
    assert ab.match_preprocessed(s)["el_stream_idx"].tolist() == [[0, 1], [0, 3]]
    assert high_b.match_preprocessed(s)["result"] == [[("B", 1.0)]]
    # The stream is only read: a second run gives the same result.
    assert_same(ab.match_preprocessed(s), ab.match_preprocessed(s))


def _rich_pattern():
    p = Pattern(collector="collect_pairs")
    p.add_event_set(["a", "b"])
    p.add_dynamic_event(max_val=10.0)
    p.add_event_seq([["c", "d"]], min_vals=[[0.0]])
    p.add_midstream_collector(["m"], [0], [], "collect_times")
    return p


RICH_STREAM = (
    "a m a c d b b m b c d",
    [0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8],
    [0, 0, 3, 0, 0, 0, 20, 0, 9, 0, 0],
)


@pytest.mark.parametrize(
    "p, tokens, times, values",
    [
        (events("A", "B", collector="count"), "A A B B", [0.0, 1.0, 2.0, 3.0], None),
        (events("A", "B", ordered=False, collector="collect_tokens"), "B A B", [0.0, 1.0, 2.0], [1.0, nan, 2.0]),
        (_rich_pattern(),) + RICH_STREAM,
        (Pattern(), "a", [0.0], None),
    ],
    ids=["fast", "unordered", "mixed", "empty-pattern"],
)
@pytest.mark.parametrize("first_only", [False, True])
@pytest.mark.parametrize("include_tokens", [False, True])
def test_match_preprocessed_equals_match_stream(p, tokens, times, values, first_only, include_tokens):
    k = Kestrane(p)
    tokens = tokens.split()
    times = [float(t) for t in times]
    values = None if values is None else [float(v) for v in values]
    direct = k.match_stream(tokens, times, values, first_only=first_only, include_tokens=include_tokens)
    pre = k.match_preprocessed(k.preprocess(tokens, times, values), first_only=first_only, include_tokens=include_tokens)
    assert_same(direct, pre)
    by_keyword = k.match_preprocessed(
        stream=k.preprocess(tokens=tokens, times=times, values=values), first_only=first_only, include_tokens=include_tokens
    )
    assert_same(direct, by_keyword)


def test_mixed_pattern_matches():
    # The fixture behind the "mixed" rows above does find matches.
    tokens, times, values = RICH_STREAM
    res = Kestrane(_rich_pattern()).match_stream(
        tokens.split(), [float(t) for t in times], [float(v) for v in values], include_tokens=True
    )
    assert res["el_stream_idx"].tolist() == [[0, 2, 3], [0, 2, 9], [5, 8, 9], [6, 8, 9]]
    assert res["m_end"].tolist() == [4, 10, 10, 10]
    assert res["el_tokens"] == [["a", "a", ["c", "d"]]] * 2 + [["b", "b", ["c", "d"]]] * 2
    assert res["result"] == [
        [("a", 0.0), ("a", 2.0), ("c", 3.0)],
        [("a", 0.0), ("a", 2.0), ("c", 8.0)],
        [("b", 4.0), ("b", 7.0), ("c", 8.0)],
        [("b", 5.0), ("b", 7.0), ("c", 8.0)],
    ]
    assert [m.tolist() for m in res["mid_result"]] == [[1.0], [1.0, 6.0], [6.0], [6.0]]
