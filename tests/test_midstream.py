"""Pattern.add_midstream_collector: index sets, token sequences, collector kinds, refusals, replacement."""
import uuid

import numpy as np
import pytest

import brenlox
from builder_helpers import UNC, interning, ids, state

TOKENS_FORM = "match_tokens must be list[str] or list[list[str]]"
EMPTY_SEQ = "match_tokens sequences must not be empty"
CHOOSE = "Choose: none, sum_times, count, collect_tokens, collect_times, collect_pairs"
KINDS = {"none": 0, "sum_times": 1, "count": 2, "collect_tokens": 3, "collect_times": 4, "collect_pairs": 5}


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


def midstream(p):
    m = brenlox._pattern_midstream(p)
    if m is None:
        return None
    out = dict(m)
    out["seqs"] = sorted([(step[0], tuple(step[1])) for step in seq] for seq in m["seqs"])
    return out


def expect_seqs(t, seqs):
    return sorted([(ids(getattr(t, s))[0], UNC) for s in seq] for seq in seqs)


@pytest.fixture
def p():
    """A pattern that already has a midstream collector, so that a failed call has something to keep."""
    pat = brenlox.Pattern()
    pat.add_event("seed-a")
    pat.add_midstream_collector(["seed-m"], [0], [1], "count")
    return pat


def test_text_signature():
    assert brenlox.Pattern.add_midstream_collector.__text_signature__ == (
        '($self, match_tokens, start_after, stop_before, collector="collect_tokens")'
    )


def test_docstring():
    lines = brenlox.Pattern.add_midstream_collector.__doc__.strip("\n").splitlines()
    assert lines[0] == "`match_tokens` accepts `list[str]` for single tokens, or `list[list[str]]`"
    assert lines[1] == "for same-timestamp sequences.  The sequence form is needed when one"
    assert len(lines) == 4


def test_defaults_and_repr(t):
    p = brenlox.Pattern()
    p.add_event(t.a)
    assert brenlox._pattern_midstream(p) is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=false)"
    assert p.add_midstream_collector([t.m], [], []) is None
    assert repr(p) == "Pattern(n_elements=1, ordered=true, collector=None, midstream=true)"
    assert midstream(p) == {
        "start_after": 0,
        "stop_before": 0,
        "start_never": False,
        "collector": KINDS["collect_tokens"],
        "seqs": expect_seqs(t, [["m"]]),
    }
    # Setting a midstream collector adds no element.
    assert len(brenlox._pattern_elements(p)) == 1


@pytest.mark.parametrize(
    "start_after, stop_before, start_mask, stop_mask, start_never",
    [
        ([], [], 0, 0, False),
        ([0, 2], [], 5, 0, False),
        ([2, 2], [], 4, 0, False),
        ([], [1, 3], 0, 10, False),
        ((0, 1), (2,), 3, 4, False),
        ([63], [63], 1 << 63, 1 << 63, False),
        ([0, 63], [], 1 | (1 << 63), 0, False),
        ([np.int64(3)], [np.uint8(4)], 8, 16, False),
        ([True], [False], 2, 1, False),
        # Indices from 64 on name no element that can be matched: in start_after the collector can then
        # never start, in stop_before they never stop it. Neither sets a bit.
        ([64], [], 0, 0, True),
        ([64, 1], [], 2, 0, True),
        ([2**64 - 1], [], 0, 0, True),
        ([], [64], 0, 0, False),
        ([], [100, 3], 0, 8, False),
        ([1, 70], [70, 2], 2, 4, True),
    ],
)
def test_index_sets(t, start_after, stop_before, start_mask, stop_mask, start_never):
    p = brenlox.Pattern()
    p.add_midstream_collector([t.m], start_after, stop_before)
    m = midstream(p)
    assert m["start_after"] == start_mask
    assert m["stop_before"] == stop_mask
    assert m["start_never"] is start_never


def test_indices_may_name_elements_added_later(t):
    p = brenlox.Pattern()
    p.add_midstream_collector([t.m], [5], [7])
    p.add_event(t.a)
    m = midstream(p)
    assert (m["start_after"], m["stop_before"]) == (1 << 5, 1 << 7)


@pytest.mark.parametrize(
    "match_tokens, seqs",
    [
        ([], []),
        ((), []),
        (["a", "b"], [["a"], ["b"]]),
        (("a", "b"), [["a"], ["b"]]),
        (["a", "a"], [["a"]]),
        ([["a", "b"], ["c"]], [["a", "b"], ["c"]]),
        ([("a", "b")], [["a", "b"]]),
        ((("a",),), [["a"]]),
        ([["a", "b"], ["a", "b", "c"]], [["a", "b"], ["a", "b", "c"]]),
        ([["a", "b"], ["a", "b"]], [["a", "b"]]),
        ([["a", "a"]], [["a", "a"]]),
    ],
)
def test_match_tokens_forms(t, match_tokens, seqs):
    p = brenlox.Pattern()
    p.add_midstream_collector(t.map(match_tokens), [], [])
    assert midstream(p)["seqs"] == expect_seqs(t, seqs)


def test_empty_string_is_a_token():
    p = brenlox.Pattern()
    p.add_midstream_collector([""], [], [])
    assert midstream(p)["seqs"] == [[(ids("")[0], UNC)]]


@pytest.mark.parametrize("keyword, number", sorted(KINDS.items()))
def test_collector_kinds(t, keyword, number):
    p = brenlox.Pattern()
    p.add_midstream_collector([t.m], [], [], keyword)
    assert midstream(p)["collector"] == number
    p.add_midstream_collector([t.m], [], [], collector=keyword)
    assert midstream(p)["collector"] == number


def test_arguments_by_keyword(t):
    p = brenlox.Pattern()
    p.add_midstream_collector(collector="collect_pairs", stop_before=[1], start_after=[0], match_tokens=[[t.a, t.b]])
    assert midstream(p) == {
        "start_after": 1,
        "stop_before": 2,
        "start_never": False,
        "collector": KINDS["collect_pairs"],
        "seqs": expect_seqs(t, [["a", "b"]]),
    }


def test_second_call_replaces_the_first_whole(t):
    p = brenlox.Pattern()
    p.add_midstream_collector([[t.a, t.b], [t.c]], [0, 64], [1], "count")
    p.add_midstream_collector([t.d], [2], [], "sum_times")
    assert midstream(p) == {
        "start_after": 4,
        "stop_before": 0,
        "start_never": False,
        "collector": KINDS["sum_times"],
        "seqs": expect_seqs(t, [["d"]]),
    }
    assert repr(p).endswith("midstream=true)")


def test_match_tokens_are_interned_in_order(t):
    p = brenlox.Pattern()
    with interning(t) as new:
        p.add_midstream_collector([[t.c, t.a], [t.b, t.c, t.d]], [], [])
    assert new == [t.c, t.a, t.b, t.d]


# ---------------------------------------------------------------------------
# Refusals

@pytest.mark.parametrize(
    "make, exc, message, prefix",
    [
        (lambda t: (t.a, [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([t.a, [t.b]], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([[t.a], t.b], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: (None, [], []), TypeError, TOKENS_FORM, None),
        (lambda t: (5, [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ({t.a: 1}, [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([1], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([[t.a, 1]], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([[t.a], [[t.b]]], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([[t.a], []], [], []), ValueError, EMPTY_SEQ, None),
        (lambda t: ([[]], [], []), ValueError, EMPTY_SEQ, None),
        (lambda t: ([[], [t.a], []], [], []), ValueError, EMPTY_SEQ, None),
        # A shape error anywhere beats an empty inner sequence.
        (lambda t: ([[], 5], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([[], [t.a, 1]], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([t.a, []], [], []), TypeError, TOKENS_FORM, None),
        (lambda t: ([t.a], None, []), TypeError, None, "start_after"),
        (lambda t: ([t.a], "ab", []), TypeError, None, "start_after"),
        (lambda t: ([t.a], [1.0], []), TypeError, None, "start_after"),
        (lambda t: ([t.a], ["1"], []), TypeError, None, "start_after"),
        (lambda t: ([t.a], [-1], []), OverflowError, None, None),
        (lambda t: ([t.a], [2**64], []), OverflowError, None, None),
        (lambda t: ([t.a], [], None), TypeError, None, "stop_before"),
        (lambda t: ([t.a], [], 3), TypeError, None, "stop_before"),
        (lambda t: ([t.a], [], [-1]), OverflowError, None, None),
        (lambda t: ([t.a], [], [], 5), TypeError, None, "collector"),
        (lambda t: ([t.a], [], [], None), TypeError, None, "collector"),
        # Order: start_after, stop_before, collector as a str, match_tokens, then the collector's name.
        (lambda t: (5, None, None), TypeError, None, "start_after"),
        (lambda t: (5, [-1], None), OverflowError, None, None),
        (lambda t: (5, [], None, 5), TypeError, None, "stop_before"),
        (lambda t: (5, [], [], 5), TypeError, None, "collector"),
        (lambda t: ([[]], [], [], 5), TypeError, None, "collector"),
        (lambda t: ([[t.a], []], [], [], "bogus"), ValueError, EMPTY_SEQ, None),
        (lambda t: ([t.a, 5], [], [], "bogus"), TypeError, TOKENS_FORM, None),
    ],
)
def test_refusals_intern_nothing_and_keep_the_old_collector(p, t, make, exc, message, prefix):
    before = state(p)
    with interning(t) as new, pytest.raises(exc) as ei:
        p.add_midstream_collector(*make(t))
    assert type(ei.value) is exc
    msg = str(ei.value)
    if message is not None:
        assert msg == message
    if prefix is None:
        assert not msg.startswith("argument ")
    else:
        assert msg.startswith(f"argument '{prefix}': ")
    assert new == []
    assert state(p) == before


@pytest.mark.parametrize("name", ["bogus", "Collect_tokens", "None", " count", "count ", "", "collect-pairs"])
def test_unknown_collector_name_after_interning(p, t, name):
    before = state(p)
    with interning(t) as new, pytest.raises(ValueError) as ei:
        p.add_midstream_collector([[t.b, t.a], [t.c]], [0], [], name)
    assert str(ei.value) == f"Unknown collector '{name}'. {CHOOSE}"
    # The trie was built before the name was looked at, so its tokens are interned all the same.
    assert new == [t.b, t.a, t.c]
    assert state(p) == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: p.add_midstream_collector(), "Pattern.add_midstream_collector() missing 3 required positional "
                                                "arguments: 'match_tokens', 'start_after' and 'stop_before'"),
        (lambda p: p.add_midstream_collector(["x"], []), "Pattern.add_midstream_collector() missing 1 required "
                                                         "positional argument: 'stop_before'"),
        (lambda p: p.add_midstream_collector(["x"], [], [], "count", 1),
         "Pattern.add_midstream_collector() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda p: p.add_midstream_collector(["x"], [], [], kind="count"),
         "Pattern.add_midstream_collector() got an unexpected keyword argument 'kind'"),
        (lambda p: p.add_midstream_collector(["x"], [], [], match_tokens=["y"]),
         "Pattern.add_midstream_collector() got multiple values for argument 'match_tokens'"),
    ],
)
def test_binding_errors(p, call, message):
    before = state(p)
    with pytest.raises(TypeError) as ei:
        call(p)
    assert str(ei.value) == message
    assert state(p) == before
