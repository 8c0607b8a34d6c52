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

class MappedEvent {
public:
    MappedEvent();

    // Equal keys (same ids, same order) share one entry: the spec inserted last wins.
    void insert(std::span<const TokenId> key, EventSpec&& spec);
    // The spec of key, else the default, else null (the element cannot match).
    const EventSpec* select(std::span<const TokenId> key) const;

    std::optional<EventSpec> default_spec;
    std::uint64_t source_element = 0;

    // Every spec has an index below spec_count(), the default spec the last one, so that
    // tables kept beside the pattern can be looked up by the spec that select chose.
    std::size_t spec_count() const { return specs_.size() + 1; }
    const EventSpec* spec_at(std::size_t i) const {
        if (i < specs_.size()) return &specs_[i];
        return default_spec ? &*default_spec : nullptr;
    }
    std::size_t index_of(const EventSpec* spec) const {
        return default_spec && spec == &*default_spec ? specs_.size() : static_cast<std::size_t>(spec - specs_.data());
    }

    // For inspection: each key with its spec, in no particular order.
    template <class F>
    void for_each_entry(F&& f) const {
        for (const KeySlot& s : slots_) {
            if (s.key_len != 0) f(std::span<const TokenId>(key_pool_.data() + s.key_begin, s.key_len), specs_[s.spec]);
        }
    }

private:
    struct KeySlot {
        std::uint64_t hash = 0;
        std::size_t key_begin = 0;
        std::size_t key_len = 0;  // 0: empty slot (keys are never empty)
        std::size_t spec = 0;
    };

    std::size_t find_slot(std::span<const TokenId> key, std::uint64_t h) const;
    std::uint64_t hash_key(std::span<const TokenId> key) const;

    HashKeys keys_;
    std::vector<EventSpec> specs_;
    std::vector<TokenId> key_pool_;
    std::vector<KeySlot> slots_;  // open addressing, power-of-two size
    std::size_t used_ = 0;
};

}  // namespace brenlox
