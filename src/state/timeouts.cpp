// Expiry with timeout_to chains, and the retrospective validity rules of each state.
//
// Expiry finds the closing span's last position by a halving search over the times from
// its start up to the limit, assuming non-decreasing times; with unsorted or NaN times it
// gives whatever that search gives, which keeps the result a pure function of the input.
#include <algorithm>
#include <array>

#include "state/run.hpp"
#include "state/run_state.hpp"

namespace brenlox {

namespace {

// How many leading positions of [first, limit) have a time at or before the deadline.
std::uint64_t count_until(std::span<const double> times, std::uint64_t first, std::uint64_t limit, double deadline) {
    if (first >= limit) return 0;
    std::uint64_t lo = 0;
    std::uint64_t size = limit - first;
    while (size > 1) {
        const std::uint64_t half = size / 2;
        if (times[first + lo + half] <= deadline) lo += half;
        size -= half;
    }
    return times[first + lo] <= deadline ? lo + 1 : lo;
}

}  // namespace

void expire_timeouts(double now, std::uint64_t limit, std::span<const double> times,
                     std::span<const StateConfig> configs, RunState& run, RunControl& control) {
    if (!run.is_open() || !(now > run.deadline)) return;
    std::size_t steps = 0;
    for (;;) {
        control.tick();
        const bool by_timeout = run.open_mode == OpenMode::ByTimeout;
        const std::uint64_t start = run.open.start_pos;
        const std::uint64_t c = count_until(times, start, limit, run.deadline);
        // start >= 1 for a span entered by timeout, so start - 1 never wraps.
        const std::uint64_t end = c > 0 ? start + c - 1 : (by_timeout ? start - 1 : start);
        const double t_end = run.deadline > run.open.t_start ? run.deadline : run.open.t_start;
        run.record(by_timeout ? end : std::max(end, start), t_end, CloseReason::Timeout);

        const StateConfig& cfg = configs[run.open.state - 1];
        if (!cfg.timeout_to || steps >= configs.size()) {
            run.close_to_base();
            return;
        }
        const StateId target = *cfg.timeout_to;
        run.open = StateSpanRecord{end + 1, end + 1, t_end, t_end, 0, target, 0,
                                   static_cast<std::uint8_t>(CloseReason::EndOfStream), 1, 0};
        run.open_mode = OpenMode::ByTimeout;
        run.anchor_time = t_end;
        run.deadline = t_end + configs[target - 1].max_gap;
        ++steps;
        if (!(now > run.deadline)) return;
    }
}

void apply_validity(std::vector<StateSpanRecord>& spans, std::span<const StateConfig> configs,
                    std::span<const FiringList> firings, RunControl& control) {
    auto reject = [](StateSpanRecord& r, RejectReason why) {
        r.valid = 0;
        r.reject_reason = static_cast<std::uint8_t>(why);
    };
    // Spans come sorted by start, so each trigger's first firing at or after a span's
    // start only moves forward: one cursor per trigger finds it.
    std::array<std::size_t, kMaxTriggers> cursors{};
    for (StateSpanRecord& r : spans) {
        control.tick();
        const StateConfig& cfg = configs[r.state - 1];
        if (cfg.drop_unclosed && r.close_reason == static_cast<std::uint8_t>(CloseReason::EndOfStream)) {
            reject(r, RejectReason::Unclosed);
        } else if (cfg.min_duration > 0 && cfg.min_duration > r.t_end - r.t_start) {
            reject(r, RejectReason::TooShort);
        } else if (r.timeout_entered == 0 && r.n_events < cfg.min_events) {
            reject(r, RejectReason::TooFewEvents);
        } else {
            // A require list may name one trigger any number of times: each entry is work.
            for (const TriggerId t : cfg.require) {
                control.tick();
                const FiringList& f = firings[t];
                std::size_t& i = cursors[t];
                while (i < f.size() && f.fire(i) < r.start_pos) ++i;
                if (i == f.size() || f.fire(i) > r.end_pos) {
                    reject(r, RejectReason::MissingRequired);
                    break;
                }
            }
        }
    }
}

}  // namespace brenlox
