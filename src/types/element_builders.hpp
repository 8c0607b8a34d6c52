// Building elements from converted arguments: interning, constraints, then one append.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "types/pattern.hpp"

namespace brenlox {

using TokenList = std::vector<std::string_view>;
using SequenceList = std::vector<TokenList>;

// Arguments of add_event; per Pattern's Element table, an Event has one match token and at most
// one block token, each with one constraint.
struct EventArgs {
    std::string_view match_token;
    std::optional<std::string_view> block_token;
    // Bounds the time since the previously matched element (min_dt/max_dt) and the element's own
    // time (min_at/max_at), stored as given.
    TimeWindow window;
    bool backtrackable = true;
    double min_val = kNaN, max_val = kNaN;
    bool require_nan_val = false;
    double block_min_val = kNaN, block_max_val = kNaN;
    bool block_require_nan_val = false;
};

// The token lists of a set element and their value lists, match side and block side.
struct TokenSetLists {
    TokenList match_tokens;
    std::optional<TokenList> block_tokens;
    std::optional<FloatList> min_vals, max_vals;
    std::optional<BoolList> require_nan_vals;
    std::optional<FloatList> block_min_vals, block_max_vals;
    std::optional<BoolList> block_require_nan_vals;
};

// Arguments of add_event_set; its Element keeps match_constraints either empty or parallel to
// match_ids.
struct EventSetArgs {
    TokenSetLists lists;
    TimeWindow window;
    bool backtrackable = true;
};

// Each inner list of match_seqs is one same-timestamp sequence for the element's match trie;
// block_seqs likewise for its block trie.
struct EventSeqArgs {
    SequenceList match_seqs;
    std::optional<SequenceList> block_seqs;
    TimeWindow window;
    bool backtrackable = true;
    std::optional<NestedFloatList> min_vals, max_vals;
    std::optional<NestedBoolList> require_nan_vals;
    std::optional<NestedFloatList> block_min_vals, block_max_vals;
    std::optional<NestedBoolList> block_require_nan_vals;
};

// A time event has no match side: only the block fields make up its BlockSpec.
struct TimeEventArgs {
    bool dynamic = false;  // DynamicTimeEvent: window.min_dt/max_dt are offsets
    std::optional<std::string_view> block_token;
    TimeWindow window;
    bool backtrackable = true;
    double block_min_val = kNaN, block_max_val = kNaN;
    bool block_require_nan_val = false;
    std::optional<TokenList> block_tokens;
    std::optional<FloatList> block_min_vals, block_max_vals;
    std::optional<BoolList> block_require_nan_vals;
};

// Its element takes one match constraint, no match ids, and has match_from_last true.
struct DynamicEventArgs {
    std::optional<TokenList> static_block_tokens;
    TimeWindow window;
    bool backtrackable = true;
    double min_val = kNaN, max_val = kNaN;
    bool require_nan_val = false;
    std::optional<FloatList> block_min_vals, block_max_vals;
    std::optional<BoolList> block_require_nan_vals;
};

struct DynamicEventSetArgs {
    TokenSetLists lists;  // the static match and block tokens
    bool match_from_last = false;
    bool block_from_last = false;
    TimeWindow window;
    bool backtrackable = true;
};

struct MidstreamArgs {
    // Element indices, held as bits of MidstreamCollector's 64-bit sets; an index of 64 or more
    // names no element a match can have.
    std::vector<std::uint64_t> start_after;
    std::vector<std::uint64_t> stop_before;
    std::string_view collector;
    SequenceList match_tokens;  // every inner list non-empty
};

// Each call appends one element to p.elements, with its token and constraint lists placed in p's
// pools.
void add_event(Pattern& p, const EventArgs& a);
void add_event_set(Pattern& p, const EventSetArgs& a);
void add_event_seq(Pattern& p, const EventSeqArgs& a);
void add_time_event(Pattern& p, const TimeEventArgs& a);
void add_dynamic_event(Pattern& p, const DynamicEventArgs& a);
void add_dynamic_event_set(Pattern& p, const DynamicEventSetArgs& a);
// The element refers to the moved-in MappedEvent by its index into p.mapped.
void add_mapped_event(Pattern& p, MappedEvent&& mapped, bool backtrackable);
void set_midstream_collector(Pattern& p, const MidstreamArgs& a);

// A trie of sequences with their per-step constraint lists; interns one token at a time.
SequenceTrie build_constrained_trie(const SequenceList& seqs,
                                    const std::vector<std::vector<ValueConstraint>>& constraints);

}  // namespace brenlox
