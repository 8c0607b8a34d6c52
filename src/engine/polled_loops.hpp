// Long native loops that still answer Ctrl-C: work split into blocks with a poll after each,
// for loops so tight that a tick per item would cost more than the item itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "engine/run_control.hpp"

namespace brenlox {

// Items per block: a few hundred microseconds of the cheapest loops, so a poll costs nothing
// next to its block and a stop is seen within milliseconds.
inline constexpr std::size_t kPolledBlock = std::size_t{1} << 16;

// Calls body(begin, end) for consecutive blocks of [0, n) and polls between them: a loop of
// one block, such as every loop of a short stream, never polls (a poll costs a call into the
// interpreter, which many short calls would pay many times over).
template <class Body>
void for_each_block(std::size_t n, RunControl& control, Body&& body) {
    for (std::size_t begin = 0; begin < n; begin += kPolledBlock) {
        if (begin != 0) control.poll();
        body(begin, std::min(n, begin + kPolledBlock));
    }
}

// Grows v to n items, each set to value, a block at a time with polls in between: the first
// touch of a large buffer costs a page fault per page, which adds up to a long stretch.
template <class V>
void polled_resize(V& v, std::size_t n, const typename V::value_type& value, RunControl& control) {
    v.reserve(n);
    for_each_block(n - std::min(n, v.size()), control,
                   [&](std::size_t, std::size_t) { v.resize(std::min(n, v.size() + kPolledBlock), value); });
}

// Polls once per kPolledBlock units of work, for loops whose items cost unequal amounts.
class PollBudget {
public:
    explicit PollBudget(RunControl& control) : control_(control) {}
    void spend(std::size_t units) {
        spent_ += units;
        if (spent_ >= kPolledBlock) {
            spent_ = 0;
            control_.poll();
        }
    }

private:
    RunControl& control_;
    std::size_t spent_ = 0;
};

// Whether [first, last) is sorted by less, checked a block at a time with polls in between
// (each block from the last item of the one before, so that no pair is left out).
template <class It, class Less>
bool polled_is_sorted(It first, It last, Less less, RunControl& control) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    const auto at = [&](std::size_t i) { return first + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t begin = 0; begin < n; begin += kPolledBlock) {
        if (begin != 0) control.poll();
        if (!std::is_sorted(at(begin == 0 ? 0 : begin - 1), at(std::min(n, begin + kPolledBlock)), less)) return false;
    }
    return true;
}

// Sorts [first, last) by less, polling between blocks: a range of one block is sorted at
// once; a longer one block by block, then merged in rounds of doubling width. Merging keeps
// the left run first among equals, so with Stable the order is std::stable_sort's; without
// it, each block is sorted by std::sort, for ranges whose equal items cannot be told apart.
template <bool Stable, class It, class Less>
void polled_sort(It first, It last, Less less, RunControl& control) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    const auto at = [&](std::size_t i) { return first + static_cast<std::ptrdiff_t>(std::min(i, n)); };
    const auto sort_block = [&](It begin, It end) {
        if constexpr (Stable) {
            std::stable_sort(begin, end, less);
        } else {
            std::sort(begin, end, less);
        }
    };
    if (n <= kPolledBlock) {
        sort_block(first, last);
        return;
    }
    for_each_block(n, control, [&](std::size_t begin, std::size_t end) { sort_block(at(begin), at(end)); });
    for (std::size_t width = kPolledBlock; width < n; width *= 2) {
        for (std::size_t begin = 0; begin + width < n; begin += 2 * width) {
            std::inplace_merge(at(begin), at(begin + width), at(begin + 2 * width), less);
            control.poll();
        }
    }
}

}  // namespace brenlox
