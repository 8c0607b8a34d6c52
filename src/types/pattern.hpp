// The Pattern record: elements in insertion order, the pattern window, ordering and collectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "intern/token_interner.hpp"
#include "types/collector_kind.hpp"
#include "types/mapped_event.hpp"
#include "types/sequence_trie.hpp"
#include "types/time_window.hpp"
#include "types/value_constraint.hpp"

namespace brenlox {

enum class ElementKind : std::uint8_t {
    Event = 0,
    EventSet = 1,
    EventSeq = 2,
    TimeEvent = 3,
    DynamicTimeEvent = 4,
    DynamicEvent = 5,
    DynamicEventSet = 6,
    MappedEvent = 7,
};

// A slice of one of the pattern's pools.
struct PoolRange {
    std::size_t begin = 0;
    std::size_t count = 0;
};

inline constexpr std::uint32_t kNoIndex = 0xffffffffu;

// One element. Its token and constraint lists live in the pattern's pools, so that the
// matcher reads every element from a few contiguous arrays. Which fields mean what:
//   Event            match_ids (1), match_constraints (1), block_ids (0 or 1), block_constraints (1)
//   EventSet         match_ids, match_constraints (empty or parallel), block_ids, block_constraints
//   EventSeq         match_trie, block_trie (kNoIndex when absent)
//   TimeEvent        block_ids, block_constraints (the BlockSpec)
//   DynamicTimeEvent the same; window.min_dt/max_dt hold the offsets from the previous element
//   DynamicEvent     match_constraints (1), block_ids, block_constraints; match_from_last is true
//   DynamicEventSet  match_ids, match_constraints, block_ids, block_constraints and both flags
//   MappedEvent      mapped (index into Pattern::mapped); window unused
struct Element {
    ElementKind kind = ElementKind::Event;
    bool backtrackable = true;
    bool match_from_last = false;
    bool block_from_last = false;
    TimeWindow window;
    PoolRange match_ids;
    PoolRange match_constraints;
    PoolRange block_ids;
    PoolRange block_constraints;
    std::uint32_t match_trie = kNoIndex;
    std::uint32_t block_trie = kNoIndex;
    std::uint32_t mapped = kNoIndex;
};

struct MidstreamCollector {
    std::uint64_t start_after = 0;  // bit i: element i must be matched
    std::uint64_t stop_before = 0;  // bit i: element i must not be matched
    // An index the 64-bit sets cannot hold names no element a match can have: listed in
    // start_after it can never be satisfied; listed in stop_before it never stops anything.
    bool start_never = false;
    SequenceTrie match_trie;
    CollectorKind collector = CollectorKind::CollectTokens;
};

struct Pattern {
    std::vector<Element> elements;
    TimeWindow window;
    bool ordered = true;
    CollectorKind collector = CollectorKind::None;
    std::optional<MidstreamCollector> midstream;

    // Pools the elements point into.
    std::vector<TokenId> ids;
    std::vector<ValueConstraint> constraints;
    std::vector<SequenceTrie> tries;
    std::vector<MappedEvent> mapped;

    std::size_t n_elements() const { return elements.size(); }

    std::span<const TokenId> ids_of(PoolRange r) const { return {ids.data() + r.begin, r.count}; }
    std::span<const ValueConstraint> constraints_of(PoolRange r) const {
        return {constraints.data() + r.begin, r.count};
    }
};

}  // namespace brenlox
