// What every caller hands the matcher: the pattern and its element mask.
#pragma once

#include <cstdint>
#include <string>

#include "types/errors.hpp"
#include "types/pattern.hpp"

namespace brenlox {

inline constexpr std::size_t kMaxElements = 64;

struct PatternView {
    const Pattern& pattern;
    std::uint64_t n_elements;
    std::uint64_t full_mask;  // the n_elements low bits
};

// Refuses patterns the 64-bit element masks cannot describe.
inline PatternView make_pattern_view(const Pattern& p) {
    const std::size_t n = p.n_elements();
    if (n > kMaxElements) {
        throw ValueError("Pattern has " + std::to_string(n) + " elements; maximum is 64");
    }
    // Shifting a 64-bit one by 64 is undefined, so the full pattern is spelled out.
    const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    return PatternView{p, n, mask};
}

}  // namespace brenlox
