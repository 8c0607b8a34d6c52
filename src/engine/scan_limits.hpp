// Window tests and where a scan may stop: shared by the general matcher and the first-match
// search for ordered single-token events, so that both stop at the same places.
#pragma once

#include <cstddef>

#include "engine/run.hpp"
#include "engine/token_search.hpp"
#include "types/time_window.hpp"

namespace brenlox {

// The window test W(w) at time a, d after the element matched last (every comparison is
// false with a NaN).
inline bool window_holds(const TimeWindow& w, double a, double d) {
    return w.min_at <= a && a <= w.max_at && w.min_dt <= d && d <= w.max_dt;
}

// Whether W(w) fails at a and d in a way that no larger a can mend: a - prev only grows
// with a (rounding included), so once either upper bound is passed it stays passed. NaN
// bounds never count as passed.
inline bool window_closed(const TimeWindow& w, double a, double d) {
    return a > w.max_at || d > w.max_dt;
}

// Whether nothing at time a or later can complete a match through a state whose first
// element lies at t_start (+inf: none yet): the pattern's max_dt is passed, or a match
// through a later element would end after the pattern's max_at.
inline bool pattern_closed(const TimeWindow& w, double t_start, double a) {
    return (t_start != kInf && a - t_start > w.max_dt) || a > w.max_at;
}

// The time order of one run's stream, tested once, when a scan that could stop early
// first finds it worth the cost.
class RunTimeOrder {
public:
    explicit RunTimeOrder(const StreamView& s)
        : order_(scan_options().stop_early ? s.time_order : TimeOrder::Unordered),
          test_from_(scan_options().test_order_from) {}

    // Whether a scan that starts at `from` may rely on the times never decreasing. The test
    // reads every time, so an untested stream is tested when the scan has many positions
    // left, once such a scan meets a position where every window has closed (see
    // ordered_here), or once the scans that had to go without it have read as many
    // positions as the stream has: a short stream whose every scan runs to its end (a
    // window refuses the partner) is then not searched in quadratic time, and a run never
    // spends much more on the test than its scans have already read.
    bool ordered(const StreamView& s, std::size_t from) {
        if (order_ == TimeOrder::Unknown) {
            if (s.n - from < test_from_ && read_ < s.n) {
                declined_ = true;
                return false;
            }
            order_ = times_nondecreasing(s.times, s.n) ? TimeOrder::Ordered : TimeOrder::Unordered;
        }
        return order_ == TimeOrder::Ordered;
    }

    // Called by a scan that ordered() put off, at a position where no window can hold any
    // more if the times never decrease: the test is worth making now, since where it holds
    // the scan ends here. Whether the times are ordered; false when the scan was not put off.
    bool ordered_here(const StreamView& s) {
        if (!declined_ || order_ != TimeOrder::Unknown) return false;
        declined_ = false;
        order_ = times_nondecreasing(s.times, s.n) ? TimeOrder::Ordered : TimeOrder::Unordered;
        return order_ == TimeOrder::Ordered;
    }

    // Whether the current scan was put off by ordered() (and the order is still untested).
    bool put_off() const { return declined_; }

    // Called at the end of every scan with the number of positions it passed: counted
    // when ordered() had put its scan off.
    void scanned(std::size_t count) {
        if (declined_) read_ += count;
        declined_ = false;
    }

    // Whether the times are known to be ordered (so that no position needs a time test).
    bool known_ordered() const { return order_ == TimeOrder::Ordered; }

    bool never() const { return order_ == TimeOrder::Unordered; }

private:
    TimeOrder order_;
    std::size_t test_from_;
    std::size_t read_ = 0;   // positions read by the scans that went without the test
    bool declined_ = false;  // the current scan asked, and went without
};

// Where a scan from `from` can stop on a stream of ordered times: the first position at
// which closed(time) holds, found by galloping from `from` and then bisecting; n when it
// holds nowhere. closed must only turn from false to true as the time grows.
template <class Closed>
std::size_t first_closed_position(const double* times, std::size_t from, std::size_t n, Closed closed) {
    if (from >= n || !closed(times[n - 1])) return n;
    // The answer lies in [lo, hi]; closed holds at hi.
    std::size_t lo = from, hi = n - 1, step = 1;
    for (std::size_t probe = lo; probe < hi; step *= 2) {
        if (closed(times[probe])) {
            hi = probe;
            break;
        }
        lo = probe + 1;
        probe = hi - lo > step ? lo + step : hi;
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (closed(times[mid])) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace brenlox
