"""state_spans: the result dict, its checks, compilation errors and the run's closing, timeout and validity rules."""

import math

import numpy as np
import pytest

import brenlox

KEYS = ["state", "start_pos", "end_pos", "t_start", "t_end", "n_events", "close_reason", "reject_reason", "valid",
        "timeout_entered"]
DTYPES = ["int32", "int64", "int64", "float64", "float64", "int64", "int8", "int8", "int8", "int8"]
EXIT, TIMEOUT, TRANSITION, EOS = range(4)
OK, UNCLOSED, TOO_SHORT, TOO_FEW, MISSING = range(5)


def rows(got):
    """(state, start_pos, end_pos, t_start, t_end, n_events, close, reject, valid, timeout_entered) per row."""
    return [tuple(got[k][i].item() for k in KEYS) for i in range(len(got["state"]))]


def spans(machine, tokens, times, **kwargs):
    return rows(brenlox.state_spans(tokens, times, machine, **kwargs))


def make(states, entries=(), exits=()):
    m = brenlox.StateMachine()
    for name, kwargs in states:
        m.add_state(name, **kwargs)
    for state, trigger, kwargs in entries:
        m.add_entry(state, trigger, **kwargs)
    for state, trigger, kwargs in exits:
        m.add_exit(state, trigger, **kwargs)
    return m


KEEP = dict(drop_unclosed=False)


def test_result_dict_keys_dtypes_and_empty_stream():
    m = make([("a", {})], [("a", "x", {})])
    for got in (brenlox.state_spans([], [], m), brenlox.state_spans(["x"], [0.0], m, values=[1.0])):
        assert list(got) == KEYS
        assert [got[k].dtype.name for k in KEYS] == DTYPES
        assert all(type(got[k]) is np.ndarray and got[k].ndim == 1 for k in KEYS)
    assert rows(brenlox.state_spans([], [], m)) == []


def test_machines_without_states_or_entries_give_no_rows():
    assert spans(brenlox.StateMachine(), ["x"], [0.0]) == []
    assert spans(make([("a", {})], exits=[("a", "x", {})]), ["x", "x"], [0.0, 1.0]) == []


# A state a entered on x (from the base state) and a state b entered on y; "q" never fires anything.
CLOSING_CASES = [
    # transition into b: a ends just before b's occurrence begins
    ("transition", make([("a", KEEP), ("b", KEEP)], [("a", "x", {}), ("b", "y", {})]),
     ["x", "q", "y"], [0.0, 1.0, 2.0],
     [(1, 0, 1, 0.0, 2.0, 1, TRANSITION, OK, 1, 0), (2, 2, 2, 2.0, 2.0, 1, EOS, OK, 1, 0)]),
    # b's occurrence reaches back before the position where it fires
    ("transition, sequence into b", make([("a", KEEP), ("b", KEEP)], [("a", "x", {}), ("b", [["q", "y"]], {})]),
     ["x", "q", "y"], [0.0, 1.0, 1.0],
     [(1, 0, 0, 0.0, 1.0, 1, TRANSITION, OK, 1, 0), (2, 1, 2, 1.0, 1.0, 1, EOS, OK, 1, 0)]),
    # ... and even before a's own start: a keeps its start, t_end is the time where b's occurrence begins
    ("transition reaching before the start", make([("a", KEEP), ("b", KEEP)],
                                                  [("a", "x", {}), ("b", [["w", "x", "y"]], {})]),
     ["w", "x", "y"], [4.0, 4.0, 4.0],
     [(2, 0, 2, 4.0, 4.0, 1, EOS, OK, 1, 0), (1, 1, 1, 4.0, 4.0, 1, TRANSITION, OK, 1, 0)]),
    ("inclusive exit", make([("a", {})], [("a", "x", {})], [("a", "y", {})]),
     ["x", "q", "y", "q"], [0.0, 1.0, 2.0, 3.0],
     [(1, 0, 2, 0.0, 2.0, 1, EXIT, OK, 1, 0)]),
    # anchor "start": closes where the occurrence begins but keeps all of it
    ("inclusive exit anchored at the start", make([("a", {})], [("a", "x", {})], [("a", [["y", "z"]], dict(anchor="start"))]),
     ["x", "y", "z"], [0.0, 1.0, 1.0],
     [(1, 0, 2, 0.0, 1.0, 1, EXIT, OK, 1, 0)]),
    ("non-inclusive exit", make([("a", {})], [("a", "x", {})], [("a", "y", dict(inclusive=False))]),
     ["x", "q", "y"], [0.0, 1.0, 2.0],
     [(1, 0, 1, 0.0, 2.0, 1, EXIT, OK, 1, 0)]),
    ("non-inclusive exit reaching before the start",
     make([("a", {})], [("a", "x", {})], [("a", [["w", "x", "y"]], dict(inclusive=False))]),
     ["w", "x", "y"], [4.0, 4.0, 4.0],
     [(1, 1, 1, 4.0, 4.0, 1, EXIT, OK, 1, 0)]),
    ("end of stream", make([("a", {})], [("a", "x", {})]),
     ["q", "x", "q"], [0.0, 1.0, 2.0],
     [(1, 1, 2, 1.0, 2.0, 1, EOS, UNCLOSED, 0, 0)]),
]

# A state a (max_gap 1) times out into b at 1.0; b opens at position 1, entered by timeout.
TIMEOUT_A = ("a", dict(max_gap=1.0, timeout_to="b"))
B = ("b", KEEP)
A_THEN_B = [(1, 0, 0, 0.0, 1.0, 1, TIMEOUT, OK, 1, 0)]
TIMEOUT_CLOSING_CASES = [
    ("transition", make([TIMEOUT_A, B, ("c", KEEP)], [("a", "x", {}), ("c", "y", {})]),
     ["x", "q", "y"], [0.0, 5.0, 6.0],
     A_THEN_B + [(2, 1, 1, 1.0, 6.0, 0, TRANSITION, OK, 1, 1), (3, 2, 2, 6.0, 6.0, 1, EOS, OK, 1, 0)]),
    # the entered occurrence begins at b's first position, so b covers nothing
    ("transition, sequence into c", make([TIMEOUT_A, B, ("c", KEEP)], [("a", "x", {}), ("c", [["q", "y"]], {})]),
     ["x", "q", "y"], [0.0, 5.0, 5.0],
     A_THEN_B + [(2, 1, 0, 1.0, 5.0, 0, TRANSITION, OK, 1, 1), (3, 1, 2, 5.0, 5.0, 1, EOS, OK, 1, 0)]),
    ("inclusive exit", make([TIMEOUT_A, B], [("a", "x", {})], [("b", "y", {})]),
     ["x", "q", "y"], [0.0, 5.0, 6.0],
     A_THEN_B + [(2, 1, 2, 1.0, 6.0, 0, EXIT, OK, 1, 1)]),
    # b opened by the expiry at position 1 is not "opened there": an exit at 1 closes it
    ("inclusive exit where b opened", make([TIMEOUT_A, B], [("a", "x", {})], [("b", "q", {})]),
     ["x", "q", "q"], [0.0, 5.0, 6.0],
     A_THEN_B + [(2, 1, 1, 1.0, 5.0, 0, EXIT, OK, 1, 1)]),
    ("non-inclusive exit where b opened", make([TIMEOUT_A, B], [("a", "x", {})], [("b", "q", dict(inclusive=False))]),
     ["x", "q"], [0.0, 5.0],
     A_THEN_B + [(2, 1, 0, 1.0, 5.0, 0, EXIT, OK, 1, 1)]),
    ("end of stream", make([TIMEOUT_A, B], [("a", "x", {})]),
     ["x", "q", "q"], [0.0, 5.0, 6.0],
     A_THEN_B + [(2, 1, 2, 1.0, 6.0, 0, EOS, OK, 1, 1)]),
    # a negative gap expires a at the end of the stream; b opens past the last position
    ("end of stream, opened after the last position",
     make([("a", dict(max_gap=-1.0, timeout_to="b")), B], [("a", "x", {})]),
     ["x"], [3.0],
     [(1, 0, 0, 3.0, 3.0, 1, TIMEOUT, OK, 1, 0), (2, 1, 0, 3.0, 3.0, 0, EOS, OK, 1, 1)]),
]


@pytest.mark.parametrize("label, machine, tokens, times, want",
                         CLOSING_CASES + TIMEOUT_CLOSING_CASES,
                         ids=[c[0] for c in CLOSING_CASES] + ["timeout: " + c[0] for c in TIMEOUT_CLOSING_CASES])
def test_closing_rules(label, machine, tokens, times, want):
    assert spans(machine, tokens, times) == want


CHAIN = [("a", dict(max_gap=5.0, timeout_to="b")), ("b", dict(max_gap=1.0))]


@pytest.mark.parametrize(
    "states, tokens, times, want",
    [
        # b's deadline has passed too: b covers no position and lasts exactly its max_gap
        (CHAIN, ["x", "x"], [0.0, 10.0],
         [(1, 0, 0, 0.0, 5.0, 1, TIMEOUT, OK, 1, 0), (2, 1, 0, 5.0, 6.0, 0, TIMEOUT, OK, 1, 1),
          (1, 1, 1, 10.0, 10.0, 1, EOS, UNCLOSED, 0, 0)]),
        (CHAIN, ["x", "q"], [0.0, 5.5],
         [(1, 0, 0, 0.0, 5.0, 1, TIMEOUT, OK, 1, 0), (2, 1, 1, 5.0, 5.5, 0, EOS, UNCLOSED, 0, 1)]),
        # a time equal to the deadline keeps the span open
        ([("a", dict(max_gap=5.0))], ["x", "q", "q"], [0.0, 5.0, 6.0], [(1, 0, 1, 0.0, 5.0, 1, TIMEOUT, OK, 1, 0)]),
        ([("a", dict(max_gap=0.0))], ["x", "q", "q"], [0.0, 0.0, 1.0], [(1, 0, 1, 0.0, 0.0, 1, TIMEOUT, OK, 1, 0)]),
        # the base state's name as timeout_to expires into the base state
        ([("a", dict(max_gap=1.0, timeout_to="out"))], ["x", "q"], [0.0, 5.0],
         [(1, 0, 0, 0.0, 1.0, 1, TIMEOUT, OK, 1, 0)]),
        # the end of the stream expires only a span whose deadline the last time has passed
        ([("a", dict(max_gap=1.0, timeout_to="b")), ("b", dict(max_gap=1.0))], ["x"], [0.0],
         [(1, 0, 0, 0.0, 0.0, 1, EOS, UNCLOSED, 0, 0)]),
        # expiry comes before the entry rules of the same position
        ([("a", dict(max_gap=1.0))], ["x", "x"], [0.0, 2.0],
         [(1, 0, 0, 0.0, 1.0, 1, TIMEOUT, OK, 1, 0), (1, 1, 1, 2.0, 2.0, 1, EOS, UNCLOSED, 0, 0)]),
        # a chain three states long ends in the base state
        ([("a", dict(max_gap=1.0, timeout_to="b")), ("b", dict(max_gap=1.0, timeout_to="c")), ("c", dict(max_gap=1.0))],
         ["x", "q"], [0.0, 10.0],
         [(1, 0, 0, 0.0, 1.0, 1, TIMEOUT, OK, 1, 0), (2, 1, 0, 1.0, 2.0, 0, TIMEOUT, OK, 1, 1),
          (3, 1, 0, 2.0, 3.0, 0, TIMEOUT, OK, 1, 1)]),
    ],
)
def test_expiry_and_timeout_chains(states, tokens, times, want):
    assert spans(make(states, [("a", "x", {})]), tokens, times) == want


def test_multi_position_entry_opens_at_its_first_position_and_clocks_from_its_firing():
    p = brenlox.Pattern()
    p.add_event("p")
    p.add_event("q")
    m = make([("a", dict(max_gap=1.0))], [("a", p, {})])
    assert spans(m, ["p", "q", "z"], [0.0, 3.0, 4.5]) == [(1, 0, 1, 0.0, 4.0, 1, TIMEOUT, OK, 1, 0)]


@pytest.mark.parametrize(
    "state_kwargs, sustain, tokens, want",
    [
        ({}, None, ["x", "x", "y"], [(1, 0, 2, 0.0, 2.0, 2, EXIT, OK, 1, 0)]),
        (dict(self_transition="restart"), None, ["x", "x", "y"],
         [(1, 0, 0, 0.0, 1.0, 1, TRANSITION, OK, 1, 0), (1, 1, 2, 1.0, 2.0, 1, EXIT, OK, 1, 0)]),
        # ignore: the repeated entry trigger still counts as the default sustain trigger
        (dict(self_transition="ignore"), None, ["x", "x", "y"], [(1, 0, 2, 0.0, 2.0, 2, EXIT, OK, 1, 0)]),
        (dict(self_transition="ignore"), "s", ["x", "x", "y"], [(1, 0, 2, 0.0, 2.0, 1, EXIT, OK, 1, 0)]),
        # a refresh counts once even when a sustain trigger fires at the same position
        (dict(self_transition="refresh"), "x", ["x", "x", "s", "y"], [(1, 0, 3, 0.0, 3.0, 2, EXIT, OK, 1, 0)]),
    ],
)
def test_self_transitions(state_kwargs, sustain, tokens, want):
    kwargs = dict(state_kwargs, sustain=sustain) if sustain else state_kwargs
    m = make([("a", kwargs)], [("a", "x", {})], [("a", "y", {})])
    assert spans(m, tokens, [float(i) for i in range(len(tokens))]) == want


@pytest.mark.parametrize(
    "exits, tokens, want",
    [
        # an exit on the entry trigger itself: opened at 0 it stays open; refreshed at 2 it closes
        ([("a", "x", {})], ["x"], [(1, 0, 0, 0.0, 0.0, 1, EOS, UNCLOSED, 0, 0)]),
        ([("a", "x", {})], ["x", "q", "x"], [(1, 0, 2, 0.0, 2.0, 2, EXIT, OK, 1, 0)]),
        # exit rules are tried in declaration order; only those of the open state apply
        ([("b", "x", {}), ("a", "x", dict(inclusive=False)), ("a", "x", {})], ["x", "x"],
         [(1, 0, 0, 0.0, 1.0, 2, EXIT, OK, 1, 0)]),
    ],
)
def test_exit_rules(exits, tokens, want):
    m = make([("a", {}), ("b", {})], [("a", "x", {})], exits)
    assert spans(m, tokens, [float(i) for i in range(len(tokens))]) == want


@pytest.mark.parametrize(
    "entries, tokens, want",
    [
        # from the base state only: x does not re-enter a while b is open
        ([("a", "x", dict(from_states=["out"])), ("b", "y", {})], ["x", "y", "x"],
         [(1, 0, 0, 0.0, 1.0, 1, TRANSITION, OK, 1, 0), (2, 1, 2, 1.0, 2.0, 1, EOS, OK, 1, 0)]),
        ([("a", "x", dict(from_states=["out", "b"])), ("b", "y", {})], ["x", "y", "x"],
         [(1, 0, 0, 0.0, 1.0, 1, TRANSITION, OK, 1, 0), (2, 1, 1, 1.0, 2.0, 1, TRANSITION, OK, 1, 0),
          (1, 2, 2, 2.0, 2.0, 1, EOS, OK, 1, 0)]),
        # the first applicable rule wins, the others are not tried
        ([("b", "x", dict(from_states=["a"])), ("a", "x", {}), ("b", "x", {})], ["x", "x"],
         [(1, 0, 0, 0.0, 1.0, 1, TRANSITION, OK, 1, 0), (2, 1, 1, 1.0, 1.0, 1, EOS, OK, 1, 0)]),
    ],
)
def test_entry_rules(entries, tokens, want):
    m = make([("a", KEEP), ("b", KEEP)], entries)
    assert spans(m, tokens, [float(i) for i in range(len(tokens))]) == want


def test_pattern_firings_at_one_position_keep_occurrence_order():
    # matches (0, 2) and (1, 2) both fire at 2; the one that starts first is taken
    p = brenlox.Pattern()
    p.add_event("a")
    p.add_event("b")
    m = make([("a", KEEP)], [("a", p, {})])
    assert spans(m, ["a", "a", "b"], [0.0, 1.0, 2.0]) == [(1, 0, 2, 0.0, 2.0, 1, EOS, OK, 1, 0)]


def test_a_restart_at_the_span_start_lists_spans_in_closing_order():
    # [[x, y]] fires at 0 (anchor start) and again at 1 (anchor end), both starting at 0
    m = make([("a", dict(self_transition="restart", drop_unclosed=False))],
             [("a", [["x", "y"]], dict(anchor="start")), ("a", [["x", "y"]], {})])
    assert spans(m, ["x", "y"], [0.0, 0.0]) == [
        (1, 0, 0, 0.0, 0.0, 1, TRANSITION, OK, 1, 0), (1, 0, 1, 0.0, 0.0, 1, EOS, OK, 1, 0)]


def test_spans_sort_by_start_then_by_start_time():
    # the exit anchored at the start keeps its whole occurrence, so a later span starts inside it
    m = make([("a", {}), ("b", KEEP)], [("a", "x", {}), ("b", "z", {})], [("a", [["y", "z"]], dict(anchor="start"))])
    assert [r[:3] for r in spans(m, ["x", "y", "z"], [0.0, 1.0, 1.0])] == [(1, 0, 2), (2, 2, 2)]


@pytest.mark.parametrize(
    "state_kwargs, tokens, times, want",
    [
        # the first failing rule decides
        (dict(min_duration=10.0, require=["r"]), ["x", "q"], [0.0, 1.0], (EOS, UNCLOSED)),
        (dict(drop_unclosed=False, min_duration=10.0, require=["r"]), ["x", "q"], [0.0, 1.0], (EOS, TOO_SHORT)),
        (dict(min_duration=10.0, min_events=5, require=["r"]), ["x", "y"], [0.0, 1.0], (EXIT, TOO_SHORT)),
        (dict(min_events=2, require=["r"]), ["x", "y"], [0.0, 1.0], (EXIT, TOO_FEW)),
        (dict(min_events=2, require=["r"]), ["x", "x", "y"], [0.0, 1.0, 2.0], (EXIT, MISSING)),
        (dict(require=["r"]), ["x", "r", "y"], [0.0, 1.0, 2.0], (EXIT, OK)),
        (dict(require=["r", "s"]), ["x", "r", "y"], [0.0, 1.0, 2.0], (EXIT, MISSING)),
        # a duration exactly at min_duration passes; NaN times pass the duration test
        (dict(min_duration=2.0), ["x", "y"], [0.0, 2.0], (EXIT, OK)),
        (dict(min_duration=2.0), ["x", "y"], [math.nan, 2.0], (EXIT, OK)),
        # a required sequence counts where it ends, so one that ends after the span is missing
        (dict(require=[[["r", "s"]]]), ["x", "r", "y", "s"], [0.0, 1.0, 1.0, 1.0], (EXIT, MISSING)),
        (dict(require=[[["r", "y"]]]), ["x", "r", "y"], [0.0, 1.0, 1.0], (EXIT, OK)),
        (dict(min_events=0), ["x", "y"], [0.0, 1.0], (EXIT, OK)),
    ],
)
def test_validity_rules_in_order(state_kwargs, tokens, times, want):
    m = make([("a", state_kwargs)], [("a", "x", {})], [("a", "y", {})])
    (row,) = spans(m, tokens, times)
    assert (row[6], row[7], row[8]) == (*want, int(want[1] == OK))


def test_timeout_entered_spans_skip_min_events_but_not_require():
    m = make([("a", dict(max_gap=1.0, timeout_to="b")), ("b", dict(min_events=3, drop_unclosed=False)),
              ("c", dict(max_gap=1.0, timeout_to="d")), ("d", dict(max_gap=1.0, require=["r"]))],
             [("a", "x", {}), ("c", "z", {})])
    got = spans(m, ["x", "q", "z", "q"], [0.0, 5.0, 6.0, 20.0])
    assert [(r[0], r[7]) for r in got] == [(1, OK), (2, OK), (3, OK), (4, MISSING)]


def test_include_invalid_false_keeps_only_valid_rows_in_order():
    m = make([("a", dict(min_events=2))], [("a", "x", {})], [("a", "y", {})])
    tokens, times = ["x", "y", "x", "x", "y", "x", "y"], [float(i) for i in range(7)]
    everything = spans(m, tokens, times)
    assert [r[8] for r in everything] == [0, 1, 0]
    assert spans(m, tokens, times, include_invalid=False) == [everything[1]]


def test_values_reach_pattern_triggers():
    p = brenlox.Pattern()
    p.add_event("x", min_val=1.0, max_val=2.0)
    m = make([("a", KEEP)], [("a", p, {})])
    assert [r[1] for r in spans(m, ["x", "x"], [0.0, 1.0], values=[5.0, 1.5])] == [1]
    assert spans(m, ["x", "x"], [0.0, 1.0]) == []


def pattern(n, token="x"):
    p = brenlox.Pattern()
    for _ in range(n):
        p.add_event(token)
    return p


def many_triggers(n):
    m = make([("a", {})])
    for i in range(n):
        m.add_entry("a", f"tok{i}")
    return m


@pytest.mark.parametrize("tokens, times", [([], []), (["tok1"], [0.0])])
def test_trigger_limit_holds_for_every_stream(tokens, times):
    assert len(spans(many_triggers(64), tokens, times)) == len(tokens)
    with pytest.raises(ValueError) as exc:
        spans(many_triggers(65), tokens, times)
    assert str(exc.value) == "Too many distinct triggers: 65 (maximum 64)"


def test_trigger_tokens_are_interned_before_the_limit_is_reported(tok):
    m = make([("a", {})])
    for i in range(64):
        m.add_entry("a", tok(f"t{i}"))
    m.add_exit("a", [tok("late"), tok("set")])
    marker = brenlox.vocab_ids([tok("marker")])[0]
    with pytest.raises(ValueError) as exc:
        spans(m, [], [])
    assert str(exc.value) == "Too many distinct triggers: 65 (maximum 64)"
    names = [tok(f"t{i}") for i in range(64)] + [tok("late"), tok("set")]
    assert brenlox.vocab_ids(names) == list(range(marker + 1, marker + 67))


def test_a_pattern_trigger_error_comes_before_the_trigger_limit():
    m = many_triggers(65)
    m.add_exit("a", pattern(65))
    with pytest.raises(ValueError) as exc:
        spans(m, [], [])
    assert str(exc.value) == "Pattern has 65 elements; maximum is 64"
    m = make([("a", {})], [("a", pattern(64), {})], [("a", pattern(66), {})])
    with pytest.raises(ValueError) as exc:
        spans(m, ["x"], [0.0])
    assert str(exc.value) == "Pattern has 66 elements; maximum is 64"


def test_a_trigger_with_bit_63_fires():
    m = many_triggers(63)
    m.add_exit("a", "last")
    assert spans(m, ["tok0", "last"], [0.0, 1.0]) == [(1, 0, 1, 0.0, 1.0, 1, EXIT, OK, 1, 0)]


@pytest.mark.parametrize(
    "args, kwargs, exc_type, message",
    [
        (("x", [0.0]), {}, TypeError, "argument 'tokens': "),
        ((["x"], None), {}, TypeError, "argument 'times': "),
        ((["x"], [0.0]), dict(values="1"), TypeError, "argument 'values': "),
        ((["x"], [0.0]), dict(include_invalid=1), TypeError, "argument 'include_invalid': "),
        ((["x", "y"], [0.0]), {}, ValueError, "times has length 1 but tokens has length 2"),
        ((["x"], [0.0]), dict(values=[1.0, 2.0]), ValueError, "values has length 2 but tokens has length 1"),
    ],
)
def test_argument_and_length_errors(args, kwargs, exc_type, message):
    with pytest.raises(exc_type) as exc:
        brenlox.state_spans(*args, make([("a", {})]), **kwargs)
    assert str(exc.value).startswith(message)


def test_a_machine_is_refused_after_its_arguments_convert():
    with pytest.raises(TypeError) as exc:
        brenlox.state_spans("x", [0.0], None)
    assert str(exc.value).startswith("argument 'tokens': ")
    with pytest.raises(TypeError) as exc:
        brenlox.state_spans(["x"], [0.0], None, values="1")
    assert str(exc.value).startswith("argument 'machine': ")


def test_stream_is_interned_before_the_machine_compiles(tok):
    bad = make([("a", dict(max_gap=1.0, timeout_to="nowhere"))])
    with pytest.raises(ValueError) as exc:
        brenlox.state_spans([tok("x")], [0.0, 1.0], bad)
    assert str(exc.value) == "times has length 2 but tokens has length 1"
    marker = brenlox.vocab_ids([tok("marker")])[0]
    with pytest.raises(ValueError) as exc:
        brenlox.state_spans([tok("y")], [0.0], bad)
    assert str(exc.value).startswith("State 'a' has timeout_to='nowhere'")
    assert brenlox.vocab_ids([tok("y"), tok("x")]) == [marker + 1, marker + 2]


@pytest.mark.parametrize(
    "states, message",
    [
        ([("a", dict(max_gap=1.0, timeout_to="zz"))],
         "State 'a' has timeout_to='zz', which is not a declared state. Declared: [\"out\", \"a\"]"),
        ([("a", dict(max_gap=1.0, timeout_to="zz")), ("b", dict(max_gap=1.0, timeout_to="yy"))],
         "State 'a' has timeout_to='zz', which is not a declared state. Declared: [\"out\", \"a\", \"b\"]"),
        # every undeclared target is reported before any cycle
        ([("a", dict(max_gap=1.0, timeout_to="b")), ("b", dict(max_gap=1.0, timeout_to="a")),
          ("c", dict(max_gap=1.0, timeout_to="Out"))],
         "State 'c' has timeout_to='Out', which is not a declared state. Declared: [\"out\", \"a\", \"b\", \"c\"]"),
        ([("a", dict(max_gap=1.0, timeout_to="b")), ("b", dict(max_gap=1.0, timeout_to="a"))], "a -> b -> a"),
        ([("b", dict(max_gap=1.0, timeout_to="c")), ("c", dict(max_gap=1.0, timeout_to="a")),
          ("a", dict(max_gap=1.0, timeout_to="b"))], "b -> c -> a -> b"),
        # a lead-in is not part of the reported cycle
        ([("c", dict(max_gap=1.0, timeout_to="a")), ("a", dict(max_gap=1.0, timeout_to="b")),
          ("b", dict(max_gap=1.0, timeout_to="a"))], "a -> b -> a"),
    ],
)
def test_compile_errors(states, message):
    if "->" in message:
        message = (f"timeout_to forms a cycle: {message}. A state reached only by timeout has no evidence of its "
                   "own, so with no new data the patient would alternate between these states indefinitely.")
    m = make(states)
    with pytest.raises(ValueError) as exc:
        brenlox.state_spans([], [], m)
    assert str(exc.value) == message


def test_timeout_to_may_name_a_state_declared_later_and_the_builder_stays_usable():
    m = make([("a", dict(max_gap=1.0, timeout_to="b"))], [("a", "x", {})])
    with pytest.raises(ValueError):
        spans(m, ["x"], [0.0])
    m.add_state("b", drop_unclosed=False)
    assert [r[0] for r in spans(m, ["x", "q"], [0.0, 5.0])] == [1, 2]


def test_each_call_compiles_the_machine_as_it_is_then():
    m = make([("a", KEEP)], [("a", "x", {})])
    assert len(spans(m, ["x", "y"], [0.0, 1.0])) == 1
    m.add_exit("a", "y")
    assert spans(m, ["x", "y"], [0.0, 1.0]) == [(1, 0, 1, 0.0, 1.0, 1, EXIT, OK, 1, 0)]


# Edits after a run, each against a machine a entered on x, b entered on y from a only.
EDITS_AFTER_A_RUN = [
    ("entry", lambda m: m.add_entry("a", "z")),  # z also becomes a default sustain trigger of a
    ("exit", lambda m: m.add_exit("a", "q", inclusive=False)),
    ("state", lambda m: (m.add_state("c", **KEEP), m.add_entry("c", "z", from_states=["b"]))),
    ("refused", lambda m: m.add_entry("a", "z", from_states=["nowhere"])),
]


@pytest.mark.parametrize("edit", [e for _, e in EDITS_AFTER_A_RUN], ids=[label for label, _ in EDITS_AFTER_A_RUN])
def test_a_run_after_an_edit_sees_the_machine_as_edited(edit):
    def base():
        return make([("a", dict(max_gap=2.0, **KEEP)), ("b", KEEP)], [("a", "x", {}), ("b", "y", dict(from_states=["a"]))])

    def edited(m):
        try:
            edit(m)
        except ValueError:
            pass
        return m

    tokens, times = ["x", "z", "q", "y", "z", "x", "q"], [0.0, 0.5, 1.0, 1.5, 2.5, 3.0, 6.0]
    m = base()
    before = spans(m, tokens, times)
    assert spans(m, tokens, times) == before
    assert spans(edited(m), tokens, times) == spans(edited(base()), tokens, times)


def test_trigger_tokens_added_after_a_run_are_interned_after_that_call_s_stream(tok):
    m = make([("a", KEEP)], [("a", tok("x"), {})])
    spans(m, [tok("s1")], [0.0])
    m.add_exit("a", tok("late"))
    spans(m, [tok("s2")], [0.0])
    ids = brenlox.vocab_ids([tok("s1"), tok("x"), tok("s2"), tok("late")])
    assert ids == list(range(ids[0], ids[0] + 4))

