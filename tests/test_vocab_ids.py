"""The process-wide token table as seen through vocab_ids, the builders and stream intake.

Ids are handed out in first-seen order for the whole process, so outside a fresh subprocess
the tests use tokens of their own and compare ids with each other, not with fixed numbers.
"""

import json

import pytest

import brenlox
from brenlox import vocab_ids


class MinimalSequence:
    """Only __len__ and __getitem__: an object of the sequence protocol that is no list or tuple."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


def assert_not_interned(tok, *tokens):
    """Each of `tokens` is new to the table: a fresh probe token gets the id just before them."""
    ids = vocab_ids([tok("probe")] + list(tokens))
    assert ids == list(range(ids[0], ids[0] + len(ids)))


def test_ids_follow_first_seen_order_in_a_fresh_process(run_fresh):
    out = run_fresh(
        """
        import json
        from brenlox import vocab_ids
        res = [vocab_ids(["a", "b", "a"]), vocab_ids(["c", "a"]), vocab_ids([]),
               vocab_ids(("", "b", "")), vocab_ids(["a", "b", "c", ""])]
        try:
            vocab_ids(["d", 1])
        except TypeError:
            pass
        res.append(vocab_ids(["e", "d"]))
        print(json.dumps(res))
        """
    )
    assert json.loads(out) == [[0, 1, 0], [2, 0], [], [3, 1, 3], [0, 1, 2, 3], [4, 5]]


def test_new_tokens_get_consecutive_ids_and_repeat_calls_agree(tok):
    a, b, c = tok("a"), tok("b"), tok("c")
    ids = vocab_ids([a, b, a, c, b])
    base = ids[0]
    assert ids == [base, base + 1, base, base + 2, base + 1]
    assert all(type(i) is int for i in ids)
    assert vocab_ids([c, b, a]) == [base + 2, base + 1, base]
    assert vocab_ids(tokens=[a]) == [base]


def _copy(s):
    """An equal str that is another object."""
    c = (s + ".")[:-1]
    assert c == s and c is not s
    return c


@pytest.mark.parametrize("suffix", ["", "\u00e9"], ids=["ascii", "non_ascii"])
def test_a_str_freed_between_calls_does_not_lend_its_id_to_the_next_at_its_address(tok, suffix):
    """Known tokens are remembered by the address of their str object from one call to the next;
    a str freed in between leaves its address to new objects of other text."""
    seen = {}
    for round_ in range(20):
        words = [tok(f"{round_}.{i}{suffix}") for i in range(64)]
        vocab_ids(words)
        ids = vocab_ids(words)
        assert vocab_ids([_copy(w) for w in words]) == ids
        seen.update(zip(words, ids))
        del words
    assert len(set(seen.values())) == len(seen) == 20 * 64


# Streams of new tokens as names, each repeated as the same str object unless marked "=name",
# which is an equal str made anew. "k:" names were interned before the call.
STREAMS = {
    "repeats": "a b a a c b " * 40,
    "equal_text_other_objects": "a =a b =b =a a " * 3,
    "new_among_known": "k:x a k:y a b k:x b c k:y " * 20,
    "many_distinct_then_repeats": " ".join(f"n{i}" for i in range(150)) + " " + " ".join(f"n{i}" for i in range(149, -1, -3)),
    "known_only": "k:x k:y k:x",
    "new_at_word_edges": " ".join("k:x" if i not in (0, 63, 64, 127, 128, 191) else f"e{i}" for i in range(200)),
    # More distinct new objects than the intake indexes while they are not repeated, then repeats
    # of early and late ones.
    "distinct_beyond_the_index": " ".join(f"v{i}" for i in range(140_000))
    + " "
    + " ".join(f"v{i}" for i in range(139_999, 0, -7)),
}


@pytest.mark.parametrize("wrap", [list, tuple, MinimalSequence], ids=["list", "tuple", "sequence"])
@pytest.mark.parametrize("stream", sorted(STREAMS))
def test_new_tokens_get_ids_in_first_seen_order(tok, stream, wrap):
    """However often the objects repeat, and among known tokens, every position gets the id of its
    text, and new texts are numbered in the order they first appear."""
    objects = {}
    tokens = []
    for name in STREAMS[stream].split():
        key = name.lstrip("=")
        if key not in objects:
            objects[key] = tok(key)
        tokens.append(_copy(objects[key]) if name.startswith("=") else objects[key])
    known = dict(zip(["k:x", "k:y"], vocab_ids([objects.get("k:x", tok("k:x")), objects.get("k:y", tok("k:y"))])))
    (probe,) = vocab_ids([tok("probe")])
    order = {}
    expected = []
    for name in STREAMS[stream].split():
        key = name.lstrip("=")
        expected.append(known[key] if key in known else probe + 1 + order.setdefault(key, len(order)))
    assert vocab_ids(wrap(tokens)) == expected
    assert vocab_ids(tokens) == expected


def test_new_tokens_far_into_a_stream_are_matched(tok):
    filler = [tok(f"f{i}") for i in range(300)]
    a, b = tok("a"), tok("b")
    stream = filler[:130] + [a] + filler[130:200] + [b, a] + filler[200:]
    p = brenlox.Pattern()
    p.add_event(a)
    p.add_event(b)
    # The pattern knows a and b; the stream's filler is all new.
    res = brenlox.Kestrane(p).match_stream(stream, [float(i) for i in range(len(stream))])
    assert res["m_start"].tolist() == [130] and res["m_end"].tolist() == [201]
    # The filler was interned in stream order, which is its own order.
    ids = vocab_ids(filler)
    assert ids == list(range(ids[0], ids[0] + len(filler)))


def test_empty_sequence_gives_empty_list():
    assert vocab_ids([]) == []
    assert vocab_ids(()) == []


@pytest.mark.parametrize("wrap", [list, tuple, MinimalSequence], ids=["list", "tuple", "sequence"])
def test_any_sequence_of_str_is_accepted(tok, wrap):
    names = [tok("x"), tok("y"), tok("x")]
    ids = vocab_ids(wrap(names))
    assert ids == vocab_ids(names)
    assert ids[0] == ids[2] != ids[1]


def test_tokens_are_compared_by_their_exact_bytes(tok):
    # Embedded NUL, a composed vs. decomposed accent, and a trailing blank are all distinct
    # tokens; a table that stopped at NUL or normalised text would merge some of them.
    p = tok("")
    names = [p + "a", p + "a\0b", p + "a\0c", p + "\u00e9", p + "e\u0301", p + "a ", p + "\U0001f600"]
    ids = vocab_ids(names)
    assert len(set(ids)) == len(names)
    assert vocab_ids(list(reversed(names))) == list(reversed(ids))


def test_empty_string_is_an_ordinary_token(run_fresh):
    out = run_fresh(
        """
        from brenlox import vocab_ids
        print(vocab_ids(["x", ""]), vocab_ids(["", "x", ""]))
        """
    )
    assert out.split("\n")[0] == "[0, 1] [1, 0, 1]"


@pytest.mark.parametrize(
    "arg, message",
    [
        ("abc", "a str cannot be converted to a list; pass a list or tuple of items"),
        (5, "'int' object cannot be converted to 'Sequence'"),
        (None, "'NoneType' object cannot be converted to 'Sequence'"),
        ({"a": 1}, "'dict' object cannot be converted to 'Sequence'"),
        ((t for t in ["a"]), "'generator' object cannot be converted to 'Sequence'"),
        (["a", 1], "'int' object cannot be converted to 'str'"),
        (["a", None], "'NoneType' object cannot be converted to 'str'"),
        (["a", b"b"], "'bytes' object cannot be converted to 'str'"),
    ],
    ids=["str", "int", "None", "dict", "generator", "int-item", "None-item", "bytes-item"],
)
def test_conversion_errors(arg, message):
    with pytest.raises(TypeError) as exc:
        vocab_ids(arg)
    assert str(exc.value) == f"argument 'tokens': {message}"


def test_failed_conversion_interns_nothing(tok):
    good = tok("good")
    with pytest.raises(TypeError):
        vocab_ids([good, 1])
    # A str that cannot be encoded as UTF-8 fails with the encoding error itself.
    good2 = tok("good2")
    with pytest.raises(UnicodeEncodeError):
        vocab_ids([good2, "\ud800"])
    assert_not_interned(tok, good, good2)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vocab_ids(), "vocab_ids() missing 1 required positional argument: 'tokens'"),
        (lambda: vocab_ids(["a"], ["b"]), "vocab_ids() takes 1 positional argument but 2 were given"),
        (lambda: vocab_ids(["a"], tokens=["b"]), "vocab_ids() got multiple values for argument 'tokens'"),
        (lambda: vocab_ids(tokenz=["a"]), "vocab_ids() got an unexpected keyword argument 'tokenz'"),
    ],
    ids=["missing", "too-many", "twice", "unknown-keyword"],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == message


def test_ids_agree_with_tokens_interned_by_a_pattern(tok):
    # A token seen first by a builder must come back from vocab_ids with the id the pattern holds,
    # or a corpus remapped with vocab_ids would not match the pattern in match_batch.
    a, b, blk = tok("a"), tok("b"), tok("blk")
    p = brenlox.Pattern()
    p.add_event(a, block_token=blk)
    p.add_event_set([b, a])
    elements = brenlox._pattern_elements(p)
    assert vocab_ids([a, blk, b]) == [
        elements[0]["match_ids"][0],
        elements[0]["block_ids"][0],
        elements[1]["match_ids"][0],
    ]
    assert elements[1]["match_ids"][1] == elements[0]["match_ids"][0]


def stream_entry_points():
    if not hasattr(brenlox, "Kestrane"):
        pytest.skip("brenlox.Kestrane is not built yet")
    k = brenlox.Kestrane(brenlox.Pattern())
    return {"match_stream": k.match_stream, "preprocess": k.preprocess}


@pytest.mark.parametrize("entry", ["match_stream", "preprocess"])
@pytest.mark.parametrize(
    "n_times, n_values, message",
    [
        (1, None, "times has length 1 but tokens has length 2"),
        (3, None, "times has length 3 but tokens has length 2"),
        (2, 3, "values has length 3 but tokens has length 2"),
        (2, 0, "values has length 0 but tokens has length 2"),
        (1, 5, "times has length 1 but tokens has length 2"),
    ],
)
def test_stream_length_mismatch_is_refused_before_interning(tok, entry, n_times, n_values, message):
    fn = stream_entry_points()[entry]
    tokens = [tok("s0"), tok("s1")]
    values = None if n_values is None else [1.0] * n_values
    with pytest.raises(ValueError) as exc:
        fn(tokens, [0.0] * n_times, values)
    assert str(exc.value) == message
    assert_not_interned(tok, *tokens)
