"""A plain-Python model of `run_pattern_on_stream`, used as a test oracle.

A pattern is described once, as the constructor's keyword arguments and a list of builder calls
("add_event", {...}), ... ; `build_native` turns that description into a `brenlox.Pattern` and
`build_model` into the records below, so both sides always see the same pattern. `run_model`
then plays the matcher by hand: the fast path for ordered patterns of plain events, otherwise the
depth-first search over partial matches with its scan, blocks, hits, branching and completion.
It returns the same dict that `Kestrane.match_stream(..., include_tokens=True)` returns.

The code is written for reading, not for speed: every state is a fresh record, candidate lists
are Python lists, and the sequence trie walk is a small recursive function.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np

nan = math.nan
inf = math.inf


class TooManyStates(Exception):
    """The search took more states from its stack than the caller allowed."""


# ---------------------------------------------------------------------------------------------
# Value constraints

UNCONSTRAINED = ("unconstrained",)
REQUIRE_NAN = ("require_nan",)


def rng_constraint(lo, hi):
    return ("range", float(lo), float(hi))


def constraint_from_bounds(lo=nan, hi=nan, require_nan=False):
    if require_nan:
        return REQUIRE_NAN
    if not math.isnan(lo):
        return rng_constraint(lo, inf if math.isnan(hi) else hi)
    if not math.isnan(hi):
        return rng_constraint(-inf, hi)
    return UNCONSTRAINED


def admits(c, v):
    if c[0] == "unconstrained":
        return True
    if c[0] == "require_nan":
        return math.isnan(v)
    return (not math.isnan(v)) and c[1] <= v <= c[2]


def constraint_at(constraints, i):
    """The constraint of token i of a list; past the end of the list a token is unconstrained."""
    return constraints[i] if i < len(constraints) else UNCONSTRAINED


def flat_constraints(min_vals, max_vals, nan_vals, n):
    if min_vals is None and max_vals is None and nan_vals is None:
        return []
    out = []
    for i in range(n):
        out.append(
            constraint_from_bounds(
                nan if min_vals is None else float(min_vals[i]),
                nan if max_vals is None else float(max_vals[i]),
                False if nan_vals is None else bool(nan_vals[i]),
            )
        )
    return out


def nested_constraints(min_vals, max_vals, nan_vals, n_seqs):
    if min_vals is None and max_vals is None and nan_vals is None:
        return [[] for _ in range(n_seqs)]
    out = []
    for s in range(n_seqs):
        inner = [lst[s] if lst is not None else None for lst in (min_vals, max_vals, nan_vals)]
        m = len(next(x for x in inner if x is not None))
        steps = []
        for j in range(m):
            steps.append(
                constraint_from_bounds(
                    nan if inner[0] is None else float(inner[0][j]),
                    nan if inner[1] is None else float(inner[1][j]),
                    False if inner[2] is None else bool(inner[2][j]),
                )
            )
        out.append(steps)
    return out


# ---------------------------------------------------------------------------------------------
# Sequence trie


@dataclass
class TrieNode:
    children: dict = field(default_factory=dict)  # token -> list of [constraint, TrieNode]
    terminal: bool = False


def trie_insert(root, tokens, constraints):
    node = root
    for j, tok in enumerate(tokens):
        c = constraint_at(constraints, j)
        edges = node.children.setdefault(tok, [])
        for ec, child in edges:
            if ec == c:  # range bounds compare as numbers, so -0.0 equals 0.0
                node = child
                break
        else:
            child = TrieNode()
            edges.append((c, child))
            node = child
    node.terminal = True


def trie_from(seqs, constraint_lists=None):
    root = TrieNode()
    for i, seq in enumerate(seqs):
        trie_insert(root, list(seq), constraint_lists[i] if constraint_lists else [])
    return root


def trie_match(node, stream, start, pos, t):
    """Length of the sequence found from `start`, or None. A terminal edge settles its level."""
    tokens, times, values = stream
    if pos >= len(tokens):
        return None
    if not (times[pos] == t):
        return None
    v = values[pos]
    for c, child in node.children.get(tokens[pos], []):
        if not admits(c, v):
            continue
        longer = trie_match(child, stream, start, pos + 1, t)
        if child.terminal:
            return longer if longer is not None else pos + 1 - start
        if longer is not None:
            return longer
    return None


def trie_at(node, stream, p):
    return trie_match(node, stream, p, p, stream[1][p])


# ---------------------------------------------------------------------------------------------
# Pattern records


@dataclass
class Window:
    min_dt: float = 0.0
    max_dt: float = inf
    min_at: float = -inf
    max_at: float = inf

    def is_default(self):
        return self.min_dt == 0.0 and self.max_dt == inf and self.min_at == -inf and self.max_at == inf


@dataclass
class EventSpec:
    match_ids: list
    match_constraints: list
    block_ids: list
    block_constraints: list
    match_trie: Any
    window: Window


@dataclass
class Element:
    kind: str  # "event", "event_set", "event_seq", "time", "dyn_time", "dyn", "dyn_set", "mapped"
    backtrackable: bool = True
    window: Window = field(default_factory=Window)
    match_ids: list = field(default_factory=list)
    match_constraints: list = field(default_factory=list)
    block_ids: list = field(default_factory=list)
    block_constraints: list = field(default_factory=list)
    has_block: bool = False  # an Event with a block token
    match_trie: Any = None
    block_trie: Any = None
    match_from_last: bool = False
    block_from_last: bool = False
    source_element: int = 0
    match_map: dict = field(default_factory=dict)
    default: Any = None


@dataclass
class Midstream:
    start_after: set
    stop_before: set
    match_trie: TrieNode
    collector: str


@dataclass
class ModelPattern:
    elements: list
    window: Window
    ordered: bool
    collector: str
    midstream: Any


def _window(kw, lo="min_dt", hi="max_dt"):
    return Window(
        float(kw.get(lo, 0.0)),
        float(kw.get(hi, inf)),
        float(kw.get("min_at", -inf)),
        float(kw.get("max_at", inf)),
    )


def _block_spec(kw):
    """Block tokens of a time element: one token with scalar bounds, or a list with list bounds."""
    if kw.get("block_tokens") is not None:
        toks = list(kw["block_tokens"])
        return toks, flat_constraints(
            kw.get("block_min_vals"), kw.get("block_max_vals"), kw.get("block_require_nan_vals"), len(toks)
        )
    if kw.get("block_token") is None:
        return [], []
    c = constraint_from_bounds(
        float(kw.get("block_min_val", nan)),
        float(kw.get("block_max_val", nan)),
        bool(kw.get("block_require_nan_val", False)),
    )
    return [kw["block_token"]], [c]


def _event_spec(d):
    window = _window(d)
    block_ids, block_constraints = [], []
    if "block" in d:
        b = d["block"]
        block_ids = [b] if isinstance(b, str) else list(b)
        block_constraints = flat_constraints(
            d.get("block_min_val"), d.get("block_max_val"), d.get("block_require_nan_val"), len(block_ids)
        )
    m = d["match"]
    match_ids, match_constraints, match_trie = [], [], None
    if isinstance(m, str):
        first = lambda key, dflt: d[key][0] if d.get(key) else dflt  # noqa: E731
        match_ids = [m]
        match_constraints = [
            constraint_from_bounds(
                float(first("min_val", nan)), float(first("max_val", nan)), bool(first("require_nan_val", False))
            )
        ]
    elif all(isinstance(x, str) for x in m):
        match_ids = list(m)
        match_constraints = flat_constraints(d.get("min_val"), d.get("max_val"), d.get("require_nan_val"), len(m))
    else:
        cons = nested_constraints(d.get("min_val"), d.get("max_val"), d.get("require_nan_val"), len(m))
        match_trie = trie_from(m, cons)
    return EventSpec(match_ids, match_constraints, block_ids, block_constraints, match_trie, window)


def _element(method, kw):
    bt = bool(kw.get("backtrackable", True))
    if method == "add_event":
        return Element(
            "event",
            bt,
            _window(kw),
            match_ids=[kw["match_token"]],
            match_constraints=[
                constraint_from_bounds(
                    float(kw.get("min_val", nan)), float(kw.get("max_val", nan)), bool(kw.get("require_nan_val", False))
                )
            ],
            has_block=kw.get("block_token") is not None,
            block_ids=[kw["block_token"]] if kw.get("block_token") is not None else [],
            block_constraints=[
                constraint_from_bounds(
                    float(kw.get("block_min_val", nan)),
                    float(kw.get("block_max_val", nan)),
                    bool(kw.get("block_require_nan_val", False)),
                )
            ],
        )
    if method == "add_event_set":
        toks = list(kw["match_tokens"])
        btoks = list(kw.get("block_tokens") or [])
        return Element(
            "event_set",
            bt,
            _window(kw),
            match_ids=toks,
            match_constraints=flat_constraints(kw.get("min_vals"), kw.get("max_vals"), kw.get("require_nan_vals"), len(toks)),
            block_ids=btoks,
            block_constraints=flat_constraints(
                kw.get("block_min_vals"), kw.get("block_max_vals"), kw.get("block_require_nan_vals"), len(btoks)
            ),
        )
    if method == "add_event_seq":
        seqs = kw["match_seqs"]
        el = Element("event_seq", bt, _window(kw))
        el.match_trie = trie_from(
            seqs, nested_constraints(kw.get("min_vals"), kw.get("max_vals"), kw.get("require_nan_vals"), len(seqs))
        )
        if kw.get("block_seqs") is not None:
            bs = kw["block_seqs"]
            el.block_trie = trie_from(
                bs,
                nested_constraints(
                    kw.get("block_min_vals"), kw.get("block_max_vals"), kw.get("block_require_nan_vals"), len(bs)
                ),
            )
        return el
    if method in ("add_time_event", "add_dynamic_time_event"):
        ids, cons = _block_spec(kw)
        if method == "add_time_event":
            return Element("time", bt, _window(kw), block_ids=ids, block_constraints=cons)
        return Element("dyn_time", bt, _window(kw, "rel_min_dt", "rel_max_dt"), block_ids=ids, block_constraints=cons)
    if method == "add_dynamic_event":
        btoks = list(kw.get("static_block_tokens") or [])
        return Element(
            "dyn",
            bt,
            _window(kw),
            match_constraints=[
                constraint_from_bounds(
                    float(kw.get("min_val", nan)), float(kw.get("max_val", nan)), bool(kw.get("require_nan_val", False))
                )
            ],
            block_ids=btoks,
            block_constraints=flat_constraints(
                kw.get("block_min_vals"), kw.get("block_max_vals"), kw.get("block_require_nan_vals"), len(btoks)
            ),
            match_from_last=True,
        )
    if method == "add_dynamic_event_set":
        toks = list(kw.get("static_match_tokens") or [])
        btoks = list(kw.get("static_block_tokens") or [])
        return Element(
            "dyn_set",
            bt,
            _window(kw),
            match_ids=toks,
            match_constraints=flat_constraints(kw.get("min_vals"), kw.get("max_vals"), kw.get("require_nan_vals"), len(toks)),
            block_ids=btoks,
            block_constraints=flat_constraints(
                kw.get("block_min_vals"), kw.get("block_max_vals"), kw.get("block_require_nan_vals"), len(btoks)
            ),
            match_from_last=bool(kw.get("match_from_last", False)),
            block_from_last=bool(kw.get("block_from_last", False)),
        )
    if method == "add_mapped_event":
        el = Element("mapped", bt, source_element=int(kw["source_element"]))
        for key, spec in kw["match_map"].items():
            k = (key,) if isinstance(key, str) else tuple(key)
            el.match_map[k] = _event_spec(spec)  # of equal keys the later one wins
        if kw.get("default") is not None:
            el.default = _event_spec(kw["default"])
        return el
    raise ValueError(method)


def build_model(desc):
    """desc: {"pattern": ctor kwargs, "calls": [(method, kwargs), ...]}."""
    ctor = desc.get("pattern", {})
    elements, midstream = [], None
    for method, kw in desc["calls"]:
        if method == "add_midstream_collector":
            mt = kw["match_tokens"]
            seqs = [[x] if isinstance(x, str) else list(x) for x in mt]
            midstream = Midstream(
                set(kw["start_after"]), set(kw["stop_before"]), trie_from(seqs), kw.get("collector", "collect_tokens")
            )
        else:
            elements.append(_element(method, kw))
    return ModelPattern(
        elements,
        _window(ctor),
        bool(ctor.get("ordered", True)),
        ctor.get("collector", "none"),
        midstream,
    )


def build_native(desc):
    import brenlox

    p = brenlox.Pattern(**desc.get("pattern", {}))
    for method, kw in desc["calls"]:
        getattr(p, method)(**kw)
    return p


# ---------------------------------------------------------------------------------------------
# Collectors


def collector_initial(kind):
    return {"none": None, "sum_times": 0.0, "count": 0}.get(kind, ())


def collector_update(kind, old, token, time):
    if kind == "none":
        return None
    if kind == "sum_times":
        return old + time
    if kind == "count":
        return old + 1
    if kind == "collect_tokens":
        return old + (token,)
    if kind == "collect_times":
        return old + (time,)
    return old + ((token, time),)


def collector_output(kind, states):
    """The Python value of one collector over all emitted matches, in emission order."""
    if kind == "none":
        return None
    if kind in ("sum_times", "count"):
        return np.array([float(s) for s in states], dtype=np.float64)
    if kind == "collect_tokens":
        return [list(s) for s in states]
    if kind == "collect_times":
        return [np.array(s, dtype=np.float64) for s in states]
    return [[(tok, float(t)) for tok, t in s] for s in states]


# ---------------------------------------------------------------------------------------------
# Run


def _fast_path_applies(pat):
    if not pat.ordered or pat.midstream is not None or not pat.window.is_default():
        return False
    for el in pat.elements:
        if el.kind != "event" or el.has_block or not el.window.is_default():
            return False
        if el.match_constraints[0] != UNCONSTRAINED or el.block_constraints[0] != UNCONSTRAINED:
            return False
    return True


def run_model(pat, tokens, times, values=None, first_only=False, max_states=None):
    n = len(tokens)
    vals = [nan] * n if values is None else [float(v) for v in values]
    stream = (list(tokens), [float(t) for t in times], vals)
    rows = []  # (m_start, m_end, t_start, t_end, [(tokens, pos, time) per column], coll, mid)
    if n > 0 and pat.elements:
        if _fast_path_applies(pat):
            _fast_path(pat, stream, first_only, rows)
        else:
            _general(pat, stream, first_only, rows, max_states)
    return _result_dict(pat, rows)


def _result_dict(pat, rows):
    k = len(pat.elements)
    out = {
        "m_start": np.array([r[0] for r in rows], dtype=np.int64),
        "m_end": np.array([r[1] for r in rows], dtype=np.int64),
        "t_start": np.array([r[2] for r in rows], dtype=np.float64),
        "t_end": np.array([r[3] for r in rows], dtype=np.float64),
        "el_stream_idx": np.array([[s[1] for s in r[4]] for r in rows], dtype=np.int64).reshape(len(rows), k),
        "el_times": np.array([[s[2] for s in r[4]] for r in rows], dtype=np.float64).reshape(len(rows), k),
        "el_tokens": [[s[0][0] if len(s[0]) == 1 else list(s[0]) for s in r[4]] for r in rows],
        "result": collector_output(pat.collector, [r[5] for r in rows]),
        "mid_result": None,
    }
    if pat.midstream is not None:
        out["mid_result"] = collector_output(pat.midstream.collector, [r[6] for r in rows])
    return out


def _fast_path(pat, stream, first_only, rows):
    tokens, times, _ = stream
    k = len(pat.elements)
    lists = [[p for p, t in enumerate(tokens) if t == el.match_ids[0]] for el in pat.elements]
    if any(not lst for lst in lists):
        return
    chosen = [None] * k
    states = [collector_initial(pat.collector)] + [None] * k
    stack = [[0, 0]]
    while stack:
        top = stack[-1]
        i, c = top
        if c >= len(lists[i]):
            stack.pop()
            continue
        p = lists[i][c]
        # a non-backtrackable element is offered only its first candidate position
        top[1] = c + 1 if pat.elements[i].backtrackable else len(lists[i])
        chosen[i] = p
        states[i + 1] = collector_update(pat.collector, states[i], tokens[p], times[p])
        if i + 1 == k:
            steps = [((tokens[q],), q, times[q]) for q in chosen]
            rows.append((chosen[0], chosen[-1], times[chosen[0]], times[chosen[-1]], steps, states[k], None))
            if first_only:
                return
            continue
        nxt = [j for j, q in enumerate(lists[i + 1]) if q > p]
        if nxt:
            stack.append([i + 1, nxt[0]])


@dataclass
class State:
    matched: frozenset = frozenset()
    next_pos: int = 0
    m_start: Any = None
    m_end: Any = None
    t_start: float = inf
    t_end: float = -inf
    last_time: Any = None
    last_token: Any = None
    # element -> (start, count) on this path: the key a mapped element reads from its source
    consumed: dict = field(default_factory=dict)
    steps: tuple = ()  # (tokens, pos, time) in the order matched
    coll: Any = None
    mid: Any = None


def _window_holds(w, a, d):
    return w.min_at <= a <= w.max_at and w.min_dt <= d <= w.max_dt


def _nan_max(x, y):
    if math.isnan(x):
        return y
    if math.isnan(y):
        return x
    return max(x, y)


def _nan_min(x, y):
    if math.isnan(x):
        return y
    if math.isnan(y):
        return x
    return min(x, y)


def _first_index(ids, t):
    return ids.index(t) if t in ids else None


def _select_spec(el, s, stream):
    key = ()
    if el.source_element in s.matched:
        start, count = s.consumed[el.source_element]
        key = tuple(stream[0][start : start + count])
    if key and key in el.match_map:
        return el.match_map[key]
    return el.default


def _scan(pat, s, stream):
    """Scan the state forward; returns (p, hits, midstream state) or (None, [], midstream state)."""
    tokens, times, values = stream
    n = len(tokens)
    els = pat.elements
    # an ordered pattern offers only its lowest unmatched element, an unordered one all of them
    unmatched = [i for i in range(len(els)) if i not in s.matched]
    cands = unmatched[:1] if pat.ordered else unmatched

    token_c, block_c, seq_c, seq_block_c, time_c, mapped_c = [], [], [], [], [], []
    for e in cands:
        el = els[e]
        if el.kind == "event":
            token_c.append((el.match_ids[0], e))
            if el.has_block:
                block_c.append((el.block_ids[0], e))
        elif el.kind == "event_set":
            token_c += [(t, e) for t in el.match_ids]
            block_c += [(t, e) for t in el.block_ids]
        elif el.kind == "event_seq":
            seq_c.append(e)
            if el.block_trie is not None:
                seq_block_c.append(e)
        elif el.kind in ("time", "dyn_time"):
            block_c += [(t, e) for t in el.block_ids]
            time_c.append(e)
        elif el.kind == "dyn":
            if s.last_token is not None:
                token_c.append((s.last_token, e))
            block_c += [(t, e) for t in el.block_ids]
        elif el.kind == "dyn_set":
            token_c += [(t, e) for t in el.match_ids]
            if el.match_from_last and s.last_token is not None:
                token_c.append((s.last_token, e))
            block_c += [(t, e) for t in el.block_ids]
            if el.block_from_last and s.last_token is not None:
                block_c.append((s.last_token, e))
        else:
            spec = _select_spec(el, s, stream)
            if spec is not None:
                mapped_c.append((e, spec))

    def nothing_left():
        return not token_c and not seq_c and not time_c and not mapped_c

    # A state that starts with nothing to consume simply scans on without a hit here; the native
    # side may stop it at once, which changes nothing, since its midstream state dies with it.

    mid = s.mid
    ms = pat.midstream
    p = s.next_pos
    while True:
        if p >= n:
            return None, [], mid
        # the pattern's max_dt, counted from the first matched element; a NaN never stops it
        if s.t_start != inf and times[p] - s.t_start > pat.window.max_dt:
            return None, [], mid
        t, a, v = tokens[p], times[p], values[p]
        prev = s.last_time if s.last_time is not None else a
        d = a - prev

        # midstream collection comes before blocks and hits, with this state's own mask
        if ms is not None and ms.start_after <= s.matched and not (ms.stop_before & s.matched):
            if trie_at(ms.match_trie, stream, p) is not None:
                mid = collector_update(ms.collector, mid, t, a)

        # blocks through the selected spec of a mapped element
        before = len(mapped_c)
        mapped_c = [
            (e, spec)
            for e, spec in mapped_c
            if not any(
                b == t and admits(constraint_at(spec.block_constraints, i), v) for i, b in enumerate(spec.block_ids)
            )
        ]
        mapped_block = len(mapped_c) != before

        # static blocks: only the first entry of a token in an element's own list decides; the
        # last-token entry of a dynamic event set blocks without a value test. No element hits
        # at a position where a static block fired.
        blocked = []
        for b, e in block_c:
            if b != t or e in blocked:
                continue
            el = els[e]
            i = _first_index(el.block_ids, t)
            if i is None or admits(constraint_at(el.block_constraints, i), v):
                blocked.append(e)
        if blocked:
            token_c = [x for x in token_c if x[1] not in blocked]
            block_c = [x for x in block_c if x[1] not in blocked]
            seq_c = [e for e in seq_c if e not in blocked]
            seq_block_c = [e for e in seq_block_c if e not in blocked]
            time_c = [e for e in time_c if e not in blocked]
            if nothing_left():
                return None, [], mid
            p += 1
            continue

        # sequence blocks retire only that sequence element; the others may still hit here
        for e in seq_block_c:
            if trie_at(els[e].block_trie, stream, p) is not None:
                seq_c = [x for x in seq_c if x != e]
                if nothing_left():
                    return None, [], mid

        if mapped_block:
            if nothing_left():
                return None, [], mid
            p += 1
            continue

        # hits, in this order: sequence elements, time elements, mapped elements, token elements
        hits = []  # (element, length, is_sequence)
        hit_set = set()

        for e in seq_c:
            L = trie_at(els[e].match_trie, stream, p)
            if L is not None and _window_holds(els[e].window, a, d):
                hits.append((e, L, True))
                hit_set.add(e)
        for e in time_c:
            el = els[e]
            w = el.window
            if el.kind == "time":
                ok = _window_holds(w, a, d)
            else:
                last = s.last_time if s.last_time is not None else -inf
                lo = _nan_max(w.min_at, last + w.min_dt)
                hi = _nan_min(w.max_at, last + w.max_dt)
                ok = lo <= a <= hi and 0 <= d <= inf
            if ok:
                hits.append((e, 1, False))
                hit_set.add(e)
        for e, spec in mapped_c:
            if not _window_holds(spec.window, a, d):
                continue
            if spec.match_trie is not None:
                L = trie_at(spec.match_trie, stream, p)
                if L is not None:
                    hits.append((e, L, True))
                    hit_set.add(e)
            elif any(
                m == t and admits(constraint_at(spec.match_constraints, i), v) for i, m in enumerate(spec.match_ids)
            ):
                hits.append((e, 1, False))
                hit_set.add(e)
        for b, e in token_c:
            if b != t or e in hit_set:
                continue
            el = els[e]
            if el.kind in ("event", "dyn"):
                c = el.match_constraints[0]
            else:
                i = _first_index(el.match_ids, t)
                c = UNCONSTRAINED if i is None else constraint_at(el.match_constraints, i)
            if admits(c, v) and _window_holds(el.window, a, d):
                hits.append((e, 1, False))
                hit_set.add(e)

        if hits:
            return p, hits, mid
        p += 1


def _pattern_window_holds(w, s):
    dur = s.t_end - s.t_start
    return w.min_dt <= dur <= w.max_dt and s.t_start >= w.min_at and s.t_end <= w.max_at


def _general(pat, stream, first_only, rows, max_states):
    tokens, times, _ = stream
    n_el = len(pat.elements)
    mid0 = collector_initial(pat.midstream.collector) if pat.midstream is not None else None
    stack = [State(coll=collector_initial(pat.collector), mid=mid0)]
    taken = 0
    while stack:
        s = stack.pop()
        taken += 1
        if max_states is not None and taken > max_states:
            raise TooManyStates(taken)
        # a complete state is emitted (when the pattern window holds) or dropped, never extended
        if len(s.matched) == n_el:
            if _pattern_window_holds(pat.window, s):
                rows.append((s.m_start, s.m_end, s.t_start, s.t_end, list(s.steps), s.coll, s.mid))
                if first_only:
                    return
            continue
        p, hits, mid = _scan(pat, s, stream)
        if p is None:
            continue
        a = times[p]
        # One position later goes on only when some element that hit here is backtrackable; it
        # keeps what the scan collected up to p. The children go on top in reverse hit order,
        # so the first hit's subtree is searched first and the continuation last.
        if any(pat.elements[e].backtrackable for e, _, _ in hits):
            stack.append(replace(s, next_pos=p + 1, mid=mid))
        for e, L, is_seq in reversed(hits):
            first = s.m_start is None
            stack.append(
                State(
                    matched=s.matched | {e},
                    next_pos=p + L,
                    m_start=p if first else min(s.m_start, p),
                    m_end=p + L - 1 if s.m_end is None else max(s.m_end, p + L - 1),
                    t_start=a if first else s.t_start,
                    t_end=a if s.m_end is None else max(s.t_end, a),
                    last_time=a,
                    last_token=tokens[p],
                    consumed={**s.consumed, e: (p, L)},
                    steps=s.steps + ((tuple(tokens[p : p + L]) if is_seq else (tokens[p],), p, a),),
                    coll=collector_update(pat.collector, s.coll, tokens[p], a),
                    mid=mid,
                )
            )
