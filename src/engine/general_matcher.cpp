// The general matcher: a depth-first search over partial matches held on an explicit
// stack. Each state scans forward to the first position where an unmatched element can
// be consumed; the hits there branch the search into one child each, plus a continuation
// one position later when a hit element is backtrackable.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/emit.hpp"
#include "engine/id_tables.hpp"
#include "engine/run.hpp"
#include "engine/scan_limits.hpp"
#include "engine/token_search.hpp"

namespace brenlox {

namespace {

constexpr std::uint32_t kNil = 0xffffffffu;
constexpr std::size_t kNoPos = std::numeric_limits<std::size_t>::max();

// Shared, reference-counted singly linked lists in one pool, with index links: the
// matched steps of a path (pos, len) and the positions its midstream collector took
// (pos). Branches share their common prefix; a node goes back to the free list when the
// last state or node that refers to it is gone.
class ChainPool {
public:
    // A new head in front of prev; takes over the caller's reference to prev.
    std::uint32_t push(std::size_t pos, std::size_t len, std::uint32_t prev) {
        std::uint32_t i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            if (nodes_.size() >= kNil) throw std::length_error("too many live match steps");
            i = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back({});
        }
        nodes_[i] = Node{pos, len, prev, 1};
        return i;
    }
    std::uint32_t retain(std::uint32_t i) {
        if (i != kNil) ++nodes_[i].refs;
        return i;
    }
    void release(std::uint32_t i) {
        while (i != kNil && --nodes_[i].refs == 0) {
            const std::uint32_t prev = nodes_[i].prev;
            free_.push_back(i);
            i = prev;
        }
    }
    // Forgets every node: a run that was cut short (interrupted, out of memory) leaves
    // nodes that no state will release.
    void reset() {
        nodes_.clear();
        free_.clear();
    }
    std::size_t capacity() const { return nodes_.capacity(); }
    std::size_t pos(std::uint32_t i) const { return nodes_[i].pos; }
    std::size_t len(std::uint32_t i) const { return nodes_[i].len; }
    std::uint32_t prev(std::uint32_t i) const { return nodes_[i].prev; }

private:
    struct Node {
        std::size_t pos;
        std::size_t len;
        std::uint32_t prev;
        std::uint32_t refs;
    };
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> free_;
};

// One search state. It owns one reference to each of its chains.
struct PartialMatch {
    std::uint64_t matched_mask = 0;
    std::size_t next_pos = 0;
    std::size_t m_start = kNoPos;
    std::size_t m_end = kNoPos;
    double t_start = kInf;
    double t_end = -kInf;
    bool has_last = false;
    double last_time = 0.0;
    TokenId last_token = 0;
    std::uint32_t last_element = kNil;
    std::size_t last_start = 0;
    std::size_t last_count = 0;
    std::uint32_t steps = kNil;
    // The midstream collector along this path: scalars inline, items as a chain.
    double mid_sum = 0.0;
    std::uint64_t mid_count = 0;
    std::uint32_t mid_items = kNil;
};

struct Hit {
    std::uint32_t element;
    std::size_t length;
};

// An element that a scan tests on the token at a position, for its match (or, in the
// block list, its block): its static id list (when it has one) and the token taken from
// the element matched last (when it takes one).
struct TokenCandidate {
    std::uint32_t element;
    bool has_static;
    bool has_last;
    TokenId last;
};

// Where a token stands in an element's two id lists: the index of its first occurrence in
// each, kNil when it is not there.
struct IdFind {
    std::uint32_t match = kNil;
    std::uint32_t block = kNil;
};

// A mapped element's chosen spec, with the tables of its long lists (null: both short).
struct MappedCandidate {
    std::uint32_t element;
    const EventSpec* spec;
    const ElementIdTables::SpecTables* tables;
};

inline std::uint64_t bit(std::uint32_t e) {
    return std::uint64_t{1} << e;
}

// The index of the first occurrence of t in ids; kNil when t is not there.
inline std::uint32_t first_index(std::span<const TokenId> ids, TokenId t) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == t) return static_cast<std::uint32_t>(i);
    }
    return kNil;
}

// Whether some occurrence of t in ids has a constraint that admits v.
inline bool any_admits(std::span<const TokenId> ids, std::span<const ValueConstraint> cs, TokenId t, double v) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == t && constraint_at(cs, i).admits(v)) return true;
    }
    return false;
}

// The larger (lo) or smaller (hi) of two bounds, a NaN on either side ignored.
inline double nan_ignoring_max(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return std::max(x, y);
}
inline double nan_ignoring_min(double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return std::min(x, y);
}

template <class V, class Pred>
void erase_where(V& v, Pred pred) {
    v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

}  // namespace

// Buffers of the general matcher that outlive one run, so that a caller matching many
// documents allocates them once.
struct MatchScratch::GeneralBuffers {
    std::vector<PartialMatch> stack;
    ChainPool pool;
    std::vector<MatchedStep> steps;
    CollectorState scratch;
    // Candidate lists of the current scan; reused so that a scan allocates nothing.
    std::vector<TokenCandidate> token_c, block_c;
    std::vector<std::uint32_t> seq_c, seq_block_c, time_c;
    std::vector<MappedCandidate> mapped_c;
    std::vector<Hit> hits;
    std::vector<TokenId> watched;  // the ids of token_c and block_c, once each, when they are few
};

MatchScratch::MatchScratch() = default;
MatchScratch::~MatchScratch() = default;

void MatchScratch::trim() {
    constexpr std::size_t kKeep = 1 << 16;
    for (auto& list : position_lists) {
        if (list.capacity() > kKeep) std::vector<std::size_t>().swap(list);
    }
    if (general_ && (general_->pool.capacity() > kKeep || general_->stack.capacity() > kKeep)) general_.reset();
}

MatchScratch::GeneralBuffers& MatchScratch::general() {
    if (!general_) general_ = std::make_unique<GeneralBuffers>();
    return *general_;
}

namespace {

class Search {
public:
    Search(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
           RunControl& control, MatchScratch::GeneralBuffers& buffers)
        : view_(view), pat_(view.pattern), s_(stream), first_only_(first_only), results_(results),
          control_(control), mid_(pat_.midstream ? &*pat_.midstream : nullptr),
          time_order_(stream), values_(view.reads_values ? stream.values : nullptr),
          tables_(view.id_tables), b_(buffers) {
        b_.steps.resize(view.n_elements);
        b_.stack.clear();
        b_.pool.reset();
    }

    void run() {
        b_.stack.push_back(PartialMatch{});
        while (!b_.stack.empty()) {
            control_.tick();
            PartialMatch S = b_.stack.back();
            b_.stack.pop_back();
            if (S.last_element != kNil) slots_[S.last_element] = {S.last_start, S.last_count};
            if (S.matched_mask == view_.full_mask) {
                const bool emitted = pattern_window_holds(S);
                if (emitted) emit(S);
                drop(S);
                if (emitted && first_only_) {
                    for (PartialMatch& rest : b_.stack) drop(rest);
                    b_.stack.clear();
                    return;
                }
                continue;
            }
            std::size_t p = 0;
            if (scan(S, p)) branch(S, p);
            drop(S);
        }
    }

private:
    void drop(PartialMatch& S) {
        b_.pool.release(S.steps);
        b_.pool.release(S.mid_items);
    }

    bool pattern_window_holds(const PartialMatch& S) const {
        const TimeWindow& w = pat_.window;
        const double dur = S.t_end - S.t_start;
        return w.min_dt <= dur && dur <= w.max_dt && S.t_start >= w.min_at && S.t_end <= w.max_at;
    }

    const Element& element(std::uint32_t e) const { return pat_.elements[e]; }

    bool any_candidates() const {
        return !b_.token_c.empty() || !b_.seq_c.empty() || !b_.time_c.empty() || !b_.mapped_c.empty();
    }

    void build_candidates(const PartialMatch& S) {
        b_.token_c.clear();
        b_.block_c.clear();
        b_.seq_c.clear();
        b_.seq_block_c.clear();
        b_.time_c.clear();
        b_.mapped_c.clear();
        const auto n = static_cast<std::uint32_t>(view_.n_elements);
        for (std::uint32_t e = 0; e < n; ++e) {
            if (S.matched_mask & bit(e)) continue;
            add_candidate(S, e);
            if (pat_.ordered) break;  // only the lowest unmatched element
        }
    }

    void add_candidate(const PartialMatch& S, std::uint32_t e) {
        const Element& el = element(e);
        // An element enters a list only when it names some token there.
        auto add = [&](std::vector<TokenCandidate>& list, PoolRange r, bool from_last) {
            const bool has_last = from_last && S.has_last;
            if (r.count != 0 || has_last) list.push_back({e, r.count != 0, has_last, S.last_token});
        };
        switch (el.kind) {
            case ElementKind::Event:
            case ElementKind::EventSet:
                add(b_.token_c, el.match_ids, false);
                add(b_.block_c, el.block_ids, false);
                break;
            case ElementKind::EventSeq:
                b_.seq_c.push_back(e);
                if (el.block_trie != kNoIndex) b_.seq_block_c.push_back(e);
                break;
            case ElementKind::TimeEvent:
            case ElementKind::DynamicTimeEvent:
                add(b_.block_c, el.block_ids, false);
                b_.time_c.push_back(e);
                break;
            case ElementKind::DynamicEvent:
                add(b_.token_c, PoolRange{}, true);
                add(b_.block_c, el.block_ids, false);
                break;
            case ElementKind::DynamicEventSet:
                add(b_.token_c, el.match_ids, el.match_from_last);
                add(b_.block_c, el.block_ids, el.block_from_last);
                break;
            case ElementKind::MappedEvent: {
                const MappedEvent& m = pat_.mapped[el.mapped];
                std::span<const TokenId> key;
                if (m.source_element < 64 && (S.matched_mask & bit(static_cast<std::uint32_t>(m.source_element)))) {
                    const auto [start, count] = slots_[m.source_element];
                    key = {s_.token_ids + start, count};
                }
                if (const EventSpec* spec = m.select(key)) {
                    b_.mapped_c.push_back({e, spec, tables_.spec_tables(el.mapped, m, spec)});
                }
                break;
            }
        }
    }

    // Where t first stands in element e's match and block lists.
    IdFind find_id(std::uint32_t e, TokenId t) const {
        if (!tables_.tables.empty()) {
            const auto& entries = tables_.tables[e].entries;
            if (!entries.empty()) {
                const auto it = std::lower_bound(entries.begin(), entries.end(), t,
                                                 [](const ElementIdTables::Entry& x, TokenId id) { return x.id < id; });
                if (it == entries.end() || it->id != t) return {};
                return {it->match, it->block};
            }
        }
        const Element& el = element(e);
        return {first_index(pat_.ids_of(el.match_ids), t), first_index(pat_.ids_of(el.block_ids), t)};
    }

    // Whether some occurrence of t in the match (or block) list of a mapped candidate's spec
    // has a constraint that admits v. A long list is looked up in its table; what that
    // lookup reads beyond the bisection (the constraints of t) counts as work.
    bool spec_admits(const MappedCandidate& m, bool block, TokenId t, double v) {
        if (m.tables != nullptr) {
            const ElementIdTables::SpecList& list = block ? m.tables->block : m.tables->match;
            if (!list.empty()) {
                std::size_t work = 0;
                const bool admitted = list.any_admits(t, v, work);
                if (work > kDirectSearchIds) control_.tick(work);
                return admitted;
            }
        }
        if (block) return any_admits(m.spec->block_ids, m.spec->block_constraints, t, v);
        return any_admits(m.spec->match_ids, m.spec->match_constraints, t, v);
    }

    // Whether candidate c names t in its match list (or, with block, in its block list).
    bool names(const TokenCandidate& c, TokenId t, bool block) const {
        if (c.has_last && c.last == t) return true;
        if (!c.has_static) return false;
        const IdFind f = find_id(c.element, t);
        return (block ? f.block : f.match) != kNil;
    }

    // Whether the element's own block list blocks it on token t with value v: the first
    // occurrence of t decides; the last-token entry blocks without a value test.
    bool element_blocks(const TokenCandidate& c, TokenId t, double v) const {
        const std::uint32_t i = c.has_static ? find_id(c.element, t).block : kNil;
        if (i != kNil) return constraint_at(pat_.constraints_of(element(c.element).block_constraints), i).admits(v);
        return c.has_last && c.last == t;
    }

    void collect_midstream(PartialMatch& S, std::size_t p) {
        switch (mid_->collector) {
            case CollectorKind::None: break;
            case CollectorKind::SumTimes: S.mid_sum += s_.times[p]; break;
            case CollectorKind::Count: ++S.mid_count; break;
            default: S.mid_items = b_.pool.push(p, 0, S.mid_items); break;
        }
    }

    bool midstream_active(const PartialMatch& S) const {
        return mid_ != nullptr && mid_->collector != CollectorKind::None && !mid_->start_never &&
               (mid_->start_after & ~S.matched_mask) == 0 && (mid_->stop_before & S.matched_mask) == 0;
    }

    bool trie_finds(const SequenceTrie& trie, std::size_t p, std::size_t& len) const {
        const auto w = trie.match(s_.token_ids, s_.times, s_.values, s_.n, p);
        // A walk through many sequences, or many steps of one, counts as that much work.
        if (w.steps > kDirectSearchIds) control_.tick(w.steps);
        len = w.length;
        return w.found;
    }

    // Whether no candidate of this scan can hit at a position of time a. Each test only
    // turns from false to true as a grows (a - prev grows with a, rounding included), so on
    // a stream whose times never decrease it then holds at every later position as well;
    // candidates that blocks retire later only make it hold sooner. Bounds that are NaN
    // never count as closed, which leaves such scans as long as they were.
    bool all_windows_closed(const PartialMatch& S, double a) const {
        if (pattern_closed(pat_.window, S.t_start, a)) return true;
        const double d = a - (S.has_last ? S.last_time : a);
        for (const TokenCandidate& c : b_.token_c) {
            if (!window_closed(element(c.element).window, a, d)) return false;
        }
        for (std::uint32_t e : b_.seq_c) {
            if (!window_closed(element(e).window, a, d)) return false;
        }
        for (std::uint32_t e : b_.time_c) {
            const Element& el = element(e);
            if (el.kind == ElementKind::TimeEvent) {
                if (!window_closed(el.window, a, d)) return false;
            } else {
                const double last = S.has_last ? S.last_time : -kInf;
                if (!(a > nan_ignoring_min(el.window.max_at, last + el.window.max_dt))) return false;
            }
        }
        for (const MappedCandidate& m : b_.mapped_c) {
            if (!window_closed(m.spec->window, a, d)) return false;
        }
        return true;
    }

    // Where the scan of S can stop: the first position from next_pos at which every
    // window has closed; the stream's end when the times may decrease or some window
    // never closes.
    std::size_t scan_end(const PartialMatch& S) {
        const std::size_t n = s_.n;
        // Asked at an infinite time, the test says whether the windows can close at all,
        // without reading a time: a scan whose windows never close runs to the end anyway.
        if (time_order_.never() || S.next_pos >= n || !all_windows_closed(S, kInf)) return n;
        if (!time_order_.ordered(s_, S.next_pos)) return n;
        return first_closed_position(s_.times, S.next_pos, n, [&](double a) { return all_windows_closed(S, a); });
    }

    // The ids at whose positions something can happen when only token candidates and
    // blocks are live; every other position is passed over by the search. A few ids are
    // listed for the vectorised search (watch_few_); with more, the scan passes over the
    // tokens that miss the bitmap of every list and asks the candidates about the rest.
    void gather_watched() {
        std::size_t count = 0;
        watch_bits_ = 0;
        auto measure = [&](const TokenCandidate& c, PoolRange r, bool block) {
            count += (c.has_static ? r.count : 0) + (c.has_last ? 1 : 0);
            if (c.has_last) watch_bits_ |= token_bitmap_bit(c.last);
            if (!c.has_static) return;
            const auto& tables = tables_.tables;
            if (!tables.empty() && !tables[c.element].entries.empty()) {
                watch_bits_ |= block ? tables[c.element].block_bits : tables[c.element].match_bits;
            } else {
                for (TokenId id : pat_.ids_of(r)) watch_bits_ |= token_bitmap_bit(id);
            }
        };
        for (const auto& c : b_.token_c) measure(c, element(c.element).match_ids, false);
        for (const auto& c : b_.block_c) measure(c, element(c.element).block_ids, true);
        watch_few_ = count <= kDirectSearchIds;
        if (!watch_few_) return;
        b_.watched.clear();
        auto add = [&](TokenId id) {
            if (std::find(b_.watched.begin(), b_.watched.end(), id) == b_.watched.end()) b_.watched.push_back(id);
        };
        auto add_all = [&](const TokenCandidate& c, PoolRange r) {
            if (c.has_static) {
                for (TokenId id : pat_.ids_of(r)) add(id);
            }
            if (c.has_last) add(c.last);
        };
        for (const auto& c : b_.token_c) add_all(c, element(c.element).match_ids);
        for (const auto& c : b_.block_c) add_all(c, element(c.element).block_ids);
    }

    // The first position in [p, end) whose token some candidate names; end when none.
    std::size_t next_watched(std::size_t p, std::size_t end) {
        if (watch_few_) return find_next_of(s_.token_ids, p, end, b_.watched);
        for (;; ++p) {
            p = find_next_in_bitmap(s_.token_ids, p, end, watch_bits_);
            if (p >= end) return end;
            const TokenId t = s_.token_ids[p];
            for (const auto& c : b_.token_c) {
                if (names(c, t, false)) return p;
            }
            for (const auto& c : b_.block_c) {
                if (names(c, t, true)) return p;
            }
            control_.tick();
        }
    }

    // Scans S from next_pos; on a hit, b_.hits holds the hits at p.
    bool scan(PartialMatch& S, std::size_t& hit_pos) {
        build_candidates(S);
        // A state with nothing to consume can never hit, and what its midstream collector
        // might gather would be dropped with it.
        if (!any_candidates()) return false;

        const bool mid_active = midstream_active(S);
        const bool has_start = S.t_start != kInf;
        const double max_dt = pat_.window.max_dt;
        // Sequences, time elements, mapped elements and the midstream collector look at
        // every position; otherwise only positions whose token a candidate names matter.
        const bool every_position = mid_active || !b_.seq_c.empty() || !b_.seq_block_c.empty() ||
                                    !b_.time_c.empty() || !b_.mapped_c.empty();
        if (!every_position) gather_watched();
        // A scan that ends without a hit leaves nothing behind (its state is dropped), so it
        // may stop where no candidate can hit any more.
        const std::size_t end = scan_end(S);
        // When times may decrease, the pattern's max_dt ends the scan at the first position
        // past it, also at one that the search passes over.
        const bool watch_times = !time_order_.known_ordered() && has_start && max_dt < kInf;

        // Every way out says how far the scan read, for the time order's account.
        auto stop = [&](std::size_t at, bool hit) {
            time_order_.scanned(at - S.next_pos);
            return hit;
        };
        for (std::size_t p = S.next_pos;; ++p) {
            control_.tick();
            if (!every_position) {
                const std::size_t q = next_watched(p, end);
                if (watch_times) {
                    for (; p < q; ++p) {
                        if (s_.times[p] - S.t_start > max_dt) return stop(p, false);
                    }
                }
                p = q;
            }
            if (p >= end) return stop(p, false);
            const double a = s_.times[p];
            if (has_start && a - S.t_start > max_dt) return stop(p, false);
            const TokenId t = s_.token_ids[p];
            const double v = values_ ? values_[p] : kNaN;
            const double d = a - (S.has_last ? S.last_time : a);
            std::size_t len = 0;

            if (mid_active && trie_finds(mid_->match_trie, p, len)) collect_midstream(S, p);

            bool mapped_block = false;
            if (!b_.mapped_c.empty()) {
                erase_where(b_.mapped_c, [&](const MappedCandidate& m) {
                    const bool blocked = spec_admits(m, true, t, v);
                    mapped_block |= blocked;
                    return blocked;
                });
            }

            std::uint64_t blocked = 0;
            for (const auto& c : b_.block_c) {
                if (element_blocks(c, t, v)) blocked |= bit(c.element);
            }
            if (blocked != 0) {
                auto is_blocked = [&](std::uint32_t e) { return (blocked & bit(e)) != 0; };
                erase_where(b_.token_c, [&](const TokenCandidate& c) { return is_blocked(c.element); });
                erase_where(b_.block_c, [&](const TokenCandidate& c) { return is_blocked(c.element); });
                erase_where(b_.seq_c, is_blocked);
                erase_where(b_.seq_block_c, is_blocked);
                erase_where(b_.time_c, is_blocked);
                if (!any_candidates()) return stop(p, false);
                continue;  // no element hits where a static block fired
            }

            for (std::uint32_t e : b_.seq_block_c) {
                if (trie_finds(pat_.tries[element(e).block_trie], p, len)) {
                    erase_where(b_.seq_c, [&](std::uint32_t x) { return x == e; });
                }
            }
            if (!any_candidates()) return stop(p, false);
            if (mapped_block) continue;

            if (collect_hits(S, p, t, a, v, d)) {
                hit_pos = p;
                return stop(p, true);
            }
            // No hit where every window has closed: on ordered times nothing later can hit.
            if (time_order_.put_off() && all_windows_closed(S, a) && time_order_.ordered_here(s_)) {
                return stop(p, false);
            }
        }
    }

    bool collect_hits(const PartialMatch& S, std::size_t p, TokenId t, double a, double v, double d) {
        b_.hits.clear();
        // Every element stands in at most one candidate list, once, so it hits at most once.
        auto add = [&](std::uint32_t e, std::size_t len) { b_.hits.push_back({e, len}); };
        std::size_t len = 0;
        for (std::uint32_t e : b_.seq_c) {
            const Element& el = element(e);
            if (window_holds(el.window, a, d) && trie_finds(pat_.tries[el.match_trie], p, len)) add(e, len);
        }
        for (std::uint32_t e : b_.time_c) {
            const Element& el = element(e);
            bool ok;
            if (el.kind == ElementKind::TimeEvent) {
                ok = window_holds(el.window, a, d);
            } else {
                // Offsets laid from the previous element's time, cut by the element's own bounds.
                const double last = S.has_last ? S.last_time : -kInf;
                const double lo = nan_ignoring_max(el.window.min_at, last + el.window.min_dt);
                const double hi = nan_ignoring_min(el.window.max_at, last + el.window.max_dt);
                ok = lo <= a && a <= hi && 0.0 <= d && d <= kInf;
            }
            if (ok) add(e, 1);
        }
        for (const MappedCandidate& m : b_.mapped_c) {
            if (!window_holds(m.spec->window, a, d)) continue;
            if (m.spec->match_trie) {
                if (trie_finds(*m.spec->match_trie, p, len)) add(m.element, len);
            } else if (spec_admits(m, false, t, v)) {
                add(m.element, 1);
            }
        }
        for (const TokenCandidate& c : b_.token_c) {
            const std::uint32_t i = c.has_static ? find_id(c.element, t).match : kNil;
            if (i == kNil && !(c.has_last && c.last == t)) continue;
            const Element& el = element(c.element);
            const auto cs = pat_.constraints_of(el.match_constraints);
            bool admitted;
            switch (el.kind) {
                case ElementKind::Event:
                case ElementKind::DynamicEvent: admitted = constraint_at(cs, 0).admits(v); break;
                default:
                    // EventSet and DynamicEventSet: the first occurrence decides; the
                    // last-token entry of a DynamicEventSet has no constraint.
                    admitted = i != kNil ? constraint_at(cs, i).admits(v) : true;
                    break;
            }
            if (admitted && window_holds(el.window, a, d)) add(c.element, 1);
        }
        return !b_.hits.empty();
    }

    void branch(const PartialMatch& S, std::size_t p) {
        const double a = s_.times[p];
        bool any_backtrackable = false;
        for (const Hit& h : b_.hits) any_backtrackable |= element(h.element).backtrackable;
        if (any_backtrackable) {
            PartialMatch C = S;
            C.next_pos = p + 1;
            b_.pool.retain(C.steps);
            b_.pool.retain(C.mid_items);
            b_.stack.push_back(C);
        }
        for (auto h = b_.hits.rbegin(); h != b_.hits.rend(); ++h) {
            PartialMatch C = S;
            const std::size_t last = p + h->length - 1;
            C.matched_mask |= bit(h->element);
            C.next_pos = p + h->length;
            C.t_start = S.m_start == kNoPos ? a : S.t_start;
            C.t_end = S.m_end == kNoPos ? a : std::max(S.t_end, a);
            C.m_start = S.m_start == kNoPos ? p : std::min(S.m_start, p);
            C.m_end = S.m_end == kNoPos ? last : std::max(S.m_end, last);
            C.has_last = true;
            C.last_time = a;
            C.last_token = s_.token_ids[p];
            C.last_element = h->element;
            C.last_start = p;
            C.last_count = h->length;
            C.steps = b_.pool.push(p, h->length, b_.pool.retain(S.steps));
            b_.pool.retain(C.mid_items);
            b_.stack.push_back(C);
        }
    }

    void emit(const PartialMatch& S) {
        // The chain runs newest first; columns hold the elements in matched order.
        std::size_t k = view_.n_elements;
        for (std::uint32_t i = S.steps; i != kNil; i = b_.pool.prev(i)) b_.steps[--k] = {b_.pool.pos(i), b_.pool.len(i)};
        emit_match(s_, b_.steps, S.m_start, S.m_end, S.t_start, S.t_end, pat_.collector, b_.scratch, results_);
        if (mid_ == nullptr || results_.diverted()) return;
        b_.scratch.kind = mid_->collector;
        b_.scratch.sum = S.mid_sum;
        b_.scratch.count = S.mid_count;
        b_.scratch.items.clear();
        for (std::uint32_t i = S.mid_items; i != kNil; i = b_.pool.prev(i)) {
            const std::size_t pos = b_.pool.pos(i);
            b_.scratch.items.push_back({s_.token_ids[pos], s_.times[pos]});
        }
        std::reverse(b_.scratch.items.begin(), b_.scratch.items.end());
        for (CollectedItem& item : b_.scratch.items) {
            if (mid_->collector == CollectorKind::CollectTokens) item.second = 0.0;
            if (mid_->collector == CollectorKind::CollectTimes) item.first = 0;
        }
        push_collector_output(results_.mid_result, b_.scratch);
    }

    const PatternView& view_;
    const Pattern& pat_;
    const StreamView& s_;
    const bool first_only_;
    MatchResults& results_;
    RunControl& control_;
    const MidstreamCollector* mid_;
    RunTimeOrder time_order_;
    const double* values_;  // null also when no test of the pattern looks at a value
    const ElementIdTables& tables_;
    bool watch_few_ = true;        // the scan's watched ids are listed in b_.watched
    std::uint64_t watch_bits_ = 0;  // else: the bitmap of every id the candidates name

    MatchScratch::GeneralBuffers& b_;
    // ElementSlot: (start, count). An entry is read only for an element matched on the path,
    // whose state wrote it when it was taken from the stack, so it needs no clearing.
    struct ElementSlot {
        std::size_t start;
        std::size_t count;
    };
    std::array<ElementSlot, 64> slots_;
};

}  // namespace

void match_general(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                   RunControl& control, MatchScratch& scratch) {
    Search(view, stream, first_only, results, control, scratch.general()).run();
}

}  // namespace brenlox
