// Appending one match to the columns.
#include "engine/emit.hpp"

#include "engine/match_spans.hpp"
#include "engine/shortest_per_start.hpp"

namespace brenlox {

void emit_match(const StreamView& stream, std::span<const MatchedStep> steps, std::size_t m_start,
                std::size_t m_end, double t_start, double t_end, CollectorKind collector, CollectorState& scratch,
                MatchResults& results) {
    if (results.shortest_per_start != nullptr) {
        results.shortest_per_start->add(m_start, m_end, t_start);
        return;
    }
    if (results.spans != nullptr) {
        results.spans->add(m_start, m_end);
        return;
    }
    results.m_start.push_back(static_cast<std::int64_t>(m_start));
    results.m_end.push_back(static_cast<std::int64_t>(m_end));
    results.t_start.push_back(t_start);
    results.t_end.push_back(t_end);
    for (const MatchedStep& s : steps) {
        results.el_stream_idx.push_back(static_cast<std::int64_t>(s.pos));
        results.el_times.push_back(stream.times[s.pos]);
    }
    if (results.include_tokens) {
        for (const MatchedStep& s : steps) {
            results.el_token_counts.push_back(static_cast<std::uint32_t>(s.len));
            results.el_token_ids.insert(results.el_token_ids.end(), stream.token_ids + s.pos,
                                        stream.token_ids + s.pos + s.len);
        }
    }
    if (collector != CollectorKind::None) {
        scratch.kind = collector;
        scratch.sum = 0.0;
        scratch.count = 0;
        scratch.items.clear();
        for (const MatchedStep& s : steps) collector_update(scratch, stream.token_ids[s.pos], stream.times[s.pos]);
        push_collector_output(results.result, scratch);
    }
}

}  // namespace brenlox
