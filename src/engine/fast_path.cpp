// The fast path: ordered single-token events with no windows, blocks or value tests.
// Position lists per token, then a depth-first walk over them with binary searches.
#include <algorithm>
#include <array>

#include "engine/emit.hpp"
#include "engine/run.hpp"
#include "engine/token_search.hpp"
#include "intern/keyed_hash.hpp"

namespace brenlox {

namespace {

// Fills lists[j] with the ascending positions of distinct[j] from position `from` on. A
// handful of tokens is found by the vectorised search; more are first narrowed by their
// bitmap and then told apart by a keyed open-addressing map.
void gather_positions(const StreamView& stream, std::size_t from, std::span<const TokenId> distinct,
                      std::vector<std::vector<std::size_t>>& lists,
                      std::vector<std::pair<TokenId, std::uint32_t>>& slots, RunControl& control) {
    const std::size_t d = distinct.size();
    const TokenId* ids = stream.token_ids;
    if (d <= 8) {
        for (std::size_t p = find_next_of(ids, from, stream.n, distinct); p < stream.n;
             p = find_next_of(ids, p + 1, stream.n, distinct)) {
            control.tick();
            std::size_t j = 0;
            while (distinct[j] != ids[p]) ++j;
            lists[j].push_back(p);
        }
        return;
    }
    const HashKeys keys = fresh_hash_keys();
    std::size_t size = 16;
    while (size < 2 * d) size *= 2;
    constexpr std::uint32_t kEmpty = 0xffffffffu;
    slots.assign(size, {0, kEmpty});
    const std::size_t mask = size - 1;
    std::uint64_t bitmap = 0;
    for (std::size_t j = 0; j < d; ++j) {
        std::size_t i = keyed_hash_u64(distinct[j], keys) & mask;
        while (slots[i].second != kEmpty) i = (i + 1) & mask;
        slots[i] = {distinct[j], static_cast<std::uint32_t>(j)};
        bitmap |= token_bitmap_bit(distinct[j]);
    }
    for (std::size_t p = find_next_in_bitmap(ids, from, stream.n, bitmap); p < stream.n;
         p = find_next_in_bitmap(ids, p + 1, stream.n, bitmap)) {
        control.tick();
        const TokenId t = ids[p];
        std::size_t i = keyed_hash_u64(t, keys) & mask;
        while (slots[i].second != kEmpty) {
            if (slots[i].first == t) {
                lists[slots[i].second].push_back(p);
                break;
            }
            i = (i + 1) & mask;
        }
    }
}

}  // namespace

// The first match in emission order is the greedy one: each element at the first
// occurrence of its token after the previous element. When that fails somewhere, every
// later choice of an earlier element only leaves less room, so there is no match at all.
// One pass, nothing allocated: the form the batch kernel runs per document. Returns the
// position of the first element (stream.n when there is no match) and emits the match only
// when asked to.
std::size_t first_match_greedy(const PatternView& view, const StreamView& stream, bool emit,
                               MatchResults& results, RunControl& control) {
    const Pattern& pat = view.pattern;
    const std::size_t k = view.n_elements;
    std::array<MatchedStep, kMaxElements> chosen;
    std::size_t p = 0;
    for (std::size_t i = 0; i < k; ++i, ++p) {
        control.tick();
        const TokenId want = pat.ids[pat.elements[i].match_ids.begin];
        p = find_next_of(stream.token_ids, p, stream.n, std::span<const TokenId>(&want, 1));
        if (p == stream.n) return p;
        chosen[i] = MatchedStep{p, 1};
    }
    if (emit) {
        CollectorState scratch;
        const std::size_t first = chosen[0].pos;
        const std::size_t last = chosen[k - 1].pos;
        emit_match(stream, std::span<const MatchedStep>(chosen.data(), k), first, last, stream.times[first],
                   stream.times[last], pat.collector, scratch, results);
    }
    return chosen[0].pos;
}

void match_fast_path(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                     RunControl& control, MatchScratch& scratch) {
    // The greedy pass settles first_only, and when it finds nothing there is no match at
    // all, which it proves in one pass without building any position list.
    const std::size_t from = first_match_greedy(view, stream, first_only, results, control);
    if (from == stream.n || first_only) return;
    const Pattern& pat = view.pattern;
    const std::size_t k = view.n_elements;

    // Per element: which position list it reads, and its flag; elements with the same
    // token share one list.
    std::array<TokenId, kMaxElements> distinct;
    std::size_t d = 0;
    std::array<std::uint8_t, kMaxElements> list_of;
    std::array<bool, kMaxElements> backtrackable;
    for (std::size_t i = 0; i < k; ++i) {
        const Element& e = pat.elements[i];
        const TokenId id = pat.ids[e.match_ids.begin];
        std::size_t j = 0;
        while (j < d && distinct[j] != id) ++j;
        if (j == d) distinct[d++] = id;
        list_of[i] = static_cast<std::uint8_t>(j);
        backtrackable[i] = e.backtrackable;
    }
    auto& lists = scratch.position_lists;
    if (lists.size() < d) lists.resize(d);
    for (std::size_t j = 0; j < d; ++j) lists[j].clear();
    // Every element lies at or after the first occurrence of the first element's token, so
    // the positions before it are never read.
    gather_positions(stream, from, std::span<const TokenId>(distinct.data(), d), lists, scratch.token_slots, control);
    for (std::size_t j = 0; j < d; ++j) {
        if (lists[j].empty()) return;
    }

    std::array<std::size_t, kMaxElements> cursor{};
    std::array<MatchedStep, kMaxElements> chosen;
    chosen.fill(MatchedStep{0, 1});
    CollectorState collected;
    std::ptrdiff_t depth = 0;
    while (depth >= 0) {
        control.tick();
        const auto i = static_cast<std::size_t>(depth);
        const std::vector<std::size_t>& P = lists[list_of[i]];
        if (cursor[i] >= P.size()) {
            --depth;
            continue;
        }
        const std::size_t pos = P[cursor[i]];
        // A non-backtrackable element takes only the first position it is offered.
        cursor[i] = backtrackable[i] ? cursor[i] + 1 : P.size();
        chosen[i].pos = pos;
        if (i + 1 == k) {
            const std::size_t first = chosen[0].pos;
            emit_match(stream, std::span<const MatchedStep>(chosen.data(), k), first, pos, stream.times[first],
                       stream.times[pos], pat.collector, collected, results);
            if (first_only) return;
            continue;
        }
        const std::vector<std::size_t>& Q = lists[list_of[i + 1]];
        const auto next = std::upper_bound(Q.begin(), Q.end(), pos);
        if (next != Q.end()) {
            cursor[i + 1] = static_cast<std::size_t>(next - Q.begin());
            ++depth;
        }
    }
}

}  // namespace brenlox
