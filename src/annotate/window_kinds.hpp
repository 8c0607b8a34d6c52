// The columns that label each position by what lies in a time window at its time:
// occurrences ahead or behind, window aggregates, and span starts ahead or behind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "annotate/aggregation.hpp"
#include "annotate/span_intervals.hpp"
#include "engine/run_control.hpp"

namespace brenlox {

// The closed window [t, t + window_t] ahead of a position, or [t - window_t, t] behind it.
struct TimeWindowArgs {
    double window_t;
    bool partial_window;
    bool forward;
};

// 1 when some occurrence time lies in the window, 0 when none does, -1 when the window
// reaches past the stream's first or last time (unless partial_window). occ_times are the
// occurrence times in occurrence order.
std::vector<std::int8_t> occurrence_window_labels(std::span<const double> times, std::span<const double> occ_times,
                                                  const TimeWindowArgs& w, RunControl& control);

// agg over the values of the occurrences whose times lie in the window; NaN for an empty
// or not applicable window.
std::vector<double> window_aggregate_column(std::span<const double> times, std::span<const double> occ_times,
                                            std::span<const double> occ_values, Aggregation agg,
                                            const TimeWindowArgs& w, RunControl& control);

// 2 inside a span; otherwise as occurrence_window_labels over the spans' start times.
std::vector<std::int8_t> span_window_labels(std::span<const double> times, std::vector<SpanInterval> intervals,
                                            const TimeWindowArgs& w, RunControl& control);

}  // namespace brenlox
