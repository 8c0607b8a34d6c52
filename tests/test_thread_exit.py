"""The interpreter exits cleanly while a daemon thread is inside a brenlox call.

At exit, a daemon thread that wants the interpreter lock back is ended by the interpreter on the
spot, right through whatever native frames it is in. A UserList of tokens makes match_stream run
Python code (and so give up and retake the lock) in the middle of the call. Items whose
finalizers give up the lock make the call run Python code where it lets go of its own copies.
"""

import subprocess
import sys

import pytest

SCRIPT = """
import collections
import threading
import time

import brenlox

p = brenlox.Pattern()
p.add_event("exit-a")
p.add_event("exit-b")
k = brenlox.Kestrane(p)
tokens = collections.UserList(["exit-z"] * 40000 + ["exit-a", "exit-b"])
times = [0.0] * len(tokens)
started = threading.Event()


def loop():
    while True:
        CALL()
        started.set()


CALLS = {
    "match_stream": lambda: k.match_stream(tokens, times),
    "preprocess": lambda: k.preprocess(tokens, times),
    "vocab_ids": lambda: brenlox.vocab_ids(tokens),
}
CALL = CALLS[KIND]

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
started.wait()
time.sleep(0.02)
print("exiting", flush=True)
"""

RUNS = 6


def run_children(script):
    """Runs script in RUNS children at once; (exit status, stdout, stderr) of each."""
    children = [
        subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    return [(c.wait(timeout=60), *c.communicate()) for c in children]


@pytest.mark.parametrize("kind", ["match_stream", "preprocess", "vocab_ids"])
def test_exit_with_daemon_threads_inside_a_call(kind):
    results = run_children(f"KIND = {kind!r}\n" + SCRIPT)
    for status, out, err in results:
        assert (status, out) == (0, "exiting\n"), err
        assert "internal error" not in err


# Arguments whose items exist only in the call's own snapshot: the sequence makes a new item
# at each index, so the call holds the last reference to every item, and dropping the
# snapshot runs each item's finalizer, which gives up the interpreter lock (sleep(0)). A
# thread ended there is ended in the middle of the call's clean-up.
FINALIZER_SCRIPT = """
import collections.abc
import threading
import time

import brenlox


class Stamp(float):
    def __del__(self):
        time.sleep(0)


class Num:
    def __init__(self, x):
        self.x = x

    def __float__(self):
        return float(self.x)

    def __del__(self):
        time.sleep(0)


class Tok(str):
    def __del__(self):
        time.sleep(0)


class Fresh(collections.abc.Sequence):
    def __init__(self, make, n):
        self.make, self.n = make, n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if not 0 <= i < self.n:
            raise IndexError(i)
        return self.make(i)


N = 2000
tokens = ["fin-a", "fin-b"] * (N // 2)
times = Fresh(lambda i: Stamp(i), N)
fresh_tokens = Fresh(lambda i: Tok("fin-a" if i % 2 else "fin-b"), N)
few_tokens = Fresh(lambda i: Tok("fin-a" if i % 2 else "fin-b"), 50)
few_seqs = Fresh(lambda i: Fresh(lambda j: Tok("fin-a"), 2), 20)

p = brenlox.Pattern()
p.add_event("fin-a")
p.add_event("fin-b")
k = brenlox.Kestrane(p)
m = brenlox.StateMachine()
m.add_state("s")
m.add_entry("s", "fin-a")
m.add_exit("s", "fin-b")
specs = [brenlox.AnnotationSpec.future_occurrence("f", "fin-b", 1.0)]
started = threading.Event()


def machine_with_state():
    m = brenlox.StateMachine()
    m.add_state("s")
    return m


def loop():
    while True:
        CALL()
        started.set()


CALLS = {
    "state_spans": lambda: brenlox.state_spans(tokens, times, m),
    "state_spans_values": lambda: brenlox.state_spans(tokens, [0.0] * N, m, values=times),
    "match_stream": lambda: k.match_stream(tokens, times),
    "match_stream_tokens": lambda: k.match_stream(fresh_tokens, [0.0] * N),
    "preprocess": lambda: k.preprocess(tokens, times),
    "annotate_stream": lambda: brenlox.annotate_stream(tokens, times, specs),
    "annotate_stream_values": lambda: brenlox.annotate_stream(tokens, [0.0] * N, specs, Fresh(Num, N)),
    "vocab_ids": lambda: brenlox.vocab_ids(fresh_tokens),
    "add_event_set": lambda: brenlox.Pattern().add_event_set(few_tokens),
    "add_event_seq": lambda: brenlox.Pattern().add_event_seq(few_seqs),
    "add_entry": lambda: machine_with_state().add_entry("s", few_tokens),
    "future_occurrence": lambda: brenlox.AnnotationSpec.future_occurrence("f", few_tokens, 1.0),
}
CALL = CALLS[KIND]

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
if not started.wait(30):
    raise SystemExit("no call completed")
time.sleep(0.05)
print("exiting", flush=True)
"""

FINALIZER_KINDS = [
    "state_spans",
    "state_spans_values",
    "match_stream",
    "match_stream_tokens",
    "preprocess",
    "annotate_stream",
    "annotate_stream_values",
    "vocab_ids",
    "add_event_set",
    "add_event_seq",
    "add_entry",
    "future_occurrence",
]


@pytest.mark.parametrize("kind", FINALIZER_KINDS)
def test_exit_while_a_call_drops_items_whose_finalizer_lets_go_of_the_lock(kind):
    results = run_children(f"KIND = {kind!r}\n" + FINALIZER_SCRIPT)
    statuses = [status for status, _, _ in results]
    assert statuses == [0] * RUNS, [err for _, _, err in results if err][:1]
    for _, out, err in results:
        assert out == "exiting\n", err
