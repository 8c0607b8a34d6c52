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

// The counting search for a run of queries over one list. When the list is sorted (never
// decreasing, no NaN) a bound test holds on a leading run, so the answer is the end of that
// run, and it is found from the previous answer by galloping: a pass whose bounds grow costs
// time linear in the list, not a halving search per query. Otherwise every query takes the
// halving search itself.
class CountingSearcher {
public:
    CountingSearcher(const double* a, std::size_t len) : a_(a), len_(len), sorted_(is_sorted(a, len)) {}

    // counting_search over the first `prefix` entries (the whole list by default).
    template <class Pred>
    std::size_t count(Pred&& holds, std::size_t prefix = static_cast<std::size_t>(-1)) {
        if (!sorted_) return counting_search(a_, prefix < len_ ? prefix : len_, holds);
        const std::size_t run = run_end(holds);
        return run < prefix ? run : prefix;
    }

private:
    static bool is_sorted(const double* a, std::size_t len) {
        for (std::size_t j = 0; j < len; ++j) {
            if (a[j] != a[j]) return false;
            if (j > 0 && a[j] < a[j - 1]) return false;
        }
        return true;
    }

    template <class Pred>
    std::size_t run_end(Pred& holds) {
        if (pos_ > 0 && !holds(a_[pos_ - 1])) return pos_ = counting_search(a_, len_, holds);
        if (pos_ == len_ || !holds(a_[pos_])) return pos_;
        std::size_t good = pos_;  // holds here
        std::size_t step = 1;
        while (good + step < len_ && holds(a_[good + step])) {
            good += step;
            step *= 2;
        }
        std::size_t lo = good + 1;
        std::size_t hi = good + step < len_ ? good + step : len_;  // fails at hi, or hi is the end
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (holds(a_[mid])) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return pos_ = lo;
    }

    const double* a_;
    std::size_t len_;
    bool sorted_;
    std::size_t pos_ = 0;
};

}  // namespace brenlox
