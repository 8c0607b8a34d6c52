"""First contact with new tokens: Kestrane.preprocess of a stream whose tokens the table has never seen.

10^7 tokens (seeded) drawn from a pool of 100,000 strings that are new to the token table on every
run and 1,000 strings that are already known; nine positions in ten hold a new token. Each run
makes a fresh pool, so every timed call interns 100,000 new tokens and looks up the rest.

Measured on the same data in the same run:
  * preprocess on first contact (the pool's tokens new to the table);
  * preprocess of the same lists again (every token known), for reference;
  * a pure-Python dict loop that hands out ids in first-seen order (the yardstick a user would
    write: `[table.setdefault(t, len(table)) for t in tokens]`);
  * the peak memory of one first-contact call and of one known-contact call, in a fresh
    subprocess, against the size of the input lists.
The ids are checked against the dict loop's first-seen order before anything is reported.

Run: python bench/bench_intern.py   (or bash scripts/run-bench.sh bench/bench_intern.py)
"""

import gc
import json
import os
import resource
import statistics
import sys
import time

import numpy as np

import brenlox

N_TOKENS = 10_000_000
NEW_POOL = 100_000
KNOWN_POOL = 1_000
NEW_SHARE = 0.9
SEED = 20261215
REPEATS = 3

# First contact may cost more than a known stream (each new token is hashed, copied and
# inserted once), but not a multiple of it per position.
TARGET_TIME_RATIO = 2.0
TARGET_PEAK_RATIO = 1.5

KNOWN = [f"known:{i:04d}" for i in range(KNOWN_POOL)]


def codes():
    rng = np.random.default_rng(SEED)
    new = rng.integers(0, NEW_POOL, size=N_TOKENS)
    known = rng.integers(NEW_POOL, NEW_POOL + KNOWN_POOL, size=N_TOKENS)
    return np.where(rng.random(N_TOKENS) < NEW_SHARE, new, known).tolist()


def fresh_stream(tag, code_list):
    """The token list over a pool whose first NEW_POOL strings no call has seen yet."""
    pool = [f"{tag}:{os.getpid()}:{i:06d}" for i in range(NEW_POOL)] + KNOWN
    return [pool[c] for c in code_list]


def times_list():
    return np.arange(N_TOKENS, dtype=np.float64).tolist()


def make_kestrane():
    p = brenlox.Pattern()
    p.add_event(KNOWN[0])
    p.add_event(KNOWN[1])
    return brenlox.Kestrane(p)


def python_first_seen_ids(tokens):
    table = {}
    return [table.setdefault(t, len(table)) for t in tokens]


def timed_once(fn):
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn()
        return time.perf_counter() - t0, result
    finally:
        if was_enabled:
            gc.enable()


# ---- peak memory, in a fresh process ----------------------------------------------------

def maxrss_bytes():
    r = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return r if sys.platform == "darwin" else r * 1024


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def reset_peak():
    """Resets ru_maxrss to the resident size where Linux allows it; returns the baseline."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return maxrss_bytes()
    except OSError:
        return rss_bytes()


def input_bytes(tokens, times):
    distinct = {id(t): t for t in tokens}
    return (sys.getsizeof(tokens) + sys.getsizeof(times) + sum(sys.getsizeof(x) for x in times)
            + sum(sys.getsizeof(t) for t in distinct.values()))


def memory_child():
    k = make_kestrane()
    brenlox.vocab_ids(KNOWN)
    k.preprocess(KNOWN[:2], [0.0, 1.0])  # first-call costs
    tokens = fresh_stream("mem", codes())
    times = times_list()
    out = {"input_bytes": input_bytes(tokens, times)}
    for contact in ("first", "known"):
        gc.collect()
        base = reset_peak()
        s = k.preprocess(tokens, times)
        out[contact] = maxrss_bytes() - base
        del s
    print(json.dumps(out))


def measure_memory():
    import subprocess

    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child"],
                          capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise RuntimeError(f"memory subprocess failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ---- main --------------------------------------------------------------------------------

def main():
    print(f"brenlox first-contact interning benchmark: {N_TOKENS:,} tokens, pools of {NEW_POOL:,} new "
          f"and {KNOWN_POOL:,} known strings, {NEW_SHARE:.0%} of positions new, seed {SEED}, "
          f"{REPEATS} runs (median in brackets)")
    mem = measure_memory()

    k = make_kestrane()
    known_ids = brenlox.vocab_ids(KNOWN)
    code_list = codes()
    times = times_list()

    # ---- verification: ids in first-seen order, known tokens keep theirs
    tokens = fresh_stream("check", code_list)
    before = brenlox.vocab_ids(["check:before"])[0]
    k.preprocess(tokens, times)
    got = np.asarray(brenlox.vocab_ids(tokens), dtype=np.int64)
    known_of = dict(zip(KNOWN, known_ids))
    order = {}
    want = np.empty(N_TOKENS, dtype=np.int64)
    for i, t in enumerate(tokens):
        if t in known_of:
            want[i] = known_of[t]
        else:
            want[i] = before + 1 + order.setdefault(t, len(order))
    if not np.array_equal(got, want):
        print("FAIL: preprocess handed out ids out of first-seen order", file=sys.stderr)
        return 1
    del tokens, got, want, order

    first, known, python = [], [], []
    for r in range(REPEATS):
        tokens = fresh_stream(f"run{r}", code_list)
        t, s = timed_once(lambda: k.preprocess(tokens, times))
        first.append(t)
        del s
        t, s = timed_once(lambda: k.preprocess(tokens, times))
        known.append(t)
        del s
        t, _ = timed_once(lambda: python_first_seen_ids(tokens))
        python.append(t)
        del tokens

    def line(label, samples):
        best, med = min(samples), statistics.median(samples)
        print(f"  {label:<44} {best:7.3f} s [{med:7.3f}]  {N_TOKENS / best / 1e6:7.1f} M tokens/s")
        return best

    print()
    t_first = line("preprocess, first contact", first)
    t_known = line("preprocess, every token known", known)
    t_python = line("pure-Python dict loop (first-seen ids)", python)
    print(f"  first contact vs pure Python: {t_python / t_first:.1f}x faster; "
          f"vs known stream: {t_first / t_known:.2f}x the time "
          f"(target <= {TARGET_TIME_RATIO:.1f}x: {'PASS' if t_first / t_known <= TARGET_TIME_RATIO else 'MISS'})")

    mib = 1 << 20
    print()
    print("peak memory of one preprocess call (fresh subprocess, ru_maxrss growth):")
    print(f"  input lists (tokens, times, their objects)    {mem['input_bytes'] / mib:9.1f} MiB")
    for contact in ("first", "known"):
        print(f"  {contact + ' contact':<45} {mem[contact] / mib:9.1f} MiB  "
              f"({mem[contact] / N_TOKENS:5.1f} bytes/token, {mem[contact] / mem['input_bytes']:.2f}x the input)")
    ratio = mem["first"] / mem["known"]
    print(f"  first vs known contact: {ratio:.2f}x "
          f"(target <= {TARGET_PEAK_RATIO:.1f}x: {'PASS' if ratio <= TARGET_PEAK_RATIO else 'MISS'})")
    return 0


if __name__ == "__main__":
    if "--memory-child" in sys.argv:
        memory_child()
    else:
        sys.exit(main())
