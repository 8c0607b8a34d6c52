// The working state of one state-machine run, shared by the walk and by the timeout and
// validity steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/polled_loops.hpp"
#include "engine/run_control.hpp"
#include "state/machine.hpp"
#include "state/span_record.hpp"
#include "types/occurrence.hpp"

namespace brenlox {

// One trigger's firings (its occurrences, each placed at its end or at its start) in order
// of the position where they fire. The occurrences serve in place when they already come
// in that order, which is always the case but for End triggers whose occurrences share an
// end (Pattern triggers can give such); those get a copy sorted stably, so that firings
// at one position keep occurrence order.
class FiringList {
public:
    // Both the order test and the sort poll control between blocks.
    FiringList(std::span<const Occurrence> occurrences, bool at_end, RunControl& control)
        : occ_(occurrences), at_end_(at_end) {
        const auto by_fire = [this](const Occurrence& a, const Occurrence& b) { return fire_of(a) < fire_of(b); };
        bool sorted = true;
        // Each block is tested with the first item of the next.
        for_each_block(occ_.size(), control, [&](std::size_t begin, std::size_t end) {
            sorted = sorted && std::is_sorted(occ_.begin() + static_cast<std::ptrdiff_t>(begin),
                                              occ_.begin() + static_cast<std::ptrdiff_t>(std::min(end + 1, occ_.size())),
                                              by_fire);
        });
        if (!sorted) {
            sorted_.assign(occ_.begin(), occ_.end());
            polled_sort<true>(sorted_.begin(), sorted_.end(), by_fire, control);
            occ_ = sorted_;
        }
    }
    FiringList(FiringList&&) = default;  // a moved vector keeps its buffer, so occ_ stays valid
    FiringList(const FiringList&) = delete;
    FiringList& operator=(const FiringList&) = delete;

    std::size_t size() const { return occ_.size(); }
    const Occurrence& operator[](std::size_t i) const { return occ_[i]; }
    std::uint64_t fire(std::size_t i) const { return fire_of(occ_[i]); }

private:
    std::uint64_t fire_of(const Occurrence& o) const { return at_end_ ? o.end : o.start; }
    std::span<const Occurrence> occ_;
    bool at_end_;
    std::vector<Occurrence> sorted_;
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
// chains; limit is the first position the closing span may not include. Ticks control
// once per span it closes.
void expire_timeouts(double now, std::uint64_t limit, std::span<const double> times,
                     std::span<const StateConfig> configs, RunState& run, RunControl& control);

// Marks the spans (sorted by start) that fail their state's validity rules, first failing
// rule wins. Ticks control once per span and once per required trigger tested.
void apply_validity(std::vector<StateSpanRecord>& spans, std::span<const StateConfig> configs,
                    std::span<const FiringList> firings, RunControl& control);

}  // namespace brenlox
