// One state instance produced by a state-machine run, and the reason codes it carries.
#pragma once

#include <cstdint>

namespace brenlox {

// Values index the module list CLOSE_REASONS.
enum class CloseReason : std::uint8_t { ExitEvent = 0, Timeout = 1, Transition = 2, EndOfStream = 3 };

// Values index the module list REJECT_REASONS.
enum class RejectReason : std::uint8_t {
    NotRejected = 0,
    Unclosed = 1,
    TooShort = 2,
    TooFewEvents = 3,
    MissingRequired = 4,
};

struct StateSpanRecord {
    std::uint64_t start_pos;
    std::uint64_t end_pos;  // inclusive; start_pos - 1 for a timeout-entered span covering nothing
    double t_start;
    double t_end;
    std::uint64_t n_events;
    std::uint32_t state;  // 1..k
    std::uint8_t reject_reason;  // RejectReason
    std::uint8_t close_reason;   // CloseReason
    std::uint8_t valid;          // 1 valid, 0 retracted
    std::uint8_t timeout_entered;
};

}  // namespace brenlox
