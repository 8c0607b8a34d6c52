// Entering token references into a machine's trigger table, sharing Token and TokenSet triggers.
#pragma once

#include "lib/state_machine_object.hpp"

namespace brenlox::lib {

// The id of the trigger for (ref, anchor): an existing one when a Token or TokenSet with
// the same canonical key is already in the table (ref is then dropped), else a new one.
TriggerId intern_trigger(StateMachine& machine, TokenRef&& ref, TriggerAnchor anchor);

}  // namespace brenlox::lib
