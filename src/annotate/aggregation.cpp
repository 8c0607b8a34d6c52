// Aggregation keywords.
#include "annotate/aggregation.hpp"

#include <array>
#include <string>
#include <utility>

#include "types/errors.hpp"

namespace brenlox {

Aggregation parse_aggregation_name(std::string_view text) {
    // A fixed table of the four keywords, built once; the error text below lists them by hand, so
    // both must change together.
    static constexpr std::array<std::pair<std::string_view, Aggregation>, 4> kNames{{
        {"min", Aggregation::Min},
        {"max", Aggregation::Max},
        {"mean", Aggregation::Mean},
        {"count", Aggregation::Count},
    }};
    for (const auto& [keyword, agg] : kNames) {
        // Whole, case-sensitive comparison: "Mean" or "min " matches nothing.
        if (keyword == text) return agg;
    }
    // Empty text ends here too.
    throw ValueError("Unknown aggregation '" + std::string(text) + "'. Choose: min, max, mean, count");
}

}  // namespace brenlox
