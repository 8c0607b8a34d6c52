// Writing one match into the result columns, shared by both paths.
#pragma once

#include <span>

#include "engine/match_results.hpp"
#include "engine/run.hpp"

namespace brenlox {

// One matched element: its first position and how many positions it consumed.
struct MatchedStep {
    std::size_t pos;
    std::size_t len;
};

// Appends a match whose elements, in matched order, are steps. The pattern collector's
// value is folded here from the steps in that order, which is the order in which a path
// would have fed it, so no path has to carry it.
void emit_match(const StreamView& stream, std::span<const MatchedStep> steps, std::size_t m_start,
                std::size_t m_end, double t_start, double t_end, CollectorKind collector, CollectorState& scratch,
                MatchResults& results);

}  // namespace brenlox
