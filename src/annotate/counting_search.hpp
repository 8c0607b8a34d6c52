// The halving search that every annotation column uses to count a leading run of a list.
#pragma once

#include <cstddef>

namespace brenlox {

// On a list whose entries pass `holds` in one leading run, the length of that run. The
// steps are fixed (not std::lower_bound) because on lists that are not sorted (times that
// decrease, NaN times) the columns are defined as what exactly these steps give.
template <class T, class Pred>
std::size_t counting_search(const T* a, std::size_t len, Pred&& holds) {
    if (len == 0) return 0;
    std::size_t base = 0;
    std::size_t size = len;
    while (size > 1) {
        const std::size_t half = size / 2;
        if (holds(a[base + half])) base += half;
        size -= half;
    }
    return holds(a[base]) ? base + 1 : base;
}

}  // namespace brenlox
