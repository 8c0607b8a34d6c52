// Parsing of add_mapped_event's match_map and of its event-spec dicts.
#pragma once

#include "lib/py/convert.hpp"
#include "types/mapped_event.hpp"

namespace brenlox::lib {

// One event-spec dict to an EventSpec, interning its block tokens, then its match tokens.
EventSpec parse_event_spec(PyObject* spec);

// The key map of a MappedEvent from a match_map dict, entry by entry in dict order.
void parse_match_map(PyObject* match_map, MappedEvent& mapped);

}  // namespace brenlox::lib
