// What the StateMachine class shares between its files: name lookup and the builder table.
#pragma once

#include <string_view>

#include "lib/state_machine_object.hpp"

namespace brenlox::lib {

// The id of the state called name (byte for byte), else ValueError
// "Unknown state '{}'. Declared: {}".
StateId lookup_state(const StateMachine& m, std::string_view name);

// The builder methods add_state, add_entry and add_exit (null-terminated table tail is
// added by the class).
extern PyMethodDef kAddStateDef;
extern PyMethodDef kAddEntryDef;
extern PyMethodDef kAddExitDef;

}  // namespace brenlox::lib
