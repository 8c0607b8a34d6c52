// Running a compiled state machine over one interned stream: the walk, timeout chains,
// the final sort and the validity pass. Occurrence searches are the caller's job.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/run.hpp"
#include "engine/run_control.hpp"
#include "state/machine.hpp"
#include "state/span_record.hpp"
#include "types/occurrence.hpp"

namespace brenlox {

// Triggers are tested as bits of one 64-bit word per position.
inline constexpr std::size_t kMaxTriggers = 64;

// The compiled tables the run reads. configs[i] belongs to state i + 1; anchors holds one
// entry per trigger id, so its size is the machine's trigger count.
struct StateMachineTables {
    std::span<const StateConfig> configs;
    std::span<const EntryRule> entries;
    std::span<const ExitRule> exits;
    std::span<const TriggerAnchor> anchors;
};

struct StateRunResult {
    std::vector<StateSpanRecord> spans;  // sorted and judged; empty when error is set
    std::string error;                   // non-empty: the run failed with this text
    bool ok() const { return error.empty(); }
};

// "Too many distinct triggers: {} (maximum {})" when the machine has more than
// kMaxTriggers triggers (checked first; occurrences is not read then). Otherwise
// occurrences holds one list per trigger id, each sorted by start with one per start, as
// the token-reference search returns them. Allocation failure throws std::bad_alloc; a
// stop asked for through control throws RunCancelled, and nothing of the run is kept.
StateRunResult run_state_machine(const StateMachineTables& machine, const StreamView& stream,
                                 std::span<const std::span<const Occurrence>> occurrences, RunControl& control);

}  // namespace brenlox
