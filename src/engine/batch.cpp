// The batch kernel. One result buffer and one scratch serve every document, so the cost
// per document is the match itself.
#include "engine/batch.hpp"

namespace brenlox {

namespace {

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
        if (k + 1 < corpus.n_docs) {
            // The next document is asked for from memory while this one runs: a document is
            // too short for the processor to see the stream coming, and the general matcher
            // reads times (and values) only where it finds a candidate token, here and
            // there. (Written out here: a function holding only prefetches counts as doing
            // nothing and is dropped.)
            const auto next_end = static_cast<std::uint64_t>(corpus.offsets[k + 2]);
            const double* times = view.fast_path ? nullptr : corpus.times;
            const double* values = view.fast_path || !view.reads_values ? nullptr : corpus.values;
            if (e < next_end && next_end <= corpus.total) {
                for (std::uint64_t p = e; p < next_end; p += 8) {
                    if ((p - e) % 16 == 0) __builtin_prefetch(corpus.token_ids + p);
                    if (times != nullptr) __builtin_prefetch(times + p);
                    if (values != nullptr) __builtin_prefetch(values + p);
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
