// Growing the span sink by one block.
#include "engine/match_spans.hpp"

#include <algorithm>

namespace brenlox {

namespace {

// Blocks double from a size that a short stream hardly notices up to one that keeps the
// room to spare, and the list of blocks, small beside the spans.
constexpr std::size_t kFirstBlock = 256;
constexpr std::size_t kLargestBlock = std::size_t{1} << 16;

}  // namespace

void MatchSpans::new_block() {
    const std::size_t room = blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity(), kLargestBlock);
    const std::size_t before = size();
    std::vector<Span> block;
    block.reserve(room);
    blocks_.push_back(std::move(block));
    size_before_last_ = before;
}

}  // namespace brenlox
