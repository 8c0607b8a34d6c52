// Same-timestamp token sequences with per-step value tests, kept in flat arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "intern/keyed_hash.hpp"
#include "intern/token_interner.hpp"
#include "types/value_constraint.hpp"

namespace brenlox {

// Nodes and edges live in vectors and refer to each other by index, so copying, freeing
// and walking a trie never recurse, however long its sequences are.
class SequenceTrie {
public:
    SequenceTrie();

    // Adds one sequence; step j uses constraints[j] when it exists, else Unconstrained.
    // Reuses the first edge of the same token with an equal constraint.
    void insert(std::span<const TokenId> ids, std::span<const ValueConstraint> constraints);

    struct Walk {
        bool found = false;
        std::size_t length = 0;  // positions covered from pos, >= 1 when found
        std::size_t steps = 0;   // edges tested on the way, for callers that count work
    };

    // Whether one of the sequences occurs at pos, all of its positions sharing times[pos];
    // values may be null (no values: every position's value is NaN). Allocates nothing.
    Walk match(const TokenId* ids, const double* times, const double* values, std::size_t n,
               std::size_t pos) const;

    std::size_t node_count() const { return terminal_.size(); }

    // Every inserted sequence as (token, constraint) steps, for inspection; order unspecified.
    std::vector<std::vector<std::pair<TokenId, ValueConstraint>>> sequences() const;
    bool root_terminal() const { return terminal_[0] != 0; }

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;

    struct Edge {
        ValueConstraint constraint;
        std::uint32_t child;
        std::uint32_t next;  // next edge of the same (node, token), in insertion order
    };

    struct Slot {
        std::uint64_t key;  // (node << 32) | token
        std::uint32_t first_edge;
        std::uint32_t last_edge;
        bool used;
    };

    std::uint32_t first_edge(std::uint32_t node, TokenId token) const;
    Slot& slot_for_insert(std::uint32_t node, TokenId token);
    void grow();

    HashKeys keys_;
    std::vector<std::uint8_t> terminal_;  // one per node; node 0 is the root
    std::vector<Edge> edges_;
    std::vector<Slot> slots_;  // (node, token) -> edge list; power-of-two size
    std::size_t used_slots_ = 0;
};

// A trie of token-string sequences, every step Unconstrained; interns one token at a time.
SequenceTrie build_sequence_trie(std::span<const std::vector<std::string_view>> seqs);

}  // namespace brenlox
