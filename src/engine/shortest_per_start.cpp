// Folding the kept matches down to one per start.
#include "engine/shortest_per_start.hpp"

#include <algorithm>

namespace brenlox {

void ShortestPerStart::fold() {
    // Sorted by start, then end, so the first entry of each start holds its smallest end.
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // std::unique keeps the first of each run of equal starts, which after the sort is the
    // smallest end.
    kept_.erase(std::unique(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.start == b.start; }),
                kept_.end());
    // For example, 3000 distinct starts left after a fold put the next fold at 6000 entries.
    fold_at_ = std::max(2 * kept_.size(), kFirstFold);
}

std::vector<ShortestPerStart::Kept> ShortestPerStart::take() {
    fold();
    // The emptied sink starts over from the first threshold.
    fold_at_ = kFirstFold;
    std::vector<Kept> out;
    out.swap(kept_);
    return out;
}

}  // namespace brenlox
