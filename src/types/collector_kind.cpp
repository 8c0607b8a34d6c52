// Collector keywords and names.
#include "types/collector_kind.hpp"

#include <array>
#include <string>

#include "types/errors.hpp"

namespace brenlox {

namespace {

struct KindNames {
    CollectorKind kind;
    std::string_view keyword;
    std::string_view name;
};

// Row i holds the kind whose value is i, which collector_kind_debug relies on when it indexes by
// the enum's number.
constexpr std::array<KindNames, 6> kKinds{{
    {CollectorKind::None, "none", "None"},
    {CollectorKind::SumTimes, "sum_times", "SumTimes"},
    {CollectorKind::Count, "count", "Count"},
    {CollectorKind::CollectTokens, "collect_tokens", "CollectTokens"},
    {CollectorKind::CollectTimes, "collect_times", "CollectTimes"},
    {CollectorKind::CollectPairs, "collect_pairs", "CollectPairs"},
}};

}  // namespace

// Only the keyword column is compared, so a name such as "SumTimes" is refused.
CollectorKind parse_collector_name(std::string_view text) {
    for (const auto& k : kKinds) {
        if (k.keyword == text) return k.kind;
    }
    throw ValueError("Unknown collector '" + std::string(text) +
                     "'. Choose: none, sum_times, count, collect_tokens, collect_times, collect_pairs");
}

// Indexes without a check, so kind must be one of the six listed values.
std::string_view collector_kind_debug(CollectorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].name;
}

}  // namespace brenlox
