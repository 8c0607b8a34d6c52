// Token references: parsing the Python argument, and the occurrence search.
#include "lib/token_ref.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <string_view>
#include <utility>

#include "intern/keyed_hash.hpp"

#include "engine/polled_loops.hpp"
#include "engine/token_search.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/convert.hpp"
#include "lib/stream_args.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

bool counts_as_sequence(PyObject* o) {
    if (PyList_Check(o) || PyTuple_Check(o)) return true;
    static PyObject* sequence_abc = nullptr;
    if (sequence_abc == nullptr) {
        py::Ref abc = py::check(PyImport_ImportModule("collections.abc"));
        sequence_abc = py::check(PyObject_GetAttrString(abc.get(), "Sequence")).release();
    }
    const int r = PyObject_IsInstance(o, sequence_abc);
    if (r < 0) {
        // A broken __instancecheck__ is reported, and the object is not a sequence.
        PyErr_WriteUnraisable(o);
        return false;
    }
    return r == 1;
}

// The distinct token ids of several references, numbered 1..D (0: an id none of them
// holds), found through a table indexed by id when that table is no larger than the stream
// (ids are handed out densely), else through a keyed hash table.
class TokenSlots {
public:
    TokenSlots(std::span<const TokenId> sorted_unique_ids, std::size_t stream_length, RunControl& control) {
        const std::size_t id_bound = static_cast<std::size_t>(sorted_unique_ids.back()) + 1;
        dense_ = id_bound <= 2 * stream_length;
        if (dense_) {
            dense_slots_.assign(id_bound + 1, 0);  // the last cell answers for every larger id
        } else {
            keys_ = fresh_hash_keys();
            table_.assign(std::bit_ceil(2 * sorted_unique_ids.size() + 2), Entry{});
        }
        for (std::size_t i = 0; i < sorted_unique_ids.size(); ++i) {
            control.tick();
            const TokenId id = sorted_unique_ids[i];
            const auto slot = static_cast<std::uint32_t>(i + 1);
            if (dense_) {
                dense_slots_[id] = slot;
            } else {
                table_[find(id)] = Entry{id, slot};
            }
        }
    }

    std::uint32_t of(TokenId id) const {
        // Clamped rather than tested: stream ids fall on both sides of the bound at random.
        if (dense_) return dense_slots_[std::min<std::size_t>(id, dense_slots_.size() - 1)];
        return table_[find(id)].slot;
    }

private:
    struct Entry {
        TokenId id = 0;
        std::uint32_t slot = 0;  // 0: empty
    };
    std::size_t find(TokenId id) const {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = keyed_hash_u64(id, keys_) & mask;
        while (table_[i].slot != 0 && table_[i].id != id) i = (i + 1) & mask;
        return i;
    }
    bool dense_ = false;
    std::vector<std::uint32_t> dense_slots_;  // by id
    HashKeys keys_{};
    std::vector<Entry> table_;
};

// The occurrences of every slot's token, grouped by slot, each group ascending. One pass
// over the stream lists the positions of all slots together (the write index is the only
// thing carried from one position to the next, so the pass runs at the speed of the
// lookups); counting and placing then read only that list, which is short when the tokens
// are rare.
struct SlotOccurrences {
    std::vector<std::size_t> begin;  // slot k holds occurrences[begin[k] .. begin[k + 1])
    std::vector<Occurrence> occurrences;

    // Every pass polls control between blocks.
    SlotOccurrences(const TokenSlots& slots, std::size_t n_slots, const StreamView& s, RunControl& control)
        : begin(n_slots + 2, 0) {
        // Pages of the list past its end are never written, so a long stream with rare
        // tokens costs little memory here.
        const std::unique_ptr<std::size_t[]> hits(new std::size_t[s.n + 1]);
        std::size_t n_hits = 0;
        for_each_block(s.n, control, [&](std::size_t first, std::size_t last) {
            for (std::size_t p = first; p < last; ++p) {
                hits[n_hits] = p;
                n_hits += slots.of(s.token_ids[p]) != 0;
            }
        });
        polled_resize(occurrences, n_hits, Occurrence{}, control);
        const auto at = [&](std::size_t p) { return Occurrence{p, p, s.times[p], s.values ? s.values[p] : kNaN}; };
        if (n_slots == 1) {
            for_each_block(n_hits, control, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) occurrences[i] = at(hits[i]);
            });
            begin[2] = n_hits;
            return;
        }
        // begin[k + 1] counts slot k, then becomes slot k's first place, then its next free one.
        for_each_block(n_hits, control, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) ++begin[slots.of(s.token_ids[hits[i]]) + 1];
        });
        for (std::size_t k = 1; k <= n_slots; ++k) begin[k + 1] += begin[k];
        for (std::size_t k = n_slots + 1; k > 1; --k) begin[k] = begin[k - 1];
        for_each_block(n_hits, control, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t p = hits[i];
                occurrences[begin[slots.of(s.token_ids[p]) + 1]++] = at(p);
            }
        });
    }

    std::span<const Occurrence> of(std::uint32_t slot) const {
        return {occurrences.data() + begin[slot], begin[slot + 1] - begin[slot]};
    }
};

// The ids of a token set, interned in order, a block of tokens per hold of the table with
// control polled in between (a set may hold millions), then sorted and made distinct.
std::vector<TokenId> intern_token_set(std::span<const std::string> set, RunControl& control) {
    std::vector<TokenId> ids;
    ids.reserve(set.size());
    for_each_block(set.size(), control, [&](std::size_t begin, std::size_t end) {
        auto table = TokenInterner::lock();
        for (std::size_t i = begin; i < end; ++i) ids.push_back(table.get_or_insert(set[i]));
    });
    polled_sort<false>(ids.begin(), ids.end(), std::less<>{}, control);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());  // a set may repeat a token
    return ids;
}

}  // namespace

TokenRef extract_token_ref(PyObject* o) {
    if (PyUnicode_Check(o)) return TokenRef{std::string(py::to_str(o))};
    if (py::is_instance_of(o, pattern_type())) {
        auto* inst = py::instance_of<Pattern>(o);
        py::SharedBorrow hold(inst->borrow);
        return TokenRef{compile_pattern(inst->payload)};
    }
    if (!counts_as_sequence(o)) {
        throw TypeError(
            "Expected str (single token), list[str] (token set), list[list[str]] (same-timestamp sequences), or "
            "Pattern");
    }
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::ErrorSet{};
    if (n == 0) throw ValueError("Token reference list must not be empty");
    Py_ssize_t n_str = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::Ref item = py::check(PySequence_GetItem(o, i));
        if (PyUnicode_Check(item.get())) ++n_str;
    }
    py::Keep keep;
    if (n_str == n) {
        std::vector<std::string> tokens;
        for (std::string_view t : py::to_str_list(o, keep)) tokens.emplace_back(t);
        return TokenRef{std::move(tokens)};
    }
    if (n_str > 0) {
        throw TypeError(
            "Mixed list of str and list[str]. Use list[str] for a token set or list[list[str]] for "
            "same-timestamp sequences, not both.");
    }
    const auto seqs = py::to_str_list_list(o, keep);
    for (const auto& s : seqs) {
        if (s.empty()) throw ValueError("Token sequences must not be empty");
    }
    return TokenRef{build_sequence_trie(seqs)};
}

std::vector<Occurrence> token_ref_occurrences(const TokenRef& ref, const StreamView& s, RunControl& control) {
    std::vector<Occurrence> out;
    auto value_at = [&](std::size_t p) { return s.values ? s.values[p] : kNaN; };
    switch (ref.kind()) {
        case TokenRefKind::Token:
        case TokenRefKind::TokenSet: {
            std::vector<TokenId> ids;
            if (ref.kind() == TokenRefKind::Token) {
                ids.push_back(intern_token(std::get<std::string>(ref.payload)));
            } else {
                ids = intern_token_set(std::get<std::vector<std::string>>(ref.payload), control);
            }
            if (ids.size() <= kDirectSearchIds) {
                for (std::size_t p = find_next_of(s.token_ids, 0, s.n, ids); p < s.n;
                     p = find_next_of(s.token_ids, p + 1, s.n, ids)) {
                    control.tick();
                    out.push_back({p, p, s.times[p], value_at(p)});
                }
                return out;  // ascending, one per start already
            }
            // A set of thousands of codes: its bitmap passes over most other tokens, and a
            // bisection of the sorted ids confirms the rest, so that no position costs a
            // pass over the whole set.
            std::uint64_t bitmap = 0;
            for_each_block(ids.size(), control, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) bitmap |= token_bitmap_bit(ids[i]);
            });
            for (std::size_t p = find_next_in_bitmap(s.token_ids, 0, s.n, bitmap); p < s.n;
                 p = find_next_in_bitmap(s.token_ids, p + 1, s.n, bitmap)) {
                control.tick();
                if (std::binary_search(ids.begin(), ids.end(), s.token_ids[p])) {
                    out.push_back({p, p, s.times[p], value_at(p)});
                }
            }
            return out;
        }
        case TokenRefKind::Sequences:
            sequence_occurrences(std::get<SequenceTrie>(ref.payload), s.token_ids, s.times, s.values, s.n, out);
            return out;  // leftmost and non-overlapping: sorted, one per start
        case TokenRefKind::Pattern: {
            const PatternView view = make_pattern_view(std::get<CompiledPattern>(ref.payload));
            // Of several matches that begin at one position, the shortest stands for them;
            // the others are dropped as the matcher finds them.
            ShortestPerStart kept;
            ScratchLease scratch;
            run_pattern_shortest_per_start(view, s, kept, control, scratch.get());
            const std::vector<ShortestPerStart::Kept> shortest = kept.take();
            out.reserve(shortest.size());
            for (const ShortestPerStart::Kept& m : shortest) out.push_back({m.start, m.end, m.t_start, value_at(m.start)});
            return out;
        }
    }
    return out;
}

RefTokenIds intern_ref_tokens(std::span<const TokenRef* const> refs, RunControl& control) {
    RefTokenIds out;
    out.per_ref.resize(refs.size());
    // In reference order, so that a Pattern refuses the call before any later token is interned.
    for (std::size_t r = 0; r < refs.size(); ++r) {
        std::vector<TokenId>& ids = out.per_ref[r];
        if (const auto* token = std::get_if<std::string>(&refs[r]->payload)) {
            ids.push_back(intern_token(*token));
        } else if (const auto* set = std::get_if<std::vector<std::string>>(&refs[r]->payload)) {
            ids = intern_token_set(*set, control);
        } else if (const auto* pattern = std::get_if<CompiledPattern>(&refs[r]->payload)) {
            make_pattern_view(*pattern);  // refuses more than 64 elements
        }
    }
    for (const std::vector<TokenId>& ids : out.per_ref) out.all.insert(out.all.end(), ids.begin(), ids.end());
    polled_sort<false>(out.all.begin(), out.all.end(), std::less<>{}, control);
    out.all.erase(std::unique(out.all.begin(), out.all.end()), out.all.end());
    return out;
}

// A set's per-token groups are merged one by one up to this many tokens, and sorted at once
// beyond it.
constexpr std::size_t kMergedOneByOne = 8;

RefOccurrences token_refs_occurrences(std::span<const TokenRef* const> refs, const RefTokenIds& ref_ids,
                                      const StreamView& s, RunControl& control) {
    RefOccurrences out;
    // Each reference's list as offsets into shared_ (a Token's list is its slot's group
    // there) or into merged_ (a set's groups merged), turned into spans once both are complete.
    struct Range {
        bool merged = false;
        std::size_t begin = 0, end = 0;
    };
    std::vector<Range> ranges(refs.size());
    if (!ref_ids.all.empty()) {
        const TokenSlots slots(ref_ids.all, s.n, control);
        SlotOccurrences found(slots, ref_ids.all.size(), s, control);
        const auto by_start = [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; };
        for (std::size_t r = 0; r < refs.size(); ++r) {
            const std::vector<TokenId>& ids = ref_ids.per_ref[r];
            if (ids.size() == 1) {
                const std::uint32_t k = slots.of(ids[0]);
                ranges[r] = Range{false, found.begin[k], found.begin[k + 1]};
            } else if (ids.size() > 1) {
                const std::size_t first = out.merged_.size();
                // A few groups are merged one by one; merging thousands that way would
                // cost a pass over the list so far per group, so they are sorted at once.
                // Ids are distinct and one position holds one token: no two starts tie.
                const bool few = ids.size() <= kMergedOneByOne;
                for (const TokenId id : ids) {
                    const std::span<const Occurrence> more = found.of(slots.of(id));
                    const auto middle = static_cast<std::ptrdiff_t>(out.merged_.size());
                    out.merged_.insert(out.merged_.end(), more.begin(), more.end());
                    if (few) {
                        std::inplace_merge(out.merged_.begin() + static_cast<std::ptrdiff_t>(first),
                                           out.merged_.begin() + middle, out.merged_.end(), by_start);
                    }
                    control.tick();
                }
                if (!few) {
                    polled_sort<false>(out.merged_.begin() + static_cast<std::ptrdiff_t>(first), out.merged_.end(),
                                       by_start, control);
                }
                ranges[r] = Range{true, first, out.merged_.size()};
            }
        }
        out.shared_ = std::move(found.occurrences);
    }
    for (std::size_t r = 0; r < refs.size(); ++r) {
        const TokenRefKind kind = refs[r]->kind();
        if (kind == TokenRefKind::Sequences || kind == TokenRefKind::Pattern) {
            if (out.own_.empty()) out.own_.resize(refs.size());
            out.own_[r] = token_ref_occurrences(*refs[r], s, control);
        }
    }
    out.lists_.reserve(refs.size());
    for (std::size_t r = 0; r < refs.size(); ++r) {
        if (!out.own_.empty() && !out.own_[r].empty()) {
            out.lists_.emplace_back(out.own_[r]);
        } else {
            const Range& g = ranges[r];
            const Occurrence* base = g.merged ? out.merged_.data() : out.shared_.data();
            out.lists_.emplace_back(base + g.begin, g.end - g.begin);
        }
    }
    return out;
}

}  // namespace brenlox::lib
