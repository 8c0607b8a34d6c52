// The working state of one state-machine run, shared by the walk and by the timeout and
// validity steps.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "state/machine.hpp"
#include "state/span_record.hpp"

namespace brenlox {

// One occurrence of a trigger, placed at the position where it fires.
struct TriggerFiring {
    std::uint64_t fire;
    std::uint64_t start;
    std::uint64_t end;  // inclusive
};

enum class OpenMode : std::uint8_t { ByTrigger = 0, ByTimeout = 1, NoSpan = 2 };

struct RunState {
    StateSpanRecord open{};
    OpenMode open_mode = OpenMode::NoSpan;
    double anchor_time = std::numeric_limits<double>::quiet_NaN();
    double deadline = std::numeric_limits<double>::infinity();
    std::vector<StateSpanRecord> spans;

    bool is_open() const { return open_mode != OpenMode::NoSpan; }
    // Appends the open span as closed, with its timeout_entered flag from open_mode.
    void record(std::uint64_t end_pos, double t_end, CloseReason reason) {
        StateSpanRecord r = open;
        r.end_pos = end_pos;
        r.t_end = t_end;
        r.close_reason = static_cast<std::uint8_t>(reason);
        r.timeout_entered = static_cast<std::uint8_t>(open_mode);
        spans.push_back(r);
    }
    void close_to_base() {
        open_mode = OpenMode::NoSpan;
        deadline = std::numeric_limits<double>::infinity();
    }
};

// Closes the open span with Timeout while now is past its deadline, following timeout_to
// chains; limit is the first position the closing span may not include.
void expire_timeouts(double now, std::uint64_t limit, std::span<const double> times,
                     std::span<const StateConfig> configs, RunState& run);

// Marks the spans (sorted) that fail their state's validity rules, first failing rule wins.
void apply_validity(std::vector<StateSpanRecord>& spans, std::span<const StateConfig> configs,
                    std::span<const std::vector<TriggerFiring>> firings);

}  // namespace brenlox
