// The batch kernel. One result buffer and one scratch serve every document, so the cost
// per document is the match itself.
#include "engine/batch.hpp"

#include "engine/token_search.hpp"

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
    // The fast path reads no times, so only the general matcher needs their order.
    const bool test_times = !fast_path_applies(pat);
    for (std::size_t k = 0; k < corpus.n_docs; ++k) {
        // Compared unsigned: a negative offset becomes huge, so reversed, negative and
        // overrunning documents all fail this test and are never read.
        const auto s = static_cast<std::uint64_t>(corpus.offsets[k]);
        const auto e = static_cast<std::uint64_t>(corpus.offsets[k + 1]);
        if (!(s < e && e <= corpus.total)) continue;
        StreamView doc{corpus.token_ids + s, corpus.times + s, corpus.values ? corpus.values + s : nullptr,
                       static_cast<std::size_t>(e - s)};
        doc.times_monotone = test_times && times_nondecreasing(doc.times, doc.n);
        control.tick();
        run_pattern_on_stream(view, doc, true, false, results, control, scratch);
        if (results.n_matches() == 0) continue;
        out.m_start[k] = results.m_start.front();
        out.m_end[k] = results.m_end.front();
        if (pat.midstream) out.mid[k] = midstream_value(pat.midstream->collector, results.mid_result);
    }
    return out;
}

}  // namespace brenlox
