// The column buffers of one matcher run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/collectors.hpp"
#include "engine/run_control.hpp"
#include "intern/token_interner.hpp"

namespace brenlox {

class MatchSpans;
class ShortestPerStart;

struct MatchResults {
    std::vector<std::int64_t> m_start;  // positions never reach 2**63
    std::vector<std::int64_t> m_end;
    std::vector<double> t_start;
    std::vector<double> t_end;
    std::vector<std::int64_t> el_stream_idx;  // n_elements per match, row-major
    std::vector<double> el_times;
    std::vector<TokenId> el_token_ids;           // with include_tokens only
    std::vector<std::uint32_t> el_token_counts;  // with include_tokens only
    CollectorOutput result;
    CollectorOutput mid_result;
    std::size_t n_elements = 0;
    bool include_tokens = false;
    // When set, each match goes there instead of into the columns, which stay empty.
    ShortestPerStart* shortest_per_start = nullptr;
    // The same for a sink that keeps each match's start and end.
    MatchSpans* spans = nullptr;
    // The run's control, polled while the columns grow.
    RunControl* control = nullptr;

    // Whether the matches go to a sink, so that nothing else of them is needed.
    bool diverted() const { return shortest_per_start != nullptr || spans != nullptr; }

    std::size_t n_matches() const { return m_start.size(); }

    // Empties every column but keeps the buffers, for callers that run many times.
    void clear() {
        m_start.clear();
        m_end.clear();
        t_start.clear();
        t_end.clear();
        el_stream_idx.clear();
        el_times.clear();
        el_token_ids.clear();
        el_token_counts.clear();
        result.clear();
        mid_result.clear();
    }
};

}  // namespace brenlox
