// The match result dict: columns handed to NumPy without copies. Building its lists of
// tokens polls control, so that Ctrl-C ends a call that returns millions of them.
#pragma once

#include <optional>

#include "engine/match_results.hpp"
#include "engine/run_control.hpp"
#include "lib/py/ref.hpp"
#include "types/collector_kind.hpp"

namespace brenlox::lib {

py::Ref build_match_result_dict(MatchResults&& results, CollectorKind collector,
                                std::optional<CollectorKind> midstream, RunControl& control);

// One collector's output as its Python value ("result", "mid_result").
py::Ref collector_payload_to_python(CollectorKind kind, CollectorOutput&& output, RunControl& control);

}  // namespace brenlox::lib
