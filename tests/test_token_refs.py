"""Token references (str, list[str], list[list[str]], Pattern): how an argument is read, and the
occurrences that each kind finds in a stream, through the hook brenlox._token_ref_occurrences.

Token names in the tables are short names; `t` turns them into token strings unique to one test.
"""

import collections
import collections.abc
import math
import sys
import uuid

import numpy as np
import pytest

import brenlox
from brenlox import Pattern

if not hasattr(brenlox, "_token_ref_occurrences"):
    pytest.skip("brenlox._token_ref_occurrences is not built yet", allow_module_level=True)

occurrences = brenlox._token_ref_occurrences
nan = math.nan

EXPECTED = (
    "Expected str (single token), list[str] (token set), list[list[str]] (same-timestamp sequences), or Pattern"
)
EMPTY = "Token reference list must not be empty"
MIXED = (
    "Mixed list of str and list[str]. Use list[str] for a token set or list[list[str]] for same-timestamp "
    "sequences, not both."
)
EMPTY_SEQ = "Token sequences must not be empty"
OURS = (EXPECTED, EMPTY, MIXED, EMPTY_SEQ)


class Names:
    """`t.a` is a token string that only this test uses (the same string every time within it)."""

    def __init__(self):
        self.prefix = f"ref:{uuid.uuid4().hex[:12]}:"

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return self.prefix + name

    def map(self, obj):
        """Replaces every str of a nested list/tuple structure by this test's token of that name."""
        if isinstance(obj, str):
            return getattr(self, obj)
        if isinstance(obj, (list, tuple)):
            return type(obj)(self.map(x) for x in obj)
        return obj

    def stream(self, names):
        return [getattr(self, n) for n in names.split()]


@pytest.fixture
def t():
    return Names()


class Seq:
    """A sequence type of its own, registered with collections.abc.Sequence."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __repr__(self):  # test ids that are the same in every run
        return f"{type(self).__name__}({self.items!r})"


collections.abc.Sequence.register(Seq)


class Unregistered:
    """Has __len__ and __getitem__, but is no registered Sequence."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class ViaAbc(collections.abc.Sequence):
    """A sequence that inherits from collections.abc.Sequence."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __repr__(self):  # test ids that are the same in every run
        return f"{type(self).__name__}({self.items!r})"


class Tokens(list):
    pass


class TokenTuple(tuple):
    pass


Pair = collections.namedtuple("Pair", "first second")


class Boom(Exception):
    pass


def find(t, ref, stream, times=None, values=None):
    toks = t.stream(stream)
    times = [float(i) for i in range(len(toks))] if times is None else times
    return occurrences(ref, toks, times, values)


def same(got, expected):
    """Occurrence lists compared with NaN equal to NaN."""
    def key(occ):
        return tuple("nan" if isinstance(x, float) and math.isnan(x) else x for x in occ)

    assert [key(g) for g in got] == [key(e) for e in expected]


# ---------------------------------------------------------------------------------------------
# Reading the argument


@pytest.mark.parametrize(
    "ref",
    [None, 5, 1.5, True, {"a"}, frozenset({"a"}), {"a": 1}, (x for x in ["a"]), iter(["a"]), np.array(["a"]),
     object(), Unregistered(["a"])],
    ids=lambda r: type(r).__name__,
)
def test_objects_that_are_no_reference(t, ref):
    with pytest.raises(TypeError) as info:
        find(t, ref, "a")
    assert str(info.value) == EXPECTED


@pytest.mark.parametrize(
    "ref",
    [[], (), range(0), b"", Seq([]), ViaAbc([]), Tokens(), TokenTuple()],
    ids=lambda r: type(r).__name__,
)
def test_empty_sequences(t, ref):
    with pytest.raises(ValueError) as info:
        find(t, ref, "a")
    assert str(info.value) == EMPTY


@pytest.mark.parametrize(
    "ref",
    [["a", ["b"]], ["a", 1], [["b"], "a"], [1, "a"], ("a", ("b",)), [[], "a"], ["a", None], Seq(["a", Seq(["b"])])],
    ids=repr,
)
def test_mixed_lists(t, ref):
    with pytest.raises(TypeError) as info:
        find(t, t.map(ref), "a")
    assert str(info.value) == MIXED


@pytest.mark.parametrize("ref", [[[]], [["a"], []], ([],), [(), ["a"]], [["a"], ["b"], ()]], ids=repr)
def test_empty_token_sequences(t, ref):
    with pytest.raises(ValueError) as info:
        find(t, t.map(ref), "a")
    assert str(info.value) == EMPTY_SEQ


@pytest.mark.parametrize(
    "ref",
    [
        [1],
        [None],
        [[], 5],  # the items are converted before any is found empty
        [["a", 1]],
        [["a", ["b"]]],
        [["a"], 7],
        range(2),
        b"ab",
    ],
    ids=repr,
)
def test_conversion_errors_of_the_item_lists_pass_unchanged(t, ref):
    with pytest.raises(TypeError) as info:
        find(t, t.map(ref), "a")
    assert str(info.value) not in OURS
    assert not str(info.value).startswith("argument ")


def _raising(**methods):
    cls = type("Raising", (Seq,), methods)
    collections.abc.Sequence.register(cls)
    return cls(["x", "y"])


def _raise(*_):
    raise Boom("from the object")


@pytest.mark.parametrize(
    "ref",
    [
        _raising(__len__=_raise),
        _raising(__getitem__=_raise),
        _raising(__getitem__=lambda self, i: "a" if i == 0 else _raise()),  # before the mixed test
        _raising(__iter__=_raise),  # all items str: the list conversion iterates
        type("RaisingList", (list,), {"__len__": _raise})(["a"]),
        type("RaisingTuple", (tuple,), {"__getitem__": _raise})(("a",)),
    ],
    ids=["len", "getitem", "second-item", "iter", "list-len", "tuple-getitem"],
)
def test_errors_of_the_object_pass_unchanged(t, ref):
    with pytest.raises(Boom):
        find(t, ref, "a")


@pytest.mark.parametrize(
    "ref, same_as",
    [
        (("a", "b"), ["a", "b"]),
        (Tokens(["a", "b"]), ["a", "b"]),
        (TokenTuple(("a", "b")), ["a", "b"]),
        (Pair("a", "b"), ["a", "b"]),
        (Seq(["a", "b"]), ["a", "b"]),
        (ViaAbc(["a", "b"]), ["a", "b"]),
        ([("a", "b")], [["a", "b"]]),
        ((["a", "b"],), [["a", "b"]]),
        (Seq([Seq(["a", "b"])]), [["a", "b"]]),
        (ViaAbc([ViaAbc(["a", "b"])]), [["a", "b"]]),
        ([Tokens(["a", "b"])], [["a", "b"]]),
    ],
    ids=repr,
)
def test_other_sequence_types_read_like_lists(t, ref, same_as):
    stream, times = "a b z b a", [0.0, 0.0, 1.0, 2.0, 2.0]

    def mapped(obj):
        if isinstance(obj, str):
            return getattr(t, obj)
        items = [mapped(x) for x in obj]
        return Pair(*items) if isinstance(obj, Pair) else type(obj)(items)

    got = find(t, mapped(ref), stream, times)
    assert got  # both forms find something here
    same(got, find(t, t.map(same_as), stream, times))


def test_str_subclass_is_a_single_token(t):
    class Name(str):
        pass

    same(find(t, Name(t.a), "a b a"), [(0, 0, 0.0, nan), (2, 2, 2.0, nan)])


def test_sequence_instance_test_that_raises(run_fresh):
    # A class registered with Sequence whose own subclass test raises breaks every later
    # isinstance(x, Sequence) for unregistered types: the error goes to the unraisable hook and
    # the object counts as no sequence. Lists and tuples never reach that test.
    out = run_fresh(
        """
        import collections.abc, sys
        import brenlox

        class Meta(type):
            armed = False

            def __subclasscheck__(cls, sub):
                if Meta.armed:
                    raise RuntimeError("broken subclass check")
                return False

        class Broken(metaclass=Meta):
            pass

        collections.abc.Sequence.register(Broken)
        Meta.armed = True
        seen = []
        sys.unraisablehook = lambda u: seen.append(repr(u.exc_value))

        class Plain:
            pass

        try:
            brenlox._token_ref_occurrences(Plain(), ["a"], [0.0])
        except TypeError as e:
            print("error:", e)
        print("unraisable:", seen)
        print("list:", brenlox._token_ref_occurrences(["a"], ["a"], [0.0]))
        print("tuple:", brenlox._token_ref_occurrences((("a",),), ["a"], [0.0]))
        print("after:", len(seen))
        """
    )
    assert out.splitlines() == [
        f"error: {EXPECTED}",
        "unraisable: [\"RuntimeError('broken subclass check')\"]",
        "list: [(0, 0, 0.0, nan)]",
        "tuple: [(0, 0, 0.0, nan)]",
        "after: 1",
    ]


def test_object_whose_class_lookup_raises(t, monkeypatch):
    class Shifty:
        @property
        def __class__(self):
            raise Boom("no class")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_value))
    with pytest.raises(TypeError) as info:
        find(t, Shifty(), "a")
    assert str(info.value) == EXPECTED
    assert len(seen) == 1 and isinstance(seen[0], Boom)


# ---------------------------------------------------------------------------------------------
# Occurrences of each kind


@pytest.mark.parametrize(
    "ref, stream, times, values, expected",
    [
        # Token
        ("a", "a b a c", None, None, [(0, 0, 0.0, nan), (2, 2, 2.0, nan)]),
        ("a", "a b a c", None, [5.0, 6.0, nan, 8.0], [(0, 0, 0.0, 5.0), (2, 2, 2.0, nan)]),
        ("a", "b c", None, None, []),
        ("a", "", None, None, []),
        ("a", "a a", [nan, 3.0], None, [(0, 0, nan, nan), (1, 1, 3.0, nan)]),
        # Token set: each position once, whatever the duplicates
        (["a", "c", "a"], "a b c a", None, [1.0, 2.0, 3.0, 4.0], [(0, 0, 0.0, 1.0), (2, 2, 2.0, 3.0), (3, 3, 3.0, 4.0)]),
        (["a", "a"], "a a", None, None, [(0, 0, 0.0, nan), (1, 1, 1.0, nan)]),
        (["c", "d"], "a b", None, None, []),
        # Sequences: equal times, leftmost, non-overlapping
        ([["a", "b"]], "a b", [0.0, 0.0], [7.0, 8.0], [(0, 1, 0.0, 7.0)]),
        ([["a", "b"]], "a b", [0.0, 1.0], None, []),
        ([["a", "b"]], "a b", [nan, nan], None, []),
        ([["a", "b"]], "a b a b", [0.0] * 4, None, [(0, 1, 0.0, nan), (2, 3, 0.0, nan)]),
        ([["a", "b"]], "a b a b", [0.0, 0.0, 1.0, 1.0], None, [(0, 1, 0.0, nan), (2, 3, 1.0, nan)]),
        ([["a", "a"], ["a", "b"]], "a a b", [0.0] * 3, None, [(0, 1, 0.0, nan)]),
        ([["a", "b"], ["b", "c"]], "a b c", [0.0] * 3, None, [(0, 1, 0.0, nan)]),
        ([["b", "c"]], "a b c", [0.0] * 3, None, [(1, 2, 0.0, nan)]),
        ([["a"], ["a", "b"]], "a b", [0.0] * 2, None, [(0, 1, 0.0, nan)]),
        ([["a"], ["a", "b"]], "a b", [0.0, 1.0], None, [(0, 0, 0.0, nan)]),
        ([["a"]], "a a a", [0.0, 0.0, 1.0], None, [(0, 0, 0.0, nan), (1, 1, 0.0, nan), (2, 2, 1.0, nan)]),
        ([["a", "b", "c"]], "a b a b c", [0.0] * 5, None, [(2, 4, 0.0, nan)]),
        ([["a", "b"], ["c"]], "c a b c", [0.0] * 4, [1.0, nan, 3.0, 4.0],
         [(0, 0, 0.0, 1.0), (1, 2, 0.0, nan), (3, 3, 0.0, 4.0)]),
    ],
)
def test_token_set_and_sequence_occurrences(t, ref, stream, times, values, expected):
    same(find(t, t.map(ref), stream, times, values), expected)


# Sets of more than a few tokens take other search paths (a bitmap filter, one sort of the
# groups); some members are absent, some repeated, and the fillers share bitmap bits with them.
@pytest.mark.parametrize("size", [9, 64, 3000])
def test_large_token_set_occurrences(t, size):
    members = [getattr(t, f"m{i}") for i in range(size)]
    ref = members + members[: size // 3]
    words = members[::2] + [getattr(t, f"f{i}") for i in range(70)]
    rng = np.random.default_rng(size)
    stream = [words[i] for i in rng.integers(0, len(words), 4000)]
    times = [float(i) for i in range(len(stream))]
    wanted = set(members)
    expected = [p for p, tok in enumerate(stream) if tok in wanted]
    assert [o[0] for o in occurrences(ref, stream, times)] == expected
    # A trigger list of the state machine, found by the shared search of all its triggers.
    m = brenlox.StateMachine()
    m.add_state("s", self_transition="restart", drop_unclosed=False)
    m.add_entry("s", ref)
    m.add_exit("s", t.never)
    assert brenlox.state_spans(stream, times, m)["start_pos"].tolist() == expected


def test_the_empty_string_is_a_token(t):
    same(occurrences("", ["", t.a, ""], [0.0, 1.0, 2.0]), [(0, 0, 0.0, nan), (2, 2, 2.0, nan)])
    same(occurrences([""], [t.a, ""], [0.0, 1.0]), [(1, 1, 1.0, nan)])
    same(occurrences([["", t.a]], [t.a, "", t.a], [0.0, 1.0, 1.0]), [(1, 2, 1.0, nan)])


def test_a_token_is_not_split_into_characters(t):
    same(occurrences("ab", ["a", "b", "ab"], [0.0, 0.0, 0.0]), [(2, 2, 0.0, nan)])
    same(occurrences(["ab"], ["a", "b", "ab"], [0.0, 0.0, 0.0]), [(2, 2, 0.0, nan)])


def _pattern(t, steps, **kw):
    p = Pattern(**kw)
    for kind, *args in steps:
        if kind == "E":
            p.add_event(getattr(t, args[0]), **(args[1] if len(args) > 1 else {}))
        elif kind == "Q":
            p.add_event_seq([[getattr(t, n) for n in s.split()] for s in args[0]])
        elif kind == "T":
            p.add_time_event(**(args[0] if args else {}))
    return p


@pytest.mark.parametrize(
    "steps, kw, stream, times, expected",
    [
        # Several matches at one start: the one that ends first stays.
        ([("E", "a"), ("E", "b")], {}, "a b b", None, [(0, 1)]),
        ([("E", "a"), ("E", "b")], {}, "a a b", None, [(0, 2), (1, 2)]),
        # The first match emitted from position 0 ends at 3; the one ending at 1 stays.
        ([("T",), ("E", "a")], {"ordered": False}, "a z z a", None, [(0, 1), (1, 3), (2, 3)]),
        # A sequence element: the occurrence ends at the sequence's last token.
        ([("E", "a"), ("Q", ["b c"])], {}, "a b c", [0.0, 1.0, 1.0], [(0, 2)]),
        # Unordered: the occurrence starts at the earliest matched element.
        ([("E", "a"), ("E", "b")], {"ordered": False}, "b a", None, [(0, 1)]),
        # Pattern window.
        ([("E", "a"), ("E", "b")], {"max_dt": 1.0}, "a z b a b", None, [(3, 4)]),
        # No elements, or no match.
        ([], {}, "a b", None, []),
        ([("E", "a"), ("E", "b")], {}, "b a", None, []),
    ],
)
def test_pattern_occurrences(t, steps, kw, stream, times, expected):
    toks = t.stream(stream)
    times = [float(i) for i in range(len(toks))] if times is None else times
    values = [10.0 + i for i in range(len(toks))]
    got = occurrences(_pattern(t, steps, **kw), toks, times, values)
    # The time is the match's start time and the value the one at its start.
    assert got == [(s, e, times[s], values[s]) for s, e in expected]


@pytest.mark.parametrize(
    "steps, kw",
    [
        ([("E", "a"), ("E", "b")], {}),
        ([("E", "a"), ("E", "a")], {}),
        ([("E", "a"), ("E", "b"), ("E", "a")], {"ordered": False}),
        ([("T",), ("E", "b")], {"ordered": False}),
        ([("E", "a"), ("T", {"min_dt": 1.0}), ("E", "b", {"max_dt": 2.0})], {}),
        ([("Q", ["a b", "a"]), ("E", "b")], {"max_dt": 3.0}),
    ],
)
def test_pattern_occurrences_are_the_shortest_match_per_start(t, steps, kw):
    toks = t.stream("a b a a b b a b a b b a a")
    times = [0.0, 0.0, 1.0, 2.0, 2.0, 3.0, 3.0, 3.0, 5.0, 6.0, 6.0, 8.0, 9.0]
    values = [float(i) for i in range(len(toks))]
    p = _pattern(t, steps, **kw)
    res = brenlox.Kestrane(p).match_stream(toks, times, values)
    shortest = {}
    for s, e, ts in zip(res["m_start"].tolist(), res["m_end"].tolist(), res["t_start"].tolist()):
        if s not in shortest or e < shortest[s][0]:
            shortest[s] = (e, ts)
    expected = [(s, e, ts, values[s]) for s, (e, ts) in sorted(shortest.items())]
    assert len(res["m_start"]) > len(expected) > 1
    assert occurrences(p, toks, times, values) == expected
    same(occurrences(p, toks, times), [(s, e, ts, nan) for s, e, ts, _ in expected])


@pytest.mark.parametrize("stream", ["", "a"])
def test_pattern_of_65_elements_is_refused_even_on_an_empty_stream(t, stream):
    p = _pattern(t, [("E", "a")] * 65)
    with pytest.raises(ValueError) as info:
        find(t, p, stream)
    assert str(info.value) == "Pattern has 65 elements; maximum is 64"


def test_pattern_of_64_elements_is_searched(t):
    names = [f"e{i}" for i in range(64)]
    p = _pattern(t, [("E", n) for n in names])
    same(find(t, p, "z " + " ".join(names) + " " + " ".join(names)), [(1, 64, 1.0, nan), (65, 128, 65.0, nan)])


def test_pattern_reference_reads_the_pattern_as_it_is_at_the_call(t):
    p = _pattern(t, [("E", "a")])
    before = repr(p), repr(brenlox._pattern_elements(p))
    same(find(t, p, "a b a b"), [(0, 0, 0.0, nan), (2, 2, 2.0, nan)])
    assert (repr(p), repr(brenlox._pattern_elements(p))) == before
    p.add_event(t.b)
    same(find(t, p, "a b a b"), [(0, 1, 0.0, nan), (2, 3, 2.0, nan)])


# ---------------------------------------------------------------------------------------------
# Interning


@pytest.mark.parametrize(
    "ref, new",
    [
        ("n1", ["n1"]),
        (["n1", "n2", "n1"], ["n1", "n2"]),
        (["n2", "n1"], ["n2", "n1"]),
        ([["n1", "n2"], ["n3", "n1"]], ["n1", "n2", "n3"]),
        ([["n1"], []], []),
        (["n1", ["n2"]], []),
        ([["n1"], 5], []),
        ([], []),
    ],
    ids=repr,
)
@pytest.mark.parametrize("stream", ["m", ""], ids=["stream", "empty-stream"])
def test_tokens_new_to_the_process_get_the_next_ids(t, ref, new, stream):
    base = brenlox.vocab_ids([t.m])[0]
    try:
        found = find(t, t.map(ref), stream)
    except (TypeError, ValueError):
        found = None
    if new:
        assert found == []
    else:
        assert found is None
    expected = list(range(base + 1, base + len(new) + 2))
    assert brenlox.vocab_ids([getattr(t, n) for n in new] + [t.after]) == expected


def test_pattern_reference_interns_nothing(t):
    p = _pattern(t, [("E", "a"), ("E", "b")])
    base = brenlox.vocab_ids([t.m])[0]
    assert find(t, p, "m") == []
    assert brenlox.vocab_ids([t.after]) == [base + 1]


def test_fresh_process_ids_of_searched_tokens(run_fresh):
    out = run_fresh(
        """
        import brenlox
        print(brenlox.vocab_ids(["x"]))
        print(brenlox._token_ref_occurrences("", ["x"], [0.0]))
        print(brenlox._token_ref_occurrences(["q", "x", "r"], ["x"], [0.0]))
        print(brenlox._token_ref_occurrences([["s", "x"], ["q", "u"]], [], []))
        print(brenlox.vocab_ids(["", "r", "q", "s", "u", "v"]))
        """
    )
    assert out.splitlines() == [
        "[0]",
        "[]",
        "[(0, 0, 0.0, nan)]",
        "[]",
        "[1, 3, 2, 4, 5, 6]",
    ]
