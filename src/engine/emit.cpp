// Appending one match to the columns.
#include "engine/emit.hpp"

#include <algorithm>

#include "engine/match_spans.hpp"
#include "engine/shortest_per_start.hpp"

namespace brenlox {

namespace {

// Room in v for `extra` more items; when it must grow, the run is polled after the copy.
template <class V>
void grow_polled(V& v, std::size_t extra, RunControl* control) {
    if (v.capacity() - v.size() >= extra) return;
    v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
    if (control != nullptr) control->poll();
}

// The columns that take a fixed number of items per match all run out of room at the same
// match, and each growth copies every match so far: grown one after another, with a poll
// between two, they are several short stretches instead of one long one.
void make_room(MatchResults& r, std::size_t n_steps, CollectorKind collector) {
    if (r.m_start.size() < r.m_start.capacity()) return;
    grow_polled(r.m_start, 1, r.control);
    grow_polled(r.m_end, 1, r.control);
    grow_polled(r.t_start, 1, r.control);
    grow_polled(r.t_end, 1, r.control);
    grow_polled(r.el_stream_idx, n_steps, r.control);
    grow_polled(r.el_times, n_steps, r.control);
    if (r.include_tokens) grow_polled(r.el_token_counts, n_steps, r.control);
    if (collector == CollectorKind::SumTimes || collector == CollectorKind::Count) {
        grow_polled(r.result.scalars, 1, r.control);
    } else if (collector != CollectorKind::None) {
        grow_polled(r.result.offsets, 1, r.control);
    }
}

}  // namespace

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
    make_room(results, steps.size(), collector);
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
