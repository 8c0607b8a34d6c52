// The declared shape of a state machine: per-state settings, entry and exit rules, and the
// keyword enumerations they use. Plain data shared by the builder, compilation and the run.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace brenlox {

using TriggerId = std::uint64_t;  // index into a machine's trigger table
using StateId = std::uint32_t;    // 0 is the base state; declared states are 1..k

enum class GapAnchor : std::uint8_t { Sustain = 0, AnyEvent = 1, Entry = 2 };
enum class SelfTransition : std::uint8_t { Refresh = 0, Restart = 1, Ignore = 2 };
enum class TriggerAnchor : std::uint8_t { Start = 0, End = 1 };

// The settings of one declared state.
struct StateConfig {
    std::vector<TriggerId> sustain;  // compiled: the state's entry triggers unless given
    std::vector<TriggerId> require;  // each interned with TriggerAnchor::End
    std::optional<StateId> timeout_to;  // set only in a compiled machine
    double max_gap = std::numeric_limits<double>::infinity();
    double min_duration = 0.0;
    std::uint64_t min_events = 1;
    StateId state = 0;  // the state's own id
    bool drop_unclosed = true;
    GapAnchor gap_anchor = GapAnchor::Sustain;
    SelfTransition self_transition = SelfTransition::Refresh;
};

struct EntryRule {
    std::vector<StateId> from_states;  // empty: from any state, the base state included
    TriggerId trigger = 0;
    StateId target = 0;  // never 0
};

struct ExitRule {
    TriggerId trigger = 0;
    StateId state = 0;  // the state the rule closes, never 0
    bool inclusive = true;
};

}  // namespace brenlox
