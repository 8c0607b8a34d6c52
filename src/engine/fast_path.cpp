// The fast path: ordered single-token events with no windows, blocks or value tests.
// Position lists per token, then a depth-first walk over them with binary searches.
#include <algorithm>
#include <array>

#include "engine/emit.hpp"
#include "engine/run.hpp"
#include "intern/keyed_hash.hpp"

namespace brenlox {

namespace {

// Fills lists[j] with the ascending positions of distinct[j]. A handful of tokens is
// compared directly; more go through a keyed open-addressing map.
void gather_positions(const StreamView& stream, std::span<const TokenId> distinct,
                      std::vector<std::vector<std::size_t>>& lists,
                      std::vector<std::pair<TokenId, std::uint32_t>>& slots, RunControl& control) {
    const std::size_t d = distinct.size();
    if (d <= 8) {
        for (std::size_t p = 0; p < stream.n; ++p) {
            if ((p & 0xffff) == 0xffff) control.poll();
            const TokenId t = stream.token_ids[p];
            for (std::size_t j = 0; j < d; ++j) {
                if (t == distinct[j]) {
                    lists[j].push_back(p);
                    break;
                }
            }
        }
        return;
    }
    const HashKeys keys = fresh_hash_keys();
    std::size_t size = 16;
    while (size < 2 * d) size *= 2;
    constexpr std::uint32_t kEmpty = 0xffffffffu;
    slots.assign(size, {0, kEmpty});
    const std::size_t mask = size - 1;
    for (std::size_t j = 0; j < d; ++j) {
        std::size_t i = keyed_hash_u64(distinct[j], keys) & mask;
        while (slots[i].second != kEmpty) i = (i + 1) & mask;
        slots[i] = {distinct[j], static_cast<std::uint32_t>(j)};
    }
    for (std::size_t p = 0; p < stream.n; ++p) {
        if ((p & 0xffff) == 0xffff) control.poll();
        const TokenId t = stream.token_ids[p];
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
// One pass, nothing allocated: the form the batch kernel runs per document.
void first_match_greedy(const PatternView& view, const StreamView& stream, MatchResults& results,
                        RunControl& control) {
    const Pattern& pat = view.pattern;
    const std::size_t k = view.n_elements;
    std::array<MatchedStep, kMaxElements> chosen;
    std::size_t i = 0;
    TokenId want = pat.ids[pat.elements[0].match_ids.begin];
    for (std::size_t p = 0; p < stream.n; ++p) {
        if ((p & 0xffff) == 0xffff) control.poll();
        if (stream.token_ids[p] != want) continue;
        chosen[i] = MatchedStep{p, 1};
        if (++i == k) {
            CollectorState scratch;
            const std::size_t first = chosen[0].pos;
            emit_match(stream, std::span<const MatchedStep>(chosen.data(), k), first, p, stream.times[first],
                       stream.times[p], pat.collector, scratch, results);
            return;
        }
        want = pat.ids[pat.elements[i].match_ids.begin];
    }
}

void match_fast_path(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                     RunControl& control, MatchScratch& scratch) {
    if (first_only) {
        first_match_greedy(view, stream, results, control);
        return;
    }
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
    gather_positions(stream, std::span<const TokenId>(distinct.data(), d), lists, scratch.token_slots, control);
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
