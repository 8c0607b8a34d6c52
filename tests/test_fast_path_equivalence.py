"""An ordered pattern of plain events gives the same result on the fast path as on the general
matcher, over streams whose times are finite and never decrease.

The general matcher is forced by a pattern window that no finite match can fail (max_at=1e300).
Streams, patterns and flags come from seeded random loops, so a failure names its case.
"""

import math
import random

import numpy as np
import pytest
from numpy.testing import assert_array_equal

import brenlox
from brenlox import Pattern

if not hasattr(brenlox, "Kestrane"):
    pytest.skip("brenlox.Kestrane is not built yet", allow_module_level=True)

COLLECTORS = ["none", "sum_times", "count", "collect_tokens", "collect_times", "collect_pairs"]
ALPHABET = ["a", "b", "c", "d"]
CASES_PER_SEED = 100


def assert_same(a, b, where):
    if isinstance(a, np.ndarray):
        assert isinstance(b, np.ndarray), where
        assert a.dtype == b.dtype and a.shape == b.shape, where
        assert_array_equal(a, b, err_msg=where)
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{where}[{i}]")
    elif isinstance(a, dict):
        assert list(a) == list(b), where
        for k in a:
            assert_same(a[k], b[k], f"{where}[{k!r}]")
    else:
        assert a == b, where


def build(elements, collector, **window):
    p = Pattern(collector=collector, **window)
    for token, backtrackable in elements:
        p.add_event(token, backtrackable=backtrackable)
    return p


WIDE_ALPHABET = [f"w{i}" for i in range(14)]


def random_times(rng, n):
    times, t = [], rng.uniform(-5.0, 5.0)
    for _ in range(n):
        t += rng.choice([0.0, 0.0, 0.5, 1.0, rng.uniform(0.0, 3.0)])
        times.append(t)
    return times


def short_case(rng):
    """A few elements over a small alphabet: many overlapping matches."""
    n = rng.randint(0, 12)
    alphabet = ALPHABET[: rng.randint(1, len(ALPHABET))]
    tokens = [rng.choice(alphabet) for _ in range(n)]
    k = rng.randint(1, 4)
    pool = alphabet + ["z"] if rng.random() < 0.1 else alphabet
    elements = [(rng.choice(pool), rng.random() < 0.75) for _ in range(k)]
    return tokens, elements


def long_case(rng):
    """Nine or more distinct element tokens, laid into the stream in order with noise between."""
    distinct = rng.sample(WIDE_ALPHABET, rng.randint(9, 12))
    order = distinct + ([rng.choice(distinct)] if rng.random() < 0.5 else [])
    elements = [(t, rng.random() < 0.75) for t in order]
    tokens = list(order)
    if rng.random() < 0.2:
        del tokens[rng.randrange(len(tokens))]
    for _ in range(rng.randint(0, 5)):
        tokens.insert(rng.randint(0, len(tokens)), rng.choice(WIDE_ALPHABET))
    return tokens, elements


def random_case(rng):
    tokens, elements = long_case(rng) if rng.random() < 0.2 else short_case(rng)
    n = len(tokens)
    values = None if rng.random() < 0.5 else [rng.choice([math.nan, rng.uniform(-1.0, 1.0)]) for _ in range(n)]
    return dict(
        tokens=tokens,
        times=random_times(rng, n),
        values=values,
        elements=elements,
        collector=rng.choice(COLLECTORS),
        first_only=rng.random() < 0.25,
        include_tokens=rng.random() < 0.5,
    )


@pytest.mark.parametrize("seed", range(4))
def test_fast_path_and_general_matcher_agree(seed):
    rng = random.Random(seed)
    found = long_found = 0
    for i in range(CASES_PER_SEED):
        case = random_case(rng)
        where = f"seed {seed} case {i}: {case}"
        fast = brenlox.Kestrane(build(case["elements"], case["collector"]))
        general = brenlox.Kestrane(build(case["elements"], case["collector"], max_at=1e300))
        args = (case["tokens"], case["times"], case["values"])
        flags = dict(first_only=case["first_only"], include_tokens=case["include_tokens"])
        a = fast.match_stream(*args, **flags)
        b = general.match_stream(*args, **flags)
        assert_same(a, b, where)
        found += len(a["m_start"])
        long_found += len(a["m_start"]) if len(case["elements"]) >= 9 else 0
        if case["first_only"]:
            assert len(a["m_start"]) <= 1, where
    # The loop must exercise matches, long patterns included, not only empty results.
    assert found > CASES_PER_SEED
    assert long_found > 0
