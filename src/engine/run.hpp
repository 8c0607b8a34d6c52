// The one entry into the matcher: the fast path for plain ordered patterns, else the
// general depth-first search.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/match_results.hpp"
#include "engine/pattern_view.hpp"
#include "engine/run_control.hpp"

namespace brenlox {

// One stream as the matcher reads it; values may be null (every value NaN).
struct StreamView {
    const TokenId* token_ids;
    const double* times;
    const double* values;
    std::size_t n;
    // Set by callers that have tested it (times_nondecreasing): every time finite and none
    // smaller than the one before. Scans then end once no window can still hold.
    bool times_monotone = false;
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

// Whether the fast path serves the pattern: ordered, no midstream collector, default
// windows, and nothing but unblocked, unconstrained single-token events.
bool fast_path_applies(const Pattern& p);

void match_fast_path(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                     RunControl& control, MatchScratch& scratch);

void match_general(const PatternView& view, const StreamView& stream, bool first_only, MatchResults& results,
                   RunControl& control, MatchScratch& scratch);

}  // namespace brenlox
