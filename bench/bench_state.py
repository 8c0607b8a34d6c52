"""Throughput and per-call cost of state_spans.

Streams of 10^6 and 10^7 seeded random tokens over a vocabulary of 100 with non-decreasing
times (about one token in ten shares the previous time), and two machines:
  * one state, entered on one token and left on another (the default settings);
  * ten states, each entered on its own token from any state, left on another, with finite
    gaps, timeout_to chains (s0 -> s1, s2 -> s3, ...), required events and min_events.

Measured on the same data in the same run:
  * state_spans for both machines;
  * match_stream of a two-event pattern (the one-state machine's entry and exit tokens) over
    the same lists: both calls are bound by reading the Python lists;
  * a pure-Python loop of the same rules: the plain-Python model of the run rules from
    tests/state_model.py, for both machines (on the first 10^5 tokens; throughput compared
    per token), and, for the one-state machine, a hand-written loop of just its few rules;
  * the cost of one call over 10^5 streams of 100 tokens (per-patient use: argument
    conversion, interning, compile copy and the ten result arrays dominate);
  * the peak memory growth of one call in a fresh process, against the input size;
  * one call per record of 100 events with a Pattern as entry trigger (an event set of 20,
    2,000 or 20,000 codes, then an event within 30 of it): a call should cost about the same
    whatever the set holds (the Pattern's lookup table is built once, with the trigger).
Every native result is checked against its baseline before anything is reported.

Run: python bench/bench_state.py   (or bash scripts/run-bench.sh bench/bench_state.py)
"""

import gc
import json
import os
import resource
import subprocess
import sys

import numpy as np

import brenlox
from timing import timed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from state_model import MachineSpec, StateDecl, build_machine, model_spans  # noqa: E402

SIZES = [1_000_000, 10_000_000]
VOCAB = 100
SEED = 20261215
MODEL_PREFIX = 100_000
SMALL_STREAMS, SMALL_LEN, SMALL_CALLS = 1_000, 100, 100_000

TARGET_ONE_VS_MATCH = 1.5
TARGET_TEN_VS_MATCH = 3.0
TARGET_VS_PYTHON = 50.0
TARGET_CALL_US = 5.0
TARGET_TRIGGER_SET_RATIO = 2.0  # per-call time with 20,000 codes in the trigger's set / with 20
TRIGGER_SET_SIZES = (20, 2_000, 20_000)
TRIGGER_RECORDS, TRIGGER_EVENTS, TRIGGER_ROUNDS = 100, 100, 10



def verdict(ok):
    return "PASS" if ok else "MISS"


VOCABULARY = [f"V{i:03d}" for i in range(VOCAB)]
ENTER, LEAVE = VOCABULARY[17], VOCABULARY[42]


def make_stream(n, seed=SEED):
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, VOCAB, size=n)
    steps = rng.exponential(1.0, size=n)
    steps[rng.random(n) < 0.1] = 0.0
    return [VOCABULARY[c] for c in codes.tolist()], np.cumsum(steps).tolist()


def ten_state_spec():
    names = [f"s{i}" for i in range(10)]
    states = []
    for i, name in enumerate(names):
        states.append(StateDecl(
            name,
            max_gap=20.0 + 5 * i,
            timeout_to=names[i + 1] if i % 2 == 0 else None,
            require=[VOCABULARY[5 * i + 3]] if i % 3 == 0 else None,
            min_events=2 if i % 4 == 1 else 1,
            drop_unclosed=i % 2 == 1,
        ))
    entries = [(name, VOCABULARY[5 * i + 1], None, "end") for i, name in enumerate(names)]
    exits = [(name, VOCABULARY[5 * i + 2], True, "end") for i, name in enumerate(names)]
    return MachineSpec(states, entries, exits)


ONE_STATE_SPEC = MachineSpec([StateDecl("on")], [("on", ENTER, None, "end")], [("on", LEAVE, True, "end")])
MODEL_KEYS = ("state", "start_pos", "end_pos", "n_events", "close_reason", "reject_reason", "timeout_entered")


def two_event_kestrane():
    p = brenlox.Pattern()
    p.add_event(ENTER)
    p.add_event(LEAVE, backtrackable=False)
    return brenlox.Kestrane(p)


def python_one_state(tokens, times):
    """The one-state machine's rules by hand: (start_pos, end_pos, n_events) per span."""
    rows, start, n_events = [], -1, 0
    for i, tok in enumerate(tokens):
        if tok == ENTER:
            if start < 0:
                start, n_events = i, 1
            else:
                n_events += 1  # a refresh; the entry token is also the sustain trigger
        elif tok == LEAVE and start >= 0:
            rows.append((start, i, n_events))
            start = -1
    if start >= 0:
        rows.append((start, len(tokens) - 1, n_events))
    return rows


def native_rows(d, keys=("start_pos", "end_pos", "n_events")):
    return list(zip(*(d[k].tolist() for k in keys)))


# ---- peak memory, in a fresh process ----------------------------------------------------

def maxrss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def memory_child(n):
    tokens, times = make_stream(n)
    m = build_machine(ten_state_spec(), brenlox)
    brenlox.state_spans(tokens[:1000], times[:1000], m)
    gc.collect()
    reset = None
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = maxrss_bytes()
    except OSError:
        pass
    before = maxrss_bytes()
    d = brenlox.state_spans(tokens, times, m)
    after = maxrss_bytes()
    print(json.dumps({"reset": reset, "before": before, "after": after, "rows": len(d["state"])}))


def measure_memory(n):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child", str(n)],
                          capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise RuntimeError(f"memory subprocess failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ---- a Pattern trigger with a large event set, one call per short record ------------------

def set_trigger_machine(codes):
    p = brenlox.Pattern()
    p.add_event_set(codes)
    p.add_event("rx", max_dt=30.0)
    m = brenlox.StateMachine()
    m.add_state("s")
    m.add_entry("s", p)
    return m


def trigger_set_rows():
    """Returns (per-call seconds by set size, lines); exits when a record's spans differ from
    those of the same machine whose set holds only the codes of that record."""
    rng = np.random.default_rng(SEED)
    per_call, lines = {}, []
    times = [float(i) for i in range(TRIGGER_EVENTS)]
    for n_codes in TRIGGER_SET_SIZES:
        codes = [f"trig{n_codes}-{i}" for i in range(n_codes)]
        m = set_trigger_machine(codes)
        records = [[codes[int(rng.integers(n_codes))] if i % 3 == 0 else ("rx" if i % 3 == 1 else "lab")
                    for i in range(TRIGGER_EVENTS)] for _ in range(TRIGGER_RECORDS)]
        for toks in records[:10]:
            small = set_trigger_machine(sorted(set(toks) - {"rx", "lab"}))
            keys = ("state", "start_pos", "end_pos", "n_events", "close_reason")
            if native_rows(brenlox.state_spans(toks, times, m), keys) != \
                    native_rows(brenlox.state_spans(toks, times, small), keys):
                sys.exit(f"Pattern trigger with {n_codes:,} codes disagrees with its record's own codes")

        def loop():
            for _ in range(TRIGGER_ROUNDS):
                for toks in records:
                    brenlox.state_spans(toks, times, m)

        best, median, _ = timed(loop, 5)
        calls = TRIGGER_ROUNDS * TRIGGER_RECORDS
        per_call[n_codes] = best / calls
        lines.append(f"  event set of {n_codes:>6,} codes   {best / calls * 1e6:8.2f} us per call "
                     f"[{median / calls * 1e6:8.2f}]")
    return per_call, lines


# ---- main --------------------------------------------------------------------------------

def main():
    print(f"brenlox state_spans benchmark: vocabulary {VOCAB}, seed {SEED}, best of several runs "
          f"(median in brackets)")
    memory = {n: measure_memory(n) for n in SIZES}
    one = build_machine(ONE_STATE_SPEC, brenlox)
    spec = ten_state_spec()
    ten = build_machine(spec, brenlox)
    kestrane = two_event_kestrane()
    ratios = []
    for n in SIZES:
        tokens, times = make_stream(n)
        repeats = 5 if n <= 1_000_000 else 3
        t_one, m_one, d_one = timed(lambda: brenlox.state_spans(tokens, times, one), repeats)
        t_ten, m_ten, d_ten = timed(lambda: brenlox.state_spans(tokens, times, ten), repeats)
        t_match, m_match, _ = timed(lambda: kestrane.match_stream(tokens, times), repeats)

        py_one_s, _, py_rows = timed(lambda: python_one_state(tokens, times), 1)
        if native_rows(d_one) != py_rows:
            sys.exit("one-state machine disagrees with the pure-Python loop")
        prefix_t, prefix_x = tokens[:MODEL_PREFIX], times[:MODEL_PREFIX]
        model_per_token = {}
        for label, m, m_spec in (("one-state", one, ONE_STATE_SPEC), ("ten-state", ten, spec)):
            model_s, _, model = timed(lambda: model_spans(m_spec, prefix_t, prefix_x), 1)
            got = brenlox.state_spans(prefix_t, prefix_x, m)
            if native_rows(got, MODEL_KEYS) != [tuple(r[k] for k in MODEL_KEYS) for r in model]:
                sys.exit(f"{label} machine disagrees with the plain-Python model")
            model_per_token[label] = model_s / MODEL_PREFIX

        print(f"\n{n:,} tokens")
        for label, best, median, d in (("one-state machine", t_one, m_one, d_one),
                                       ("ten-state machine", t_ten, m_ten, d_ten)):
            rows = len(d["state"])
            print(f"  state_spans, {label}   {n / best / 1e6:7.2f} M tokens/s [{n / median / 1e6:6.2f}]"
                  f"   {rows / best / 1e6:6.3f} M spans/s ({rows:,} spans)")
        print(f"  match_stream, two events        {n / t_match / 1e6:7.2f} M tokens/s [{n / m_match / 1e6:6.2f}]")
        for label, per_token in model_per_token.items():
            print(f"  pure Python rules, {label}     {1 / per_token / 1e6:7.2f} M tokens/s "
                  f"(first {MODEL_PREFIX:,} tokens)")
        print(f"  pure Python, hand-written one-state loop   {n / py_one_s / 1e6:7.2f} M tokens/s "
              f"(state_spans {py_one_s / t_one:4.1f}x faster)")
        r1, r10 = t_one / t_match, t_ten / t_match
        s1, s10 = model_per_token["one-state"] * n / t_one, model_per_token["ten-state"] * n / t_ten
        ratios.append((n, r1, r10, s1, s10))
        mem = memory[n]
        base = mem["reset"] if mem["reset"] is not None else mem["before"]
        growth = mem["after"] - base
        print(f"  peak memory growth of one call (ten-state)  {growth / 2**20:8.1f} MiB = "
              f"{growth / n:5.1f} bytes/token = {growth / (12 * n):4.2f}x the interned stream (12 bytes/token)")

    streams = [make_stream(SMALL_LEN, SEED + i) for i in range(SMALL_STREAMS)]
    rounds = SMALL_CALLS // SMALL_STREAMS
    per_call = {}
    def calls(m):
        for _ in range(rounds):
            for t, x in streams:
                brenlox.state_spans(t, x, m)

    for label, m in (("one-state", one), ("ten-state", ten)):
        best, median, _ = timed(lambda: calls(m), 3)
        per_call[label] = (best / SMALL_CALLS * 1e6, median / SMALL_CALLS * 1e6)
    print(f"\n{SMALL_CALLS:,} calls on streams of {SMALL_LEN} tokens")
    for label, (best, median) in per_call.items():
        print(f"  state_spans, {label} machine   {best:6.2f} us per call [{median:6.2f}]")

    trigger_per_call, trigger_lines = trigger_set_rows()
    print(f"\n{TRIGGER_ROUNDS * TRIGGER_RECORDS:,} calls on records of {TRIGGER_EVENTS} events, entry trigger "
          f"a Pattern [event set, 'rx' within 30]")
    for ln in trigger_lines:
        print(ln)
    trigger_ratio = trigger_per_call[TRIGGER_SET_SIZES[-1]] / trigger_per_call[TRIGGER_SET_SIZES[0]]

    print("\nTargets")
    for n, r1, r10, s1, s10 in ratios:
        print(f"  {n:>10,} tokens: one-state {r1:4.2f}x match_stream (<= {TARGET_ONE_VS_MATCH}) "
              f"{verdict(r1 <= TARGET_ONE_VS_MATCH)}; ten-state {r10:4.2f}x (<= {TARGET_TEN_VS_MATCH}) "
              f"{verdict(r10 <= TARGET_TEN_VS_MATCH)}")
        print(f"  {'':>10}         vs the pure-Python rules: one-state {s1:6.1f}x, ten-state {s10:6.1f}x "
              f"(>= {TARGET_VS_PYTHON}) {verdict(min(s1, s10) >= TARGET_VS_PYTHON)}")
    worst = max(b for b, _ in per_call.values())
    print(f"  per 100-token call: {worst:.2f} us (< {TARGET_CALL_US}) {verdict(worst < TARGET_CALL_US)}")
    print(f"  Pattern trigger per call, {TRIGGER_SET_SIZES[-1]:,} / {TRIGGER_SET_SIZES[0]} codes: {trigger_ratio:.2f}x "
          f"(<= {TARGET_TRIGGER_SET_RATIO}) {verdict(trigger_ratio <= TARGET_TRIGGER_SET_RATIO)}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--memory-child":
        memory_child(int(sys.argv[2]))
    else:
        main()
