"""A plain-Python model of the state-machine run rules, for differential tests.

A machine is described by `MachineSpec` (states, entry rules, exit rules with Token,
TokenSet, Sequences or `EventPattern` triggers); `build_machine` makes the brenlox.StateMachine of a spec and
`model_spans` runs the rules over a stream and returns the rows state_spans gives, as a list
of dicts with the same ten keys.
"""

import dataclasses
import math
import struct

INF = math.inf
KEYS = ("state", "start_pos", "end_pos", "t_start", "t_end", "n_events", "close_reason", "reject_reason",
        "valid", "timeout_entered")
EXIT_EVENT, TIMEOUT, TRANSITION, END_OF_STREAM = range(4)
NOT_REJECTED, UNCLOSED, TOO_SHORT, TOO_FEW_EVENTS, MISSING_REQUIRED = range(5)


@dataclasses.dataclass
class StateDecl:
    name: str
    max_gap: float = INF
    gap_anchor: str = "sustain"
    sustain: object = None
    self_transition: str = "refresh"
    min_duration: float = 0.0
    min_events: int = 1
    require: list = None
    drop_unclosed: bool = True
    timeout_to: str = None


@dataclasses.dataclass(frozen=True)
class EventPattern:
    """An ordered pattern of plain events, all backtrackable, as a trigger. build_machine does not
    make its brenlox.Pattern; a test that uses one builds the machine itself."""
    tokens: tuple


@dataclasses.dataclass
class MachineSpec:
    states: list
    entries: list  # (state, trigger, from_states or None, anchor)
    exits: list  # (state, trigger, inclusive, anchor)
    out_name: str = "out"


def build_machine(spec, brenlox):
    m = brenlox.StateMachine(spec.out_name)
    for s in spec.states:
        m.add_state(s.name, max_gap=s.max_gap, gap_anchor=s.gap_anchor, sustain=s.sustain,
                    self_transition=s.self_transition, min_duration=s.min_duration, min_events=s.min_events,
                    require=s.require, drop_unclosed=s.drop_unclosed, timeout_to=s.timeout_to)
    for state, trigger, from_states, anchor in spec.entries:
        m.add_entry(state, trigger, from_states=from_states, anchor=anchor)
    for state, trigger, inclusive, anchor in spec.exits:
        m.add_exit(state, trigger, inclusive=inclusive, anchor=anchor)
    return m


def occurrences(ref, tokens, times):
    """(start, end) pairs: leftmost, one per start; sequences leftmost-longest, non-overlapping;
    an EventPattern's match that ends first at each start."""
    n = len(tokens)
    if isinstance(ref, EventPattern):
        # next_at[tok][p]: the first position at or after p holding tok (n: none).
        next_at = {}
        for tok in set(ref.tokens):
            nxt = [n] * (n + 1)
            for p in range(n - 1, -1, -1):
                nxt[p] = p if tokens[p] == tok else nxt[p + 1]
            next_at[tok] = nxt
        out = []
        for s in range(n):
            if tokens[s] != ref.tokens[0]:
                continue
            p = s
            for tok in ref.tokens[1:]:
                p = next_at[tok][p + 1] if p < n else n
            if p < n:
                out.append((s, p))
        return out
    if isinstance(ref, str):
        return [(p, p) for p in range(n) if tokens[p] == ref]
    if all(isinstance(x, str) for x in ref):
        return [(p, p) for p in range(n) if tokens[p] in ref]
    out, i = [], 0
    while i < n:
        best = 0
        for seq in ref:
            if i + len(seq) <= n and all(tokens[i + j] == seq[j] and times[i + j] == times[i] for j in range(len(seq))):
                best = max(best, len(seq))
        if best:
            out.append((i, i + best - 1))
            i += best
        else:
            i += 1
    return out


def firings(ref, anchor, tokens, times):
    """fire position -> (start, end); of occurrences that share an end (a pattern anchored at its
    end), the one that starts first."""
    return {(e if anchor == "end" else s): (s, e) for s, e in reversed(occurrences(ref, tokens, times))}


def total_order(x):
    i = struct.unpack("<q", struct.pack("<d", x))[0]
    return i ^ ((i >> 63) & 0x7FFFFFFFFFFFFFFF)


def leading_at_or_before(times, first, limit, deadline):
    """The halving search that counts positions of [first, limit) at or before the deadline."""
    if first >= limit:
        return 0
    lo, size = 0, limit - first
    while size > 1:
        half = size // 2
        if times[first + lo + half] <= deadline:
            lo += half
        size -= half
    return lo + 1 if times[first + lo] <= deadline else lo


def model_spans(spec, tokens, times):
    n, k = len(tokens), len(spec.states)
    names = [spec.out_name] + [s.name for s in spec.states]
    sid = {name: i for i, name in reversed(list(enumerate(names)))}
    entries = [(sid[st], firings(tr, anc, tokens, times), None if not fr else {sid[f] for f in fr})
               for st, tr, fr, anc in spec.entries]
    exits = [(sid[st], firings(tr, anc, tokens, times), inc) for st, tr, inc, anc in spec.exits]
    cfg = {}
    for i, s in enumerate(spec.states, start=1):
        if s.sustain is not None:
            sustain = [firings(s.sustain, "end", tokens, times)]
        else:
            sustain = [f for (target, f, _), (_, tr, _, anc) in zip(entries, spec.entries) if target == i]
        to = sid[s.timeout_to] if s.timeout_to is not None else 0
        cfg[i] = dict(decl=s, sustain=sustain, timeout_to=to or None,
                      require=[firings(r, "end", tokens, times) for r in (s.require or [])])

    spans = []
    st = dict(open=None, mode=None, anchor=math.nan, deadline=INF)

    def record(end_pos, t_end, reason):
        row = dict(st["open"], end_pos=end_pos, t_end=t_end, close_reason=reason,
                   timeout_entered=1 if st["mode"] == "timeout" else 0)
        spans.append(row)

    def to_base():
        st.update(open=None, mode=None, deadline=INF)

    def open_span(state, start, now):
        st["open"] = dict(state=state, start_pos=start, end_pos=start, t_start=times[start], t_end=times[start],
                          n_events=1, reject_reason=0, valid=1)
        st.update(mode="trigger", anchor=now)

    def end_before(before):
        start = st["open"]["start_pos"]
        if st["mode"] == "timeout":
            return max(start, before) - 1
        return max(start, max(before - 1, 0))

    def expire(now, limit):
        if st["open"] is None or not now > st["deadline"]:
            return
        steps = 0
        while True:
            o, by_timeout = st["open"], st["mode"] == "timeout"
            c = leading_at_or_before(times, o["start_pos"], limit, st["deadline"])
            end = o["start_pos"] + c - 1 if c else (o["start_pos"] - 1 if by_timeout else o["start_pos"])
            t_end = st["deadline"] if st["deadline"] > o["t_start"] else o["t_start"]
            record(end if by_timeout else max(end, o["start_pos"]), t_end, TIMEOUT)
            target = cfg[o["state"]]["timeout_to"]
            if target is None or steps >= k:
                to_base()
                return
            st["open"] = dict(state=target, start_pos=end + 1, end_pos=end + 1, t_start=t_end, t_end=t_end,
                              n_events=0, reject_reason=0, valid=1)
            st.update(mode="timeout", anchor=t_end, deadline=t_end + cfg[target]["decl"].max_gap)
            steps += 1
            if not now > st["deadline"]:
                return

    for p in range(n):
        now = times[p]
        expire(now, p)
        opened = counted = False
        current = st["open"]["state"] if st["open"] else 0
        for target, fires, from_states in entries:
            if p not in fires or (from_states is not None and current not in from_states):
                continue
            start, _ = fires[p]
            if target != current:
                if st["open"]:
                    record(end_before(start), times[start], TRANSITION)
                open_span(target, start, now)
                opened = True
            else:
                how = cfg[current]["decl"].self_transition
                if how == "refresh":
                    st["anchor"] = now
                    st["open"]["n_events"] += 1
                    counted = True
                elif how == "restart":
                    record(end_before(start), times[start], TRANSITION)
                    open_span(target, start, now)
                    opened = True
            break
        if st["open"] is None:
            continue
        c = cfg[st["open"]["state"]]
        gap_anchor = c["decl"].gap_anchor
        if any(p in f for f in c["sustain"]):
            if not (opened or counted):
                st["open"]["n_events"] += 1
            if gap_anchor != "entry":
                st["anchor"] = now
        elif gap_anchor == "any_event":
            st["anchor"] = now
        st["deadline"] = st["anchor"] + c["decl"].max_gap
        if opened:
            continue
        for state, fires, inclusive in exits:
            if state == st["open"]["state"] and p in fires:
                start, end = fires[p]
                if inclusive:
                    end_pos = end if st["mode"] == "timeout" else max(st["open"]["start_pos"], end)
                else:
                    end_pos = end_before(start)
                record(end_pos, now, EXIT_EVENT)
                to_base()
                break
    if n:
        expire(times[n - 1], n)
        if st["open"] is not None:
            start = st["open"]["start_pos"]
            record(n - 1 if st["mode"] == "timeout" else max(start, n - 1), times[n - 1], END_OF_STREAM)

    spans.sort(key=lambda r: (r["start_pos"], total_order(r["t_start"])))
    for r in spans:
        c = cfg[r["state"]]
        d = c["decl"]
        if d.drop_unclosed and r["close_reason"] == END_OF_STREAM:
            why = UNCLOSED
        elif d.min_duration > 0 and d.min_duration > r["t_end"] - r["t_start"]:
            why = TOO_SHORT
        elif r["timeout_entered"] == 0 and r["n_events"] < d.min_events:
            why = TOO_FEW_EVENTS
        elif any(not any(r["start_pos"] <= f <= r["end_pos"] for f in fires) for fires in c["require"]):
            why = MISSING_REQUIRED
        else:
            why = NOT_REJECTED
        r["reject_reason"], r["valid"] = why, int(why == NOT_REJECTED)
    return [{key: r[key] for key in KEYS} for r in spans]
