// Lookup tables for the long id lists of a pattern: element match and block lists, and the
// lists of mapped specs. Built once for a pattern that no longer changes and shared by every
// run over it, so that a scan finds a token in a list of thousands of codes by bisection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/token_search.hpp"
#include "types/pattern.hpp"

namespace brenlox {

struct ElementIdTables {
    // Per element whose match and block lists together hold more than kDirectSearchIds ids:
    // every distinct id once, in id order, with where it first stands in each list
    // (kNoIndex: not there); and the 64-bit bitmaps (bit id & 63) of each list, with
    // which a scan passes over most other tokens.
    struct Entry {
        TokenId id;
        std::uint32_t match;
        std::uint32_t block;
    };
    struct Table {
        std::vector<Entry> entries;  // empty: the element's lists are short
        std::uint64_t match_bits = 0;
        std::uint64_t block_bits = 0;
    };
    std::vector<Table> tables;  // one per element; empty when every element's lists are short

    // One id list of a mapped spec with its parallel constraints, longer than
    // kDirectSearchIds: its distinct ids in id order, and for each the distinct constraints of
    // its occurrences (just one Unconstrained when some occurrence has none), so that
    // "some occurrence of t admits v" reads only t's own constraints.
    // Ids are handed out densely, so a list's ids often lie close together: then a bit per
    // id from the smallest to the largest (no more than 64 bits per id listed) answers
    // whether a token is listed at all with one load; else the 64-bit bitmap passes over
    // some of the others.
    struct SpecList {
        std::vector<TokenId> ids;
        std::vector<std::uint32_t> first;  // ids[i]'s constraints: admit[first[i] .. first[i + 1])
        std::vector<ValueConstraint> admit;
        std::uint64_t bits = 0;
        TokenId lowest = 0;
        std::vector<std::uint64_t> dense;  // bit t - lowest for every listed id t; or empty

        bool empty() const { return ids.empty(); }
        // Whether some occurrence of t has a constraint that admits v; work counts the
        // constraints it tested.
        bool any_admits(TokenId t, double v, std::size_t& work) const;
    };
    struct SpecTables {
        SpecList match;  // empty: the list is short (or a sequence form)
        SpecList block;
    };
    // By mapped element (Pattern::mapped) and spec index (MappedEvent::index_of); empty
    // when no mapped spec has a long list.
    std::vector<std::vector<SpecTables>> mapped;

    // The tables of a spec of mapped element m; null when both its lists are short.
    const SpecTables* spec_tables(std::size_t m, const MappedEvent& event, const EventSpec* spec) const {
        if (m >= mapped.size() || mapped[m].empty()) return nullptr;
        const SpecTables& t = mapped[m][event.index_of(spec)];
        return t.match.empty() && t.block.empty() ? nullptr : &t;
    }
};

// Sorting and merging costs O(K log K) per long list. A pattern with short lists only
// shares one empty table and allocates nothing.
std::shared_ptr<const ElementIdTables> make_id_tables(const Pattern& pattern);

}  // namespace brenlox
