"""Ctrl-C ends a long match with KeyboardInterrupt, and the module stays usable."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Each script starts a search that cannot finish in any reasonable time (twelve
# backtrackable elements over two hundred equal tokens, with a last element that never
# matches: its token is absent, or, in match_batch's documents, present at the end with a
# value its test refuses, since a document that lacks an element's token is passed over
# without a search), says "start", and reports how the call ended. After the interrupt it matches
# again, which must reuse the matcher's working memory cleanly.
SCRIPTS = {
    "match_stream": """
        k = brenlox.Kestrane(hopeless)
        call = lambda: k.match_stream(["a"] * 200, [0.0] * 200)
    """,
    "match_preprocessed": """
        k = brenlox.Kestrane(hopeless)
        s = k.preprocess(["a"] * 200, [0.0] * 200)
        call = lambda: k.match_preprocessed(s)
    """,
    "match_batch": """
        k = brenlox.Kestrane(hopeless)
        ids = np.array(brenlox.vocab_ids((["a"] * 199 + ["b"]) * 2), dtype=np.uint32)
        call = lambda: k.match_batch(ids, np.zeros(400), np.array([0, 200, 400], dtype=np.int64))
    """,
    "annotate_stream span": """
        spec = brenlox.AnnotationSpec.in_span("c", "a", hopeless)
        call = lambda: brenlox.annotate_stream(["a"] * 200, [0.0] * 200, [spec])
    """,
    "annotate_stream reference": """
        spec = brenlox.AnnotationSpec.window_aggregate("c", hopeless, 1.0)
        call = lambda: brenlox.annotate_stream(["a"] * 200, [0.0] * 200, [spec])
    """,
    # Event sets of thousands of codes are ordinary; their scans must tick as well, and
    # not first spend a long time on the sets themselves.
    "match_stream large sets": """
        big = brenlox.Pattern()
        for s in range(3):
            big.add_event_set(["a"] + [f"x{s}_{i}" for i in range(200_000)])
        big.add_event("b")
        k = brenlox.Kestrane(big)
        call = lambda: k.match_stream(["a"] * 2000, [0.0] * 2000)
    """,
    # A mapped element whose chosen spec's lists hold two million entries each, scanned at
    # every position: a position must not cost a pass over the spec's lists.
    "match_stream mapped spec, long lists": """
        mapped = brenlox.Pattern(max_at=1e300)
        for _ in range(12):
            mapped.add_event("a")
        mapped.add_mapped_event(0, {"a": {"match": ["m"] * 2_000_000, "block": ["b"] * 2_000_000}})
        k = brenlox.Kestrane(mapped)
        call = lambda: k.match_stream(["a"] * 200, [0.0] * 200)
    """,
    # One token a million times in the block list, each with a value range of its own that
    # no value meets: every position tests them all, and must count as that much work.
    "match_stream mapped spec, a token repeated": """
        n = 1_000_000
        mapped = brenlox.Pattern(max_at=1e300)
        for _ in range(12):
            mapped.add_event("a")
        bounds = [float(i) for i in range(n)]
        spec = {"match": "m", "block": ["a"] * n, "block_min_val": bounds, "block_max_val": bounds}
        mapped.add_mapped_event(0, {"a": spec})
        k = brenlox.Kestrane(mapped)
        call = lambda: k.match_stream(["a"] * 200, [0.0] * 200)
    """,
    "annotate_stream reference, mapped default spec": """
        mapped = brenlox.Pattern(max_at=1e300)
        for _ in range(12):
            mapped.add_event("a")
        mapped.add_mapped_event(0, {}, default={"match": ["m"] * 2_000_000})
        spec = brenlox.AnnotationSpec.in_span("c", mapped, ("a", "z"))
        call = lambda: brenlox.annotate_stream(["a"] * 200, [0.0] * 200, [spec])
    """,
    "state_spans": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", hopeless)
        call = lambda: brenlox.state_spans(["a"] * 200, [0.0] * 200, m)
    """,
    # Not hopeless but endless: some 10^13 matches, each kept only while it is the shortest
    # one of its start.
    "state_spans, endless matches": """
        endless = brenlox.Pattern()
        for _ in range(8):
            endless.add_event("a")
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", endless)
        call = lambda: brenlox.state_spans(["a"] * 200, [0.0] * 200, m)
    """,
}

PRELUDE = """
import numpy as np
import brenlox
hopeless = brenlox.Pattern(max_at=1e300)
for _ in range(12):
    hopeless.add_event("a")
hopeless.add_event("b", min_val=1.0)
"""

# Says "start", then how the call ended; what follows it checks that the module still works.
CALL_AND_REPORT = """
print("start", flush=True)
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""

EPILOGUE = CALL_AND_REPORT + """
p = brenlox.Pattern(max_at=1e300)
p.add_event("a")
p.add_event("b")
print(brenlox.Kestrane(p).match_stream(["a", "a", "b"], [0.0, 1.0, 2.0])["el_stream_idx"].tolist())
"""


def interrupt_child(script, timeout):
    """Runs script in a child, sends it SIGINT 0.3 s after it says "start", and returns its
    exit status, standard output (after "start") and standard error."""
    child = subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        # A child of a non-interactive shell may inherit SIGINT as ignored.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        assert child.stdout.readline().strip() == "start"
        time.sleep(0.3)  # let the call get going
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
    return child.returncode, out, err


@pytest.mark.parametrize("call", sorted(SCRIPTS))
def test_interrupt_ends_a_hopeless_search(call):
    returncode, out, err = interrupt_child(PRELUDE + textwrap.dedent(SCRIPTS[call]) + EPILOGUE, timeout=60)
    assert returncode == 0, err
    assert out.split("\n")[:2] == ["interrupted", "[[0, 2], [1, 2]]"]


# State-machine runs that finish, but only after minutes: the walk or the validity pass
# does work per rule or per list entry at every position or span, far beyond what the
# occurrence searches do. Each script builds its machine, says "start", and reports how
# the call ended; after the interrupt a small run must still give its span.
STATE_RUN_MACHINES = {
    # 100,000 entry rules that never apply (state t is never entered), each tested at
    # every one of 200,000 positions.
    "entry rules": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_state("t")
        for _ in range(100_000):
            m.add_entry("s", "a", from_states=["t"])
        tokens, times = ["a"] * 200_000, [0.0] * 200_000
    """,
    # 200,000 exit rules of t tested before the exit of s, at every other one of 500,000
    # positions.
    "exit rules": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_state("t")
        m.add_entry("s", "a")
        for _ in range(200_000):
            m.add_exit("t", "a")
        m.add_exit("s", "a")
        tokens, times = ["a"] * 500_000, [0.0] * 500_000
    """,
    # A require list of 10^6 entries, every one met, tested for each of 5*10^4 spans.
    "require": """
        m = brenlox.StateMachine()
        m.add_state("s", require=["a"] * 1_000_000)
        m.add_entry("s", "a")
        m.add_exit("s", "b")
        tokens, times = ["a", "b"] * 50_000, [0.0] * 100_000
    """,
}

STATE_RUN_CALLS = {
    "state_spans": "lambda: brenlox.state_spans(tokens, times, m)",
    "state_label": "lambda: brenlox.annotate_stream(tokens, times, [brenlox.AnnotationSpec.state_label('c', m)])",
    "state span source": "lambda: brenlox.annotate_stream(tokens, times, [brenlox.AnnotationSpec.in_span('c', 'a', m.span('s'))])",
}

STATE_RUN_EPILOGUE = CALL_AND_REPORT + """
small = brenlox.StateMachine()
small.add_state("s", drop_unclosed=False)
small.add_entry("s", "a")
print(brenlox.state_spans(["b", "a", "b"], [0.0, 1.0, 2.0], small)["start_pos"].tolist())
"""


@pytest.mark.parametrize(
    "machine, call",
    [("entry rules", "state_spans"), ("exit rules", "state_spans"), ("require", "state_spans"),
     ("entry rules", "state_label"), ("require", "state span source")],
)
def test_interrupt_ends_a_long_state_machine_run(machine, call):
    script = ("import brenlox\n" + textwrap.dedent(STATE_RUN_MACHINES[machine]) + f"call = {STATE_RUN_CALLS[call]}\n"
              + STATE_RUN_EPILOGUE)
    # Without polling the run goes on for minutes; with it, it stops within a poll.
    returncode, out, err = interrupt_child(script, timeout=10)
    assert returncode == 0, err
    assert out.split("\n")[:2] == ["interrupted", "[1]"]


# Calls that end on their own after a long stretch of one kind of work: converting the stream,
# interning a large token set, gathering occurrences and firings, building the result. Signals
# must be handled all along, not only once the stretch is over. Each script defines `call`,
# after whatever setup must not count (tokens interned beforehand, as by an earlier call).
LONG_STRETCHES = {
    "state_spans, a million spans": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", "a")
        m.add_exit("s", "b")
        n = 2_000_000
        tokens, times = ["a", "b"] * (n // 2), [0.0] * n
        call = lambda: brenlox.state_spans(tokens, times, m)
    """,
    "state_label, a long stream": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", "a")
        m.add_exit("s", "b")
        n = 4_000_000
        tokens, times = ["a", "x", "x", "b"] * (n // 4), [float(i) for i in range(n)]
        call = lambda: brenlox.annotate_stream(tokens, times, [brenlox.AnnotationSpec.state_label("c", m)])
    """,
    "annotate_stream, a large token set": """
        codes = [f"c{i}" for i in range(1_000_000)]
        brenlox.vocab_ids(codes)
        spec = brenlox.AnnotationSpec.future_occurrence("f", codes, 1.0)
        call = lambda: brenlox.annotate_stream(["x"] * 10, [0.0] * 10, [spec])
    """,
    "state_spans, a large token-set trigger": """
        codes = [f"c{i}" for i in range(1_000_000)]
        brenlox.vocab_ids(codes)
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", codes)
        call = lambda: brenlox.state_spans(["x"] * 10, [0.0] * 10, m)
    """,
    "match_stream, the tokens of every match": """
        k = brenlox.Kestrane(pairs())
        call = lambda: k.match_stream(["ab"] * 1500, [0.0] * 1500, include_tokens=True)
    """,
    "match_stream, collect_tokens": """
        k = brenlox.Kestrane(pairs(collector="collect_tokens"))
        call = lambda: k.match_stream(["ab"] * 1500, [0.0] * 1500)
    """,
    "match_stream, collect_pairs (general matcher)": """
        k = brenlox.Kestrane(pairs(collector="collect_pairs", max_dt=1e300))
        call = lambda: k.match_stream(["ab"] * 1000, [0.0] * 1000)
    """,
    "in_span, the spans of every match": """
        spec = brenlox.AnnotationSpec.in_span("c", "x", pairs())
        call = lambda: brenlox.annotate_stream(["ab"] * 3000, [0.0] * 3000, [spec])
    """,
    "span_aggregate, the spans of every match": """
        spec = brenlox.AnnotationSpec.span_aggregate("c", "ab", pairs())
        call = lambda: brenlox.annotate_stream(["ab"] * 3000, [0.0] * 3000, [spec], [1.0] * 3000)
    """,
    "future_span_occurrence, the spans of every match": """
        spec = brenlox.AnnotationSpec.future_span_occurrence("c", pairs(), 1.0)
        call = lambda: brenlox.annotate_stream(["ab"] * 3000, [0.0] * 3000, [spec])
    """,
}

STRETCH_PRELUDE = """
import gc
import signal
import time
import brenlox

# Every pair of positions of a stream of "ab" is a match. ("ab" rather than "a": a new str
# object for each token listed, not one shared.)
def pairs(**options):
    p = brenlox.Pattern(**options)
    p.add_event("ab")
    p.add_event("ab")
    return p
"""

# An alarm every 2 ms; its handler notes when it runs, which is when the call handles signals.
# A first call is interrupted from the handler 50 ms in, and the module must still work after
# it (a machine's trigger tokens, not all interned then, are interned again by the next call).
# Over a later call, the longest wait between two notes must be a small part of the call. A
# long wait that comes from the machine (the process scheduled out on a busy one) does not come
# back on the next call, while a stretch that does not poll does every time: the call is made
# up to three times, and the shortest of the longest waits is reported.
STRETCH_EPILOGUE = """
gc.disable()  # a collection of the script's own large lists is no part of the call
notes = []
stop_at = None
def on_alarm(*_):
    global stop_at
    notes.append(time.monotonic())
    if stop_at is not None and notes[-1] > stop_at:
        stop_at = None
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
try:
    stop_at = time.monotonic() + 0.05
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
small = brenlox.StateMachine()
small.add_state("s", drop_unclosed=False)
small.add_entry("s", "a")
print(brenlox.state_spans(["b", "a", "b"], [0.0, 1.0, 2.0], small)["start_pos"].tolist())
waits = []
while len(waits) < 3 and (not waits or min(waits) >= LONGEST_WAIT):
    start = time.monotonic()
    result = call()
    end = time.monotonic()
    del result
    marks = [start] + [t for t in notes if start < t < end] + [end]
    waits.append(max(b - a for a, b in zip(marks, marks[1:])) / (end - start))
signal.setitimer(signal.ITIMER_REAL, 0)
print(min(waits))
"""

# A stretch that does not poll holds every signal for its whole length, a fifth of the call or
# more here; polled, the longest wait is a large buffer's growth, a twentieth or so.
LONGEST_WAIT = 0.15


@pytest.mark.parametrize("call", sorted(LONG_STRETCHES))
def test_signals_are_handled_all_through_a_long_call(call):
    script = (STRETCH_PRELUDE + f"LONGEST_WAIT = {LONGEST_WAIT}\n" + textwrap.dedent(LONG_STRETCHES[call])
              + STRETCH_EPILOGUE)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    how, small, longest_wait = child.stdout.split("\n")[:3]
    assert (how, small) == ("interrupted", "[1]")
    assert float(longest_wait) < LONGEST_WAIT


# Long lists are converted a block at a time, with signals handled in between; a handler may
# empty the very list being converted. What was read stays read and the rest is gone. (The
# other list is short, so that the long one is converted at once and the call refuses the
# lengths in any case.)
@pytest.mark.parametrize("emptied", ["tokens", "times"])
def test_a_signal_handler_may_empty_a_list_being_converted(emptied):
    script = f"""
import signal
import brenlox
n = 3_000_000
tokens, times = (["a"] * n, [0.0]) if "{emptied}" == "tokens" else (["a"], [float(i) for i in range(n)])
signal.signal(signal.SIGALRM, lambda *_: {emptied}.clear())
signal.setitimer(signal.ITIMER_REAL, 0.002)
try:
    brenlox.state_spans(tokens, times, brenlox.StateMachine())
except ValueError as e:
    print(e)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert "has length" in child.stdout


# A first call interrupted at any moment leaves the module working: the call raises the
# interrupt or returns, and the same call made again returns its arrays. Each run is a fresh
# interpreter, so that the call is its process's first; brenlox is imported before the timer
# is set. The moments are spread over the first call's whole length, which a run without an
# interrupt measures first; a signal that arrives after the call has returned does nothing.
FIRST_CALLS = {
    "state_spans, two tokens": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", "a")
        call = lambda: brenlox.state_spans(["a", "b"], [0.0, 1.0], m)
        show = lambda result: [(key, result[key].tolist()) for key in ("start_pos", "end_pos", "state")]
    """,
    # Most of this call is interning the spec's codes, which polls for signals.
    "annotate_stream, a large code set": """
        codes = [f"c{i}" for i in range(200_000)]
        spec = brenlox.AnnotationSpec.future_occurrence("f", codes, 1.0)
        call = lambda: brenlox.annotate_stream(["x", "c7", "y"], [0.0, 0.5, 2.0], [spec])
        show = lambda result: result["f"].tolist()
    """,
}

FIRST_CALL_PRELUDE = """
import signal
import time
import brenlox
"""

FIRST_CALL_REPORT = """
armed = True
def on_alarm(*_):
    global armed
    if armed:
        armed = False
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, on_alarm)
try:
    if DELAY is not None:
        signal.setitimer(signal.ITIMER_REAL, DELAY)
    start = time.perf_counter()
    call()
    took = time.perf_counter() - start
    armed = False
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
except BaseException as e:
    print(f"{type(e).__name__}: {e}")
armed = False
signal.setitimer(signal.ITIMER_REAL, 0)  # not left to fire once the handlers are reset at exit
try:
    print(show(call()))
except BaseException as e:
    print(f"then {type(e).__name__}: {e}")
if DELAY is None:
    print(took)
"""

FIRST_CALL_MOMENTS = 50  # for each call
FIRST_CALL_SHARDS = 5  # each shard takes every fifth moment, so that workers share the runs


def run_first_call(call, delay):
    script = (FIRST_CALL_PRELUDE + textwrap.dedent(FIRST_CALLS[call]) + f"DELAY = {delay!r}\n"
              + FIRST_CALL_REPORT)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    return child.stdout.splitlines()


@pytest.mark.parametrize("shard", range(FIRST_CALL_SHARDS))
@pytest.mark.parametrize("call", sorted(FIRST_CALLS))
def test_a_first_call_interrupted_at_any_moment_leaves_the_module_working(call, shard):
    how, shown, took = run_first_call(call, None)
    assert how == "returned"
    for i in range(shard, FIRST_CALL_MOMENTS, FIRST_CALL_SHARDS):
        delay = max(float(took) * (i + 0.5) / FIRST_CALL_MOMENTS, 1e-6)
        outcome = run_first_call(call, delay)
        if outcome[:1] not in (["returned"], ["interrupted"]) or outcome[1:] != [shown]:
            pytest.fail(f"interrupted {delay * 1e3:.3f} ms into the first call: {outcome}; expected 'returned' or "
                        f"'interrupted', then {shown!r}")
