"""Throughput of annotate_stream against the NumPy code a user would write for the same columns.

One seeded stream of 10^6 positions: non-decreasing times with repeats, values with some NaN, a
filler token and marker tokens at densities 0.1 %, 5 % and 50 %. For each density, with a
narrow and a wide window, the window kinds (future and past occurrence, window count, max and
mean forward and backward, future span occurrence over token pairs) run as one annotate_stream
call each and as a NumPy baseline built on searchsorted (a blocked sparse table for the windowed
max, cumulative sums for the mean). Then a span aggregate over nested token-pair spans against a
loop that paints each span's value in order, state_label against state_spans plus a NumPy fill,
and ten annotations in one call against ten single-annotation calls. A span aggregate over the
spans of a Pattern (every two k1 within a time window, hundreds of thousands of matches) runs
against the same loop over the pairs found with searchsorted.

Both sides start from the same Python lists (tokens and times as a user holds them), so the
intake of the stream is part of every figure; the intake alone is printed first. Every native
column is checked against its baseline (labels exactly, aggregates to rounding) before anything
is reported.

Run: python bench/bench_annotate.py   (or bash scripts/run-bench.sh bench/bench_annotate.py)
"""

import sys

import numpy as np

import brenlox
import timing
from brenlox import AnnotationSpec as A

N = 1_000_000
SEED = 20261215
REPEATS = 5
DENSITIES = [0.001, 0.05, 0.5]
WINDOWS = {"narrow": 2.0, "wide": 2000.0}
PAIR_WINDOW = 100.0


def timed(fn, repeats=REPEATS):
    return timing.timed(fn, repeats)


def make_stream(rng):
    steps = rng.choice([0.0, 0.0, 0.5, 1.0, 2.0], size=N)
    times = np.cumsum(steps)
    values = rng.normal(size=N)
    values[rng.random(N) < 0.1] = np.nan
    u = rng.random(N)
    tokens = np.full(N, "z", dtype=object)
    for d, name in zip(DENSITIES, ["k0", "k1", "k2"]):
        tokens[(u >= sum(DENSITIES[: DENSITIES.index(d)])) & (u < sum(DENSITIES[: DENSITIES.index(d) + 1]))] = name
    # start and end markers for the token-pair spans
    tokens[(u >= 0.6) & (u < 0.602)] = "s"
    tokens[(u >= 0.7) & (u < 0.701)] = "e"
    return tokens.tolist(), times.tolist(), values.tolist()


# ---- NumPy baselines


def not_applicable(t, w, forward):
    return t + w > t[-1] if forward else t - w < t[0]


def np_future(t, mask, w, inside=None):
    o = t[mask]
    idx = np.searchsorted(o, t, "left")
    hit = idx < len(o)
    lab = np.zeros(len(t), np.int8)
    lab[hit] = o[idx[hit]] <= t[hit] + w
    lab[not_applicable(t, w, True)] = -1
    if inside is not None:
        lab[inside] = 2
    return lab


def np_past(t, mask, w):
    o = t[mask]
    lab = (np.searchsorted(o, t - w, "left") < np.searchsorted(o, t, "right")).astype(np.int8)
    lab[not_applicable(t, w, False)] = -1
    return lab


def np_window_bounds(t, o, w, forward):
    lo, hi = (t, t + w) if forward else (t - w, t)
    return np.searchsorted(o, lo, "left"), np.searchsorted(o, hi, "right")


def np_count(t, mask, w, forward):
    a, b = np_window_bounds(t, t[mask], w, forward)
    out = (b - a).astype(np.float64)
    out[b <= a] = np.nan
    out[not_applicable(t, w, forward)] = np.nan
    return out


def np_mean(t, v, mask, w, forward):
    a, b = np_window_bounds(t, t[mask], w, forward)
    vals = v[mask]
    ok = ~np.isnan(vals)
    cs = np.concatenate([[0.0], np.cumsum(np.where(ok, vals, 0.0))])
    cn = np.concatenate([[0], np.cumsum(ok)])
    with np.errstate(invalid="ignore", divide="ignore"):
        out = (cs[b] - cs[a]) / (cn[b] - cn[a])
    out[(cn[b] - cn[a]) == 0] = np.nan
    out[not_applicable(t, w, forward)] = np.nan
    return out


def np_max(t, v, mask, w, forward):
    a, b = np_window_bounds(t, t[mask], w, forward)
    vals = np.where(np.isnan(v[mask]), -np.inf, v[mask])
    levels = [vals]
    while 2 ** len(levels) <= len(vals):
        prev, h = levels[-1], 2 ** (len(levels) - 1)
        levels.append(np.maximum(prev[:-h], prev[h:]))
    out = np.full(len(t), np.nan)
    ok = b > a
    length = b[ok] - a[ok]
    k = np.floor(np.log2(length)).astype(int)
    res = np.empty(len(length))
    for lev in np.unique(k):
        sel = k == lev
        aa, bb = a[ok][sel], b[ok][sel]
        res[sel] = np.maximum(levels[lev][aa], levels[lev][bb - 2**lev])
    res[res == -np.inf] = np.nan
    out[ok] = res
    out[not_applicable(t, w, forward)] = np.nan
    return out


def np_token_pairs(tok_arr, start, end):
    s = np.flatnonzero(tok_arr == start)
    e = np.flatnonzero(tok_arr == end)
    idx = np.searchsorted(e, s, "right")
    keep = idx < len(e)
    return s[keep], e[idx[keep]]


def np_inside(n, starts, ends):
    d = np.zeros(n + 1, np.int64)
    np.add.at(d, starts, 1)
    np.add.at(d, ends + 1, -1)
    return np.cumsum(d[:-1]) > 0


def np_span_count(n, starts, ends, k_pos):
    out = np.full(n, np.nan)
    a = np.searchsorted(k_pos, starts, "left")
    b = np.searchsorted(k_pos, ends, "right")
    order = np.lexsort((ends, starts))
    for j in order:  # a later span in (start, end) order overwrites an earlier one
        out[starts[j] : ends[j] + 1] = b[j] - a[j]
    return out


def np_pairs_within(times, positions, w):
    """Every (i, j) of positions with i < j and times[j] - times[i] <= w, by start then end."""
    t = times[positions]
    counts = np.searchsorted(t, t + w, "right") - np.arange(1, len(t) + 1)
    first = np.repeat(np.arange(1, len(t) + 1), counts)
    step = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    return np.repeat(positions, counts), positions[first + step]


def np_state_fill(n, spans):
    out = np.zeros(n, np.int32)
    for valid in (0, 1):
        for s, e, st, ok in zip(spans["start_pos"], spans["end_pos"], spans["state"], spans["valid"]):
            if ok == valid and s <= e:
                out[s : e + 1] = st if valid else -1
    return out


# ---- runs


def check(name, got, want):
    if got.dtype.kind == "f":
        same = np.allclose(got, want, rtol=1e-9, atol=1e-9, equal_nan=True)
    else:
        same = np.array_equal(got, want)
    if not same:
        bad = np.flatnonzero(~np.isclose(got, want, equal_nan=True) if got.dtype.kind == "f" else got != want)
        print(f"MISMATCH {name}: first at {bad[:5]}: {got[bad[:5]]} vs {want[bad[:5]]}")
        sys.exit(1)


def row(label, native, baseline, n=N):
    (nb, nm, _), (bb, bm, _) = native, baseline
    print(f"  {label:<44} {n / nb / 1e6:8.1f} M pos/s ({n / nm / 1e6:6.1f})   numpy {n / bb / 1e6:8.1f}"
          f" ({n / bm / 1e6:6.1f})   ratio {bb / nb:6.2f}x")
    return bb / nb


def main():
    rng = np.random.default_rng(SEED)
    tokens, times, values = make_stream(rng)
    tok_arr = np.array(tokens, dtype=object)

    intake = timed(lambda: brenlox.annotate_stream(tokens, times, [], values))
    base_intake = timed(lambda: (np.asarray(times), np.asarray(values), tok_arr == "k0"))
    print(f"N = {N:,} positions; best of {REPEATS} runs, median in brackets")
    print(f"  intake only (annotate_stream with no spec)   {N / intake[0] / 1e6:8.1f} M pos/s;"
          f" numpy arrays + one token mask {N / base_intake[0] / 1e6:8.1f} M pos/s")

    def np_side(fn):
        # the user's code converts the lists too
        def run():
            t = np.asarray(times)
            v = np.asarray(values)
            return fn(t, v)
        return run

    ratios, speeds = {}, {}
    s_starts, s_ends = np_token_pairs(tok_arr, "s", "e")
    for d, k in zip(DENSITIES, ["k0", "k1", "k2"]):
        mask = tok_arr == k
        for wname, w in WINDOWS.items():
            print(f"density {d * 100:g} %, {wname} window ({w:g})")
            cases = [
                ("future_occurrence", A.future_occurrence("c", k, w), lambda t, v: np_future(t, mask, w)),
                ("past_occurrence", A.past_occurrence("c", k, w), lambda t, v: np_past(t, mask, w)),
                ("window_aggregate count forward", A.window_aggregate("c", k, w, "count"),
                 lambda t, v: np_count(t, mask, w, True)),
                ("window_aggregate max forward", A.window_aggregate("c", k, w, "max"),
                 lambda t, v: np_max(t, v, mask, w, True)),
                ("window_aggregate max backward", A.window_aggregate("c", k, w, "max", False),
                 lambda t, v: np_max(t, v, mask, w, False)),
                ("window_aggregate mean forward", A.window_aggregate("c", k, w, "mean"),
                 lambda t, v: np_mean(t, v, mask, w, True)),
                ("window_aggregate mean backward", A.window_aggregate("c", k, w, "mean", False),
                 lambda t, v: np_mean(t, v, mask, w, False)),
            ]
            if d == DENSITIES[0]:
                inside = np_inside(N, s_starts, s_ends)
                smask = np.zeros(N, bool)
                smask[s_starts] = True
                cases.append(("future_span_occurrence (s, e)", A.future_span_occurrence("c", ("s", "e"), w),
                              lambda t, v: np_future(t, smask, w, inside)))
            for label, spec, base in cases:
                native = timed(lambda: brenlox.annotate_stream(tokens, times, [spec], values)["c"])
                baseline = timed(np_side(base))
                check(f"{label} {d} {wname}", native[2], baseline[2])
                ratios[(label, d, wname)] = row(label, native, baseline)
                speeds[(label, d, wname)] = native[0]

    print("span_aggregate count over nested (s, e) token-pair spans")
    k_pos = np.flatnonzero(tok_arr == "k1")
    native = timed(lambda: brenlox.annotate_stream(tokens, times, [A.span_aggregate("c", "k1", ("s", "e"), "count")],
                                                   values)["c"], 3)
    baseline = timed(lambda: np_span_count(N, *np_token_pairs(np.array(tokens, dtype=object), "s", "e"), k_pos), 3)
    check("span_aggregate", native[2], baseline[2])
    row(f"{len(s_starts):,} spans", native, baseline)

    print(f"span_aggregate count over Pattern spans: every two k1 within {PAIR_WINDOW:g}, one span per match")
    pair = brenlox.Pattern(max_dt=PAIR_WINDOW)
    pair.add_event("k1")
    pair.add_event("k1")
    native = timed(lambda: brenlox.annotate_stream(tokens, times, [A.span_aggregate("c", "k1", pair, "count")],
                                                   values)["c"], 3)
    baseline = timed(lambda: np_span_count(N, *np_pairs_within(np.asarray(times), k_pos, PAIR_WINDOW), k_pos), 3)
    check("span_aggregate Pattern", native[2], baseline[2])
    row(f"{len(np_pairs_within(np.asarray(times), k_pos, PAIR_WINDOW)[0]):,} spans", native, baseline)

    print("state_label against state_spans + a NumPy fill")
    m = brenlox.StateMachine()
    m.add_state("in")
    m.add_entry("in", "s")
    m.add_exit("in", "e")
    native = timed(lambda: brenlox.annotate_stream(tokens, times, [A.state_label("c", m)], values)["c"], 3)
    baseline = timed(lambda: np_state_fill(N, brenlox.state_spans(tokens, times, m, values)), 3)
    check("state_label", native[2], baseline[2])
    row("state_label", native, baseline)

    print("ten annotations in one call against ten single-annotation calls")
    specs = [A.future_occurrence(f"f{i}", "k1", float(i + 1)) for i in range(5)]
    specs += [A.window_aggregate(f"w{i}", "k1", float(i + 1), "count") for i in range(5)]
    one = timed(lambda: brenlox.annotate_stream(tokens, times, specs, values), 3)
    ten = timed(lambda: [brenlox.annotate_stream(tokens, times, [s], values) for s in specs], 3)
    for s, alone in zip(specs, ten[2]):
        name = next(iter(alone))
        check(f"ten annotations {name}", one[2][name], alone[name])
    row("10 annotations, one call (baseline: 10 calls)", one, ten)

    print("token sets of a coding-system chapter: future_occurrence and state_label over 2*10^5 positions")
    n_set = 200_000
    for size in (2_000, 20_000):
        codes = [f"code{i}" for i in range(size)]
        # half the positions hold a code of the set, the others codes outside it
        set_tokens = [f"code{(i * 7919) % (2 * size)}" for i in range(n_set)]
        set_times = times[:n_set]
        native = timed(lambda: brenlox.annotate_stream(set_tokens, set_times,
                                                       [A.future_occurrence("c", codes, 2.0)])["c"], 3)
        code_set = set(codes)
        baseline = timed(lambda: np_future(np.asarray(set_times),
                                           np.fromiter((x in code_set for x in set_tokens), bool, n_set), 2.0), 3)
        check(f"future_occurrence set {size}", native[2], baseline[2])
        row(f"future_occurrence, set of {size:,}", native, baseline, n_set)
        ms = brenlox.StateMachine()
        ms.add_state("in", max_gap=1.0)
        ms.add_entry("in", codes)
        native = timed(lambda: brenlox.annotate_stream(set_tokens, set_times, [A.state_label("c", ms)])["c"], 3)
        baseline = timed(lambda: np_state_fill(n_set, brenlox.state_spans(set_tokens, set_times, ms)), 3)
        check(f"state_label set {size}", native[2], baseline[2])
        row(f"state_label, entry on a set of {size:,}", native, baseline, n_set)

    print("targets")
    window_kinds = [key for key in ratios if not key[0].startswith("window_aggregate mean") or key[2] == "narrow"]
    worst = min(ratios[key] for key in window_kinds)
    print(f"  every window kind >= 2x numpy (mean over wide windows excepted): worst {worst:.2f}x "
          f"{'PASS' if worst >= 2 else 'MISS'}")
    # best times: a forward window at most 10 % slower than the same backward one
    slowest = max(
        speeds[(f"window_aggregate {agg} forward", d, w)] / speeds[(f"window_aggregate {agg} backward", d, w)]
        for agg in ("max", "mean")
        for d in DENSITIES
        for w in WINDOWS
    )
    print(f"  forward windows no slower than backward: worst forward/backward time {slowest:.2f} "
          f"{'PASS' if slowest <= 1.1 else 'MISS'}")


if __name__ == "__main__":
    main()
