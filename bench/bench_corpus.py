"""Kestrane.match_batch on a clinical corpus against the code a user would write instead.

A seeded synthetic corpus: 10^5 patients, 10^7 events, 2,000 codes drawn from a Zipf law,
integer-day times that never decrease within a patient, and a value on every lab event.
Three questions, each answered per patient by its first pair (the first diagnosis D that
has a partner, and that partner):
  Q1  D, then treatment T within 30 days;
  Q2  the same with no code X in between;
  Q3  D, then lab L with a value above 6.5 within 90 days.
brenlox writes the window on the partner element only (add_event(T, max_dt=30.0)), the
block as its block_token and the value test as its min_val (lab values carry one decimal,
so min_val=6.55 is "above 6.5").

Peers, each from the same event table (pid, pos, day, code, value) and timed from it:
  * NumPy searchsorted over the code positions;
  * pandas merge_asof (forward, by patient);
  * Polars join_asof (forward, by patient), with 1 thread and with all cores (each in its
    own process, since Polars fixes its thread count when it is imported);
  * DuckDB ASOF JOIN, with 1 thread and with all cores.
Every engine must give the same patients and positions before any time is printed.

pandas, Polars and DuckDB are installed only into the benchmark venv by
scripts/run-bench.sh; a peer that is not installed is reported as SKIP.

Run: bash scripts/run-bench.sh bench/bench_corpus.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import timing

N_PATIENTS = 100_000
N_EVENTS = 10_000_000
N_CODES = 2_000
ZIPF_S = 1.1
SEED = 20240613
REPEATS = 5
# Codes by their Zipf rank (0 = most frequent).
D, T, L, X = 19, 29, 9, 49
LAB_THRESHOLD = 6.5
QUESTIONS = {
    "Q1": dict(partner=T, max_dt=30.0, blocker=None, min_val=None),
    "Q2": dict(partner=T, max_dt=30.0, blocker=X, min_val=None),
    "Q3": dict(partner=L, max_dt=90.0, blocker=None, min_val=LAB_THRESHOLD),
}
TARGET_VS_SINGLE = 2.0  # fastest single-threaded peer's time / brenlox time
TARGET_VS_POLARS_ALL = 1.0


def timed(fn, repeats=REPEATS):
    return timing.timed(fn, repeats)


# ---- the corpus ----------------------------------------------------------------------------

def make_corpus():
    rng = np.random.default_rng(SEED)
    lengths = rng.multinomial(N_EVENTS, np.full(N_PATIENTS, 1.0 / N_PATIENTS))
    offsets = np.zeros(N_PATIENTS + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    pid = np.repeat(np.arange(N_PATIENTS, dtype=np.int32), lengths)
    weights = 1.0 / np.arange(1, N_CODES + 1) ** ZIPF_S
    code = rng.choice(N_CODES, size=N_EVENTS, p=weights / weights.sum()).astype(np.int32)
    # Days: about four events in ten share the previous one's day, the others follow after
    # a geometric gap; each patient starts on a day of its own.
    gap = np.where(rng.random(N_EVENTS) < 0.4, 0, rng.geometric(1.0 / 12.0, N_EVENTS)).astype(np.int64)
    day = np.cumsum(gap)
    start = rng.integers(0, 3650, N_PATIENTS)
    day = day - np.repeat(day[offsets[:-1]] - start, lengths)
    value = np.full(N_EVENTS, np.nan)
    labs = code == L
    value[labs] = np.round(rng.normal(5.8, 0.8, int(labs.sum())), 1)
    return dict(pid=pid, pos=np.arange(N_EVENTS, dtype=np.int64), day=day.astype(np.float64), code=code,
                value=value, offsets=offsets)


def as_rows(pid, d_pos, p_pos, offsets):
    """(patient, D position within the patient, partner position within the patient), by patient."""
    pid = np.asarray(pid, dtype=np.int64)
    order = np.argsort(pid, kind="stable")
    pid = pid[order]
    base = offsets[pid]
    return np.stack([pid, np.asarray(d_pos, np.int64)[order] - base, np.asarray(p_pos, np.int64)[order] - base])


# ---- brenlox -------------------------------------------------------------------------------

def brenlox_runner(c):
    import brenlox

    ids_of_code = np.asarray(brenlox.vocab_ids([f"c{i:04d}" for i in range(N_CODES)]), dtype=np.uint32)
    token_ids = ids_of_code[c["code"]]
    kestranes = {}
    for q, spec in QUESTIONS.items():
        p = brenlox.Pattern()
        p.add_event(f"c{D:04d}")
        kw = dict(max_dt=spec["max_dt"])
        if spec["blocker"] is not None:
            kw["block_token"] = f"c{spec['blocker']:04d}"
        if spec["min_val"] is not None:
            kw["min_val"] = spec["min_val"] + 0.05  # one-decimal values: "above 6.5"
        p.add_event(f"c{spec['partner']:04d}", **kw)
        kestranes[q] = brenlox.Kestrane(p)

    def run(q):
        r = kestranes[q].match_batch(token_ids, c["day"], c["offsets"], c["value"])
        hit = np.flatnonzero(r["m_start"] >= 0)
        return np.stack([hit, r["m_start"][hit], r["m_end"][hit]])

    return run


# ---- NumPy ---------------------------------------------------------------------------------

def numpy_runner(c):
    code, day, value, pid, offsets = c["code"], c["day"], c["value"], c["pid"], c["offsets"]

    def next_after(positions, after):
        """The first entry of positions greater than each of after; -1 where there is none."""
        j = np.searchsorted(positions, after, side="right")
        out = np.full(len(after), -1, dtype=np.int64)
        ok = j < len(positions)
        out[ok] = positions[j[ok]]
        return out

    def run(q):
        spec = QUESTIONS[q]
        d = np.flatnonzero(code == D)
        partner_mask = code == spec["partner"]
        if spec["min_val"] is not None:
            partner_mask &= value > spec["min_val"]
        nxt = next_after(np.flatnonzero(partner_mask), d)
        ok = nxt >= 0
        ok[ok] = (pid[nxt[ok]] == pid[d[ok]]) & (day[nxt[ok]] - day[d[ok]] <= spec["max_dt"])
        if spec["blocker"] is not None:
            blk = next_after(np.flatnonzero(code == spec["blocker"]), d)
            ok &= (blk < 0) | (blk > nxt)
        d, nxt = d[ok], nxt[ok]
        first = np.flatnonzero(np.r_[True, pid[d][1:] != pid[d][:-1]]) if len(d) else np.zeros(0, np.int64)
        p = pid[d[first]].astype(np.int64)
        return np.stack([p, d[first] - offsets[p], nxt[first] - offsets[p]])

    return run


# ---- pandas --------------------------------------------------------------------------------

def pandas_runner(c):
    import pandas as pd

    ev = pd.DataFrame({k: c[k] for k in ("pid", "pos", "day", "code", "value")})

    def run(q):
        spec = QUESTIONS[q]
        d = ev.loc[ev["code"] == D, ["pid", "pos", "day"]]
        sel = ev["code"] == spec["partner"]
        if spec["min_val"] is not None:
            sel &= ev["value"] > spec["min_val"]
        t = ev.loc[sel, ["pid", "pos", "day"]].rename(columns={"pos": "ppos", "day": "pday"})
        m = pd.merge_asof(d, t, left_on="pos", right_on="ppos", by="pid", direction="forward",
                          allow_exact_matches=False)
        if spec["blocker"] is not None:
            x = ev.loc[ev["code"] == spec["blocker"], ["pid", "pos"]].rename(columns={"pos": "xpos"})
            m = pd.merge_asof(m, x, left_on="pos", right_on="xpos", by="pid", direction="forward",
                              allow_exact_matches=False)
            m = m[m["xpos"].isna() | (m["xpos"] > m["ppos"])]
        m = m[(m["pday"] - m["day"]) <= spec["max_dt"]].drop_duplicates("pid")
        return as_rows(m["pid"].to_numpy(), m["pos"].to_numpy(), m["ppos"].to_numpy(), c["offsets"])

    return run


# ---- DuckDB --------------------------------------------------------------------------------

def duckdb_runner(c, threads):
    import duckdb
    import pandas as pd

    con = duckdb.connect()
    con.execute(f"SET threads TO {threads}")
    frame = pd.DataFrame({k: c[k] for k in ("pid", "pos", "day", "code", "value")})
    con.register("frame", frame)
    con.execute("CREATE TABLE ev AS SELECT * FROM frame")
    con.unregister("frame")

    def sql(q):
        spec = QUESTIONS[q]
        value_test = f"AND value > {spec['min_val']}" if spec["min_val"] is not None else ""
        block_join, block_test = "", ""
        if spec["blocker"] is not None:
            block_join = (f"ASOF LEFT JOIN (SELECT pid, pos AS xpos FROM ev WHERE code = {spec['blocker']}) x "
                          "ON d.pid = x.pid AND x.xpos > d.pos")
            block_test = "AND (x.xpos IS NULL OR x.xpos > p.ppos)"
        return f"""
            SELECT d.pid, d.pos, p.ppos FROM (SELECT pid, pos, day FROM ev WHERE code = {D}) d
            ASOF JOIN (SELECT pid, pos AS ppos, day AS pday FROM ev
                       WHERE code = {spec['partner']} {value_test}) p
              ON d.pid = p.pid AND p.ppos > d.pos
            {block_join}
            WHERE p.pday - d.day <= {spec['max_dt']} {block_test}
            QUALIFY row_number() OVER (PARTITION BY d.pid ORDER BY d.pos) = 1"""

    def run(q):
        r = con.execute(sql(q)).fetchnumpy()
        return as_rows(r["pid"], r["pos"], r["ppos"], c["offsets"])

    return run


# ---- Polars (in a process of its own per thread count) --------------------------------------

def polars_runner(c):
    import polars as pl

    ev = pl.DataFrame({k: c[k] for k in ("pid", "pos", "day", "code", "value")})

    def run(q):
        spec = QUESTIONS[q]
        d = ev.filter(pl.col("code") == D).select("pid", "pos", "day")
        sel = pl.col("code") == spec["partner"]
        if spec["min_val"] is not None:
            sel = sel & (pl.col("value") > spec["min_val"])
        t = ev.filter(sel).select("pid", pl.col("pos").alias("ppos"), pl.col("day").alias("pday"))
        m = d.join_asof(t, left_on="pos", right_on="ppos", by="pid", strategy="forward",
                        allow_exact_matches=False, check_sortedness=False)
        if spec["blocker"] is not None:
            x = ev.filter(pl.col("code") == spec["blocker"]).select("pid", pl.col("pos").alias("xpos"))
            m = m.join_asof(x, left_on="pos", right_on="xpos", by="pid", strategy="forward",
                            allow_exact_matches=False, check_sortedness=False)
            m = m.filter(pl.col("xpos").is_null() | (pl.col("xpos") > pl.col("ppos")))
        m = m.filter((pl.col("pday") - pl.col("day")) <= spec["max_dt"]).unique("pid", keep="first",
                                                                                maintain_order=True)
        return as_rows(m["pid"].to_numpy(), m["pos"].to_numpy(), m["ppos"].to_numpy(), c["offsets"])

    return run


def polars_child(data_dir, out_path):
    """Runs in a subprocess: loads the corpus, times the three questions, saves the answers."""
    c = {k: np.load(os.path.join(data_dir, f"{k}.npy")) for k in ("pid", "pos", "day", "code", "value", "offsets")}
    run = polars_runner(c)
    report = {}
    for q in QUESTIONS:
        best, med, rows = timed(lambda: run(q))
        np.save(f"{out_path}.{q}.npy", rows)
        report[q] = [best, med]
    import polars as pl

    report["threads"] = pl.thread_pool_size()
    with open(out_path, "w") as f:
        json.dump(report, f)


def run_polars(c, threads):
    with tempfile.TemporaryDirectory() as tmp:
        for k in ("pid", "pos", "day", "code", "value", "offsets"):
            np.save(os.path.join(tmp, f"{k}.npy"), c[k])
        out = os.path.join(tmp, "report.json")
        env = dict(os.environ)
        env["POLARS_MAX_THREADS"] = str(threads)
        subprocess.run([sys.executable, __file__, "--polars-child", tmp, out], check=True, env=env)
        with open(out) as f:
            report = json.load(f)
        return {q: (report[q][0], report[q][1], np.load(f"{out}.{q}.npy")) for q in QUESTIONS}, report["threads"]


# ---- main ----------------------------------------------------------------------------------

def available(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main():
    cores = os.cpu_count() or 1
    print(f"brenlox corpus benchmark: {N_PATIENTS:,} patients, {N_EVENTS:,} events, {N_CODES:,} Zipf codes "
          f"(s={ZIPF_S}), seed {SEED}, best of {REPEATS} [median]")
    t0 = time.perf_counter()
    c = make_corpus()
    print(f"corpus built in {time.perf_counter() - t0:.1f} s; D=c{D:04d} ({np.count_nonzero(c['code'] == D):,} events), "
          f"T=c{T:04d} ({np.count_nonzero(c['code'] == T):,}), L=c{L:04d} ({np.count_nonzero(c['code'] == L):,}), "
          f"X=c{X:04d} ({np.count_nonzero(c['code'] == X):,})")

    engines = {}  # name -> (single-threaded?, {q: (best, median, rows)})

    def measure(name, single, runner):
        engines[name] = (single, {q: timed(lambda q=q: runner(q)) for q in QUESTIONS})

    measure("brenlox match_batch", True, brenlox_runner(c))
    measure("NumPy searchsorted", True, numpy_runner(c))
    skipped = []
    if available("pandas"):
        measure("pandas merge_asof", True, pandas_runner(c))
    else:
        skipped.append("pandas")
    if available("duckdb") and available("pandas"):
        measure("DuckDB ASOF JOIN, 1 thread", True, duckdb_runner(c, 1))
        measure(f"DuckDB ASOF JOIN, {cores} threads", False, duckdb_runner(c, cores))
    else:
        skipped.append("DuckDB")
    if available("polars"):
        for threads in (1, cores):
            res, used = run_polars(c, threads)
            engines[f"Polars join_asof, {used} thread{'s' if used > 1 else ''}"] = (threads == 1, res)
    else:
        skipped.append("Polars")

    ref = engines["brenlox match_batch"][1]
    problems = []
    for name, (_, res) in engines.items():
        for q in QUESTIONS:
            if not np.array_equal(res[q][2], ref[q][2]):
                problems.append(f"{q}: {name} gives {res[q][2].shape[1]} patients, brenlox {ref[q][2].shape[1]}")
    if any(ref[q][2].shape[1] == 0 for q in QUESTIONS):
        problems.append("a question has no answer at all; the corpus does not exercise it")
    if problems:
        print("RESULT MISMATCH, no times reported:")
        for p in problems:
            print("  " + p)
        return 1
    print("verified: every engine gives the same patients, D positions and partner positions: "
          + ", ".join(f"{q} {ref[q][2].shape[1]:,} patients" for q in QUESTIONS))
    if skipped:
        print(f"SKIP (not installed): {', '.join(skipped)}")
    print()

    for q, spec in QUESTIONS.items():
        print(f"{q}: " + {"Q1": "D then T within 30 days", "Q2": "D then T within 30 days, no X in between",
                          "Q3": "D then L with value above 6.5 within 90 days"}[q])
        b = ref[q][0]
        for name, (_, res) in engines.items():
            best, med, _ = res[q]
            print(f"  {name:<32} {best * 1e3:9.1f} ms [{med * 1e3:9.1f}]  {N_EVENTS / best / 1e6:8.0f} M events/s"
                  f"  peer / brenlox {best / b:6.2f}x")
        print()

    print("targets (times from this run; brenlox is single-threaded):")
    for q in QUESTIONS:
        b = ref[q][0]
        singles = {n: r[q][0] for n, (single, r) in engines.items() if single and n != "brenlox match_batch"}
        fastest = min(singles, key=singles.get)
        ratio = singles[fastest] / b
        print(f"  {q}: >= {TARGET_VS_SINGLE:.0f}x the fastest single-threaded peer ({fastest}): {ratio:6.2f}x  "
              f"{'PASS' if ratio >= TARGET_VS_SINGLE else 'MISS'}")
        polars_all = [r[q][0] for n, (single, r) in engines.items() if n.startswith("Polars") and not single]
        if polars_all:
            ratio = polars_all[0] / b
            print(f"  {q}: no slower than Polars on all cores: {ratio:6.2f}x  "
                  f"{'PASS' if ratio >= TARGET_VS_POLARS_ALL else 'MISS'}")
        else:
            print(f"  {q}: no slower than Polars on all cores: SKIP")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--polars-child":
        polars_child(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(main())
