// The state-label column: which state the machine was in at every position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/run_control.hpp"
#include "state/span_record.hpp"

namespace brenlox {

// default_state outside every span, invalid_label inside retracted spans, the state id
// inside valid ones; a valid span always wins over a retracted one. Spans that cover no
// position write nothing. The fill polls control between blocks of positions.
std::vector<std::int32_t> state_label_column(std::size_t n, std::span<const StateSpanRecord> spans,
                                             std::int32_t default_state, std::int32_t invalid_label,
                                             RunControl& control);

}  // namespace brenlox
