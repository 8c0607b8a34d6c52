// Epoch, span-membership and span-aggregate columns.
#include "annotate/position_kinds.hpp"

#include <algorithm>

#include "annotate/counting_search.hpp"
#include "annotate/range_aggregate.hpp"
#include "types/time_window.hpp"

namespace brenlox {

std::vector<std::int8_t> before_event_labels(std::size_t n, std::span<const std::size_t> x,
                                             std::span<const std::size_t> y, bool reset) {
    std::vector<std::int8_t> col(n, -1);
    if (!reset) {
        std::int8_t label = -1;
        if (!x.empty() && !y.empty()) {
            label = x.front() <= y.front() ? 1 : 0;
        } else if (!x.empty()) {
            label = 1;
        } else if (!y.empty()) {
            label = 0;
        }
        std::fill(col.begin(), col.end(), label);
        return col;
    }
    std::size_t e = 0;  // first position of the current epoch
    std::size_t j = 0;  // first x not before the epoch; an x after y serves the next epoch
    for (const std::size_t yp : y) {
        while (j < x.size() && x[j] < e) ++j;
        const std::int8_t label = j < x.size() && x[j] <= yp ? 1 : 0;
        std::fill(col.begin() + static_cast<std::ptrdiff_t>(e), col.begin() + static_cast<std::ptrdiff_t>(yp) + 1,
                  label);
        e = yp + 1;
    }
    if (e < n) {
        while (j < x.size() && x[j] < e) ++j;
        // A later x could still close the trailing epoch as yes, so without one it is n/a.
        const std::int8_t label = j < x.size() ? 1 : -1;
        std::fill(col.begin() + static_cast<std::ptrdiff_t>(e), col.end(), label);
    }
    return col;
}

std::vector<std::int8_t> in_span_labels(std::size_t n, std::vector<SpanInterval> intervals,
                                        std::span<const std::size_t> x, RunControl& control) {
    std::vector<std::int8_t> col(n, -1);
    if (intervals.empty()) return col;
    // The spans are sorted where they lie and each is asked for an x as the walk reaches
    // it, so that no second list of them is made: there can be as many as the matches of
    // a Pattern. The order among spans of one start decides nothing.
    sort_intervals(intervals, control);
    std::size_t next = 0;
    std::size_t reach = 0;
    std::size_t reach_x = 0;
    bool started = false;
    bool started_x = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (; next < intervals.size() && intervals[next].start <= i; ++next) {
            control.tick();
            const SpanInterval& s = intervals[next];
            reach = std::max(reach, s.end);
            const std::size_t j = counting_search(x.data(), x.size(), [&](std::size_t p) { return p < s.start; });
            if (j < x.size() && x[j] <= s.end) {
                reach_x = std::max(reach_x, s.end);
                started_x = true;
            }
            started = true;
        }
        if (started_x && reach_x >= i) {
            col[i] = 1;
        } else if (started && reach >= i) {
            col[i] = 0;
        }
    }
    return col;
}

namespace {

// The positions not painted yet, each found in near-constant time: a painted position
// points at a later one, and lookups shorten the chains they walk.
class Unpainted {
public:
    explicit Unpainted(std::size_t n) : next_(n + 1) {
        for (std::size_t p = 0; p <= n; ++p) next_[p] = p;
    }
    // The first unpainted position at or after p (n when none).
    std::size_t find(std::size_t p) {
        while (next_[p] != p) {
            next_[p] = next_[next_[p]];
            p = next_[p];
        }
        return p;
    }
    void paint(std::size_t p) { next_[p] = p + 1; }

private:
    std::vector<std::size_t> next_;
};

}  // namespace

std::vector<double> span_aggregate_column(std::size_t n, std::vector<SpanInterval> intervals,
                                          std::span<const std::size_t> k, std::span<const double> v,
                                          Aggregation agg, RunControl& control) {
    std::vector<double> col(n, kNaN);
    if (n == 0 || intervals.empty()) return col;
    sort_intervals(intervals, control);
    RangeAggregate aggregate(v, agg, control);
    // A later interval in (start, end) order overwrites an earlier one, so walking from the
    // last and painting only what is still unpainted gives the same column, and an interval
    // hidden by later ones is never aggregated at all.
    Unpainted unpainted(n);
    for (std::size_t idx = intervals.size(); idx-- > 0;) {
        control.tick();
        const SpanInterval& s = intervals[idx];
        if (s.start >= n) continue;
        const std::size_t e = std::min(s.end, n - 1);
        if (e < s.start) continue;
        std::size_t p = unpainted.find(s.start);
        if (p > e) continue;
        const std::size_t a = counting_search(k.data(), k.size(), [&](std::size_t q) { return q < s.start; });
        const std::size_t b = counting_search(k.data(), k.size(), [&](std::size_t q) { return q <= e; });
        double value = kNaN;
        if (agg == Aggregation::Count) {
            value = static_cast<double>(b - a);
        } else if (b > a) {
            value = aggregate(a, b);
        }
        for (; p <= e; p = unpainted.find(p + 1)) {
            col[p] = value;
            unpainted.paint(p);
        }
    }
    return col;
}

}  // namespace brenlox
