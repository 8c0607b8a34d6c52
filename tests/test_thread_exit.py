"""The interpreter exits cleanly while a daemon thread is inside a brenlox call.

At exit, a daemon thread that wants the interpreter lock back is ended by the interpreter on the
spot, right through whatever native frames it is in. A UserList of tokens makes match_stream run
Python code (and so give up and retake the lock) in the middle of the call.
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


@pytest.mark.parametrize("kind", ["match_stream", "preprocess", "vocab_ids"])
def test_exit_with_daemon_threads_inside_a_call(kind):
    script = f"KIND = {kind!r}\n" + SCRIPT
    children = [
        subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    results = [(c.wait(timeout=60), *c.communicate()) for c in children]
    for status, out, err in results:
        assert (status, out) == (0, "exiting\n"), err
        assert "internal error" not in err
