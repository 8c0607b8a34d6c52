"""state_spans against the plain-Python model of the run rules, on random small machines and streams."""

import math
import random

import numpy as np
import pytest

import brenlox
from state_model import KEYS, MachineSpec, StateDecl, build_machine, model_spans

SEED = 20261215
CASES = 600
VOCAB = ["a", "b", "c", "d"]


def random_ref(rng, t):
    kind = rng.choice(["token", "token", "set", "seqs"])
    if kind == "token":
        return t(rng.choice(VOCAB))
    if kind == "set":
        return [t(x) for x in rng.sample(VOCAB, rng.randint(1, 3))]
    return [[t(rng.choice(VOCAB)) for _ in range(rng.randint(1, 3))] for _ in range(rng.randint(1, 2))]


def random_spec(rng, t):
    k = rng.randint(1, 3)
    names = [f"s{i}" for i in range(1, k + 1)]
    states = []
    for i, name in enumerate(names):
        max_gap = rng.choice([INF := math.inf, INF, 0.0, 1.0, 2.5, 5.0, -1.0])
        timeout_to = None
        if math.isfinite(max_gap) and rng.random() < 0.6:
            # Only later states (or the base state), so that no chain forms a cycle.
            timeout_to = rng.choice(names[i + 1:] + ["out"])
        states.append(StateDecl(
            name,
            max_gap=max_gap,
            gap_anchor=rng.choice(["sustain", "any_event", "entry"]),
            sustain=random_ref(rng, t) if rng.random() < 0.3 else None,
            self_transition=rng.choice(["refresh", "restart", "ignore"]),
            min_duration=rng.choice([0.0, 0.0, 1.0, 3.0]),
            min_events=rng.choice([0, 1, 1, 2, 3]),
            require=[random_ref(rng, t) for _ in range(rng.randint(1, 2))] if rng.random() < 0.3 else None,
            drop_unclosed=rng.random() < 0.5,
            timeout_to=timeout_to,
        ))
    entries = []
    for _ in range(rng.randint(1, 4)):
        from_states = None
        if rng.random() < 0.3:
            from_states = rng.sample(["out"] + names, rng.randint(1, k))
        entries.append((rng.choice(names), random_ref(rng, t), from_states, rng.choice(["end", "start"])))
    exits = [(rng.choice(names), random_ref(rng, t), rng.random() < 0.5, rng.choice(["end", "start"]))
             for _ in range(rng.randint(0, 3))]
    return MachineSpec(states, entries, exits)


def random_stream(rng, t, fillers=0):
    n = rng.randint(0, 30 + 4 * fillers)
    words = VOCAB + [f"filler{i}" for i in range(fillers)]
    tokens = [t(rng.choice(words)) for _ in range(n)]
    times, now = [], 0.0
    for _ in range(n):
        now += rng.choice([0.0, 0.0, 0.5, 1.0, 2.0, 4.0])
        times.append(math.nan if rng.random() < 0.04 else now)
    return tokens, times


def same(a, b):
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


# Streams where trigger tokens are common, and streams padded with tokens no trigger names
# (the token search takes another path when its tokens are rare, and the walk another still
# when firings are rarer than one in a few hundred positions).
@pytest.mark.parametrize("chunk, fillers", [(0, 0), (1, 0), (2, 0), (3, 0), (4, 40), (5, 40), (6, 400), (7, 400)])
def test_state_spans_agree_with_the_model(chunk, fillers, tok):
    rng = random.Random(SEED + chunk)
    for case in range(CASES // 6):
        spec = random_spec(rng, tok)
        tokens, times = random_stream(rng, tok, fillers)
        got = brenlox.state_spans(tokens, times, build_machine(spec, brenlox))
        want = model_spans(spec, tokens, times)
        rows = [{key: got[key][i].item() for key in KEYS} for i in range(len(got["state"]))]
        assert len(rows) == len(want), (case, spec, tokens, times, rows, want)
        for r, w in zip(rows, want):
            assert all(same(r[key], w[key]) for key in KEYS), (case, spec, tokens, times, rows, want)
        valid_only = brenlox.state_spans(tokens, times, build_machine(spec, brenlox), include_invalid=False)
        assert np.array_equal(valid_only["start_pos"], got["start_pos"][got["valid"] == 1])
