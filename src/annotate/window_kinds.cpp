// Window kinds. Positions are visited in order with a cursor into the occurrence times
// that only moves forward, which is what makes a pass linear on sorted times. Nothing
// checks that times are sorted: with times that decrease, or NaN times, each column is
// what these steps give, so the steps are kept exactly (every comparison false with NaN).
#include "annotate/window_kinds.hpp"

#include "annotate/counting_search.hpp"
#include "annotate/range_aggregate.hpp"
#include "engine/polled_loops.hpp"
#include "types/time_window.hpp"

namespace brenlox {

namespace {

// Whether the window of time t is cut off by the stream's ends. Strict, so a window that
// ends exactly at the last time is applicable, and false whenever a NaN takes part.
bool not_applicable(double t, const TimeWindowArgs& w, double t_first, double t_last) {
    if (w.partial_window) return false;
    return w.forward ? t + w.window_t > t_last : t - w.window_t < t_first;
}

// The labelling pass shared by occurrences and span starts. inside, when given, marks the
// positions that are labelled 2 before any window test.
std::vector<std::int8_t> label_pass(std::span<const double> times, std::span<const double> o,
                                    const TimeWindowArgs& w, const std::uint8_t* inside, RunControl& control) {
    const std::size_t n = times.size();
    std::vector<std::int8_t> col(n, 0);
    if (n == 0) return col;
    const double t_first = times.front();
    const double t_last = times.back();
    const std::size_t c = o.size();
    CountingSearcher below(o.data(), c);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (inside != nullptr && inside[i] != 0) {
            col[i] = 2;
            continue;
        }
        const double t = times[i];
        if (not_applicable(t, w, t_first, t_last)) {
            col[i] = -1;
            continue;
        }
        if (w.forward) {
            // The cursor polls by itself: a Pattern's span starts can outnumber the positions
            // many times over.
            while (k < c && o[k] < t) {
                if ((++k & (kPolledBlock - 1)) == 0) control.poll();
            }
            col[i] = k < c && o[k] <= t + w.window_t ? 1 : 0;
        } else {
            while (k < c && o[k] <= t) {  // k: the occurrences at or before t
                if ((++k & (kPolledBlock - 1)) == 0) control.poll();
            }
            if (k == 0) continue;
            const double lo = t - w.window_t;
            const std::size_t before = below.count([lo](double x) { return x < lo; }, k);
            col[i] = before < k ? 1 : 0;
        }
    }
    return col;
}

}  // namespace

std::vector<std::int8_t> occurrence_window_labels(std::span<const double> times, std::span<const double> occ_times,
                                                  const TimeWindowArgs& w, RunControl& control) {
    return label_pass(times, occ_times, w, nullptr, control);
}

std::vector<double> window_aggregate_column(std::span<const double> times, std::span<const double> o,
                                            std::span<const double> v, Aggregation agg, const TimeWindowArgs& w,
                                            RunControl& control) {
    const std::size_t n = times.size();
    std::vector<double> col(n, kNaN);
    if (n == 0 || o.empty()) return col;
    const double t_first = times.front();
    const double t_last = times.back();
    RangeAggregate aggregate(v, agg, control);
    CountingSearcher lower(o.data(), o.size());
    CountingSearcher upper(o.data(), o.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double t = times[i];
        if (not_applicable(t, w, t_first, t_last)) continue;
        const double lo = w.forward ? t : t - w.window_t;
        const double hi = w.forward ? t + w.window_t : t;
        const std::size_t a = lower.count([lo](double x) { return x < lo; });
        const std::size_t b = upper.count([hi](double x) { return x <= hi; });
        if (b <= a) continue;
        col[i] = aggregate(a, b);
    }
    return col;
}

std::vector<std::int8_t> span_window_labels(std::span<const double> times, std::vector<SpanInterval> intervals,
                                            const TimeWindowArgs& w, RunControl& control) {
    sort_intervals(intervals, control);
    std::vector<double> starts;
    starts.reserve(intervals.size());
    for_each_block(intervals.size(), control, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) starts.push_back(times[intervals[j].start]);
    });
    const std::vector<std::uint8_t> inside = sorted_intervals_to_mask(times.size(), intervals, control);
    // Given back before the pass: freeing millions of spans takes a while that no poll can
    // split, and after the pass it would come together with freeing their starts.
    std::vector<SpanInterval>().swap(intervals);
    return label_pass(times, starts, w, inside.data(), control);
}

}  // namespace brenlox
