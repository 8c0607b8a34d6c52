// Token-pair spans and interval masks.
#include "annotate/span_intervals.hpp"

#include <algorithm>

#include "engine/polled_loops.hpp"

namespace brenlox {

void sort_intervals(std::vector<SpanInterval>& intervals, RunControl& control) {
    const auto less = [](const SpanInterval& a, const SpanInterval& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    };
    // A Pattern's matches mostly come in this order already, and a pass that finds so is
    // much cheaper than a sort.
    if (polled_is_sorted(intervals.begin(), intervals.end(), less, control)) return;
    // Equal intervals cannot be told apart, so the sort need not be stable.
    polled_sort<false>(intervals.begin(), intervals.end(), less, control);
}

std::vector<SpanInterval> token_pair_intervals(std::span<const TokenId> ids, TokenId start_id, TokenId end_id) {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
    for (std::size_t p = 0; p < ids.size(); ++p) {
        if (ids[p] == start_id) starts.push_back(p);
        if (ids[p] == end_id) ends.push_back(p);
    }
    std::vector<SpanInterval> out;
    std::size_t k = 0;
    for (const std::size_t s : starts) {
        while (k < ends.size() && ends[k] <= s) ++k;
        if (k == ends.size()) break;  // no later start can find an end either
        out.push_back({s, ends[k]});
    }
    return out;
}

std::vector<std::uint8_t> sorted_intervals_to_mask(std::size_t n, std::span<const SpanInterval> sorted,
                                                   RunControl& control) {
    std::vector<std::uint8_t> flags(n, 0);
    if (sorted.empty()) return flags;
    // A plain block loop over local copies: a store of a flag may alias anything, and would
    // otherwise make every step reload what a lambda shares.
    std::uint8_t* const out = flags.data();
    const SpanInterval* const spans = sorted.data();
    const std::size_t m = sorted.size();
    std::size_t i = 0;
    std::size_t reach = 0;
    bool started = false;
    for (std::size_t begin = 0; begin < n; begin += kPolledBlock) {
        if (begin != 0) control.poll();
        const std::size_t end = std::min(n, begin + kPolledBlock);
        for (std::size_t j = begin; j < end; ++j) {
            // The spans poll by themselves too: a Pattern's can outnumber the positions many
            // times over, all within one block of positions.
            while (i < m && spans[i].start <= j) {
                reach = std::max(reach, spans[i].end);
                started = true;
                if ((++i & (kPolledBlock - 1)) == 0) control.poll();
            }
            out[j] = started && reach >= j ? 1 : 0;
        }
    }
    return flags;
}

std::vector<std::uint8_t> intervals_to_mask(std::size_t n, std::span<const SpanInterval> intervals) {
    std::vector<SpanInterval> sorted(intervals.begin(), intervals.end());
    RunControl never_stops;
    sort_intervals(sorted, never_stops);
    return sorted_intervals_to_mask(n, sorted, never_stops);
}

}  // namespace brenlox
