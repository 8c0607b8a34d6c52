// The batch kernel. One result buffer and one scratch serve every document, so the cost
// per document is the match itself.
#include "engine/batch.hpp"

namespace brenlox {

namespace {

// How many documents ahead the prefetch runs. (Written out in the loop: a function holding
// only prefetches counts as doing nothing and is dropped.)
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

}  // namespace

BatchResults match_batch_kernel(const PatternView& view, const Corpus& corpus, RunControl& control) {
    const Pattern& pat = view.pattern;
    BatchResults out;
    out.m_start.assign(corpus.n_docs, -1);
    out.m_end.assign(corpus.n_docs, -1);
    if (pat.midstream) out.mid.assign(corpus.n_docs, kNaN);

    MatchResults results;
    MatchScratch scratch;

    for (std::size_t k = 0; k < corpus.n_docs; ++k) {
        // Compared unsigned: a negative offset becomes huge, so reversed, negative and
        // overrunning documents all fail this test and are never read.
        const auto s = static_cast<std::uint64_t>(corpus.offsets[k]);
        const auto e = static_cast<std::uint64_t>(corpus.offsets[k + 1]);
        if (!(s < e && e <= corpus.total)) continue;
        // Each document's time order is its own; the run tests it when it needs it.
        const StreamView doc{corpus.token_ids + s, corpus.times + s, corpus.values ? corpus.values + s : nullptr,
                             static_cast<std::size_t>(e - s)};
        control.tick();
        if (k + kAhead < corpus.n_docs) {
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
        out.m_start[k] = results.m_start.front();
        out.m_end[k] = results.m_end.front();
        if (pat.midstream) out.mid[k] = midstream_value(pat.midstream->collector, results.mid_result);
    }
    return out;
}

}  // namespace brenlox
