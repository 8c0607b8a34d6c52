// Building the id tables of a pattern, and the lookup of a mapped spec's long list.
#include "engine/id_tables.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/pattern_view.hpp"

namespace brenlox {

namespace {

// A sort key for constraints that equal ones share (bounds count in Range mode only; no
// bound is NaN, and -0.0 sorts with 0.0).
auto constraint_key(const ValueConstraint& c) {
    const bool range = c.mode == ConstraintMode::Range;
    return std::make_tuple(c.mode, range ? c.min : 0.0, range ? c.max : 0.0);
}

ElementIdTables::SpecList make_spec_list(std::span<const TokenId> ids, std::span<const ValueConstraint> cs) {
    ElementIdTables::SpecList out;
    // A list of at most kDirectSearchIds ids gets an empty SpecList, whose empty() is true, so
    // spec_tables treats that list as short.
    if (ids.size() <= kDirectSearchIds) return out;
    struct Occ {
        TokenId id;
        ValueConstraint c;
    };
    std::vector<Occ> all;
    all.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        all.push_back({ids[i], constraint_at(cs, i)});
        // The 64-bit bitmap gathers every listed id and is kept even when the dense bitmap is
        // built, although any_admits reads it only when dense is empty.
        out.bits |= token_bitmap_bit(ids[i]);
    }
    // Unconstrained sorts first among an id's constraints and then stands for all of them.
    std::sort(all.begin(), all.end(), [](const Occ& x, const Occ& y) {
        if (x.id != y.id) return x.id < y.id;
        return constraint_key(x.c) < constraint_key(y.c);
    });
    // After sorting, each id's occurrences form one run: the first of a run opens a new entry and
    // records where its constraints start in admit.
    for (const Occ& o : all) {
        if (out.ids.empty() || out.ids.back() != o.id) {
            out.ids.push_back(o.id);
            out.first.push_back(static_cast<std::uint32_t>(out.admit.size()));
            out.admit.push_back(o.c);
            continue;
        }
        const ValueConstraint& last = out.admit.back();
        // Comparing only with the last kept constraint is enough, because the sort puts equal
        // constraints next to each other. Once Unconstrained is kept for an id, every later
        // occurrence of that id adds nothing.
        if (last.mode == ConstraintMode::Unconstrained || last == o.c) continue;
        out.admit.push_back(o.c);
    }
    // This closing offset gives first one more entry than ids, so first[i + 1] is valid for the
    // last id too.
    out.first.push_back(static_cast<std::uint32_t>(out.admit.size()));
    out.lowest = out.ids.front();
    // Computed in 64 bits so that largest - smallest + 1 cannot overflow TokenId. For example, ids
    // 100..199 give a span of 100.
    const std::uint64_t span = std::uint64_t{out.ids.back()} - out.lowest + 1;
    // The dense bitmap is built only at no more than 64 bits per listed id. In the example, 100
    // ids over a span of 100 need 2 words. Two ids at 0 and 10000 would need 10001 bits, more than
    // 128, so no dense bitmap is built.
    if (span <= 64 * std::uint64_t{out.ids.size()}) {
        out.dense.assign((span + 63) / 64, 0);
        for (const TokenId id : out.ids) {
            const std::uint64_t i = id - out.lowest;
            out.dense[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    return out;
}

}  // namespace

bool ElementIdTables::SpecList::any_admits(TokenId t, double v, std::size_t& work) const {
    if (!dense.empty()) {
        // Ids below lowest wrap round to large offsets.
        const std::uint64_t i = std::uint64_t{t - lowest};
        if (i / 64 >= dense.size() || ((dense[i / 64] >> (i % 64)) & 1) == 0) return false;
    } else if ((bits & token_bitmap_bit(t)) == 0) {
        return false;
    }
    const auto it = std::lower_bound(ids.begin(), ids.end(), t);
    if (it == ids.end() || *it != t) return false;
    const auto i = static_cast<std::size_t>(it - ids.begin());
    // Adds t's whole constraint count before testing, even when an early constraint admits v.
    work += first[i + 1] - first[i];
    for (std::uint32_t j = first[i]; j < first[i + 1]; ++j) {
        if (admit[j].admits(v)) return true;
    }
    return false;
}

std::shared_ptr<const ElementIdTables> make_id_tables(const Pattern& pat) {
    bool any_long = false;
    // For elements, the threshold applies to match and block counts summed. Mapped specs below
    // test each list on its own.
    for (const Element& el : pat.elements) any_long |= el.match_ids.count + el.block_ids.count > kDirectSearchIds;
    bool any_long_spec = false;
    for (const MappedEvent& m : pat.mapped) {
        for (std::size_t i = 0; i < m.spec_count(); ++i) {
            if (const EventSpec* spec = m.spec_at(i)) {
                any_long_spec |= spec->match_ids.size() > kDirectSearchIds || spec->block_ids.size() > kDirectSearchIds;
            }
        }
    }
    // Most patterns have short lists only, and share this one.
    static const auto none = std::make_shared<const ElementIdTables>();
    if (!any_long && !any_long_spec) return none;
    auto out = std::make_shared<ElementIdTables>();
    if (any_long) {
        // Sized to every element so it can be indexed by element. Elements with short lists keep
        // empty entries.
        out->tables.resize(pat.elements.size());
        std::vector<ElementIdTables::Entry> all;
        for (std::size_t e = 0; e < pat.elements.size(); ++e) {
            const Element& el = pat.elements[e];
            if (el.match_ids.count + el.block_ids.count <= kDirectSearchIds) continue;
            ElementIdTables::Table& table = out->tables[e];
            const auto match = pat.ids_of(el.match_ids);
            const auto block = pat.ids_of(el.block_ids);
            all.clear();
            for (std::size_t j = 0; j < match.size(); ++j) {
                // j is the position within its own list; kNoIndex marks absence from the other
                // list.
                all.push_back({match[j], static_cast<std::uint32_t>(j), kNoIndex});
                table.match_bits |= token_bitmap_bit(match[j]);
            }
            for (std::size_t j = 0; j < block.size(); ++j) {
                all.push_back({block[j], kNoIndex, static_cast<std::uint32_t>(j)});
                table.block_bits |= token_bitmap_bit(block[j]);
            }
            // The sort is not stable, but taking the min while merging keeps the first index
            // whatever order equal ids end up in.
            std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
            // Equal ids merge into one entry that keeps the first index of each list (kNoIndex
            // is the largest index, so the smaller one wins).
            for (const auto& entry : all) {
                if (!table.entries.empty() && table.entries.back().id == entry.id) {
                    auto& kept = table.entries.back();
                    kept.match = std::min(kept.match, entry.match);
                    kept.block = std::min(kept.block, entry.block);
                } else {
                    table.entries.push_back(entry);
                }
            }
        }
    }
    if (any_long_spec) {
        // Sized to every mapped event and spec_count so that spec_tables can index by index_of. A
        // null spec keeps a default entry whose two lists are empty, for which spec_tables returns
        // null.
        out->mapped.resize(pat.mapped.size());
        for (std::size_t m = 0; m < pat.mapped.size(); ++m) {
            const MappedEvent& event = pat.mapped[m];
            out->mapped[m].resize(event.spec_count());
            for (std::size_t i = 0; i < event.spec_count(); ++i) {
                const EventSpec* spec = event.spec_at(i);
                if (spec == nullptr) continue;
                out->mapped[m][i] = {make_spec_list(spec->match_ids, spec->match_constraints),
                                     make_spec_list(spec->block_ids, spec->block_constraints)};
            }
        }
    }
    return out;
}

CompiledPattern compile_pattern(Pattern pattern) {
    CompiledPattern c{std::move(pattern), nullptr};
    // The tables are built from the pattern stored in c after the move, not from the moved-from
    // parameter.
    c.id_tables = make_id_tables(c.pattern);
    return c;
}

}  // namespace brenlox
