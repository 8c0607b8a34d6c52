// The specs of a MappedEvent, chosen while matching by what its source element consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "intern/keyed_hash.hpp"
#include "intern/token_interner.hpp"
#include "types/sequence_trie.hpp"
#include "types/time_window.hpp"
#include "types/value_constraint.hpp"

namespace brenlox {

struct EventSpec {
    std::vector<TokenId> match_ids;
    std::vector<ValueConstraint> match_constraints;
    std::vector<TokenId> block_ids;
    std::vector<ValueConstraint> block_constraints;
    std::optional<SequenceTrie> match_trie;  // the sequence form; then match_ids is empty
    TimeWindow window;
};

struct MappedEvent {
    std::optional<EventSpec> default_spec;
    std::vector<EventSpec> specs;  // the values of the key map
    std::uint64_t source_element = 0;
    // Key map: a non-empty token-id sequence -> index into specs. Filled by the builder,
    // only looked up afterwards.
    std::vector<TokenId> key_pool;
    struct KeySlot {
        std::uint64_t hash;
        std::size_t key_begin;
        std::uint32_t key_len;  // 0: empty slot
        std::uint32_t spec;
    };
    std::vector<KeySlot> key_slots;
    HashKeys keys;
};

}  // namespace brenlox
