"""Throughput and peak memory of Kestrane.match_batch over a CSR corpus.

10^5 documents of 50 to 200 tokens (seeded, uniform), a vocabulary of 100 tokens (small
enough that a fair share of documents match), non-decreasing times, and an ordered pattern
of three plain events A, B, C (A backtrackable, B and C not; match_batch reports the first
match of each document, which the backtrackable flags do not change).

Measured on the same data in the same run:
  * match_batch over the whole corpus, and over its first SUBSET_DOCS documents;
  * on those SUBSET_DOCS documents, a Python loop calling match_stream(first_only=True) per
    document, and two pure-Python first-match loops per document (an explicit scan and a
    chain of list.index calls);
  * peak memory of one match_batch call, in a fresh subprocess that builds the inputs, then
    records ru_maxrss (and the resident size), calls match_batch and records ru_maxrss again;
  * a sweep over the record length L of a pattern c then d within 30 days over records in
    which every d lies 31 days after its c (no record matches, so every start is tried),
    against a NumPy searchsorted over the c and d positions: the time per event should not
    fall as L grows.
Every native result is checked against the baselines before anything is reported.

Run: python bench/bench_batch.py   (or bash scripts/run-bench.sh)
"""

import gc
import json
import os
import resource
import subprocess
import sys

import numpy as np

import brenlox
import timing

N_DOCS = 100_000
MIN_LEN, MAX_LEN = 50, 200
VOCAB = 100
SEED = 20240612
SUBSET_DOCS = 20_000
REPEATS = 7
CHUNK = 1 << 16  # tokens generated per step, so that building the corpus needs few temporaries

# (token index in the vocabulary, backtrackable)
ELEMENTS = [(7, True), (42, False), (77, False)]

TARGET_RATE = 100e6
TARGET_MEMORY = 1.2


def timed(fn, repeats=REPEATS):
    return timing.timed(fn, repeats)


def verdict(ok):
    return "PASS" if ok else "MISS"


def vocabulary():
    return [f"W{i:03d}" for i in range(VOCAB)]


def make_kestrane(vocab):
    p = brenlox.Pattern()
    for idx, bt in ELEMENTS:
        p.add_event(vocab[idx], backtrackable=bt)
    return brenlox.Kestrane(p)


def make_corpus(vocab, keep_codes=True):
    """Returns codes (uint16 vocabulary indices, or None without keep_codes), token_ids
    (uint32), times (float64) and offsets (int64), filled chunk by chunk so that no
    full-size temporary is made."""
    rng = np.random.default_rng(SEED)
    lengths = rng.integers(MIN_LEN, MAX_LEN + 1, size=N_DOCS)
    offsets = np.zeros(N_DOCS + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    id_map = np.asarray(brenlox.vocab_ids(vocab), dtype=np.uint32)
    codes = np.empty(total, dtype=np.uint16) if keep_codes else None
    token_ids = np.empty(total, dtype=np.uint32)
    times = np.empty(total, dtype=np.float64)
    t = 0.0
    for s in range(0, total, CHUNK):
        e = min(s + CHUNK, total)
        c = rng.integers(0, VOCAB, size=e - s, dtype=np.uint16)
        if keep_codes:
            codes[s:e] = c
        np.take(id_map, c, out=token_ids[s:e])
        steps = rng.exponential(1.0, size=e - s)
        np.cumsum(steps, out=times[s:e])
        times[s:e] += t
        t = float(times[e - 1])
        del c, steps
    return codes, token_ids, times, offsets


# ---- baselines a user would write instead ------------------------------------------------

def first_match_scan(doc, el_tokens):
    """Explicit scan: each element at the first occurrence of its token after the previous one."""
    k = len(el_tokens)
    i = 0
    want = el_tokens[0]
    start = -1
    for p, t in enumerate(doc):
        if t == want:
            if i == 0:
                start = p
            i += 1
            if i == k:
                return start, p
            want = el_tokens[i]
    return -1, -1


def first_match_index(doc, el_tokens):
    """The same with list.index."""
    try:
        p = doc.index(el_tokens[0])
        start = p
        for t in el_tokens[1:]:
            p = doc.index(t, p + 1)
        return start, p
    except ValueError:
        return -1, -1


def loop_python(docs, el_tokens, fn):
    starts = []
    ends = []
    for doc, _ in docs:
        s, e = fn(doc, el_tokens)
        starts.append(s)
        ends.append(e)
    return starts, ends


def loop_match_stream(km, docs):
    starts = []
    ends = []
    match = km.match_stream
    for doc, ts in docs:
        r = match(doc, ts, first_only=True)
        ms = r["m_start"]
        if len(ms):
            starts.append(int(ms[0]))
            ends.append(int(r["m_end"][0]))
        else:
            starts.append(-1)
            ends.append(-1)
    return starts, ends


# ---- peak memory, in a fresh process ----------------------------------------------------

def rss_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return None


def maxrss_bytes():
    r = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return r if sys.platform == "darwin" else r * 1024


def memory_child():
    vocab = vocabulary()
    km = make_kestrane(vocab)
    _, token_ids, times, offsets = make_corpus(vocab, keep_codes=False)
    km.match_batch(token_ids, times, offsets[:101])  # first-call costs (NumPy API, code pages)
    gc.collect()
    rss0 = rss_bytes()
    max0 = maxrss_bytes()
    # Where Linux allows it, reset the peak to the current resident size, so that ru_maxrss
    # after the call is the call's own peak rather than an earlier one.
    reset = None
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = maxrss_bytes()
    except OSError:
        pass
    r = km.match_batch(token_ids, times, offsets)
    max1 = maxrss_bytes()
    rss1 = rss_bytes()
    out = {
        "input_bytes": int(token_ids.nbytes + times.nbytes + offsets.nbytes),
        "result_bytes": int(sum(v.nbytes for v in r.values())),
        "rss_before": rss0, "maxrss_before": max0, "maxrss_reset": reset, "maxrss_after": max1,
        "rss_after": rss1,
        "matched": int(np.count_nonzero(r["m_start"] >= 0)),
    }
    print(json.dumps(out))


def measure_memory():
    # Run before the parent holds anything large: a child started by vfork can inherit
    # the parent's peak into its ru_maxrss.
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child"],
                          capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        raise RuntimeError(f"memory subprocess failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ---- records whose partners lie just outside the window ----------------------------------

REFUSED_LENGTHS = (128, 256, 512, 520, 1024, 2048)
REFUSED_EVENTS = 1 << 19  # events per corpus of the sweep


def refused_corpus(length):
    """Records of `length` events c, d, c, d, ... with each d 31 days after its c."""
    c_id, d_id = brenlox.vocab_ids(["c", "d"])
    n_docs = max(1, REFUSED_EVENTS // length)
    i = np.arange(length)
    one_ids = np.where(i % 2 == 0, c_id, d_id).astype(np.uint32)
    one_times = (i // 2) * 62.0 + np.where(i % 2 == 1, 31.0, 0.0)
    ids = np.tile(one_ids, n_docs)
    times = np.tile(one_times, n_docs)
    offsets = np.arange(n_docs + 1, dtype=np.int64) * length
    return ids, times, offsets, c_id, d_id


def numpy_first_pairs(ids, times, offsets, c_id, d_id, max_dt):
    """Per record, the first c whose next d in the record lies within max_dt (-1: none)."""
    doc_of = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    c_pos = np.flatnonzero(ids == c_id)
    d_pos = np.flatnonzero(ids == d_id)
    j = np.searchsorted(d_pos, c_pos, side="right")
    ok = j < len(d_pos)
    nxt = np.where(ok, d_pos[np.minimum(j, len(d_pos) - 1)], 0)
    ok &= doc_of[nxt] == doc_of[c_pos]
    ok &= times[nxt] - times[c_pos] <= max_dt
    out = np.full(len(offsets) - 1, -1, dtype=np.int64)
    hit = c_pos[ok]
    first = np.unique(doc_of[hit], return_index=True)
    out[first[0]] = hit[first[1]] - offsets[first[0]]
    return out


def refused_sweep():
    """Returns (problems, lines): c then d within 30 over records in which every d is 31
    days after its c, swept over the record length; the time per event should not fall
    as the records grow."""
    pe = brenlox.Pattern()
    pe.add_event("c")
    pe.add_event("d", max_dt=30.0)
    ke = brenlox.Kestrane(pe)
    problems, lines = [], []
    for length in REFUSED_LENGTHS:
        ids, times, offsets, c_id, d_id = refused_corpus(length)
        n_docs = len(offsets) - 1
        t_nat, t_nat_med, res = timed(lambda: ke.match_batch(ids, times, offsets), repeats=5)
        t_np, _, want = timed(lambda: numpy_first_pairs(ids, times, offsets, c_id, d_id, 30.0), repeats=5)
        if not np.array_equal(res["m_start"], want):
            problems.append(f"refused partners, records of {length}: match_batch differs from NumPy")
        lines.append(f"  L = {length:5d}: {n_docs:5d} records  {t_nat / n_docs * 1e6:8.2f} us/record "
                     f"[{t_nat_med / n_docs * 1e6:8.2f}]  {t_nat / len(ids) * 1e9:7.2f} ns/event  "
                     f"NumPy {t_np / len(ids) * 1e9:6.2f} ns/event  ratio {t_np / t_nat:6.2f}x")
    return problems, lines


# ---- main --------------------------------------------------------------------------------

def main():
    if not hasattr(brenlox.Kestrane, "match_batch"):
        print("SKIP: this build of brenlox has no Kestrane.match_batch")
        return 0
    mem = measure_memory()

    vocab = vocabulary()
    el_tokens = [vocab[i] for i, _ in ELEMENTS]
    km = make_kestrane(vocab)
    codes, token_ids, times, offsets = make_corpus(vocab)
    total = int(offsets[-1])
    print(f"brenlox batch benchmark: {N_DOCS:,} documents of {MIN_LEN}-{MAX_LEN} tokens "
          f"({total:,} tokens), vocabulary {VOCAB}, seed {SEED}, best of {REPEATS} (median in brackets)")
    desc = ", ".join(f"{vocab[i]} ({'backtrackable' if bt else 'not backtrackable'})" for i, bt in ELEMENTS)
    print(f"pattern: ordered plain events {desc}; first match per document")

    t_b, t_b_med, res = timed(lambda: km.match_batch(token_ids, times, offsets))
    sub_off = offsets[:SUBSET_DOCS + 1]
    sub_total = int(sub_off[-1])
    t_bs, t_bs_med, res_sub = timed(lambda: km.match_batch(token_ids, times, sub_off))

    # Per-document Python lists, built outside the timed region.
    inv = vocab
    docs = []
    for k in range(SUBSET_DOCS):
        s, e = int(offsets[k]), int(offsets[k + 1])
        docs.append(([inv[c] for c in codes[s:e].tolist()], times[s:e].tolist()))
    t_ms, t_ms_med, (ms_s, ms_e) = timed(lambda: loop_match_stream(km, docs), repeats=3)
    t_scan, t_scan_med, (sc_s, sc_e) = timed(lambda: loop_python(docs, el_tokens, first_match_scan), repeats=3)
    t_idx, t_idx_med, (ix_s, ix_e) = timed(lambda: loop_python(docs, el_tokens, first_match_index), repeats=3)

    # ---- verification
    problems = []
    b_s, b_e = res["m_start"], res["m_end"]
    if b_s.shape != (N_DOCS,) or b_e.shape != (N_DOCS,):
        problems.append(f"match_batch columns have shapes {b_s.shape}, {b_e.shape}")
    want_s = np.asarray(sc_s, dtype=np.int64)
    want_e = np.asarray(sc_e, dtype=np.int64)
    for name, (s, e) in {
        "match_batch (whole corpus, first documents)": (b_s[:SUBSET_DOCS], b_e[:SUBSET_DOCS]),
        "match_batch (subset)": (res_sub["m_start"], res_sub["m_end"]),
        "match_stream loop": (np.asarray(ms_s), np.asarray(ms_e)),
        "list.index loop": (np.asarray(ix_s), np.asarray(ix_e)),
    }.items():
        if not (np.array_equal(s, want_s) and np.array_equal(e, want_e)):
            problems.append(f"{name} differs from the explicit scan")
    n_matched = int(np.count_nonzero(want_s >= 0))
    if n_matched == 0 or n_matched == SUBSET_DOCS:
        problems.append(f"{n_matched} of {SUBSET_DOCS} documents match; the data do not discriminate")
    if mem["matched"] != int(np.count_nonzero(b_s >= 0)):
        problems.append("the memory subprocess found another number of matching documents")
    if problems:
        print("RESULT MISMATCH, no figures reported:")
        for p in problems:
            print("  " + p)
        return 1
    print(f"verified: on the first {SUBSET_DOCS:,} documents match_batch, the match_stream loop and both "
          f"pure-Python loops agree ({n_matched:,} documents match); whole corpus: "
          f"{int(np.count_nonzero(b_s >= 0)):,} of {N_DOCS:,} match")
    print()

    def line(label, seconds, median, n):
        print(f"  {label:<46} {seconds * 1e3:9.2f} ms [{median * 1e3:9.2f}]  {n / seconds / 1e6:9.2f} M tokens/s")

    print("throughput:")
    line(f"match_batch, all {N_DOCS:,} documents", t_b, t_b_med, total)
    line(f"match_batch, first {SUBSET_DOCS:,} documents", t_bs, t_bs_med, sub_total)
    line(f"loop of match_stream, first {SUBSET_DOCS:,}", t_ms, t_ms_med, sub_total)
    line(f"pure Python scan loop, first {SUBSET_DOCS:,}", t_scan, t_scan_med, sub_total)
    line(f"pure Python list.index loop, first {SUBSET_DOCS:,}", t_idx, t_idx_med, sub_total)
    print(f"  per document: match_batch {t_b / N_DOCS * 1e9:.0f} ns, match_stream call "
          f"{t_ms / SUBSET_DOCS * 1e9:.0f} ns")
    print("  ratios on the same documents (baseline time / match_batch time):")
    print(f"    vs loop of match_stream          {t_ms / t_bs:9.1f}x")
    print(f"    vs pure Python scan loop         {t_scan / t_bs:9.1f}x")
    print(f"    vs pure Python list.index loop   {t_idx / t_bs:9.1f}x")
    print()

    inp = mem["input_bytes"]
    mb = lambda b: b / 2**20
    rss0 = mem["rss_before"]
    reset_ok = mem["maxrss_reset"] is not None and mem["maxrss_reset"] < mem["maxrss_before"]
    print("peak memory of one match_batch call (fresh subprocess):")
    print(f"  input arrays (token_ids + times + offsets)     {mb(inp):9.1f} MiB")
    print(f"  result arrays                                  {mb(mem['result_bytes']):9.1f} MiB")
    if rss0 is not None:
        print(f"  resident size just before the call             {mb(rss0):9.1f} MiB")
    print(f"  ru_maxrss just before the call                 {mb(mem['maxrss_before']):9.1f} MiB")
    if reset_ok:
        # The peak was reset to the resident size just before the call: after - reset is the
        # call's own peak growth.
        peak_delta = mem["maxrss_after"] - mem["maxrss_reset"]
        print(f"  ru_maxrss after resetting the peak             {mb(mem['maxrss_reset']):9.1f} MiB "
              f"(/proc/self/clear_refs)")
        how = "ru_maxrss after the call - ru_maxrss after the reset"
    else:
        # Without a reset an earlier peak can hide the call's growth; measure from the
        # resident size instead (an upper bound).
        base = rss0 if rss0 is not None else mem["maxrss_before"]
        peak_delta = mem["maxrss_after"] - base
        how = "ru_maxrss after the call - resident size before it"
    print(f"  ru_maxrss after the call                       {mb(mem['maxrss_after']):9.1f} MiB")
    print(f"  peak delta ({how}): {mb(peak_delta):.2f} MiB = {peak_delta / inp:.4f}x the input arrays")
    print()

    sweep_problems, sweep_lines = refused_sweep()
    print(f"c then d within 30 days, every d 31 days after its c (no match; match_batch over "
          f"{REFUSED_EVENTS:,} events in records of L events; best [median] of 5; ratio = NumPy time / "
          f"match_batch time):")
    for ln in sweep_lines:
        print(ln)
    for msg in sweep_problems:
        print(f"MISMATCH: {msg}")
    print()

    rate = total / t_b
    print("targets:")
    print(f"  match_batch >= 100 M tokens/s:           {rate / 1e6:9.1f} M tokens/s  {verdict(rate >= TARGET_RATE)}")
    print(f"  peak memory <= 1.2x the input arrays:    {peak_delta / inp:9.4f}x            "
          f"{verdict(peak_delta / inp <= TARGET_MEMORY)}")
    return 1 if sweep_problems else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--memory-child":
        memory_child()
        sys.exit(0)
    sys.exit(main())
