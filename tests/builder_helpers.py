"""Shared helpers of the Pattern builder tests: constraint tuples, per-test token names, interning order."""

import contextlib
import math
import uuid

import brenlox

INF = math.inf
NAN = math.nan
UNC = ("unconstrained",)
NAN_ONLY = ("require_nan",)
DEFAULT_WINDOW = (0.0, INF, -INF, INF)


def rng(lo, hi):
    return ("range", float(lo), float(hi))


class Names:
    """Token strings unique to one test: `t.a` is the same string every time within a test."""

    def __init__(self):
        self.prefix = f"{uuid.uuid4().hex[:12]}:"
        self.used = []

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        tok = self.prefix + name
        if tok not in self.used:
            self.used.append(tok)
        return tok


@contextlib.contextmanager
def interning(t):
    """Collects the tokens of `t` that the block interned, in the order of their new ids."""
    start = brenlox.vocab_ids([uuid.uuid4().hex])[0]
    got = []
    yield got
    end = brenlox.vocab_ids([uuid.uuid4().hex])[0]
    ids = brenlox.vocab_ids(list(t.used))
    got.extend(tok for i, tok in sorted(zip(ids, t.used)) if start < i < end)


def ids(*tokens):
    return brenlox.vocab_ids(list(tokens))


def state(p):
    return repr(p), repr(brenlox._pattern_elements(p)), repr(brenlox._pattern_midstream(p))


def last(p):
    return brenlox._pattern_elements(p)[-1]
