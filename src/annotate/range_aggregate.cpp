// Range aggregates: a blocked sparse table for the extremes, a plain ordered sum for the
// mean (its bits depend on the order of the additions, so it cannot be taken apart).
#include "annotate/range_aggregate.hpp"

#include <bit>
#include <cmath>

#include "types/time_window.hpp"

namespace brenlox {

ExtremeTable::ExtremeTable(std::span<const double> values, bool want_max)
    : want_max_(want_max), worst_(want_max ? -kInf : kInf) {
    const std::size_t c = values.size();
    mapped_.resize(c);
    kept_before_.resize(c + 1);
    kept_before_[0] = 0;
    for (std::size_t j = 0; j < c; ++j) {
        const bool nan = std::isnan(values[j]);
        mapped_[j] = nan ? worst_ : values[j];
        kept_before_[j + 1] = kept_before_[j] + (nan ? 0 : 1);
    }
    const std::size_t blocks = c / kBlock;  // whole blocks only; the tail is always scanned
    if (blocks == 0) return;
    levels_.emplace_back(blocks);
    for (std::size_t j = 0; j < blocks; ++j) levels_[0][j] = scan(j * kBlock, (j + 1) * kBlock, worst_);
    for (std::size_t width = 1; 2 * width <= blocks; width *= 2) {
        const std::vector<double>& prev = levels_.back();
        std::vector<double> next(blocks - 2 * width + 1);
        for (std::size_t j = 0; j < next.size(); ++j) next[j] = pick(prev[j], prev[j + width]);
        levels_.push_back(std::move(next));
    }
}

double ExtremeTable::scan(std::size_t a, std::size_t b, double acc) const {
    for (std::size_t j = a; j < b; ++j) acc = pick(acc, mapped_[j]);
    return acc;
}

double ExtremeTable::query(std::size_t a, std::size_t b) const {
    if (kept_before_[b] == kept_before_[a]) return kNaN;
    if (b - a <= 2 * kBlock) return scan(a, b, worst_);
    const std::size_t first_block = (a + kBlock - 1) / kBlock;
    const std::size_t end_block = b / kBlock;  // at least one whole block lies inside
    double acc = scan(a, first_block * kBlock, worst_);
    const std::size_t count = end_block - first_block;
    const auto level = static_cast<std::size_t>(std::bit_width(count) - 1);
    // Two covering runs that may overlap: the left one first, so ties keep the earlier value.
    acc = pick(acc, levels_[level][first_block]);
    acc = pick(acc, levels_[level][end_block - (std::size_t{1} << level)]);
    return scan(end_block * kBlock, b, acc);
}

RangeAggregate::RangeAggregate(std::span<const double> values, Aggregation agg, RunControl& control)
    : values_(values), agg_(agg), control_(control) {
    if (agg == Aggregation::Min || agg == Aggregation::Max) table_.emplace(values, agg == Aggregation::Max);
}

double RangeAggregate::operator()(std::size_t a, std::size_t b) {
    switch (agg_) {
        case Aggregation::Count: return static_cast<double>(b - a);
        case Aggregation::Min:
        case Aggregation::Max: return table_->query(a, b);
        case Aggregation::Mean: return mean(a, b);
    }
    return kNaN;
}

double RangeAggregate::mean(std::size_t a, std::size_t b) {
    if (a == last_a_ && b == last_b_) return last_mean_;
    // A wide window sums many values for every position; keep Ctrl-C working.
    if (b - a >= (std::size_t{1} << 14)) {
        control_.poll();
    } else {
        control_.tick();
    }
    double sum = 0.0;
    std::size_t kept = 0;
    for (std::size_t j = a; j < b; ++j) {
        const double v = values_[j];
        if (std::isnan(v)) continue;
        sum += v;
        ++kept;
    }
    last_a_ = a;
    last_b_ = b;
    last_mean_ = kept == 0 ? kNaN : sum / static_cast<double>(kept);
    return last_mean_;
}

}  // namespace brenlox
