// The one entry into the matcher: the fast path for plain ordered patterns, else the
// general depth-first search.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/match_results.hpp"
#include "engine/match_spans.hpp"
#include "engine/pattern_view.hpp"
#include "engine/run_control.hpp"
#include "engine/shortest_per_start.hpp"

namespace brenlox {

// Whether a stream's times are finite and never decrease. Where they are, a scan ends as
// soon as no window can still hold. Unknown: the matcher tests it, once per run, when a
// scan first has a window that can close, so that runs that never need it never read
// all the times.
enum class TimeOrder : std::uint8_t { Unknown, Ordered, Unordered };

// One stream as the matcher reads it; values may be null (every value NaN).
struct StreamView {
    const TokenId* token_ids;
    const double* times;
    const double* values;
    std::size_t n;
    TimeOrder time_order = TimeOrder::Unknown;
};

// Working memory of the matcher, kept by callers that run it many times so that a run
// allocates only when it needs more than an earlier one did.
class MatchScratch {
public:
    MatchScratch();
    ~MatchScratch();
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;

    // The fast path: one ascending position list per distinct element token, and the
    // open-addressing map that finds a token's list.
    std::vector<std::vector<std::size_t>> position_lists;
    std::vector<std::pair<TokenId, std::uint32_t>> token_slots;

    // The general matcher's stack, step pool and candidate lists, made on first use.
    struct GeneralBuffers;
    GeneralBuffers& general();

    // Gives back buffers that a large run grew, so that a kept scratch stays small.
    void trim();

private:
    std::unique_ptr<GeneralBuffers> general_;
};

// Fills results (cleared first) with every match, or the first one with first_only.
void run_pattern_on_stream(const PatternView& view, const StreamView& stream, bool first_only,
                           bool include_tokens, MatchResults& results, RunControl& control,
                           MatchScratch& scratch);

// The same search as run_pattern_on_stream without first_only and include_tokens, for
// callers that keep only the match that ends first at each start: the matches go to `kept`
// as they are found, so memory follows the stream however many matches there are.
void run_pattern_shortest_per_start(const PatternView& view, const StreamView& stream, ShortestPerStart& kept,
                                    RunControl& control, MatchScratch& scratch);

// The same search again, for callers that need only where each match begins and ends: the
// matches go to `spans` in the order run_pattern_on_stream would list them.
void run_pattern_spans(const PatternView& view, const StreamView& stream, MatchSpans& spans, RunControl& control,
                       MatchScratch& scratch);

void match_fast_path(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                     RunControl& control, MatchScratch& scratch);

// The first match of a pattern that ordered_events_apply accepts, as match_general with
// first_only would find it.
void first_match_ordered_events(const PatternView& view, const StreamView& stream, MatchResults& results,
                                RunControl& control);

void match_general(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                   RunControl& control, MatchScratch& scratch);

}  // namespace brenlox
