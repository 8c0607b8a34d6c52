"""Running out of memory inside a call raises MemoryError and leaves the module fully usable.

Each case runs in a child process that caps its own address space (RLIMIT_AS), makes a call fail
for want of memory, then lifts the cap and checks that the token table, the builders and the
matcher work as before.
"""

import math
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(
    os.environ.get("BRENLOX_SANITIZE") == "ON",
    reason="the sanitizer runtime reserves more address space than any limit would leave",
)

# The child's current address space, in bytes.
ADDRESS_SPACE = """
def address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
"""

SCRIPT = ADDRESS_SPACE + """
import resource
import threading

import numpy as np
import brenlox

HUGE = "h" * (256 << 20)  # made before the cap; interning it needs a second copy of this size



def call_under_cap():
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (64 << 20), hard))
    try:
        CALL()
        outcome = "no error"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(outcome)


CALLS = {
    "vocab_ids": lambda: brenlox.vocab_ids(["small", HUGE]),
    "add_event": lambda: brenlox.Pattern().add_event(HUGE),
    "match_stream": lambda: brenlox.Kestrane(brenlox.Pattern()).match_stream(["small", HUGE], [0.0, 1.0]),
}
CALL = CALLS[KIND]

(before,) = brenlox.vocab_ids(["before"])
if FRESH_THREAD:
    worker = threading.Thread(target=call_under_cap)
    worker.start()
    worker.join()
else:
    call_under_cap()

# Nothing of the failed insertion stays behind: the next new tokens take the next ids.
ids = brenlox.vocab_ids(["after-a", "after-b", "after-a"])
print([i - before for i in ids])
p = brenlox.Pattern()
p.add_event("after-a")
p.add_event("after-b")
r = brenlox.Kestrane(p).match_stream(["after-b", "after-a", "after-b"], [0.0, 1.0, 2.0])
print(r["m_start"].tolist(), r["m_end"].tolist())
k = brenlox.Kestrane(p)
b = k.match_batch(np.array(ids, dtype=np.uint32), np.zeros(3), np.array([0, 3], dtype=np.int64))
print(b["m_start"].tolist(), b["m_end"].tolist())
# With memory back, the huge token is interned like any other.
print(brenlox.vocab_ids([HUGE])[0] - before > 0)
"""


@pytest.mark.parametrize("fresh_thread", [False, True], ids=["main_thread", "fresh_thread"])
@pytest.mark.parametrize(
    "kind, first_new",
    [
        # "small" comes before the huge token in the list, so it keeps the id it got.
        ("vocab_ids", 2),
        ("add_event", 1),
        ("match_stream", 2),
    ],
)
def test_memory_error_leaves_the_module_usable(kind, first_new, fresh_thread):
    script = f"KIND = {kind!r}\nFRESH_THREAD = {fresh_thread}\n" + textwrap.dedent(SCRIPT)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    after = f"[{first_new}, {first_new + 1}, {first_new}]"
    assert proc.stdout.splitlines() == ["MemoryError", after, "[1] [2]", "[0] [1]", "True"]
    assert "internal error" not in proc.stderr


# Memory exhausted down to the last small block: the cap is set at what the process already uses and
# the allocator is drained with malloc calls of falling sizes. A single arena without per-thread
# caches or fast bins leaves no free block hidden anywhere. The worker thread has made a call before
# but never thrown, so its first throw happens with no memory left.
EXHAUSTED = ADDRESS_SPACE + """
import ctypes
import resource
import threading

import brenlox

libc = ctypes.CDLL(None, use_errno=True)
malloc = libc.malloc
malloc.restype = None
SIZES = [1 << k for k in range(30, 2, -1)]
TOKENS = ["fresh-token-" + "x" * 1000]
UNCAPPED = resource.getrlimit(resource.RLIMIT_AS)
RESULT = [None]
MEMORY_ERROR = "MemoryError"
NO_ERROR = "no error"
gate = threading.Lock()
done = threading.Lock()
gate.acquire()
done.acquire()



def worker():
    brenlox.vocab_ids(["warm-up"])
    gate.acquire()
    # Nothing below allocates until brenlox does.
    try:
        brenlox.vocab_ids(TOKENS)
        RESULT[0] = NO_ERROR
    except MemoryError:
        RESULT[0] = MEMORY_ERROR
    done.release()


def exhaust():
    set_errno = ctypes.set_errno
    get_errno = ctypes.get_errno
    for size in SIZES:
        while True:
            set_errno(0)
            malloc(size)  # leaked on purpose
            if get_errno() != 0:
                break


t = threading.Thread(target=worker)
t.start()
CAPPED = (address_space(), UNCAPPED[1])
resource.setrlimit(resource.RLIMIT_AS, CAPPED)
exhaust()
gate.release()
done.acquire()
resource.setrlimit(resource.RLIMIT_AS, UNCAPPED)
t.join()
print(RESULT[0])
print(brenlox.vocab_ids(TOKENS + ["warm-up"]))
"""


def test_first_throw_on_a_thread_with_memory_exhausted():
    env = dict(
        os.environ,
        PYTHONMALLOC="malloc",
        GLIBC_TUNABLES="glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0",
    )
    proc = subprocess.run([sys.executable, "-c", EXHAUSTED], capture_output=True, text=True, timeout=60, env=env)
    assert (proc.returncode, proc.stdout) == (0, "MemoryError\n[1, 0]\n"), proc.stderr


# A pattern that triggers a state or serves as a token reference stands for its match that ends
# first at each start, yet the matcher still finds every match: over a^N b^N that is N * N
# matches for N occurrences. Under a cap far below what all the matches would take, each caller
# still gives the model's result.
SHORTEST_PER_START = ADDRESS_SPACE + """
import resource
import sys

import numpy as np
import brenlox
from brenlox import AnnotationSpec as A

sys.path.insert(0, TESTS)
from state_model import KEYS, EventPattern, MachineSpec, StateDecl, model_spans, occurrences

tokens = ["a"] * N + ["b"] * N
times = [float(i) for i in range(2 * N)]
values = [float(i % 7) for i in range(2 * N)]
pattern = brenlox.Pattern(ordered=ORDERED)
pattern.add_event("a")
pattern.add_event("b")
if MIDSTREAM:
    pattern.add_midstream_collector([["a"]], [0], [1])
machine = brenlox.StateMachine()
machine.add_state("s", drop_unclosed=False)
machine.add_entry("s", pattern, anchor=ANCHOR)
W = 3.0

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (256 << 20), hard))
try:
    spans = brenlox.state_spans(tokens, times, machine)
    occ = brenlox._token_ref_occurrences(pattern, tokens, times, values)
    (count,) = brenlox.annotate_stream(tokens, times, [A.window_aggregate("w", pattern, W, "count", False, True)],
                                      values).values()
    print("no error")
except MemoryError:
    print("MemoryError")
    sys.exit(0)
finally:
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

ref = EventPattern(("a", "b"))
want_occ = [(s, e, times[s], values[s]) for s, e in occurrences(ref, tokens, times)]
print(len(occ), occ == want_occ)
spec = MachineSpec([StateDecl("s", drop_unclosed=False)], [("s", ref, None, ANCHOR)], [])
rows = [{key: spans[key][i].item() for key in KEYS} for i in range(len(spans["state"]))]
print(rows == model_spans(spec, tokens, times))
t = np.array(times)
o = np.array([x[2] for x in want_occ])
n_in = np.searchsorted(o, t, "right") - np.searchsorted(o, t - W, "left")
print(np.array_equal(count, np.where(n_in > 0, n_in, np.nan), equal_nan=True))
"""


@pytest.mark.parametrize(
    "n, ordered, midstream, anchor",
    [
        (5000, True, False, "end"),  # plain ordered events: the fast path
        (2500, False, True, "start"),  # the general matcher, with a midstream collector
    ],
    ids=["fast_path", "general"],
)
def test_pattern_occurrences_take_memory_linear_in_the_stream(n, ordered, midstream, anchor):
    tests = os.path.dirname(os.path.abspath(__file__))
    script = (f"N = {n}\nORDERED = {ordered}\nMIDSTREAM = {midstream}\nANCHOR = {anchor!r}\nTESTS = {tests!r}\n"
              + textwrap.dedent(SHORTEST_PER_START))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["no error", f"{n} True", "True", "True"]


# A Pattern span source makes a span of every match, so it holds what all the matches take, but of
# each only where it begins and ends. Over s a^M e x s a^M e z the pattern s a a e has about 3 M^2
# matches (any two a's between an s and a later e) and three distinct spans; as whole result rows,
# or with the midstream lists of up to 2 M tokens each, they would take several times the cap.
# in_span, span_aggregate and a span occurrence window run in one call, each on its own span list,
# and must give the model's columns for the three spans.
SPAN_SOURCE = ADDRESS_SPACE + """
import math
import resource
import sys

import numpy as np
import brenlox
from brenlox import AnnotationSpec as A

sys.path.insert(0, TESTS)
import annotation_model as model

group = ["s"] + ["a"] * M + ["e"]
tokens = group + ["x"] + group + ["z"]
times = [float(i) for i in range(len(tokens))]
pattern = brenlox.Pattern(max_at=1e300) if GENERAL else brenlox.Pattern()
for token in ["s", "a", "a", "e"]:
    pattern.add_event(token)
if MIDSTREAM:
    pattern.add_midstream_collector([["a"]], [0], [3])
specs = [A.in_span("i", "x", pattern), A.span_aggregate("g", "x", pattern, "count"),
         A.future_span_occurrence("f", pattern, 2.0, True)]

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (192 << 20), hard))
try:
    got = brenlox.annotate_stream(tokens, times, specs)
    print("no error")
except MemoryError:
    print("MemoryError")
    sys.exit(0)
finally:
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

n = len(tokens)
spans = [(0, M + 1), (0, 2 * M + 4), (M + 3, 2 * M + 4)]
x = M + 2
listed = brenlox._span_intervals(pattern, tokens, times)
print(len(listed), sorted(set(listed)) == spans)
print(np.array_equal(got["i"], model.in_span(n, spans, [x])),
      np.array_equal(got["g"], model.span_aggregate(n, spans, [(x, x, times[x], math.nan)], "count"), equal_nan=True),
      np.array_equal(got["f"], model.span_occurrence_labels(times, spans, 2.0, True, True)))
"""


@pytest.mark.parametrize(
    "m, general, midstream",
    [
        (1000, False, False),  # plain ordered events: the fast path
        (1000, True, False),  # a pattern window sends it to the general matcher
        (200, True, True),  # a midstream collector, whose lists the span source never needs
    ],
    ids=["fast_path", "general", "midstream"],
)
def test_pattern_span_sources_keep_only_where_each_match_begins_and_ends(m, general, midstream):
    tests = os.path.dirname(os.path.abspath(__file__))
    script = (f"M = {m}\nGENERAL = {general}\nMIDSTREAM = {midstream}\nTESTS = {tests!r}\n"
              + textwrap.dedent(SPAN_SOURCE))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    n_matches = math.comb(2 * m, 2) + 2 * math.comb(m, 2)
    assert proc.stdout.splitlines() == ["no error", f"{n_matches} True", "True True True"]


# A builder call refused for want of memory, at each of a range of address-space budgets above
# what the child uses: the machine must be exactly as before the call, and a machine extended
# after the refusal must match one built the same way without it. Each budget starts from a new
# machine; the budgets run from where the argument cannot even be read to where the call fits.
BUILDER = ADDRESS_SPACE + """
import resource

import brenlox

BIG = ["tok-%020d" % i for i in range(BIG_LEN)]


def setup():
    m = brenlox.StateMachine()
    m.add_state("a")
    m.add_entry("a", "x")
    m.add_exit("a", "y")
    for _ in range(N_RULES):  # more rules of the kind the call adds
        if KIND == "add_exit":
            m.add_exit("a", "y")
        else:
            m.add_entry("a", "x")
    return m


CALLS = {
    "add_state_sustain": lambda m: m.add_state("s", sustain=BIG),
    "add_state_require": lambda m: m.add_state("s", require=BIG),
    "add_entry": lambda m: m.add_entry("a", BIG),
    "add_exit": lambda m: m.add_exit("a", BIG),
}
CALL = CALLS[KIND]


def extend(m):
    m.add_state("t", drop_unclosed=False, require=["c"])
    m.add_entry("t", "b")
    m.add_entry("t", ["c", "d"], from_states=["a"])
    m.add_exit("t", "y", inclusive=False)
    return m


TOKENS = ["x", "b", "c", "y", "x", "d", "b", "c", "y"]
TIMES = [float(i) for i in range(len(TOKENS))]


def observed(m):
    spans = brenlox.state_spans(TOKENS, TIMES, m)
    return repr(m), m.state_names, {k: v.tolist() for k, v in spans.items()}


reference = observed(extend(setup()))
for mib in BUDGETS:
    m = setup()
    before = (repr(m), m.state_names)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (mib << 20), hard))
    try:
        CALL(m)
        outcome = "fits"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    if outcome == "MemoryError":
        try:
            same = (repr(m), m.state_names) == before and observed(extend(m)) == reference
        except Exception as e:  # a half-declared state refuses a later call
            same = False
        outcome += " unchanged" if same else " changed"
    print(mib, outcome, flush=True)
    del m  # before the next machine is made, so that each budget starts from the same heap
"""


@pytest.mark.parametrize(
    "kind, big_len, n_rules, budgets",
    [
        # One token-set trigger of a million tokens: its copy, sort and key all need memory.
        ("add_state_sustain", 1_000_000, 1, range(40, 281, 20)),
        # A trigger per item: the trigger table grows many times during the call.
        ("add_state_require", 200_000, 1, range(40, 281, 20)),
        # A full rule table (2^20 entry or 2^21 exit rules): the next rule needs one of twice
        # the size, after a set of 10^5 tokens has become a trigger.
        ("add_entry", 100_000, (1 << 20) - 1, range(8, 121, 16)),
        ("add_exit", 100_000, (1 << 21) - 1, range(8, 121, 16)),
    ],
)
def test_builder_call_refused_for_memory_leaves_the_machine_as_it_was(kind, big_len, n_rules, budgets):
    script = f"KIND = {kind!r}\nBIG_LEN = {big_len}\nN_RULES = {n_rules}\nBUDGETS = {list(budgets)}\n"
    script += textwrap.dedent(BUILDER)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    outcomes = [line.split(" ", 1)[1] for line in proc.stdout.splitlines()]
    assert "MemoryError unchanged" in outcomes, proc.stdout  # the sweep reaches the call's failures
    assert "MemoryError changed" not in outcomes, proc.stdout
    assert "internal error" not in proc.stderr
