// The columns that label positions by stream positions: Y-delimited epochs, membership in
// spans that hold an occurrence, and span aggregates.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "annotate/aggregation.hpp"
#include "annotate/span_intervals.hpp"
#include "engine/run_control.hpp"

namespace brenlox {

// x_starts and y_starts ascending without repeats. With reset, each epoch runs from just
// after one y up to and including the next; without, the whole stream is one epoch.
std::vector<std::int8_t> before_event_labels(std::size_t n, std::span<const std::size_t> x_starts,
                                             std::span<const std::size_t> y_starts, bool reset);

// 1 inside a span that holds an x start, 0 inside spans none of which does, -1 outside.
std::vector<std::int8_t> in_span_labels(std::size_t n, std::vector<SpanInterval> intervals,
                                        std::span<const std::size_t> x_starts, RunControl& control);

// agg over the values of the k occurrences that start inside each span, written over the
// span; of overlapping spans the greater (start, end) decides. NaN outside every span.
std::vector<double> span_aggregate_column(std::size_t n, std::vector<SpanInterval> intervals,
                                          std::span<const std::size_t> k_starts, std::span<const double> k_values,
                                          Aggregation agg, RunControl& control);

}  // namespace brenlox
