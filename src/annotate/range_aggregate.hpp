// Aggregates of occurrence values over index ranges, with the bits of a plain pass.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "annotate/aggregation.hpp"
#include "engine/run_control.hpp"

namespace brenlox {

// The smallest (or largest) non-NaN value of any range [a, b) of a fixed list, in time
// that does not grow with the range. A pass in list order that replaces its extreme only
// by a strictly better value keeps the first of equal values (-0.0 before 0.0 or the other
// way round), so every summary here is built and combined left to right the same way.
class ExtremeTable {
public:
    ExtremeTable(std::span<const double> values, bool want_max);
    // NaN when the range holds no value that is not NaN.
    double query(std::size_t a, std::size_t b) const;

private:
    static constexpr std::size_t kBlock = 16;
    double scan(std::size_t a, std::size_t b, double acc) const;
    double pick(double acc, double v) const { return (want_max_ ? v > acc : v < acc) ? v : acc; }

    bool want_max_;
    double worst_;
    std::vector<double> mapped_;            // NaN replaced by the worst value
    std::vector<std::size_t> kept_before_;  // number of non-NaN values before each index
    std::vector<std::vector<double>> levels_;  // levels_[k][j]: blocks j .. j + 2^k - 1
};

// One aggregation over ranges [a, b) with b > a of a fixed list of values.
class RangeAggregate {
public:
    RangeAggregate(std::span<const double> values, Aggregation agg, RunControl& control);
    double operator()(std::size_t a, std::size_t b);

private:
    double mean(std::size_t a, std::size_t b);

    std::span<const double> values_;
    Aggregation agg_;
    RunControl& control_;
    std::optional<ExtremeTable> table_;  // for Min and Max only
    // The last mean, reused while the range stays the same (runs of equal times).
    std::size_t last_a_ = 0;
    std::size_t last_b_ = 0;
    double last_mean_ = 0.0;
};

}  // namespace brenlox
