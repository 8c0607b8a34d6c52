// What a collector gathers, by number (switched on), name (repr) and keyword (Python).
#pragma once

#include <cstdint>
#include <string_view>

namespace brenlox {

enum class CollectorKind : std::uint8_t {
    None = 0,
    SumTimes = 1,
    Count = 2,
    CollectTokens = 3,
    CollectTimes = 4,
    CollectPairs = 5,
};

// Exact, case-sensitive keyword match; anything else is a ValueError listing the choices.
CollectorKind parse_collector_name(std::string_view text);

// The kind's name as the repr prints it ("None", "SumTimes", ...).
std::string_view collector_kind_debug(CollectorKind kind);

}  // namespace brenlox
