// The state-label fill: retracted spans first, then valid spans over them, each pass in
// the run's order so that a later span overwrites an earlier one.
#include "state/state_label.hpp"

#include <algorithm>

namespace brenlox {

namespace {

void fill_spans(std::vector<std::int32_t>& col, std::span<const StateSpanRecord> spans, std::uint8_t valid,
                std::int32_t invalid_label) {
    const std::uint64_t n = col.size();
    for (const StateSpanRecord& r : spans) {
        if (r.valid != valid || r.start_pos > r.end_pos || r.start_pos >= n) continue;
        const std::uint64_t last = std::min<std::uint64_t>(r.end_pos, n - 1);
        const std::int32_t label = valid ? static_cast<std::int32_t>(r.state) : invalid_label;
        std::fill(col.begin() + static_cast<std::ptrdiff_t>(r.start_pos),
                  col.begin() + static_cast<std::ptrdiff_t>(last) + 1, label);
    }
}

}  // namespace

std::vector<std::int32_t> state_label_column(std::size_t n, std::span<const StateSpanRecord> spans,
                                             std::int32_t default_state, std::int32_t invalid_label) {
    std::vector<std::int32_t> col(n, default_state);
    fill_spans(col, spans, 0, invalid_label);
    fill_spans(col, spans, 1, invalid_label);
    return col;
}

}  // namespace brenlox
