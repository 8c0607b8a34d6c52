// The state-machine walk. Every trigger's firings become one bit per position (hence at
// most 64 triggers); the walk visits each position once: expiry, the first applicable entry
// rule, sustain, the first applicable exit rule. Union masks of the entry triggers and of
// each state's sustain and exit triggers let a position where nothing relevant fires cost
// one test per step. Where firings are rare the masks are not laid out per position: the
// walk goes from firing to firing, and in between looks only at the positions an open
// span's clock can act on. Each trigger has a cursor into its firings that only moves forward,
// so finding the firing behind a set bit costs nothing extra over the whole run.
//
// Ctrl-C: the walk ticks the caller's RunControl once per position it steps on and once per
// rule or list entry it tests there, since a machine may hold any number of rules (and a
// rule's from_states any number of names), so one position can cost far more than one step.
#include "state/run.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/polled_loops.hpp"
#include "state/run_state.hpp"

namespace brenlox {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr std::uint64_t bit(TriggerId t) {
    return std::uint64_t{1} << t;
}

// Orders doubles as IEEE 754 totalOrder does: -NaN < -inf < ... < -0.0 < +0.0 < ... < +NaN.
std::int64_t total_order_key(double d) {
    const auto i = std::bit_cast<std::int64_t>(d);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

std::vector<FiringList> make_firings(std::span<const TriggerAnchor> anchors,
                                     std::span<const std::span<const Occurrence>> occurrences, RunControl& control) {
    std::vector<FiringList> firings;
    firings.reserve(anchors.size());
    for (std::size_t t = 0; t < anchors.size(); ++t) {
        firings.emplace_back(occurrences[t], anchors[t] == TriggerAnchor::End, control);
    }
    return firings;
}

struct Walk {
    const StateMachineTables& m;
    std::span<const double> times;
    std::uint64_t n;
    const std::vector<FiringList>& firings;
    RunControl& control;
    std::array<std::size_t, kMaxTriggers> cursors{};
    RunState run;

    // The firing of trigger t at position p (its bit is set there).
    const Occurrence& firing_at(TriggerId t, std::uint64_t p) {
        std::size_t& c = cursors[t];
        const FiringList& f = firings[t];
        while (f.fire(c) < p) ++c;
        return f[c];
    }

    const StateConfig& config(StateId s) const { return m.configs[s - 1]; }

    // end_pos when the open span closes just before position `before` (a transition, or a
    // non-inclusive exit).
    std::uint64_t end_before(std::uint64_t before) const {
        const std::uint64_t start = run.open.start_pos;
        if (run.open_mode == OpenMode::ByTimeout) return std::max(start, before) - 1;
        return std::max(start, before == 0 ? 0 : before - 1);
    }

    void open_span(StateId s, const Occurrence& f, double now) {
        const double t = times[f.start];
        run.open = StateSpanRecord{f.start, f.start, t, t, 1, s, 0, static_cast<std::uint8_t>(CloseReason::EndOfStream),
                                   1, 0};
        run.open_mode = OpenMode::ByTrigger;
        run.anchor_time = now;
    }

    void close_by_transition(const Occurrence& f) {
        run.record(end_before(f.start), times[f.start], CloseReason::Transition);
    }

    void close_by_exit(const ExitRule& rule, const Occurrence& f, double now) {
        std::uint64_t end;
        if (rule.inclusive) {
            end = run.open_mode == OpenMode::ByTimeout ? f.end : std::max(run.open.start_pos, f.end);
        } else {
            end = end_before(f.start);
        }
        run.record(end, now, CloseReason::ExitEvent);
        run.close_to_base();
    }

    bool from_applies(const EntryRule& e, StateId current) {
        if (e.from_states.empty()) return true;
        for (const StateId s : e.from_states) {
            control.tick();
            if (s == current) return true;
        }
        return false;
    }

    // Returns whether the span open after the step was opened at p, and sets counted when a
    // refresh counted it.
    bool entry_step(std::uint64_t p, std::uint64_t mask, double now, bool& counted) {
        const StateId current = run.is_open() ? run.open.state : 0;
        for (const EntryRule& e : m.entries) {
            control.tick();
            if ((mask & bit(e.trigger)) == 0 || !from_applies(e, current)) continue;
            const Occurrence& f = firing_at(e.trigger, p);
            if (e.target != current) {
                if (run.is_open()) close_by_transition(f);
                open_span(e.target, f, now);
                return true;
            }
            switch (config(current).self_transition) {
                case SelfTransition::Refresh:
                    run.anchor_time = now;
                    ++run.open.n_events;
                    counted = true;
                    return false;
                case SelfTransition::Restart:
                    close_by_transition(f);
                    open_span(e.target, f, now);
                    return true;
                case SelfTransition::Ignore: return false;
            }
        }
        return false;
    }

    void sustain_step(std::uint64_t mask, double now, bool opened_or_counted, std::uint64_t sustain_union) {
        const StateConfig& cfg = config(run.open.state);
        // Nothing re-anchors the clock here, so the deadline stays as it was.
        if ((mask & sustain_union) == 0 && !opened_or_counted && cfg.gap_anchor != GapAnchor::AnyEvent) return;
        bool fired = false;
        if ((mask & sustain_union) != 0) {
            for (const TriggerId t : cfg.sustain) {
                control.tick();
                if ((mask & bit(t)) != 0) {
                    fired = true;
                    break;
                }
            }
        }
        if (fired) {
            if (!opened_or_counted) ++run.open.n_events;
            if (cfg.gap_anchor != GapAnchor::Entry) run.anchor_time = now;
        } else if (cfg.gap_anchor == GapAnchor::AnyEvent) {
            run.anchor_time = now;
        }
        run.deadline = run.anchor_time + cfg.max_gap;
    }

    void exit_step(std::uint64_t p, std::uint64_t mask, double now) {
        for (const ExitRule& x : m.exits) {
            control.tick();
            if (x.state == run.open.state && (mask & bit(x.trigger)) != 0) {
                close_by_exit(x, firing_at(x.trigger, p), now);
                return;
            }
        }
    }
};

}  // namespace

StateRunResult run_state_machine(const StateMachineTables& m, const StreamView& stream,
                                 std::span<const std::span<const Occurrence>> occurrences, RunControl& control) {
    StateRunResult out;
    const std::size_t n_triggers = m.anchors.size();
    if (n_triggers > kMaxTriggers) {
        out.error = "Too many distinct triggers: " + std::to_string(n_triggers) + " (maximum " +
                    std::to_string(kMaxTriggers) + ")";
        return out;
    }
    const std::uint64_t n = stream.n;
    const std::vector<FiringList> firings = make_firings(m.anchors, occurrences, control);
    std::size_t n_firings = 0;
    for (std::size_t t = 0; t < n_triggers; ++t) {
        const FiringList& f = firings[t];
        // The firings are in order of position: only the last can tell whether any is
        // beyond the stream, and the first such one is found by bisection.
        if (f.size() != 0 && f.fire(f.size() - 1) >= n) {
            std::size_t lo = 0, hi = f.size() - 1;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (f.fire(mid) >= n) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            out.error = "Trigger " + std::to_string(t) + " fires at position " + std::to_string(f.fire(lo)) +
                        " beyond stream length " + std::to_string(n);
            return out;
        }
        n_firings += f.size();
    }
    // Where firings are rare, the positions where any trigger fires are found through one
    // bit per position and their masks gathered from the firing lists; otherwise every
    // position gets its mask word.
    const bool sparse = n_firings * n_triggers < n;
    std::vector<std::uint64_t> masks;
    polled_resize(masks, sparse ? n / 64 + 1 : n, 0, control);
    for (std::size_t t = 0; t < n_triggers; ++t) {
        const FiringList& f = firings[t];
        for_each_block(f.size(), control, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint64_t fire = f.fire(i);
                if (sparse) {
                    masks[fire / 64] |= std::uint64_t{1} << (fire % 64);
                } else {
                    masks[fire] |= bit(t);
                }
            }
        });
    }
    if (n == 0) return out;

    std::uint64_t entry_union = 0;
    for (const EntryRule& e : m.entries) entry_union |= bit(e.trigger);
    // Per state id (index 0 unused): the triggers its sustain list and its exit rules test,
    // all the triggers any step tests while it is open, and whether every position
    // re-anchors it. A position where none of them fires, before the deadline, changes nothing.
    struct StateMasks {
        std::uint64_t sustain = 0;
        std::uint64_t exit = 0;
        std::uint64_t listens = 0;
        bool every_position = false;
    };
    std::vector<StateMasks> per_state(m.configs.size() + 1);
    for (const StateConfig& c : m.configs) {
        for (const TriggerId t : c.sustain) per_state[c.state].sustain |= bit(t);
    }
    for (const ExitRule& x : m.exits) per_state[x.state].exit |= bit(x.trigger);
    for (const StateConfig& c : m.configs) {
        StateMasks& sm = per_state[c.state];
        sm.listens = entry_union | sm.sustain | sm.exit;
        sm.every_position = c.gap_anchor == GapAnchor::AnyEvent;
    }

    const std::span<const double> times(stream.times, n);
    Walk w{m, times, n, firings, control, {}, RunState{}};
    RunState& run = w.run;
    // Most spans are opened by an entry firing: their count is a good first size.
    std::size_t entry_firings = 0;
    for (const EntryRule& e : m.entries) entry_firings += firings[e.trigger].size();
    run.spans.reserve(std::min<std::size_t>(entry_firings + 1, n + 1));
    // Whether position p, with these firings, changes nothing: then it need not be visited.
    const auto quiet = [&](std::uint64_t p, std::uint64_t mask) {
        if (!run.is_open()) return (mask & entry_union) == 0;
        const StateMasks& sm = per_state[run.open.state];
        return (mask & sm.listens) == 0 && !sm.every_position && !(times[p] > run.deadline);
    };
    const auto visit = [&](std::uint64_t p, std::uint64_t mask) {
        const double now = times[p];
        if (now > run.deadline) expire_timeouts(now, p, times, m.configs, run, control);
        bool counted = false;
        const bool opened = (mask & entry_union) != 0 && w.entry_step(p, mask, now, counted);
        if (!run.is_open()) return;
        const StateId s = run.open.state;
        w.sustain_step(mask, now, opened || counted, per_state[s].sustain);
        if (!opened && (mask & per_state[s].exit) != 0) w.exit_step(p, mask, now);
    };
    if (!sparse) {
        for (std::uint64_t p = 0; p < n; ++p) {
            control.tick();
            if (!quiet(p, masks[p])) visit(p, masks[p]);
        }
    } else {
        std::array<std::size_t, kMaxTriggers> next{};  // per trigger, its first firing not yet gathered
        std::uint64_t p = 0;
        for (std::size_t word = 0; word < masks.size(); ++word) {
            for (std::uint64_t bits = masks[word]; bits != 0; bits &= bits - 1) {
                const std::uint64_t q = word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
                // Positions p .. q - 1 fire nothing: only an open span's clock acts there,
                // and not at all while its deadline is +inf or NaN.
                for (; p < q && run.is_open(); ++p) {
                    control.tick();
                    if (!per_state[run.open.state].every_position && !(run.deadline < kInfinity)) {
                        p = q;
                        break;
                    }
                    if (!quiet(p, 0)) visit(p, 0);
                }
                control.tick();
                std::uint64_t mask = 0;
                for (std::size_t t = 0; t < n_triggers; ++t) {
                    const FiringList& f = firings[t];
                    std::size_t& i = next[t];
                    if (i < f.size() && f.fire(i) == q) {
                        mask |= bit(t);
                        while (i < f.size() && f.fire(i) == q) ++i;
                    }
                }
                if (!quiet(q, mask)) visit(q, mask);
                p = q + 1;
            }
        }
        for (; p < n && run.is_open(); ++p) {
            control.tick();
            if (!per_state[run.open.state].every_position && !(run.deadline < kInfinity)) break;
            if (!quiet(p, 0)) visit(p, 0);
        }
    }
    const double last = times[n - 1];
    expire_timeouts(last, n, times, m.configs, run, control);
    if (run.is_open()) {
        const std::uint64_t end = run.open_mode == OpenMode::ByTimeout ? n - 1 : std::max(run.open.start_pos, n - 1);
        run.record(end, last, CloseReason::EndOfStream);
        run.close_to_base();
    }

    const auto before = [](const StateSpanRecord& a, const StateSpanRecord& b) {
        if (a.start_pos != b.start_pos) return a.start_pos < b.start_pos;
        return total_order_key(a.t_start) < total_order_key(b.t_start);
    };
    // Spans mostly close in order of their start already; a million of them take a while
    // to check, and longer to sort, so both poll.
    if (!polled_is_sorted(run.spans.begin(), run.spans.end(), before, control)) {
        polled_sort<true>(run.spans.begin(), run.spans.end(), before, control);
    }
    apply_validity(run.spans, m.configs, firings, control);
    out.spans = std::move(run.spans);
    return out;
}

}  // namespace brenlox
