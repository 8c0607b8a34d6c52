// What the StateMachine class shares between its files: name lookup and the builder table.
#pragma once

#include <string_view>

#include "lib/py/python.hpp"

#include "lib/state_machine_object.hpp"

namespace brenlox::lib {

// The id of the state called name (byte for byte), else ValueError
// "Unknown state '{}'. Declared: {}".
StateId lookup_state(const StateMachine& m, std::string_view name);

// The method table entries of add_state, add_entry and add_exit, for the class's table.
extern PyMethodDef kAddStateDef;
extern PyMethodDef kAddEntryDef;
extern PyMethodDef kAddExitDef;

}  // namespace brenlox::lib
