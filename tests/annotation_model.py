"""A plain model of every annotation column, written from what each label means rather than from
the cursor-and-halving steps of the native code. It holds for finite, non-decreasing times, which
is what the randomised comparison draws.

Occurrences are (start, end, time, value) tuples sorted by start, one per start; spans are
inclusive (start, end) position pairs in any order.
"""

import math

import numpy as np

nan = math.nan


def token_pair_spans(tokens, start, end):
    """Each start paired with the first end strictly after it."""
    out = []
    for s, tok in enumerate(tokens):
        if tok != start:
            continue
        later = [e for e in range(s + 1, len(tokens)) if tokens[e] == end]
        if later:
            out.append((s, later[0]))
    return out


def _not_applicable(times, i, w, partial, forward):
    if partial or not times:
        return False
    return times[i] + w > times[-1] if forward else times[i] - w < times[0]


def _window(times, i, w, forward):
    return (times[i], times[i] + w) if forward else (times[i] - w, times[i])


def occurrence_labels(times, occ_times, w, partial, forward, inside=None):
    """Kinds 0 and 1 (inside None) and 6 and 7 (inside: the positions covered by a span)."""
    out = []
    for i in range(len(times)):
        if inside is not None and inside[i]:
            out.append(2)
        elif _not_applicable(times, i, w, partial, forward):
            out.append(-1)
        else:
            lo, hi = _window(times, i, w, forward)
            out.append(int(any(lo <= o <= hi for o in occ_times)))
    return np.array(out, dtype=np.int8)


def aggregate(vals, agg, count):
    """agg over one window's or span's values, in list order; count is the number of occurrences."""
    if agg == "count":
        return float(count)
    kept = [v for v in vals if not math.isnan(v)]
    if not kept:
        return nan
    if agg == "mean":
        total = 0.0
        for v in kept:
            total += v
        return total / len(kept)
    best = kept[0]
    for v in kept[1:]:
        if (v < best) if agg == "min" else (v > best):
            best = v
    return best


def window_aggregate(times, occ, w, agg, forward, partial):
    out = np.full(len(times), nan)
    for i in range(len(times)):
        if _not_applicable(times, i, w, partial, forward):
            continue
        lo, hi = _window(times, i, w, forward)
        inside = [o for o in occ if lo <= o[2] <= hi]
        if inside:
            out[i] = aggregate([o[3] for o in inside], agg, len(inside))
    return out


def covered(n, spans):
    return [any(s <= i <= e for s, e in spans) for i in range(n)]


def span_occurrence_labels(times, spans, w, partial, forward):
    return occurrence_labels(times, [times[s] for s, _ in spans], w, partial, forward, covered(len(times), spans))


def before_event(n, xs, ys, reset):
    if not reset:
        if xs and ys:
            label = 1 if xs[0] <= ys[0] else 0
        else:
            label = 1 if xs else (0 if ys else -1)
        return np.full(n, label, dtype=np.int8)
    out = []
    for i in range(n):
        closing = [y for y in ys if y >= i]
        first = max([y + 1 for y in ys if y < i], default=0)
        if closing:
            out.append(int(any(first <= x <= closing[0] for x in xs)))
        else:
            out.append(1 if any(x >= first for x in xs) else -1)
    return np.array(out, dtype=np.int8)


def in_span(n, spans, xs):
    out = []
    for i in range(n):
        around = [(s, e) for s, e in spans if s <= i <= e]
        if not around:
            out.append(-1)
        else:
            out.append(int(any(any(s <= x <= e for x in xs) for s, e in around)))
    return np.array(out, dtype=np.int8)


def span_aggregate(n, spans, occ, agg):
    out = np.full(n, nan)
    for s, e in sorted(spans):  # a later span in (start, end) order overwrites an earlier one
        e = min(e, n - 1)
        inside = [o for o in occ if s <= o[0] <= e]
        if agg == "count" or inside:
            value = aggregate([o[3] for o in inside], agg, len(inside))
        else:
            value = nan
        out[s : e + 1] = value
    return out


# ---- the native steps themselves, for times that are not sorted or not finite


def counting_search(a, holds):
    """The halving search, step by step."""
    if not a:
        return 0
    base, size = 0, len(a)
    while size > 1:
        half = size // 2
        if holds(a[base + half]):
            base += half
        size -= half
    return base + 1 if holds(a[base]) else base


def stepwise_past_labels(times, o, w, partial):
    out, k = [], 0
    for t in times:
        if not partial and t - w < times[0]:
            out.append(-1)
            continue
        while k < len(o) and o[k] <= t:
            k += 1
        out.append(0 if k == 0 else int(counting_search(o[:k], lambda x: x < t - w) < k))
    return np.array(out, dtype=np.int8)


def stepwise_window_count(times, o, w, forward, partial):
    out = np.full(len(times), nan)
    for i, t in enumerate(times):
        if not partial and (t + w > times[-1] if forward else t - w < times[0]):
            continue
        lo, hi = (t, t + w) if forward else (t - w, t)
        a = counting_search(o, lambda x: x < lo)
        b = counting_search(o, lambda x: x <= hi)
        if b > a:
            out[i] = float(b - a)
    return out
