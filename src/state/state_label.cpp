// The state-label fill: retracted spans first, then valid spans over them, each pass in
// the run's order so that a later span overwrites an earlier one.
#include "state/state_label.hpp"

#include <algorithm>

#include "engine/polled_loops.hpp"

namespace brenlox {

namespace {

// A span costs one unit and one per position it writes.
void fill_spans(std::vector<std::int32_t>& col, std::span<const StateSpanRecord> spans, std::uint8_t valid,
                std::int32_t invalid_label, PollBudget& budget) {
    const std::uint64_t n = col.size();
    for (const StateSpanRecord& r : spans) {
        budget.spend(1);
        if (r.valid != valid || r.start_pos > r.end_pos || r.start_pos >= n) continue;
        const std::uint64_t last = std::min<std::uint64_t>(r.end_pos, n - 1);
        const std::int32_t label = valid ? static_cast<std::int32_t>(r.state) : invalid_label;
        for (std::uint64_t p = r.start_pos; p <= last;) {
            const std::uint64_t stop = std::min<std::uint64_t>(last + 1, p + kPolledBlock);
            std::fill(col.begin() + static_cast<std::ptrdiff_t>(p), col.begin() + static_cast<std::ptrdiff_t>(stop),
                      label);
            budget.spend(stop - p);
            p = stop;
        }
    }
}

}  // namespace

std::vector<std::int32_t> state_label_column(std::size_t n, std::span<const StateSpanRecord> spans,
                                             std::int32_t default_state, std::int32_t invalid_label,
                                             RunControl& control) {
    std::vector<std::int32_t> col;
    polled_resize(col, n, default_state, control);
    PollBudget budget(control);
    fill_spans(col, spans, 0, invalid_label, budget);
    fill_spans(col, spans, 1, invalid_label, budget);
    return col;
}

}  // namespace brenlox
