// Growing the span sink by one block.
#include "engine/match_spans.hpp"

#include <algorithm>
#include <utility>

namespace brenlox {

namespace {

// Blocks double from 4 KiB, which a short stream hardly notices, up to 1 MiB, so that the
// newest block's spare room and the list of blocks stay small beside the spans.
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
