// Element builders: the order of interning and checks that each builder promises, and an
// append that leaves the pattern untouched unless it succeeds whole.
#include "types/element_builders.hpp"

#include <utility>

#include "types/block_spec.hpp"
#include "types/errors.hpp"
#include "types/reserve_more.hpp"

namespace brenlox {

namespace {

// Names passed to the constraint builders for their error texts.
constexpr ValueListNames kMatchListNames{"min_vals", "max_vals", "require_nan_vals"};
constexpr ValueListNames kBlockListNames{"block_min_vals", "block_max_vals", "block_require_nan_vals"};

// Everything one new element brings into the pattern's pools.
struct ElementParts {
    // element's pool ranges and trie and mapped indices are filled only by append_element.
    Element element;
    std::vector<TokenId> match_ids, block_ids;
    std::vector<ValueConstraint> match_constraints, block_constraints;
    std::optional<SequenceTrie> match_trie, block_trie;
    std::optional<MappedEvent> mapped;
};

// Returns the items' offset and count in the pool. For example, a pool of 5 with 2 items gives {5,
// 2} and leaves 7 entries.
template <class T>
PoolRange append_pool(std::vector<T>& pool, const std::vector<T>& items) {
    PoolRange r{pool.size(), items.size()};
    pool.insert(pool.end(), items.begin(), items.end());
    return r;
}

// All allocation happens before the first change, so an allocation failure leaves the
// pattern as it was.
void append_element(Pattern& p, ElementParts&& parts) {
    // Room is reserved for the worst case of two tries and one mapped event, even when parts has
    // none.
    reserve_more(p.elements, 1);
    reserve_more(p.ids, parts.match_ids.size() + parts.block_ids.size());
    reserve_more(p.constraints, parts.match_constraints.size() + parts.block_constraints.size());
    reserve_more(p.tries, 2);
    reserve_more(p.mapped, 1);
    // Every index handed out below then stays under kNoIndex, and the throw comes before any pool
    // is touched.
    if (p.tries.size() + 2 >= kNoIndex || p.mapped.size() + 1 >= kNoIndex) {
        throw std::length_error("too many elements in one pattern");
    }

    // Match ids land right before block ids in the shared ids pool. For example, with 10 ids
    // pooled, 2 match and 1 block id give ranges {10, 2} and {12, 1}.
    Element e = parts.element;
    e.match_ids = append_pool(p.ids, parts.match_ids);
    e.block_ids = append_pool(p.ids, parts.block_ids);
    e.match_constraints = append_pool(p.constraints, parts.match_constraints);
    e.block_constraints = append_pool(p.constraints, parts.block_constraints);
    // When both tries exist, the match trie gets the lower index.
    if (parts.match_trie) {
        e.match_trie = static_cast<std::uint32_t>(p.tries.size());
        p.tries.push_back(std::move(*parts.match_trie));
    }
    if (parts.block_trie) {
        e.block_trie = static_cast<std::uint32_t>(p.tries.size());
        p.tries.push_back(std::move(*parts.block_trie));
    }
    if (parts.mapped) {
        e.mapped = static_cast<std::uint32_t>(p.mapped.size());
        p.mapped.push_back(std::move(*parts.mapped));
    }
    // The element goes in last, after every pool it points into has grown.
    p.elements.push_back(e);
}

// Every other field keeps Element's default values.
Element element_of(ElementKind kind, const TimeWindow& window, bool backtrackable) {
    Element e;
    e.kind = kind;
    e.window = window;
    e.backtrackable = backtrackable;
    return e;
}

// An absent list interns nothing and gives no ids.
std::vector<TokenId> intern_optional(const std::optional<TokenList>& tokens) {
    return tokens ? intern_each_token(*tokens) : std::vector<TokenId>{};
}

// Interns the match tokens, then the block tokens, then builds both constraint lists;
// value lists for an empty token list are ignored.
void fill_token_sets(ElementParts& parts, const TokenSetLists& l) {
    // The match tokens are interned before the block tokens, and both before either constraint
    // list. A refused value list therefore leaves those tokens interned while the pattern stays
    // unchanged.
    parts.match_ids = intern_each_token(l.match_tokens);
    parts.block_ids = intern_optional(l.block_tokens);
    parts.match_constraints =
        build_value_constraints(l.min_vals, l.max_vals, l.require_nan_vals, parts.match_ids.size(), kMatchListNames);
    parts.block_constraints = build_value_constraints(l.block_min_vals, l.block_max_vals, l.block_require_nan_vals,
                                                      parts.block_ids.size(), kBlockListNames);
}

}  // namespace

// Sequence s takes constraints[s] when that exists; otherwise it goes in with an empty span. A
// shorter constraints list leaves the later sequences unconstrained.
SequenceTrie build_constrained_trie(const SequenceList& seqs,
                                    const std::vector<std::vector<ValueConstraint>>& constraints) {
    SequenceTrie trie;
    for (std::size_t s = 0; s < seqs.size(); ++s) {
        const std::vector<TokenId> ids = intern_each_token(seqs[s]);
        trie.insert(ids, s < constraints.size() ? std::span<const ValueConstraint>(constraints[s])
                                                : std::span<const ValueConstraint>());
    }
    return trie;
}

// The tokens are interned before append_element runs, so they stay interned even when the append
// throws.
void add_event(Pattern& p, const EventArgs& a) {
    ElementParts parts;
    parts.element = element_of(ElementKind::Event, a.window, a.backtrackable);
    parts.match_ids.push_back(intern_token(a.match_token));
    parts.match_constraints.push_back(value_constraint_from_bounds(a.min_val, a.max_val, a.require_nan_val));
    if (a.block_token) parts.block_ids.push_back(intern_token(*a.block_token));
    // Made even without a block token, as the element record always carries one.
    parts.block_constraints.push_back(
        value_constraint_from_bounds(a.block_min_val, a.block_max_val, a.block_require_nan_val));
    append_element(p, std::move(parts));
}

void add_event_set(Pattern& p, const EventSetArgs& a) {
    ElementParts parts;
    parts.element = element_of(ElementKind::EventSet, a.window, a.backtrackable);
    fill_token_sets(parts, a.lists);
    append_element(p, std::move(parts));
}

void add_event_seq(Pattern& p, const EventSeqArgs& a) {
    ElementParts parts;
    parts.element = element_of(ElementKind::EventSeq, a.window, a.backtrackable);
    // Match constraints are checked before any sequence is interned.
    const auto match_constraints = build_sequence_value_constraints(a.min_vals, a.max_vals, a.require_nan_vals,
                                                                    a.match_seqs.size(), kMatchListNames);
    parts.match_trie = build_constrained_trie(a.match_seqs, match_constraints);
    if (a.block_seqs) {
        const auto block_constraints = build_sequence_value_constraints(
            a.block_min_vals, a.block_max_vals, a.block_require_nan_vals, a.block_seqs->size(), kBlockListNames);
        parts.block_trie = build_constrained_trie(*a.block_seqs, block_constraints);
    }
    append_element(p, std::move(parts));
}

void add_time_event(Pattern& p, const TimeEventArgs& a) {
    // The block arguments are checked and interned first, so a refusal happens before the element
    // is built.
    BlockSpec spec = build_block_spec(a.block_token, a.block_min_val, a.block_max_val, a.block_require_nan_val,
                                      a.block_tokens, a.block_min_vals, a.block_max_vals, a.block_require_nan_vals);
    ElementParts parts;
    parts.element = element_of(a.dynamic ? ElementKind::DynamicTimeEvent : ElementKind::TimeEvent, a.window,
                               a.backtrackable);
    parts.block_ids = std::move(spec.block_ids);
    parts.block_constraints = std::move(spec.block_constraints);
    append_element(p, std::move(parts));
}

void add_dynamic_event(Pattern& p, const DynamicEventArgs& a) {
    ElementParts parts;
    parts.element = element_of(ElementKind::DynamicEvent, a.window, a.backtrackable);
    // A DynamicEvent has no match ids; it carries one match constraint and always matches from
    // last.
    parts.element.match_from_last = true;
    parts.block_ids = intern_optional(a.static_block_tokens);
    parts.block_constraints = build_value_constraints(a.block_min_vals, a.block_max_vals, a.block_require_nan_vals,
                                                      parts.block_ids.size(), kBlockListNames);
    parts.match_constraints.push_back(value_constraint_from_bounds(a.min_val, a.max_val, a.require_nan_val));
    append_element(p, std::move(parts));
}

void add_dynamic_event_set(Pattern& p, const DynamicEventSetArgs& a) {
    ElementParts parts;
    parts.element = element_of(ElementKind::DynamicEventSet, a.window, a.backtrackable);
    parts.element.match_from_last = a.match_from_last;
    parts.element.block_from_last = a.block_from_last;
    fill_token_sets(parts, a.lists);
    append_element(p, std::move(parts));
}

// No window is set, so the element keeps Element's default window.
void add_mapped_event(Pattern& p, MappedEvent&& mapped, bool backtrackable) {
    ElementParts parts;
    parts.element.kind = ElementKind::MappedEvent;
    parts.element.backtrackable = backtrackable;
    parts.mapped = std::move(mapped);
    append_element(p, std::move(parts));
}

// Replaces any earlier midstream collector. For example, start_after {0, 3} sets mask bits 0 and 3
// (value 9), and any index of 64 or more sets start_never instead.
void set_midstream_collector(Pattern& p, const MidstreamArgs& a) {
    MidstreamCollector m;
    for (std::uint64_t i : a.start_after) {
        if (i < 64) {
            m.start_after |= std::uint64_t{1} << i;
        } else {
            m.start_never = true;
        }
    }
    // An index past the mask names no element a match can have, so it never stops collection.
    for (std::uint64_t i : a.stop_before) {
        if (i < 64) m.stop_before |= std::uint64_t{1} << i;
    }
    // The trie is built and the keyword parsed before p.midstream is assigned, so an unknown
    // collector name throws with the pattern unchanged.
    m.match_trie = build_sequence_trie(a.match_tokens);
    m.collector = parse_collector_name(a.collector);
    p.midstream = std::move(m);
}

}  // namespace brenlox
