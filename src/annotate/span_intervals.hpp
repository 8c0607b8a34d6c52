// Spans as inclusive position pairs: the token-pair scan and the inside/outside mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/run_control.hpp"
#include "intern/token_interner.hpp"

namespace brenlox {

struct SpanInterval {
    std::size_t start;
    std::size_t end;  // inclusive
};

// Sorts by (start, end) ascending; a Pattern's spans can be millions, so it polls control.
void sort_intervals(std::vector<SpanInterval>& intervals, RunControl& control);

// Each position of start_id paired with the first position of end_id strictly after it;
// ends are shared, never consumed. In ascending start order.
std::vector<SpanInterval> token_pair_intervals(std::span<const TokenId> ids, TokenId start_id, TokenId end_id);

// n flags: 1 where some interval has start <= j <= end. Parts beyond n - 1 are ignored.
std::vector<std::uint8_t> intervals_to_mask(std::size_t n, std::span<const SpanInterval> intervals);

// The same over intervals already sorted by start; polls control between blocks of
// positions and of intervals.
std::vector<std::uint8_t> sorted_intervals_to_mask(std::size_t n, std::span<const SpanInterval> sorted,
                                                   RunControl& control);

}  // namespace brenlox
