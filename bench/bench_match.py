r"""Throughput of Kestrane.match_preprocessed and Kestrane.match_stream on one large stream.

10^6 random tokens (seeded) over a vocabulary of 1,000, non-decreasing times, and an
ordered pattern of three plain events A, B, C: A backtrackable, B and C not, so every A
occurrence starts at most one match (about one match per occurrence of A).

Measured on the same data in the same run:
  * the fast path (default windows) and the general matcher (the same pattern with the
    harmless pattern window max_at=1e300), each through match_preprocessed and match_stream;
  * a pure-Python bisect loop over per-token position lists (all matches);
  * Python's re over a one-character-per-token encoding (first match, against first_only=True);
  * a Python dict lookup over the token list (tokens -> ids), the yardstick for the
    per-token cost of match_stream;
  * the latency of one match_preprocessed call on a 10-token stream;
  * equal work: a stream whose only match ends at its last token, and the same stream with
    no match at all, so that every engine reads all of it, against Python's re with the
    anchored one-pass regex \A[^A]*+(A)[^B]*+(B)[^C]*+(C) (first_only, and the all-matches
    search that proves there is no match), for the fast path and the general matcher (its
    first_only for plain events takes the walk over the elements; "sets" is the same pattern
    of one-token event sets, which runs the matcher's full search);
  * one event set of 2,000 and of 20,000 codes followed by an event within 30 of it, over
    1,000 events, against a pure-Python pair loop: the time should not grow with the set;
  * the per-patient loop with that pattern: one match_stream call per record of 100 events,
    with 20, 2,000 and 20,000 codes in the set: a call should cost about the same whatever
    the set holds (its lookup table is built once, when the Kestrane is made);
  * a mapped element whose chosen spec holds 20 or 20,000 match and as many block codes,
    scanned over 20,000 positions: the cost per scanned position should not grow with K.
Every native result is checked against the baselines before anything is reported.

Run: python bench/bench_match.py   (or bash scripts/run-bench.sh)
"""

import bisect
import gc
import re
import statistics
import sys
import time

import numpy as np

import brenlox
import timing

N_TOKENS = 1_000_000
VOCAB = 1_000
SEED = 20240611
REPEATS = 7
LATENCY_CALLS = 2_000
LATENCY_ROUNDS = 41

# (token index in the vocabulary, backtrackable)
ELEMENTS = [(17, True), (423, False), (871, False)]

TARGET_FAST = 200e6
TARGET_EQUAL_FAST_FIRST = 2.0  # re.search time / fast first_only time
TARGET_EQUAL_FAST_NONE = 1.0   # re.search time / fast all-matches time on the no-match stream
TARGET_EQUAL_GENERAL_FIRST = 1.0
TARGET_GENERAL = 30e6
TARGET_LATENCY_US = 2.0
TARGET_CALL_SET_RATIO = 2.0  # per-call time with 20,000 codes / with 20
TARGET_MAPPED_RATIO = 3.0    # per-position scan time with 20,000 codes / with 20


def timed(fn, repeats=REPEATS):
    return timing.timed(fn, repeats)


def mtok(n, seconds):
    return n / seconds / 1e6


def verdict(ok):
    return "PASS" if ok else "MISS"


def make_stream():
    rng = np.random.default_rng(SEED)
    vocab = [f"T{i:04d}" for i in range(VOCAB)]
    codes = rng.integers(0, VOCAB, size=N_TOKENS)
    # Non-decreasing float times; about one token in ten shares the previous time.
    steps = rng.exponential(1.0, size=N_TOKENS)
    steps[rng.random(N_TOKENS) < 0.1] = 0.0
    times = np.cumsum(steps).tolist()
    tokens = [vocab[c] for c in codes.tolist()]
    return vocab, codes, tokens, times


def make_pattern(vocab, **pattern_kwargs):
    p = brenlox.Pattern(**pattern_kwargs)
    for idx, bt in ELEMENTS:
        p.add_event(vocab[idx], backtrackable=bt)
    return p


# ---- baselines a user would write instead ------------------------------------------------

def position_lists(tokens, wanted):
    """One pass over the tokens, positions of each wanted token (ascending)."""
    pos = {t: [] for t in wanted}
    get = pos.get
    for i, t in enumerate(tokens):
        lst = get(t)
        if lst is not None:
            lst.append(i)
    return pos


def bisect_matches(pos, el_tokens, el_bt):
    """All matches of a 3-element ordered pattern with the backtrackable semantics: a
    backtrackable element tries every later position of its token, a non-backtrackable
    one only the first position after the previous element."""
    pa, pb, pc = (pos[t] for t in el_tokens)
    bta, btb, btc = el_bt
    br = bisect.bisect_right
    starts, ends, rows = [], [], []

    def cands(P, after, bt):
        j = br(P, after)
        return P[j:] if bt else P[j:j + 1]

    for a in cands(pa, -1, bta):
        for b in cands(pb, a, btb):
            for c in cands(pc, b, btc):
                starts.append(a)
                ends.append(c)
                rows.append((a, b, c))
    return starts, ends, rows


def encode_tokens(tokens, char_of):
    return "".join(map(char_of.__getitem__, tokens))


def re_first_match(regex, text):
    m = regex.search(text)
    return (-1, -1) if m is None else (m.start(), m.end() - 1)


def equal_work_streams(vocab, codes, times):
    """The random stream without the three element tokens, then A at a third, B at two thirds
    and C at the last position (one match, ending at the end); and the same without C."""
    a, b, c = (i for i, _ in ELEMENTS)
    filler = np.setdiff1d(np.arange(VOCAB), [a, b, c])
    base = filler[codes % len(filler)]
    with_match = base.copy()
    with_match[[N_TOKENS // 3, 2 * N_TOKENS // 3, N_TOKENS - 1]] = [a, b, c]
    without = with_match.copy()
    without[N_TOKENS - 1] = filler[0]
    return [[vocab[i] for i in s.tolist()] for s in (with_match, without)]


def make_set_pattern(vocab):
    """The same pattern with each element a one-token EventSet: no first-match walk over
    plain events applies, so first_only runs the general matcher's search."""
    p = brenlox.Pattern(max_at=1e300)
    for idx, bt in ELEMENTS:
        p.add_event_set([vocab[idx]], backtrackable=bt)
    return p


def equal_work(vocab, codes, times, k_fast, k_gen, char_of):
    """Returns (problems, lines of the report, target rows)."""
    k_set = brenlox.Kestrane(make_set_pattern(vocab))
    el_tokens = [vocab[i] for i, _ in ELEMENTS]
    ca, cb, cc = (re.escape(char_of[t]) for t in el_tokens)
    anchored = re.compile(f"\\A[^{ca}]*+({ca})[^{cb}]*+({cb})[^{cc}]*+({cc})")
    match_tokens, none_tokens = equal_work_streams(vocab, codes, times)
    s_match = k_fast.preprocess(match_tokens, times)
    s_none = k_fast.preprocess(none_tokens, times)
    t_match, t_none = encode_tokens(match_tokens, char_of), encode_tokens(none_tokens, char_of)

    def groups(m):
        return None if m is None else [m.start(1), m.start(2), m.start(3)]

    re_match = timed(lambda: groups(anchored.search(t_match)))
    re_none = timed(lambda: groups(anchored.search(t_none)))
    runs = {
        "fast first_only": (timed(lambda: k_fast.match_preprocessed(s_match, first_only=True)), re_match),
        "fast all, no match": (timed(lambda: k_fast.match_preprocessed(s_none)), re_none),
        "general first_only": (timed(lambda: k_gen.match_preprocessed(s_match, first_only=True)), re_match),
        "general all, no match": (timed(lambda: k_gen.match_preprocessed(s_none)), re_none),
        "general (sets) first_only": (timed(lambda: k_set.match_preprocessed(s_match, first_only=True)), re_match),
    }
    problems = []
    if re_match[2] is None or re_match[2][2] != N_TOKENS - 1 or re_none[2] is not None:
        problems.append(f"equal work: re found {re_match[2]} and {re_none[2]}")
    for name, ((_, _, res), (_, _, want)) in runs.items():
        rows = res["el_stream_idx"].tolist()
        if rows != ([want] if want else []):
            problems.append(f"equal work, {name}: {rows}, re gives {want}")
    lines = []
    for name, ((best, med, _), (re_best, re_med, _)) in runs.items():
        lines.append(f"  {name:<24} {best * 1e3:8.3f} ms [{med * 1e3:8.3f}]   re.search {re_best * 1e3:8.3f} ms "
                     f"[{re_med * 1e3:8.3f}]   re / native {re_best / best:6.2f}x")
    ratio = {name: re_t[0] / nat[0] for name, (nat, re_t) in runs.items()}
    targets = [
        ("fast first_only >= 2x anchored re.search", ratio["fast first_only"], TARGET_EQUAL_FAST_FIRST),
        ("fast no-match all-matches >= 1x re.search", ratio["fast all, no match"], TARGET_EQUAL_FAST_NONE),
        ("general first_only >= 1x re.search", ratio["general first_only"], TARGET_EQUAL_GENERAL_FIRST),
        ("general (sets) first_only >= 1x re.search", ratio["general (sets) first_only"],
         TARGET_EQUAL_GENERAL_FIRST),
    ]
    return problems, lines, targets


# ---- large event sets ------------------------------------------------------------------

LARGE_SET_SIZES = (2_000, 20_000)
LARGE_SET_EVENTS = 1_000


def large_set_case(n_codes, n_events=LARGE_SET_EVENTS):
    """An event set of n_codes codes, then "rx" within 30 of it, over a stream of
    n_events events cycling through (code, rx, lab): every match a pair (code, rx)."""
    codes = [f"dx{i}" for i in range(n_codes)]
    p = brenlox.Pattern()
    p.add_event_set(codes)
    p.add_event("rx", max_dt=30.0)
    toks = [codes[i % n_codes] if i % 3 == 0 else ("rx" if i % 3 == 1 else "lab") for i in range(n_events)]
    return brenlox.Kestrane(p), toks, [float(i) for i in range(n_events)], set(codes)


def python_set_pairs(toks, times, code_set):
    """All (code, rx) pairs with rx after the code and at most 30 later, in start order."""
    rx = [j for j, t in enumerate(toks) if t == "rx"]
    pairs = []
    for i, t in enumerate(toks):
        if t in code_set:
            for j in rx[bisect.bisect_right(rx, i):]:
                if times[j] - times[i] > 30.0:
                    break
                pairs.append((i, j))
    return pairs


def large_set_rows():
    """Returns (problems, lines): match_stream with one large event set, against the
    pure-Python pair loop; the time should grow with the matches, not with the set."""
    problems, lines = [], []
    for n_codes in LARGE_SET_SIZES:
        k, toks, times, code_set = large_set_case(n_codes)
        t_nat, t_nat_med, res = timed(lambda: k.match_stream(toks, times), repeats=3)
        t_py, t_py_med, want = timed(lambda: python_set_pairs(toks, times, code_set), repeats=3)
        got = [tuple(r) for r in res["el_stream_idx"].tolist()]
        if got != want:
            problems.append(f"large set of {n_codes:,} codes: {len(got)} matches, the Python loop gives {len(want)}")
        lines.append(f"  event set of {n_codes:>6,} codes, {len(toks):,} events  {t_nat * 1e3:9.3f} ms "
                     f"[{t_nat_med * 1e3:9.3f}]  Python pair loop {t_py * 1e3:8.3f} ms  ratio {t_py / t_nat:6.2f}x  "
                     f"({len(got):,} matches)")
    return problems, lines


# ---- long lists: the per-patient loop, and a mapped element's scan ------------------------

CALL_SET_SIZES = (20, 2_000, 20_000)
CALL_RECORDS = 100
CALL_EVENTS = 100
CALL_ROUNDS = 20
MAPPED_SIZES = (20, 20_000)
MAPPED_POSITIONS = 20_000


def call_set_rows():
    """Returns (problems, lines, per-call seconds by set size): one match_stream call per
    record of CALL_EVENTS events with the large-set pattern, each record checked against
    the pure-Python pair loop."""
    problems, lines, per_call = [], [], {}
    rng = np.random.default_rng(SEED)
    for n_codes in CALL_SET_SIZES:
        codes = [f"call{n_codes}-{i}" for i in range(n_codes)]
        p = brenlox.Pattern()
        p.add_event_set(codes)
        p.add_event("rx", max_dt=30.0)
        k = brenlox.Kestrane(p)
        times = [float(i) for i in range(CALL_EVENTS)]
        records = [[codes[int(rng.integers(n_codes))] if i % 3 == 0 else ("rx" if i % 3 == 1 else "lab")
                    for i in range(CALL_EVENTS)] for _ in range(CALL_RECORDS)]
        code_set = set(codes)
        for toks in records:
            got = [tuple(r) for r in k.match_stream(toks, times)["el_stream_idx"].tolist()]
            if got != python_set_pairs(toks, times, code_set):
                problems.append(f"per-call loop, {n_codes:,} codes: a record disagrees with the Python loop")
                break

        def loop():
            for _ in range(CALL_ROUNDS):
                for toks in records:
                    k.match_stream(toks, times)

        best, median, _ = timed(loop, repeats=5)
        calls = CALL_ROUNDS * CALL_RECORDS
        per_call[n_codes] = best / calls
        lines.append(f"  event set of {n_codes:>6,} codes  {best / calls * 1e6:8.2f} us per call "
                     f"[{median / calls * 1e6:8.2f}]")
    return problems, lines, per_call


def mapped_scan_rows():
    """Returns (problems, lines, seconds per position by K): a mapped element whose spec for
    "a" has K match and K block codes, over "a", then noise the spec never names, then one
    of its match codes last: the one match spans the stream, every position in it scanned."""
    problems, lines, per_pos = [], [], {}
    rng = np.random.default_rng(SEED + 1)
    noise = [f"noise{i}" for i in range(VOCAB)]
    n = MAPPED_POSITIONS
    for n_codes in MAPPED_SIZES:
        match = [f"mm{n_codes}-{i}" for i in range(n_codes)]
        block = [f"mb{n_codes}-{i}" for i in range(n_codes)]
        p = brenlox.Pattern()
        p.add_event("a")
        p.add_mapped_event(0, {"a": {"match": match, "block": block}})
        k = brenlox.Kestrane(p)
        toks = ["a"] + [noise[int(i)] for i in rng.integers(0, VOCAB, size=n - 2)] + [match[n_codes // 2]]
        stream = k.preprocess(toks, [float(i) for i in range(n)])
        best, median, res = timed(lambda: k.match_preprocessed(stream), repeats=5)
        if res["el_stream_idx"].tolist() != [[0, n - 1]]:
            problems.append(f"mapped spec of {n_codes:,} codes: {res['el_stream_idx'].tolist()[:3]}, "
                            f"expected [[0, {n - 1}]]")
        per_pos[n_codes] = best / n
        lines.append(f"  mapped spec of {n_codes:>6,} + {n_codes:,} codes  {best / n * 1e9:8.1f} ns per position "
                     f"[{median / n * 1e9:8.1f}]")
    return problems, lines, per_pos


# ---- main --------------------------------------------------------------------------------

def main():
    print(f"brenlox match benchmark: {N_TOKENS:,} tokens, vocabulary {VOCAB:,}, seed {SEED}, "
          f"best of {REPEATS} (median in brackets)")
    vocab, codes, tokens, times = make_stream()
    el_tokens = [vocab[i] for i, _ in ELEMENTS]
    el_bt = [bt for _, bt in ELEMENTS]
    desc = ", ".join(f"{t} ({'backtrackable' if bt else 'not backtrackable'})" for t, bt in zip(el_tokens, el_bt))
    print(f"pattern: ordered plain events {desc}")
    counts = [int(np.count_nonzero(codes == i)) for i, _ in ELEMENTS]
    print(f"occurrences in the stream: {', '.join(f'{t}={c}' for t, c in zip(el_tokens, counts))}")

    k_fast = brenlox.Kestrane(make_pattern(vocab))
    k_gen = brenlox.Kestrane(make_pattern(vocab, max_at=1e300))

    t_pre, t_pre_med, stream = timed(lambda: k_fast.preprocess(tokens, times), repeats=3)
    print(f"preprocess (intern once, for reference): {t_pre * 1e3:.1f} ms [{t_pre_med * 1e3:.1f}], "
          f"{mtok(N_TOKENS, t_pre):.1f} M tokens/s")
    print()

    # ---- native runs
    runs = {}
    for name, km in (("fast", k_fast), ("general", k_gen)):
        runs[(name, "pre", False)] = timed(lambda km=km: km.match_preprocessed(stream))
        runs[(name, "stream", False)] = timed(lambda km=km: km.match_stream(tokens, times))
        runs[(name, "pre", True)] = timed(lambda km=km: km.match_preprocessed(stream, first_only=True))
        runs[(name, "stream", True)] = timed(lambda km=km: km.match_stream(tokens, times, first_only=True))

    # ---- baselines
    t_bis_full, t_bis_full_med, (pos, (b_starts, b_ends, b_rows)) = timed(
        lambda: (lambda p: (p, bisect_matches(p, el_tokens, el_bt)))(position_lists(tokens, el_tokens)),
        repeats=3)
    t_bis_search, t_bis_search_med, _ = timed(lambda: bisect_matches(pos, el_tokens, el_bt))

    char_of = {t: chr(0x4E00 + i) for i, t in enumerate(vocab)}
    ca, cb, cc = (re.escape(char_of[t]) for t in el_tokens)
    regex = re.compile(f"{ca}[^{cb}]*{cb}[^{cc}]*{cc}")
    t_enc, t_enc_med, text = timed(lambda: encode_tokens(tokens, char_of), repeats=3)
    t_re, t_re_med, re_first = timed(lambda: re_first_match(regex, text))
    t_re_full = t_enc + t_re

    eq_problems, eq_lines, eq_targets = equal_work(vocab, codes, times, k_fast, k_gen, char_of)

    id_of = dict(zip(vocab, brenlox.vocab_ids(vocab)))
    t_dict, t_dict_med, dict_ids = timed(lambda: [id_of[t] for t in tokens])
    assert len(dict_ids) == N_TOKENS

    # ---- verification before reporting
    expect_start = np.asarray(b_starts, dtype=np.int64)
    expect_end = np.asarray(b_ends, dtype=np.int64)
    expect_rows = np.asarray(b_rows, dtype=np.int64).reshape(-1, len(ELEMENTS))
    problems = []
    for key, (_, _, res) in runs.items():
        name, call, first = key
        if first:
            want_s, want_e, want_rows = expect_start[:1], expect_end[:1], expect_rows[:1]
        else:
            want_s, want_e, want_rows = expect_start, expect_end, expect_rows
        if not (np.array_equal(res["m_start"], want_s) and np.array_equal(res["m_end"], want_e)
                and np.array_equal(res["el_stream_idx"], want_rows)):
            problems.append(f"{name}/{call}/first_only={first}: {len(res['m_start'])} matches, "
                            f"expected {len(want_s)}")
        if first and (int(res["m_start"][0]), int(res["m_end"][0])) != re_first:
            problems.append(f"{name}/{call}/first_only: first match differs from re's {re_first}")
    if len(b_starts) == 0:
        problems.append("the baseline found no match; the data do not exercise the matcher")
    problems += eq_problems
    if problems:
        print("RESULT MISMATCH, no figures reported:")
        for p in problems:
            print("  " + p)
        return 1
    n_matches = len(b_starts)
    print(f"verified: all native runs give the bisect loop's {n_matches:,} matches (m_start, m_end, "
          f"el_stream_idx); first_only runs give re's first match {re_first}")
    print()

    # ---- report
    def line(label, seconds, median, n=N_TOKENS, extra=""):
        print(f"  {label:<44} {seconds * 1e3:9.3f} ms [{median * 1e3:9.3f}]  {mtok(n, seconds):10.1f} M tokens/s{extra}")

    print("all matches:")
    f_pre, f_pre_med, _ = runs[("fast", "pre", False)]
    f_st, f_st_med, _ = runs[("fast", "stream", False)]
    g_pre, g_pre_med, _ = runs[("general", "pre", False)]
    g_st, g_st_med, _ = runs[("general", "stream", False)]
    line("fast path     match_preprocessed", f_pre, f_pre_med)
    line("fast path     match_stream", f_st, f_st_med)
    line("general       match_preprocessed", g_pre, g_pre_med)
    line("general       match_stream", g_st, g_st_med)
    line("bisect loop   (position lists + search)", t_bis_full, t_bis_full_med)
    line("bisect loop   (search only, lists prebuilt)", t_bis_search, t_bis_search_med)
    print("  ratios (baseline time / native time; above 1 means native is faster):")
    print(f"    fast match_stream vs bisect lists + search         {t_bis_full / f_st:10.2f}x")
    print(f"    general match_stream vs bisect lists + search      {t_bis_full / g_st:10.2f}x")
    print(f"    fast match_preprocessed vs bisect lists + search   {t_bis_full / f_pre:10.2f}x")
    print(f"    general match_preprocessed vs bisect lists + search {t_bis_full / g_pre:9.2f}x")
    print(f"    fast match_preprocessed vs bisect search only      {t_bis_search / f_pre:10.2f}x")
    print(f"    general match_preprocessed vs bisect search only   {t_bis_search / g_pre:10.2f}x")
    print("    (search only = position lists built once per stream and reused, the counterpart of")
    print("    preprocess; it touches only the ~3,000 listed positions, while match_preprocessed")
    print("    scans all tokens on every call)")
    print(f"    general / fast time, match_preprocessed            {g_pre / f_pre:10.2f}x")
    print()

    print(f"first match only (first_only=True; the first match ends at position {re_first[1]:,}):")
    ff_pre, ff_pre_med, _ = runs[("fast", "pre", True)]
    ff_st, ff_st_med, _ = runs[("fast", "stream", True)]
    gf_pre, gf_pre_med, _ = runs[("general", "pre", True)]
    gf_st, gf_st_med, _ = runs[("general", "stream", True)]

    def tline(label, seconds, median):
        print(f"  {label:<44} {seconds * 1e6:11.1f} us [{median * 1e6:11.1f}]")

    tline("fast path     match_preprocessed", ff_pre, ff_pre_med)
    tline("fast path     match_stream", ff_st, ff_st_med)
    tline("general       match_preprocessed", gf_pre, gf_pre_med)
    tline("general       match_stream", gf_st, gf_st_med)
    tline("re.search     (encoded text prebuilt)", t_re, t_re_med)
    tline("re            encode tokens + search", t_re_full, t_enc_med + t_re_med)
    print("  ratios (baseline time / native time; above 1 means native is faster):")
    print(f"    fast match_preprocessed vs re.search               {t_re / ff_pre:10.2f}x")
    print(f"    general match_preprocessed vs re.search            {t_re / gf_pre:10.2f}x")
    print(f"    fast match_stream vs encode + re.search            {t_re_full / ff_st:10.2f}x")
    print(f"    general match_stream vs encode + re.search         {t_re_full / gf_st:10.2f}x")
    print()

    print(f"equal work ({N_TOKENS:,} tokens read by everyone: the one match ends at the last token, or "
          f"there is none; re with the anchored one-pass regex over the encoded text; best [median]):")
    for ln in eq_lines:
        print(ln)
    print()

    ns = lambda s: s / N_TOKENS * 1e9
    print("per-token cost of taking a Python token list:")
    print(f"  dict lookup  [id_of[t] for t in tokens]      {ns(t_dict):7.2f} ns/token [{ns(t_dict_med):7.2f}]")
    print(f"  fast match_stream (all matches)             {ns(f_st):7.2f} ns/token [{ns(f_st_med):7.2f}]  "
          f"= {f_st / t_dict:.2f}x the dict loop")
    print(f"  fast match_stream (first_only)              {ns(ff_st):7.2f} ns/token [{ns(ff_st_med):7.2f}]  "
          f"= {ff_st / t_dict:.2f}x the dict loop")
    print(f"  preprocess (intern only)                    {ns(t_pre):7.2f} ns/token [{ns(t_pre_med):7.2f}]  "
          f"= {t_pre / t_dict:.2f}x the dict loop")
    print()

    # ---- latency on a 10-token stream
    a, b, c = el_tokens
    filler = [vocab[1], vocab[2], vocab[3]]
    short_tokens = [filler[0], a, filler[1], b, filler[2], filler[0], c, filler[1], filler[2], filler[0]]
    short_times = [float(i) for i in range(10)]
    short = k_fast.preprocess(short_tokens, short_times)
    short_none = k_fast.preprocess([filler[i % 3] for i in range(10)], short_times)
    assert len(k_fast.match_preprocessed(short)["m_start"]) == 1
    assert len(k_fast.match_preprocessed(short_none)["m_start"]) == 0

    def latency(fn, arg):
        rounds = []
        gc.collect()
        gc.disable()
        try:
            for _ in range(LATENCY_ROUNDS):
                t0 = time.perf_counter()
                for _ in range(LATENCY_CALLS):
                    fn(arg)
                rounds.append((time.perf_counter() - t0) / LATENCY_CALLS)
        finally:
            gc.enable()
        return statistics.median(rounds), min(rounds)

    lat_match, lat_match_min = latency(k_fast.match_preprocessed, short)
    lat_none, lat_none_min = latency(k_fast.match_preprocessed, short_none)
    lat_gen, lat_gen_min = latency(k_gen.match_preprocessed, short)
    lat_floor, _ = latency(len, short)
    print(f"latency of one match_preprocessed call on a 10-token stream (median of {LATENCY_ROUNDS} rounds "
          f"of {LATENCY_CALLS:,} calls; best in brackets):")
    print(f"  fast path, one match       {lat_match * 1e6:6.3f} us [{lat_match_min * 1e6:6.3f}]")
    print(f"  fast path, no match        {lat_none * 1e6:6.3f} us [{lat_none_min * 1e6:6.3f}]")
    print(f"  general, one match         {lat_gen * 1e6:6.3f} us [{lat_gen_min * 1e6:6.3f}]")
    print(f"  (a len() call in the same loop: {lat_floor * 1e6:.3f} us)")
    print()

    set_problems, set_lines = large_set_rows()
    print("one large event set then rx within 30 (match_stream, all matches; best [median] of 3; "
          "ratio = Python time / native time):")
    for ln in set_lines:
        print(ln)
    for msg in set_problems:
        print(f"MISMATCH: {msg}")
    print()

    call_problems, call_lines, per_call = call_set_rows()
    print(f"per-patient loop: the large-set pattern, one match_stream call per record of {CALL_EVENTS} events "
          f"({CALL_ROUNDS * CALL_RECORDS:,} calls; best [median] of 5):")
    for ln in call_lines:
        print(ln)
    call_ratio = per_call[CALL_SET_SIZES[-1]] / per_call[CALL_SET_SIZES[0]]
    print(f"  {CALL_SET_SIZES[-1]:,} codes / {CALL_SET_SIZES[0]} codes per call: {call_ratio:.2f}x")
    print()

    mapped_problems, mapped_lines, per_pos = mapped_scan_rows()
    print(f"mapped element scanned over {MAPPED_POSITIONS:,} positions (match_preprocessed; best [median] of 5):")
    for ln in mapped_lines:
        print(ln)
    mapped_ratio = per_pos[MAPPED_SIZES[-1]] / per_pos[MAPPED_SIZES[0]]
    print(f"  {MAPPED_SIZES[-1]:,} codes / {MAPPED_SIZES[0]} codes per position: {mapped_ratio:.2f}x")
    for msg in call_problems + mapped_problems:
        print(f"MISMATCH: {msg}")
    print()

    fast_rate = N_TOKENS / f_pre
    gen_rate = N_TOKENS / g_pre
    print("targets:")
    print(f"  fast path match_preprocessed >= 200 M tokens/s:   {mtok(N_TOKENS, f_pre):10.1f} M tokens/s  "
          f"{verdict(fast_rate >= TARGET_FAST)}")
    print(f"  general matcher match_preprocessed >= 30 M tokens/s: {mtok(N_TOKENS, g_pre):7.1f} M tokens/s  "
          f"{verdict(gen_rate >= TARGET_GENERAL)}")
    print(f"  match_stream per token <= dict lookup loop:       {ns(f_st):6.2f} vs {ns(t_dict):.2f} ns/token  "
          f"{verdict(f_st <= t_dict)}")
    print(f"  10-token match_preprocessed call < 2 us:          {lat_match * 1e6:6.3f} us  "
          f"{verdict(lat_match * 1e6 < TARGET_LATENCY_US)}")
    for label, ratio, target in eq_targets:
        print(f"  equal work: {label:<44} {ratio:6.2f}x  {verdict(ratio >= target)}")
    print(f"  per-patient call, 20,000 / 20 codes <= 2x:        {call_ratio:6.2f}x  "
          f"{verdict(call_ratio <= TARGET_CALL_SET_RATIO)}")
    print(f"  mapped scan per position, 20,000 / 20 codes <= 3x: {mapped_ratio:5.2f}x  "
          f"{verdict(mapped_ratio <= TARGET_MAPPED_RATIO)}")
    return 1 if set_problems or call_problems or mapped_problems else 0


if __name__ == "__main__":
    sys.exit(main())
