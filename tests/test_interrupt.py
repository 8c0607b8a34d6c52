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
    "state_spans": """
        m = brenlox.StateMachine()
        m.add_state("s")
        m.add_entry("s", hopeless)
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

EPILOGUE = """
print("start", flush=True)
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
p = brenlox.Pattern(max_at=1e300)
p.add_event("a")
p.add_event("b")
print(brenlox.Kestrane(p).match_stream(["a", "a", "b"], [0.0, 1.0, 2.0])["el_stream_idx"].tolist())
"""


@pytest.mark.parametrize("call", sorted(SCRIPTS))
def test_interrupt_ends_a_hopeless_search(call):
    script = PRELUDE + textwrap.dedent(SCRIPTS[call]) + EPILOGUE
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
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, err
    assert out.split("\n")[:2] == ["interrupted", "[[0, 2], [1, 2]]"]
