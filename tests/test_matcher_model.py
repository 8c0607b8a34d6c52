"""Differential tests: Kestrane.match_stream against the plain-Python model in matcher_model.py.

Random small patterns (every element kind, blocks, value tests, windows, backtracking, ordered and
unordered, collectors, a midstream collector) run over random short streams whose times repeat, so
that same-timestamp sequences occur. Every case is drawn from `random.Random(seed)`; a failure
prints the pattern description and the stream, which can be pasted into KNOWN_CASES below.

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
MAX_STATES = 5000
KEYS = ["m_start", "m_end", "t_start", "t_end", "el_stream_idx", "el_times", "el_tokens", "result", "mid_result"]


# ---------------------------------------------------------------------------------------------
# Comparison


def assert_same(got, want, where):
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
    got = brenlox.Kestrane(build_native(desc)).match_stream(
        tokens, times, values, first_only=first_only, include_tokens=True
    )
    assert list(got) == KEYS, f"keys {list(got)}\ncase = {case!r}"
    for key in KEYS:
        assert_same(got[key], want[key], f"{key}\ncase = {case!r}")
    return True


# ---------------------------------------------------------------------------------------------
# Random cases


def rand_stream(rng):
    n = rng.randint(3, 12)
    alphabet = ["a", "b", "c", "d"][: rng.choice([3, 4])]
    tokens = [rng.choice(alphabet) for _ in range(n)]
    t = rng.choice([0.0, 0.0, -2.0, 1.5])
    times = []
    for _ in range(n):
        times.append(t)
        t += rng.choice([0.0, 0.0, 0.0, 0.5, 1.0, 1.0, 2.0])
    if rng.random() < 0.1:  # the odd time that no window admits, or a step back in time
        i = rng.randrange(n)
        times[i] = rng.choice([nan, inf, -inf, times[i] - 1.5])
    values = None
    if rng.random() < 0.75:
        values = [rng.choice([0.0, 1.0, 2.0, 3.0, nan]) for _ in range(n)]
    return tokens, times, values


def maybe(rng, prob=0.5):
    return rng.random() < prob


def rand_window(rng, kw, lo="min_dt", hi="max_dt"):
    if maybe(rng, 0.65):
        return
    if maybe(rng, 0.3):
        kw[lo] = rng.choice([0.0, 0.5, 1.0, -1.0])
    if maybe(rng, 0.5):
        kw[hi] = rng.choice([0.0, 0.5, 1.0, 2.0, 3.0, 5.0, nan])
    if maybe(rng, 0.2):
        kw["min_at"] = rng.choice([-1.0, 0.0, 1.0, 2.0])
    if maybe(rng, 0.2):
        kw["max_at"] = rng.choice([1.0, 2.0, 4.0, 6.0])


def rand_scalar_value(rng, kw, prefix=""):
    r = rng.random()
    if r < 0.75:
        return
    if r < 0.83:
        kw[prefix + "min_val"] = rng.choice(BOUNDS)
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
                kw[prefix + name] = [rng.choice(BOUNDS + [nan]) for _ in range(m)]


def rand_nested_values(rng, kw, seqs, prefix=""):
    if maybe(rng, 0.7):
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
                outer.append([rng.choice(BOUNDS + [nan]) for _ in range(m)])
        kw[prefix + name] = outer


def rand_tokens(rng, lo, hi):
    return [rng.tok() for _ in range(rng.randint(lo, hi))]


def rand_blockers(rng):
    return [rng.choice(BLOCKERS) for _ in range(rng.randint(1, 2))]


def rand_seqs(rng, lo=1, hi=3, max_len=3):
    return [rand_tokens(rng, 1, rng.choice([1, 2, 2, max_len])) for _ in range(rng.randint(lo, hi))]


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
            kw["block_min_vals"] = [rng.choice(BOUNDS + [nan]) for _ in range(n)]
        if maybe(rng, 0.2):
            kw["block_require_nan_vals"] = [maybe(rng) for _ in range(n)]


def rand_spec(rng):
    spec = {}
    form = rng.random()
    if form < 0.45:
        spec["match"] = rng.tok()
        if maybe(rng, 0.3):
            spec["min_val"] = [rng.choice(BOUNDS)]
    elif form < 0.8:
        spec["match"] = rand_tokens(rng, 0 if maybe(rng, 0.1) else 1, 3)
        if spec["match"] and maybe(rng, 0.3):
            spec["max_val"] = [rng.choice(BOUNDS + [nan]) for _ in spec["match"]]
    else:
        spec["match"] = rand_seqs(rng, 1, 2, 2)
        if maybe(rng, 0.3):
            spec["min_val"] = [[rng.choice(BOUNDS + [nan]) for _ in range(rng.randint(0, len(s)))] for s in spec["match"]]
    if maybe(rng, 0.3):
        if maybe(rng):
            spec["block"] = rng.choice(BLOCKERS)
        else:
            spec["block"] = rand_blockers(rng)
        nb = 1 if isinstance(spec["block"], str) else len(spec["block"])
        if maybe(rng, 0.3):
            spec["block_min_val"] = [rng.choice(BOUNDS + [nan]) for _ in range(nb)]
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
            kw["rel_min_dt"] = rng.choice([0.0, 0.5, 1.0, -1.0, inf])
        if maybe(rng, 0.7):
            kw["rel_max_dt"] = rng.choice([0.0, 1.0, 2.0, inf, nan])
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
        kw["source_element"] = rng.choice([i, n, 64, 70])
    kw["match_map"] = {rand_key(rng): rand_spec(rng) for _ in range(rng.choice([0, 1, 2, 2, 3, 3]))}
    if maybe(rng, 0.6):
        kw["default"] = rand_spec(rng)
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


def rand_plain(rng):
    """An ordered pattern of plain events, so that the fast path runs."""
    calls = []
    for _ in range(rng.randint(1, 4)):
        kw = {"match_token": rng.tok()}
        if maybe(rng, 0.3):
            kw["backtrackable"] = False
        calls.append(("add_event", kw))
    return {"pattern": {"collector": rng.choice(COLLECTORS)}, "calls": calls}


def rand_pattern(rng):
    if maybe(rng, 0.1):
        return rand_plain(rng)
    n = rng.choice([1, 1, 2, 2, 2, 3, 3, 4])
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
    if maybe(rng, 0.25):
        calls.insert(rng.randint(0, n), rand_midstream(rng, n))
    return {"pattern": ctor, "calls": calls}


class CaseRandom(random.Random):
    """A seeded generator whose pattern tokens lean towards the tokens of the current stream."""

    pool = ["a", "b", "c", "d"]

    def tok(self):
        return self.choice(self.pool) if self.random() < 0.85 else self.choice("abcd")


def rand_case(rng):
    tokens, times, values = rand_stream(rng)
    rng.pool = tokens
    desc = rand_pattern(rng)
    return desc, tokens, times, values, maybe(rng, 0.25)


SEEDS = [1, 2, 3, 4, 5, 6, 7, 8]
CASES_PER_SEED = 250


@pytest.mark.parametrize("seed", SEEDS)
def test_random_cases_agree_with_model(seed):
    rng = CaseRandom(seed)
    ran = 0
    for _ in range(CASES_PER_SEED):
        ran += check_case(rand_case(rng))
    # nearly every case must actually be compared
    assert ran >= 0.95 * CASES_PER_SEED


# ---------------------------------------------------------------------------------------------
# Fixed cases: documented behaviour that the model must reproduce, and the native side with it


def E(token, **kw):
    return ("add_event", {"match_token": token, **kw})


FIXED = {
    "both_backtrackable": (
        {"pattern": {}, "calls": [E("A"), E("B", max_dt=10.0)]},
        list("AABB"),
        [0.0] * 4,
        [(0, 2), (0, 3), (1, 2), (1, 3)],
    ),
    "first_not_backtrackable": (
        {"pattern": {}, "calls": [E("A", backtrackable=False), E("B", max_dt=10.0)]},
        list("AABB"),
        [0.0] * 4,
        [(0, 2), (0, 3)],
    ),
    "second_not_backtrackable": (
        {"pattern": {}, "calls": [E("A"), E("B", max_dt=10.0, backtrackable=False)]},
        list("AABB"),
        [0.0] * 4,
        [(0, 2), (1, 2)],
    ),
    "block_between": (
        {"pattern": {}, "calls": [E("A"), E("B", block_token="X")]},
        list("AXAB"),
        [0.0, 1.0, 2.0, 3.0],
        [(2, 3)],
    ),
    "unordered_block_of_partner": (
        {"pattern": {"ordered": False}, "calls": [E("A"), E("B", block_token="A")]},
        list("AB"),
        [0.0, 1.0],
        [],
    ),
    "unordered_block_retires_for_one_scan": (
        {"pattern": {"ordered": False}, "calls": [E("C"), E("B", block_token="X")]},
        list("XCB"),
        [0.0, 1.0, 2.0],
        [(1, 2)],
    ),
    "unordered_columns_in_stream_order": (
        {"pattern": {"ordered": False}, "calls": [E("A"), E("B")]},
        list("BA"),
        [0.0, 1.0],
        [(0, 1)],
    ),
    "midstream_from_position_zero": (
        {
            "pattern": {},
            "calls": [
                E("A"),
                E("B"),
                ("add_midstream_collector", {"match_tokens": ["M"], "start_after": [], "stop_before": []}),
            ],
        },
        list("MAMAB"),
        [0.0, 1.0, 2.0, 3.0, 4.0],
        [(1, 4), (3, 4)],
    ),
    "sequence_prefix_longer_wins": (
        {"pattern": {}, "calls": [("add_event_seq", {"match_seqs": [["a", "b"], ["a", "b", "c"]]}), E("d")]},
        list("abcd"),
        [0.0, 0.0, 0.0, 1.0],
        [(0, 3)],
    ),
}


@pytest.mark.parametrize("name", sorted(FIXED))
def test_documented_cases(name):
    desc, tokens, times, pairs = FIXED[name]
    model = run_model(build_model(desc), tokens, times)
    got_pairs = [tuple(row) for row in model["el_stream_idx"].tolist()]
    assert got_pairs == [tuple(p) for p in pairs]
    assert check_case((desc, tokens, times, None, False))


def test_midstream_collects_before_the_match():
    desc = FIXED["midstream_from_position_zero"][0]
    model = run_model(build_model(desc), list("MAMAB"), [0.0, 1.0, 2.0, 3.0, 4.0])
    assert model["mid_result"] == [["M", "M"], ["M", "M"]]
    desc_after = {
        "pattern": {},
        "calls": desc["calls"][:2]
        + [("add_midstream_collector", {"match_tokens": ["M"], "start_after": [0], "stop_before": []})],
    }
    model = run_model(build_model(desc_after), list("MAMAB"), [0.0, 1.0, 2.0, 3.0, 4.0])
    assert model["mid_result"] == [["M"], []]
    assert check_case((desc_after, list("MAMAB"), [0.0, 1.0, 2.0, 3.0, 4.0], None, False))


# ---------------------------------------------------------------------------------------------
# Minimised disagreements in which the native matcher departs from the documented behaviour

KNOWN_CASES = []


@pytest.mark.parametrize("case", KNOWN_CASES)
def test_known_disagreements(case):
    assert check_case(case, max_states=None)
