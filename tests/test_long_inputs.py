"""Inputs longer than the blocks that long loops work in (stream conversion, token-set interning,
occurrence and firing lists, result columns and lists) give what a plain pass gives."""

import random

import numpy as np
import pytest

import brenlox

A = brenlox.AnnotationSpec
REPEATS = 70_000  # a unit of a stream repeated this often spans several blocks of every loop


def test_a_long_stream_converts_as_its_tokens_one_by_one(t):
    # New tokens first met in different blocks, each str object repeated, and texts that come
    # back as other str objects (whose addresses are not remembered from block to block).
    rnd = random.Random(5)
    texts = [getattr(t, f"v{i}") for i in range(500)]
    stream = []
    for _ in range(200_000):
        text = texts[min(rnd.randrange(500), len(stream) // 400)]
        stream.append(text if rnd.random() < 0.9 else "".join(list(text)))
    ids = brenlox.vocab_ids(stream)
    first_seen = list(dict.fromkeys(stream))
    by_text = dict(zip(first_seen, brenlox.vocab_ids(first_seen)))
    assert ids == [by_text[s] for s in stream]
    base = by_text[first_seen[0]]
    assert [by_text[s] for s in first_seen] == list(range(base, base + len(first_seen)))  # in order of first sight


def unit_machine(t, require):
    m = brenlox.StateMachine()
    m.add_state("s", require=[t.r] if require else None)
    m.add_entry("s", t.a)
    m.add_exit("s", t.b)
    return m


@pytest.mark.parametrize("require", [False, True], ids=["all valid", "every other span retracted"])
def test_a_repeated_unit_gives_its_spans_and_labels_repeated(t, require):
    unit = [t.a, t.r, t.b, t.a, t.x, t.b]
    m = unit_machine(t, require)
    tokens, times = unit * REPEATS, [float(i) for i in range(len(unit) * REPEATS)]
    shift = np.arange(REPEATS).repeat(2) * len(unit)

    one = brenlox.state_spans(unit, times[: len(unit)], m)
    spans = brenlox.state_spans(tokens, times, m)
    for key in one:
        want = np.tile(one[key], REPEATS)
        if key in ("start_pos", "end_pos"):
            want = want + shift
        elif key in ("t_start", "t_end"):
            want = want + shift.astype(float)
        np.testing.assert_array_equal(spans[key], want, err_msg=key)
    kept = brenlox.state_spans(tokens, times, m, include_invalid=False)
    for key in one:
        np.testing.assert_array_equal(kept[key], spans[key][spans["valid"] == 1], err_msg=key)

    label = [A.state_label("c", m)]
    np.testing.assert_array_equal(brenlox.annotate_stream(tokens, times, label)["c"],
                                  np.tile(brenlox.annotate_stream(unit, times[: len(unit)], label)["c"], REPEATS))


def shuffled_codes(t, n):
    codes = [f"{t.prefix}c{i}" for i in range(n)]
    random.Random(n).shuffle(codes)
    return codes + codes[:1000]  # a set may repeat a token


@pytest.mark.parametrize("n_codes, stream_codes", [(200_000, 300), (20, 20)],
                         ids=["codes far more than a block", "hits far more than a block"])
def test_a_token_set_finds_what_its_codes_in_the_stream_find(t, n_codes, stream_codes):
    codes = shuffled_codes(t, n_codes)
    rnd = random.Random(7)
    present = codes[:stream_codes]
    tokens = [rnd.choice(present) if rnd.random() < 0.8 else t.x for _ in range(150_000)]
    times = [float(i) for i in range(len(tokens))]
    # As annotation argument, and as a machine's trigger, against the codes that do occur
    # given as a Pattern of one event set (another search altogether).
    few = brenlox.Pattern()
    few.add_event_set(sorted(set(present)))
    spec = lambda x: A.window_aggregate("c", x, 3.0, agg="count")
    np.testing.assert_array_equal(brenlox.annotate_stream(tokens, times, [spec(codes)])["c"],
                                  brenlox.annotate_stream(tokens, times, [spec(few)])["c"])

    def machine(trigger):
        m = brenlox.StateMachine()
        m.add_state("s", self_transition="restart")
        m.add_entry("s", trigger)
        m.add_exit("s", t.x)
        return brenlox.state_spans(tokens, times, m)

    by_set, by_pattern = machine(codes), machine(few)
    for key in by_set:
        np.testing.assert_array_equal(by_set[key], by_pattern[key], err_msg=key)


@pytest.mark.parametrize("collector, options, row", [
    ("none", {}, lambda tok, time: [tok]),
    ("collect_tokens", {}, lambda tok, time: [tok]),
    ("collect_pairs", {"max_dt": 1e300}, lambda tok, time: [(tok, time)]),
], ids=["el_tokens", "collect_tokens", "collect_pairs"])
def test_the_token_lists_of_many_matches(t, collector, options, row):
    codes = shuffled_codes(t, 100_000)
    p = brenlox.Pattern(collector=collector, **options)
    p.add_event_set(codes)
    times = [float(i) for i in range(len(codes))]
    r = brenlox.Kestrane(p).match_stream(codes, times, include_tokens=collector == "none")
    np.testing.assert_array_equal(r["m_start"], np.arange(len(codes)))
    got = r["el_tokens"] if collector == "none" else r["result"]
    assert got == [row(tok, time) for tok, time in zip(codes, times)]
