// The batch kernel. One result buffer and one scratch serve every document, so the cost
// per document is the match itself.
#include "engine/batch.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/token_search.hpp"

namespace brenlox {

namespace {

// How many documents ahead the prefetch of whole documents runs. (Written out in the loop:
// a function holding only prefetches counts as doing nothing and is dropped.)
constexpr std::size_t kAhead = 2;

// The one number a first match reports of its midstream collector.
double midstream_value(CollectorKind kind, const CollectorOutput& out) {
    switch (kind) {
        case CollectorKind::None: return kNaN;
        case CollectorKind::SumTimes:
        case CollectorKind::Count: return out.scalars.empty() ? kNaN : out.scalars.front();
        default: return out.n_lists() == 0 ? kNaN : static_cast<double>(out.offsets[1] - out.offsets[0]);
    }
}

// Documents as the first-match search for ordered single-token events sees them. That
// search looks only at positions holding one of the pattern's tokens (a match or a block
// token) and reads times and values only there, so a document can be cut down to those
// positions, in order, without changing which states it visits: a window test compares
// the times of such positions only. (A finite pattern max_dt is different: where times may
// step back, the scan then watches the time at every position it passes over, so such
// patterns keep the whole document.) The cut is found a few documents ahead, and the
// times and values at its positions are asked for from memory then, so that the search
// finds them in cache while the rest of the times is never read.
class CandidateDocs {
public:
    // How many documents ahead a cut is found, and how many ids ahead of that the ids
    // are prefetched (measured on documents of about a hundred events; the figures
    // change little over a factor of two either way).
    static constexpr std::size_t kAhead = 4;
    static constexpr std::size_t kIdsAhead = 512;

    static bool serves(const PatternView& view) {
        return view.ordered_events && !view.fast_path && !(view.pattern.window.max_dt < kInf) &&
               scan_options().batch_cut_limit > 0;
    }

    CandidateDocs(const PatternView& view, const Corpus& corpus)
        : corpus_(corpus), limit_(scan_options().batch_cut_limit),
          values_wanted_(view.reads_values && corpus.values != nullptr) {
        const Pattern& pat = view.pattern;
        for (const Element& e : pat.elements) {
            for (PoolRange r : {e.match_ids, e.block_ids}) {
                for (std::size_t j = 0; j < r.count; ++j) watched_.push_back(pat.ids[r.begin + j]);
            }
        }
        for (const Element& e : pat.elements) {
            if (e.match_ids.count == 1) in_order_.push_back(pat.ids[e.match_ids.begin]);
        }
        std::sort(watched_.begin(), watched_.end());
        watched_.erase(std::unique(watched_.begin(), watched_.end()), watched_.end());
    }

    // Finds the candidate positions of document k and, when they hold the elements'
    // tokens in element order, prefetches their times (and values).
    void gather(std::size_t k) {
        Slot& slot = slots_[k % slots_.size()];
        slot.n = 0;
        slot.whole = false;
        slot.may_match = false;
        const auto s = static_cast<std::uint64_t>(corpus_.offsets[k]);
        const auto e = static_cast<std::uint64_t>(corpus_.offsets[k + 1]);
        if (!(s < e && e <= corpus_.total)) return;
        // The ids a little further on, which the processor would otherwise fetch only when
        // a later gather reaches them.
        for (std::uint64_t p = s + kIdsAhead; p < e + kIdsAhead && p < corpus_.total; p += 16) {
            __builtin_prefetch(corpus_.token_ids + p);
        }
        // One more than the limit, to see whether the limit is passed.
        const std::size_t cap = limit_ < e - s ? limit_ + 1 : e - s;
        if (slot.positions.size() < cap) slot.positions.resize(cap);
        slot.n = find_all_of(corpus_.token_ids, s, e, watched_, slot.positions.data(), cap);
        if (slot.n > limit_) {
            // So many candidates that the cut saves little: the search reads the whole
            // document, and the buffers stay small.
            slot.whole = true;
            return;
        }
        // Every match takes the elements' tokens in element order, so the greedy earliest
        // choice of them, windows, blocks and values aside, finds them all whenever there
        // is a match.
        std::size_t found = 0;  // of in_order_
        for (std::size_t j = 0; j < slot.n && found < in_order_.size(); ++j) {
            if (corpus_.token_ids[slot.positions[j]] == in_order_[found]) ++found;
        }
        slot.may_match = found == in_order_.size();
        if (!slot.may_match) return;
        for (std::size_t j = 0; j < slot.n; ++j) {
            __builtin_prefetch(corpus_.times + slot.positions[j]);
            if (values_wanted_) __builtin_prefetch(corpus_.values + slot.positions[j]);
        }
    }

    // Whether document k (gathered earlier) is to be searched whole.
    bool whole(std::size_t k) const { return slots_[k % slots_.size()].whole; }

    // Whether document k's cut holds the elements' match tokens in element order: a
    // document without them cannot match.
    bool may_match(std::size_t k) const { return slots_[k % slots_.size()].may_match; }

    // Document k (which starts at s) cut down to its candidate positions, copied into
    // buffers that every document reuses.
    StreamView cut(std::size_t k) {
        const Slot& slot = slots_[k % slots_.size()];
        const std::size_t n = slot.n;
        if (ids_.size() < n) {
            ids_.resize(n);
            times_.resize(n);
            values_.resize(n);
        }
        for (std::size_t j = 0; j < n; ++j) {
            ids_[j] = corpus_.token_ids[slot.positions[j]];
            times_[j] = corpus_.times[slot.positions[j]];
        }
        if (values_wanted_) {
            for (std::size_t j = 0; j < n; ++j) values_[j] = corpus_.values[slot.positions[j]];
        }
        return StreamView{ids_.data(), times_.data(), values_wanted_ ? values_.data() : nullptr, n};
    }

    // The position in document k (which starts at s) of position j of its cut.
    std::int64_t position(std::size_t k, std::uint64_t s, std::int64_t j) const {
        return static_cast<std::int64_t>(slots_[k % slots_.size()].positions[static_cast<std::size_t>(j)] - s);
    }

private:
    struct Slot {
        std::vector<std::size_t> positions;  // in the corpus; the first n hold the cut
        std::size_t n = 0;
        bool whole = false;
        bool may_match = false;
    };

    const Corpus& corpus_;
    const std::size_t limit_;
    const bool values_wanted_;
    std::vector<TokenId> watched_;  // every match and block token
    std::vector<TokenId> in_order_;  // the elements' match tokens, in element order
    std::array<Slot, kAhead + 1> slots_;
    std::vector<TokenId> ids_;
    std::vector<double> times_;
    std::vector<double> values_;
};

}  // namespace

BatchResults match_batch_kernel(const PatternView& view, const Corpus& corpus, RunControl& control) {
    const Pattern& pat = view.pattern;
    BatchResults out;
    out.m_start.assign(corpus.n_docs, -1);
    out.m_end.assign(corpus.n_docs, -1);
    if (pat.midstream) out.mid.assign(corpus.n_docs, kNaN);

    MatchResults results;
    MatchScratch scratch;
    std::optional<CandidateDocs> cuts;
    if (CandidateDocs::serves(view)) {
        cuts.emplace(view, corpus);
        for (std::size_t k = 0; k < std::min(CandidateDocs::kAhead, corpus.n_docs); ++k) cuts->gather(k);
    }

    for (std::size_t k = 0; k < corpus.n_docs; ++k) {
        // Before any document is passed over, so that every slot is refilled in turn.
        if (cuts && k + CandidateDocs::kAhead < corpus.n_docs) cuts->gather(k + CandidateDocs::kAhead);
        // Compared unsigned: a negative offset becomes huge, so reversed, negative and
        // overrunning documents all fail this test and are never read.
        const auto s = static_cast<std::uint64_t>(corpus.offsets[k]);
        const auto e = static_cast<std::uint64_t>(corpus.offsets[k + 1]);
        if (!(s < e && e <= corpus.total)) continue;
        control.tick();
        // Each document's time order is its own; the run tests it when it needs it.
        StreamView doc{corpus.token_ids + s, corpus.times + s, corpus.values ? corpus.values + s : nullptr,
                       static_cast<std::size_t>(e - s)};
        const bool cut = cuts && !cuts->whole(k);
        if (cut) {
            if (!cuts->may_match(k)) continue;
            doc = cuts->cut(k);
        } else if (!cuts && k + kAhead < corpus.n_docs) {
            // A document ahead is asked for from memory while this one runs: a document is
            // too short for the processor to see the stream coming, and the matcher reads
            // times only where it finds a candidate token, here and there. (Values are read
            // at fewer positions still, and fetching them all costs more than it saves.)
            const auto ahead_start = static_cast<std::uint64_t>(corpus.offsets[k + kAhead]);
            const auto ahead_end = static_cast<std::uint64_t>(corpus.offsets[k + kAhead + 1]);
            if (ahead_start < ahead_end && ahead_end <= corpus.total) {
                for (std::uint64_t p = ahead_start; p < ahead_end; p += 8) {
                    if ((p - ahead_start) % 16 == 0) __builtin_prefetch(corpus.token_ids + p);
                    if (!view.fast_path) __builtin_prefetch(corpus.times + p);
                }
            }
        }
        run_pattern_on_stream(view, doc, true, false, results, control, scratch);
        if (results.n_matches() == 0) continue;
        out.m_start[k] = cut ? cuts->position(k, s, results.m_start.front()) : results.m_start.front();
        out.m_end[k] = cut ? cuts->position(k, s, results.m_end.front()) : results.m_end.front();
        if (pat.midstream) out.mid[k] = midstream_value(pat.midstream->collector, results.mid_result);
    }
    return out;
}

}  // namespace brenlox
