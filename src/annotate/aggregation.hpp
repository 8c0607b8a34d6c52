// The aggregations of the window and span aggregate columns, and their keywords.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenlox {

enum class Aggregation : std::uint8_t { Min = 0, Max = 1, Mean = 2, Count = 3 };

// Exact, case-sensitive keyword match; anything else is a ValueError listing the choices.
Aggregation parse_aggregation_name(std::string_view text);

}  // namespace brenlox
