// A match sink for callers that need only where each match begins and ends: 16 bytes a
// match instead of a whole row of the result columns.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/run_control.hpp"

namespace brenlox {

class MatchSpans {
public:
    struct Span {
        std::size_t start;
        std::size_t end;  // inclusive
    };

    // Takes one match, after those taken before. The spans are kept in blocks that are
    // never moved, so that growing costs no copy and never holds the spans twice; only the
    // newest block can have room to spare.
    void add(std::size_t start, std::size_t end) {
        if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) new_block();
        blocks_.back().push_back(Span{start, end});
    }

    std::size_t size() const { return size_before_last_ + (blocks_.empty() ? 0 : blocks_.back().size()); }

    // Every span in the order taken, as one vector of T{start, end}; the sink is left
    // empty. Each block is given back as soon as it is copied, so at most the spans twice
    // over are held at once, at the start of the copy. Polls control between blocks.
    template <class T>
    std::vector<T> take(RunControl& control) {
        std::vector<T> out;
        out.reserve(size());
        for (std::vector<Span>& block : blocks_) {
            for (const Span& s : block) out.push_back(T{s.start, s.end});
            std::vector<Span>().swap(block);
            control.poll();
        }
        blocks_.clear();
        size_before_last_ = 0;
        return out;
    }

private:
    void new_block();
    std::vector<std::vector<Span>> blocks_;
    std::size_t size_before_last_ = 0;
};

}  // namespace brenlox
