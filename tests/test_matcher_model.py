"""Differential tests: Kestrane.match_stream against the plain-Python model in matcher_model.py.

Random small patterns (every element kind, blocks, value tests, windows, backtracking, ordered and
unordered, collectors, a midstream collector) run over random short streams whose times repeat, so
that same-timestamp sequences occur. Every case is drawn from a seeded `random.Random`; a failure
prints the case as `(pattern description, tokens, times, values, first_only)`, which `check_case`
takes back as it is.

A case whose model search takes more than MAX_STATES states is skipped (counted, not failed).
"""

import math
import random

import numpy as np
import pytest

import brenlox

if not hasattr(brenlox, "Kestrane"):
    pytest.skip("brenlox.Kestrane is not built yet", allow_module_level=True)

from matcher_model import TooManyStates, build_model, build_native, run_model

nan = math.nan
inf = math.inf

COLLECTORS = ["none", "sum_times", "count", "collect_tokens", "collect_times", "collect_pairs"]
BLOCKERS = "abcdx"  # block tokens are drawn evenly, "x" never occurs
BOUNDS = [0.5, 1.0, 1.5, 2.0, 2.5, 3.0]
VALUE_BOUNDS = BOUNDS + [nan, nan, -inf, inf]  # list entries: NaN leaves that bound open
MAX_STATES = 5000
KEYS = ["m_start", "m_end", "t_start", "t_end", "el_stream_idx", "el_times", "el_tokens", "result", "mid_result"]


# ---------------------------------------------------------------------------------------------
# Comparison


def same(got, want):
    """Whether assert_same(got, want, ...) passes, without building a message on the way."""
    if isinstance(want, np.ndarray):
        return (isinstance(got, np.ndarray) and got.dtype == want.dtype and got.shape == want.shape
                and np.array_equal(got, want, equal_nan=want.dtype.kind in "fc"))
    if isinstance(want, (list, tuple)):
        return type(got) is type(want) and len(got) == len(want) and all(map(same, got, want))
    if isinstance(want, float):
        return isinstance(got, float) and (got == want or (math.isnan(got) and math.isnan(want)))
    return type(got) is type(want) and got == want


def assert_same(got, want, where):
    # Most comparisons pass: the message-building checks below run only for one that fails.
    if same(got, want):
        return
    if isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray), f"{where}: got {got!r}, want an array {want!r}"
        assert got.dtype == want.dtype and got.shape == want.shape, f"{where}: got {got!r}, want {want!r}"
        np.testing.assert_array_equal(got, want, err_msg=where)
    elif isinstance(want, (list, tuple)):
        assert type(got) is type(want) and len(got) == len(want), f"{where}: got {got!r}, want {want!r}"
        for i, (x, y) in enumerate(zip(got, want)):
            assert_same(x, y, f"{where}[{i}]")
    elif isinstance(want, float):
        assert isinstance(got, float), f"{where}: got {got!r}, want {want!r}"
        assert got == want or (math.isnan(got) and math.isnan(want)), f"{where}: got {got!r}, want {want!r}"
    else:
        assert type(got) is type(want) and got == want, f"{where}: got {got!r}, want {want!r}"


def check_case(case, max_states=MAX_STATES):
    """Run one case on both sides; returns False when the model gave up, raises on a mismatch."""
    desc, tokens, times, values, first_only = case
    try:
        want = run_model(build_model(desc), tokens, times, values, first_only, max_states)
    except TooManyStates:
        return False
    k = brenlox.Kestrane(build_native(desc))
    got = k.match_stream(tokens, times, values, first_only=first_only, include_tokens=True)
    shown = repr(case)
    assert list(got) == KEYS, f"keys {list(got)}\ncase = {shown}"
    for key in KEYS:
        assert_same(got[key], want[key], f"{key}\ncase = {shown}")
    again = k.match_preprocessed(k.preprocess(tokens, times, values), first_only=first_only, include_tokens=True)
    for key in KEYS:
        assert_same(again[key], want[key], f"match_preprocessed: {key}\ncase = {shown}")
    return True


# ---------------------------------------------------------------------------------------------
# Random cases


def rand_stream(rng, odd_times=0.1):
    n = rng.randint(3, 12)
    alphabet = ["a", "b", "c", "d"][: rng.choice([3, 4])]
    tokens = [rng.choice(alphabet) for _ in range(n)]
    t = rng.choice([0.0, 0.0, -2.0, 1.5])
    times = []
    for _ in range(n):
        times.append(t)
        t += rng.choice([0.0, 0.0, 0.0, 0.5, 1.0, 1.0, 2.0])
    if rng.random() < odd_times:  # the odd time that no window admits, or a step back in time
        i = rng.randrange(n)
        times[i] = rng.choice([nan, inf, -inf, times[i] - 1.5])
    values = None
    if rng.random() < 0.75:
        values = [rng.choice([0.0, 1.0, 2.0, 3.0, nan, 0.0, 1.0, 2.0, 3.0, nan, inf, -inf]) for _ in range(n)]
    return tokens, times, values


def maybe(rng, prob=0.5):
    return rng.random() < prob


def rand_window(rng, kw, lo="min_dt", hi="max_dt"):
    if maybe(rng, 0.65):
        return
    if maybe(rng, 0.3):
        kw[lo] = rng.choice([0.0, 0.5, 1.0, -1.0, -inf])
    if maybe(rng, 0.5):
        kw[hi] = rng.choice([0.0, 0.5, 1.0, 2.0, 3.0, 5.0, nan])
    if maybe(rng, 0.2):
        kw["min_at"] = rng.choice([-1.0, 0.0, 1.0, 2.0, -inf])
    if maybe(rng, 0.2):
        kw["max_at"] = rng.choice([1.0, 2.0, 4.0, 6.0, inf])


def rand_scalar_value(rng, kw, prefix=""):
    r = rng.random()
    if r < 0.75:
        return
    if r < 0.83:
        kw[prefix + "min_val"] = rng.choice(BOUNDS + [-inf])
    elif r < 0.85:
        kw[prefix + "max_val"] = rng.choice(BOUNDS)
    elif r < 0.93:
        kw[prefix + "min_val"] = rng.choice(BOUNDS)
        kw[prefix + "max_val"] = rng.choice(BOUNDS)
    else:
        kw[prefix + "require_nan_val"] = True


def rand_flat_values(rng, kw, n, prefix="", names=("min_vals", "max_vals", "require_nan_vals")):
    if maybe(rng, 0.7):
        return
    for name in names:
        if maybe(rng, 0.5):
            m = n + rng.choice([0, 0, 1])  # a longer list is accepted, its tail ignored
            if name.startswith("require"):
                kw[prefix + name] = [maybe(rng, 0.3) for _ in range(m)]
            else:
                kw[prefix + name] = [rng.choice(VALUE_BOUNDS) for _ in range(m)]


def rand_nested_values(rng, kw, seqs, prefix=""):
    if maybe(rng, 0.5):
        return
    names = ["min_vals", "max_vals", "require_nan_vals"]
    given = [name for name in names if maybe(rng, 0.5)] or ["min_vals"]
    steps = [rng.randint(0, len(s)) for s in seqs]
    for name in given:
        outer = []
        for m in steps:
            if name.startswith("require"):
                outer.append([maybe(rng, 0.3) for _ in range(m)])
            else:
                outer.append([rng.choice(VALUE_BOUNDS) for _ in range(m)])
        kw[prefix + name] = outer


def rand_tokens(rng, lo, hi):
    return [rng.tok() for _ in range(rng.randint(lo, hi))]


def rand_blockers(rng):
    out = [rng.choice(BLOCKERS) for _ in range(rng.randint(1, 2))]
    if maybe(rng, 0.2):  # a repeated block token: only its first entry's value test counts
        out.append(out[0])
    return out


def rand_seqs(rng, lo=1, hi=3, max_len=3):
    seqs = []
    for _ in range(rng.randint(lo, hi)):
        seq = rand_tokens(rng, 1, rng.choice([1, 2, 2, max_len]))
        if rng.runs and maybe(rng, 0.4):  # a run of tokens that share a time in the stream
            seq = list(rng.choice(rng.runs))[:max_len]
        elif seqs and maybe(rng, 0.4):  # share a first token (and maybe more) with an earlier one
            base = rng.choice(seqs)
            seq = base[: rng.randint(1, len(base))] + seq[: rng.randint(0, 1)]
        seqs.append(seq)
    return seqs


def rand_time_blocks(rng, kw):
    r = rng.random()
    if r < 0.5:
        return
    if r < 0.75:
        kw["block_token"] = rng.choice(BLOCKERS)
        rand_scalar_value(rng, kw, "block_")
    else:
        kw["block_tokens"] = rand_blockers(rng)
        n = len(kw["block_tokens"])
        if maybe(rng, 0.4):
            kw["block_min_vals"] = [rng.choice(VALUE_BOUNDS) for _ in range(n)]
        if maybe(rng, 0.2):
            kw["block_require_nan_vals"] = [maybe(rng) for _ in range(n)]


def rand_event_spec(rng):
    spec = {}
    form = rng.random()
    if form < 0.45:
        spec["match"] = rng.tok()
        if maybe(rng, 0.3):
            spec["min_val"] = [rng.choice(BOUNDS)]
    elif form < 0.8:
        spec["match"] = rand_tokens(rng, 0 if maybe(rng, 0.1) else 1, 3)
        if spec["match"] and maybe(rng, 0.3):
            spec["max_val"] = [rng.choice(VALUE_BOUNDS) for _ in spec["match"]]
    else:
        spec["match"] = rand_seqs(rng, 1, 2, 2)
        if maybe(rng, 0.3):
            spec["min_val"] = [[rng.choice(VALUE_BOUNDS) for _ in range(rng.randint(0, len(s)))] for s in spec["match"]]
    if maybe(rng, 0.3):
        if maybe(rng):
            spec["block"] = rng.choice(BLOCKERS)
        else:
            spec["block"] = rand_blockers(rng)
        nb = 1 if isinstance(spec["block"], str) else len(spec["block"])
        if maybe(rng, 0.3):
            spec["block_min_val"] = [rng.choice(VALUE_BOUNDS) for _ in range(nb)]
    rand_window(rng, spec)
    return spec


def rand_key(rng):
    if maybe(rng, 0.6):
        return rng.tok()
    return tuple(rand_tokens(rng, 1, 2))


def rand_element(rng, i, n):
    kind = rng.choice(
        ["event", "event", "event_set", "event_seq", "time", "dyn_time", "dyn", "dyn_set", "mapped", "mapped"]
    )
    kw = {}
    if maybe(rng, 0.25):
        kw["backtrackable"] = False
    if kind == "event":
        kw["match_token"] = rng.tok()
        if maybe(rng, 0.3):
            kw["block_token"] = rng.choice(BLOCKERS)
        rand_scalar_value(rng, kw)
        rand_scalar_value(rng, kw, "block_")
        rand_window(rng, kw)
        return "add_event", kw
    if kind == "event_set":
        kw["match_tokens"] = rand_tokens(rng, 0 if maybe(rng, 0.05) else 1, 3)
        if kw["match_tokens"] and maybe(rng, 0.2):
            kw["match_tokens"].append(kw["match_tokens"][0])
        if maybe(rng, 0.3):
            kw["block_tokens"] = rand_blockers(rng)
        rand_flat_values(rng, kw, len(kw["match_tokens"]))
        rand_flat_values(rng, kw, len(kw.get("block_tokens", [])), "block_")
        rand_window(rng, kw)
        return "add_event_set", kw
    if kind == "event_seq":
        kw["match_seqs"] = rand_seqs(rng)
        rand_nested_values(rng, kw, kw["match_seqs"])
        if maybe(rng, 0.35):
            kw["block_seqs"] = rand_seqs(rng, 0 if maybe(rng, 0.1) else 1, 2, 2)
            rand_nested_values(rng, kw, kw["block_seqs"], "block_")
        rand_window(rng, kw)
        return "add_event_seq", kw
    if kind == "time":
        rand_time_blocks(rng, kw)
        rand_window(rng, kw)
        return "add_time_event", kw
    if kind == "dyn_time":
        rand_time_blocks(rng, kw)
        if maybe(rng, 0.6):
            kw["rel_min_dt"] = rng.choice([0.0, 0.5, 1.0, -1.0, inf, -inf])
        if maybe(rng, 0.7):
            kw["rel_max_dt"] = rng.choice([0.0, 1.0, 2.0, inf, nan, -inf])
        if maybe(rng, 0.2):
            kw["min_at"] = rng.choice([-1.0, 0.0, 1.0, 2.0, nan])
        if maybe(rng, 0.2):
            kw["max_at"] = rng.choice([1.0, 2.0, 4.0, nan])
        return "add_dynamic_time_event", kw
    if kind == "dyn":
        if maybe(rng, 0.35):
            kw["static_block_tokens"] = rand_blockers(rng)
            rand_flat_values(rng, kw, len(kw["static_block_tokens"]), "block_")
        rand_scalar_value(rng, kw)
        rand_window(rng, kw)
        return "add_dynamic_event", kw
    if kind == "dyn_set":
        if maybe(rng, 0.7):
            kw["static_match_tokens"] = rand_tokens(rng, 1, 2)
            rand_flat_values(rng, kw, len(kw["static_match_tokens"]))
        if maybe(rng, 0.35):
            kw["static_block_tokens"] = rand_blockers(rng)
            rand_flat_values(rng, kw, len(kw["static_block_tokens"]), "block_")
        kw["match_from_last"] = maybe(rng)
        kw["block_from_last"] = maybe(rng, 0.3)
        rand_window(rng, kw)
        return "add_dynamic_event_set", kw
    # mapped
    r = rng.random()
    if r < 0.8 and n > 1:
        kw["source_element"] = rng.choice([j for j in range(n) if j != i])
    else:
        kw["source_element"] = rng.choice([i, n, 63, 64, 70])
    kw["match_map"] = {rand_key(rng): rand_event_spec(rng) for _ in range(rng.choice([0, 1, 2, 2, 3, 3]))}
    if maybe(rng, 0.6):
        kw["default"] = rand_event_spec(rng)
    return "add_mapped_event", kw


def rand_midstream(rng, n):
    def indices():
        out = [j for j in range(n) if maybe(rng, 0.3)]
        if maybe(rng, 0.1):
            out.append(rng.choice([n, 5, 63, 64, 70]))
        return out

    if maybe(rng):
        match_tokens = rand_tokens(rng, 0 if maybe(rng, 0.05) else 1, 2)
    else:
        match_tokens = rand_seqs(rng, 1, 2, 2)
    return "add_midstream_collector", {
        "match_tokens": match_tokens,
        "start_after": indices(),
        "stop_before": indices(),
        "collector": rng.choice(COLLECTORS),
    }


# Keyword arguments that leave an event plain (the fast path still applies), and some that look
# harmless but send the pattern to the general matcher, which tests times.
PLAIN_EXTRAS = [{"min_dt": -0.0}, {"max_dt": inf}, {"min_at": -inf}, {"min_val": nan}, {"block_token": None}]
GENERAL_EXTRAS = [{"block_require_nan_val": True}, {"block_min_val": 1.0}, {"max_at": 1e300}, {"min_dt": nan}]


def rand_plain(rng):
    """An ordered pattern of plain events: the fast path runs, or nearly so."""
    calls = []
    for _ in range(rng.randint(1, 4)):
        kw = {"match_token": rng.tok()}
        if maybe(rng, 0.3):
            kw["backtrackable"] = False
        if maybe(rng, 0.3):
            kw.update(rng.choice(PLAIN_EXTRAS))
        if maybe(rng, 0.1):
            kw.update(rng.choice(GENERAL_EXTRAS))
        calls.append(("add_event", kw))
    ctor = {"collector": rng.choice(COLLECTORS)}
    if maybe(rng, 0.2):
        ctor[rng.choice(["min_dt", "max_dt", "max_at"])] = rng.choice([-0.0, inf, nan])
    return {"pattern": ctor, "calls": calls}


def source_keys(rng, call):
    """Keys that the element made by `call` can actually consume, for a mapped element's map."""
    method, kw = call
    if method == "add_event":
        return [kw["match_token"]]
    if method == "add_event_set":
        return list(kw["match_tokens"])
    if method == "add_event_seq":
        return [tuple(seq) if len(seq) > 1 or maybe(rng) else seq[0] for seq in kw["match_seqs"] if seq]
    return [rng.tok()]


def aim_mapped_keys(rng, calls):
    for method, kw in calls:
        if method != "add_mapped_event" or not maybe(rng, 0.6):
            continue
        s = kw["source_element"]
        if s < len(calls) and calls[s][0] != "add_mapped_event":
            if rng.runs and maybe(rng, 0.3):  # a source that consumes several tokens
                runs = rng.sample(rng.runs, min(len(rng.runs), rng.randint(1, 2)))
                calls[s] = ("add_event_seq", {"match_seqs": [list(run) for run in runs]})
            keys = source_keys(rng, calls[s])
            for key in rng.sample(keys, min(len(keys), rng.randint(1, 2))):
                kw["match_map"][key] = rand_event_spec(rng)


def rand_pattern(rng, sizes=(1, 1, 2, 2, 2, 3, 3, 4)):
    n = rng.choice(sizes)
    ctor = {"ordered": maybe(rng, 0.6), "collector": rng.choice(COLLECTORS)}
    if maybe(rng, 0.3):
        r = rng.random()
        if r < 0.4:
            ctor["max_dt"] = rng.choice([0.0, 1.0, 2.0, 3.0])
        elif r < 0.6:
            ctor["min_dt"] = rng.choice([0.5, 1.0])
        elif r < 0.8:
            ctor["min_at"] = rng.choice([0.0, 1.0])
        else:
            ctor["max_at"] = rng.choice([2.0, 4.0, nan])
    calls = [rand_element(rng, i, n) for i in range(n)]
    aim_mapped_keys(rng, calls)
    if maybe(rng, 0.25):
        calls.insert(rng.randint(0, n), rand_midstream(rng, n))
    return {"pattern": ctor, "calls": calls}


def same_time_runs(tokens, times):
    """Every stretch of two or three adjacent tokens whose times are equal."""
    runs = []
    for i in range(len(tokens)):
        for j in (i + 2, i + 3):
            if j <= len(tokens) and all(times[k] == times[i] for k in range(i, j)):
                runs.append(tuple(tokens[i:j]))
    return runs


class CaseRandom(random.Random):
    """A seeded generator whose pattern tokens lean towards the tokens of the current stream."""

    pool = ["a", "b", "c", "d"]
    runs = []

    def tok(self):
        return self.choice(self.pool) if self.random() < 0.85 else self.choice("abcd")


def rand_case(rng, sizes=(1, 1, 2, 2, 2, 3, 3, 4)):
    plain = maybe(rng, 0.1)
    tokens, times, values = rand_stream(rng, 0.5 if plain else 0.1)
    rng.pool = tokens
    rng.runs = same_time_runs(tokens, times)
    desc = rand_plain(rng) if plain else rand_pattern(rng, sizes)
    return desc, tokens, times, values, maybe(rng, 0.25)


def run_seed(seed, n_cases, **kw):
    rng = CaseRandom(seed)
    ran = sum(check_case(rand_case(rng, **kw)) for _ in range(n_cases))
    # nearly every case must actually be compared, not given up by the model
    assert ran >= 0.95 * n_cases


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5, 6, 7, 8])
def test_random_cases_agree_with_model(seed):
    run_seed(seed, 500)


@pytest.mark.parametrize("seed", [101, 102, 103])
def test_wide_patterns_agree_with_model(seed):
    """Five to eight elements: more hits at one position and longer candidate lists."""
    run_seed(seed, 150, sizes=(5, 6, 7, 8))


# ---------------------------------------------------------------------------------------------
# Fixed cases: documented behaviour that the model must reproduce, and the native side with it


def E(token, **kw):
    return ("add_event", {"match_token": token, **kw})


def Q(seqs, **kw):
    return ("add_event_seq", {"match_seqs": seqs, **kw})


def MID(**kw):
    return ("add_midstream_collector", {"match_tokens": ["M"], "start_after": [], "stop_before": [], **kw})


def fixed(calls, tokens, times, rows, values=None, el_tokens=None, mid=None, **ctor):
    return {"pattern": ctor, "calls": calls}, list(tokens), times, values, rows, el_tokens, mid


T4 = [0.0, 1.0, 2.0, 3.0]
FIXED = {
    "both_backtrackable": fixed([E("A"), E("B", max_dt=10.0)], "AABB", [0.0] * 4, [[0, 2], [0, 3], [1, 2], [1, 3]]),
    "first_not_backtrackable": fixed(
        [E("A", backtrackable=False), E("B", max_dt=10.0)], "AABB", [0.0] * 4, [[0, 2], [0, 3]]
    ),
    "second_not_backtrackable": fixed(
        [E("A"), E("B", max_dt=10.0, backtrackable=False)], "AABB", [0.0] * 4, [[0, 2], [1, 2]]
    ),
    "block_between": fixed([E("A"), E("B", block_token="X")], "AXAB", T4, [[2, 3]]),
    "block_on_own_token": fixed([E("A", block_token="A")], "BAB", T4[:3], []),
    "unordered_block_of_partner": fixed([E("A"), E("B", block_token="A")], "AB", T4[:2], [], ordered=False),
    "unordered_block_retires_for_one_scan": fixed(
        [E("C"), E("B", block_token="X")], "XCB", T4[:3], [[1, 2]], ordered=False
    ),
    "unordered_columns_in_stream_order": fixed([E("A"), E("B")], "BA", T4[:2], [[0, 1]], ordered=False),
    "unordered_same_token_twice": fixed([E("A"), E("A")], "AA", T4[:2], [[0, 1], [0, 1]], ordered=False),
    "pattern_min_at_bounds_first_time": fixed([E("A"), E("B")], "AB", [4.0, 6.0], [], min_at=5.0),
    "dynamic_time_never_first": fixed([("add_dynamic_time_event", {"rel_max_dt": 5.0}), E("A")], "AA", T4[:2], []),
    # unordered, the one match takes A first and the time element after it
    "dynamic_time_second": fixed(
        [("add_dynamic_time_event", {"rel_max_dt": 5.0}), E("A")], "AA", T4[:2], [[0, 1]], ordered=False
    ),
    "sequence_prefix_longer_wins": fixed(
        [Q([["a", "b"], ["a", "b", "c"]]), E("d")], "abcd", [0.0, 0.0, 0.0, 1.0], [[0, 3]],
        el_tokens=[[["a", "b", "c"], "d"]],
    ),
    "sequence_child_resumes_after_it": fixed(
        [Q([["a", "b", "c"]]), E("a")], "abca", [0.0, 0.0, 0.0, 1.0], [[0, 3]], el_tokens=[[["a", "b", "c"], "a"]]
    ),
    # constrained "a b" inserted before a plain "a": the longer sequence behind the first edge wins
    "sequence_first_edge_goes_deeper": fixed(
        [Q([["a", "b"], ["a"]], min_vals=[[0.0], [nan]], max_vals=[[1.0], [nan]])],
        "ab", [0.0, 0.0], [[0]], values=[0.5, nan], el_tokens=[[["a", "b"]]],
    ),
    # a plain "a" inserted first settles its level: the later, longer sibling is never tried
    "sequence_terminal_edge_settles": fixed(
        [Q([["a"], ["a", "b"]], min_vals=[[nan], [0.0]], max_vals=[[nan], [1.0]])],
        "ab", [0.0, 0.0], [[0]], values=[0.5, nan], el_tokens=[["a"]],
    ),
    "midstream_from_position_zero": fixed(
        [E("A"), E("B"), MID()], "MAMAB", [0.0, 1.0, 2.0, 3.0, 4.0], [[1, 4], [3, 4]], mid=[["M", "M"], ["M", "M"]]
    ),
    "midstream_after_first_element": fixed(
        [E("A"), E("B"), MID(start_after=[0])], "MAMAB", [0.0, 1.0, 2.0, 3.0, 4.0], [[1, 4], [3, 4]],
        mid=[["M"], []],
    ),
}


@pytest.mark.parametrize("name", sorted(FIXED))
def test_documented_cases(name):
    desc, tokens, times, values, rows, el_tokens, mid = FIXED[name]
    model = run_model(build_model(desc), tokens, times, values)
    assert model["el_stream_idx"].tolist() == rows
    if el_tokens is not None:
        assert model["el_tokens"] == el_tokens
    if mid is not None:
        assert model["mid_result"] == mid
    assert check_case((desc, tokens, times, values, False))


# ---------------------------------------------------------------------------------------------
# Mapped specs whose lists are long enough to be looked up in a table: a token that repeats in a
# list with different value tests must still be found through any of its occurrences.

FILL = [f"fill{i}" for i in range(40)]


def padded(spec, key, length):
    """spec with its `key` list filled up to `length` tokens by codes that never occur, with
    open bounds for them in every value list of that key."""
    out = dict(spec)
    n = length - len(spec[key])
    out[key] = spec[key] + FILL[:n]
    prefix = "block_" if key == "block" else ""
    for name in ("min_val", "max_val", "require_nan_val"):
        if prefix + name in spec:
            out[prefix + name] = spec[prefix + name] + ([False] * n if name == "require_nan_val" else [nan] * n)
    return out


SPEC_LISTS = {
    # "b" three times: [0, 1], [5, 6], then NaN only
    "match repeats with ranges": ("match", {
        "match": ["b", "b", "c", "b"], "min_val": [0.0, 5.0, nan, nan], "max_val": [1.0, 6.0, nan, nan],
        "require_nan_val": [False, False, False, True], "block": "d",
    }),
    # an unconstrained "b" after constrained ones admits every value
    "match repeats, last unconstrained": ("match", {
        "match": ["b", "b", "b"], "min_val": [0.0, 5.0, nan], "max_val": [1.0, 6.0, nan],
    }),
    # "c" blocks through any of its occurrences: in [0, 1], in [5, 6] or with no value
    "block repeats with ranges": ("block", {
        "match": "b", "block": ["c", "d", "c", "c"], "block_min_val": [0.0, 9.0, 5.0, nan],
        "block_max_val": [1.0, 9.0, 6.0, nan], "block_require_nan_val": [False, False, False, True],
    }),
    "block repeats, equal ranges": ("block", {
        "match": ["b", "d"], "block": ["c", "c", "c"], "block_min_val": [5.0, 5.0, -0.0],
        "block_max_val": [6.0, 6.0, 0.0],
    }),
}

# Another long spec of the same element, which admits nothing the stream holds: a lookup in the
# wrong spec's table shows.
OTHER_SPEC = padded({"match": ["b"], "min_val": [100.0], "block": ["c"]}, "match", 40)

MAPPED_TOKENS = ["a", "c", "b", "b", "d", "c", "b", "q", "b", "c", "b", "a", "b", "b", "c", "b"]
MAPPED_VALUES = [nan, 7.0, 3.0, 5.5, nan, 0.5, nan, nan, 0.5, nan, 5.0, nan, -0.0, nan, 5.5, 9.0]


def renamed(spec, name):
    return {k: (name(v) if isinstance(v, str) else [name(x) for x in v]) if k in ("match", "block") else v
            for k, v in spec.items()}


# A list's ids lie close together when its tokens are new to the token table at once, and far
# apart when many others were handed out between them; the lookup takes another way for each.
@pytest.mark.parametrize("ids", ["close", "apart"])
@pytest.mark.parametrize("length", [8, 9, 40])
@pytest.mark.parametrize("where", ["keyed", "default"])
@pytest.mark.parametrize("lists", sorted(SPEC_LISTS))
def test_mapped_spec_lists_long_and_short_agree_with_model(tok, lists, where, length, ids):
    brenlox.vocab_ids([tok(x) for x in "abcdq"])
    if ids == "apart":
        brenlox.vocab_ids([tok(f"spacer{i}") for i in range(5000)])
    brenlox.vocab_ids([tok(x) for x in FILL])
    key, spec = SPEC_LISTS[lists]
    spec = renamed(padded(spec, key, length), tok)
    other = renamed(OTHER_SPEC, tok)
    if where == "keyed":
        mapped = {"source_element": 0, "match_map": {tok("a"): spec, tok("q"): other}, "default": other}
    else:
        mapped = {"source_element": 0, "match_map": {tok("q"): other}, "default": spec}
    desc = {"pattern": {}, "calls": [("add_event_set", {"match_tokens": [tok("a"), tok("q")]}),
                                     ("add_mapped_event", mapped)]}
    tokens = [tok(x) for x in MAPPED_TOKENS]
    times = [float(i) for i in range(len(tokens))]
    for first_only in (False, True):
        assert check_case((desc, tokens, times, MAPPED_VALUES, first_only))
