// What a collector gathers per match: its per-run output column and the update rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "intern/token_interner.hpp"
#include "types/collector_kind.hpp"

namespace brenlox {

using CollectedItem = std::pair<TokenId, double>;

// The running value of one collector along one path. The list kinds keep their items
// as (token, time) pairs: CollectTokens uses the token half, CollectTimes the time half.
struct CollectorState {
    CollectorKind kind = CollectorKind::None;
    double sum = 0.0;
    std::uint64_t count = 0;
    std::vector<CollectedItem> items;
};

inline CollectorState initial_collector_state(CollectorKind kind) {
    CollectorState s;
    s.kind = kind;
    return s;
}

// Adds one (token, time) to the state in place; a None collector gathers nothing.
inline void collector_update(CollectorState& s, TokenId token, double time) {
    switch (s.kind) {
        case CollectorKind::None: break;
        case CollectorKind::SumTimes: s.sum += time; break;
        case CollectorKind::Count: ++s.count; break;
        case CollectorKind::CollectTokens: s.items.push_back({token, 0.0}); break;
        case CollectorKind::CollectTimes: s.items.push_back({0, time}); break;
        case CollectorKind::CollectPairs: s.items.push_back({token, time}); break;
    }
}

// One collector's output over a run: one entry per emitted match. The list kinds keep
// every match's items in one flat array, match i owning items[offsets[i] .. offsets[i+1]).
struct CollectorOutput {
    std::vector<double> scalars;
    std::vector<CollectedItem> items;
    std::vector<std::size_t> offsets{0};

    std::size_t n_lists() const { return offsets.size() - 1; }

    void clear() {
        scalars.clear();
        items.clear();
        offsets.assign(1, 0);
    }
};

// Starts a match's entry for a list kind; items appended after it belong to the match.
inline void push_collector_output(CollectorOutput& out, const CollectorState& s) {
    switch (s.kind) {
        case CollectorKind::None: break;
        case CollectorKind::SumTimes: out.scalars.push_back(s.sum); break;
        case CollectorKind::Count: out.scalars.push_back(static_cast<double>(s.count)); break;
        case CollectorKind::CollectTokens:
        case CollectorKind::CollectTimes:
        case CollectorKind::CollectPairs:
            out.items.insert(out.items.end(), s.items.begin(), s.items.end());
            out.offsets.push_back(out.items.size());
            break;
    }
}

}  // namespace brenlox
