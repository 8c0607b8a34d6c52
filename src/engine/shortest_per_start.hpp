// A match sink for callers that keep, of the matches that begin at one position, only the
// one that ends first, so that they never hold every match of a run.
#pragma once

#include <cstddef>
#include <vector>

namespace brenlox {

class ShortestPerStart {
public:
    struct Kept {
        std::size_t start;
        std::size_t end;  // inclusive
        double t_start;
    };

    // Takes one match. Both paths branch on the first element outermost, so the matches of
    // one start mostly come one after another and the newest entry absorbs them in place;
    // the others are folded together whenever the entries have doubled since the last fold,
    // which bounds them by twice the number of distinct starts.
    void add(std::size_t start, std::size_t end, double t_start) {
        if (!kept_.empty() && kept_.back().start == start) {
            if (end < kept_.back().end) kept_.back() = Kept{start, end, t_start};
            return;
        }
        kept_.push_back(Kept{start, end, t_start});
        if (kept_.size() >= fold_at_) fold();
    }

    // One entry per start, ascending: the match with the smallest end. Of matches with the
    // same start and end any one stands: every path gives the time at the start as t_start,
    // so they are alike.
    std::vector<Kept> take();

private:
    static constexpr std::size_t kFirstFold = 4096;
    void fold();
    std::vector<Kept> kept_;
    std::size_t fold_at_ = kFirstFold;
};

}  // namespace brenlox
