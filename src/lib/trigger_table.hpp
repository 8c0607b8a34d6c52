// Entering token references into a machine's trigger table, sharing Token and TokenSet triggers.
#pragma once

#include <vector>

#include "lib/state_machine_object.hpp"

namespace brenlox::lib {

// The new triggers of one builder call, made before the machine changes. Every id is known
// at once (shared with a trigger of the table or of this batch, or the next one free), and
// everything that needs memory happens here and in commit before its first write, so that
// a call refused at any point leaves the machine as it was.
class TriggerBatch {
public:
    explicit TriggerBatch(const StateMachineRecord& machine);

    // The id of the trigger for (ref, anchor) once the batch is committed: an existing one
    // when a Token or TokenSet with the same canonical key is in the table or in the batch
    // (ref is then dropped), else a new one. Changes nothing in the machine; after it threw,
    // the batch is not to be committed.
    TriggerId intern_trigger(TokenRef&& ref, TriggerAnchor anchor);

    // Enters the batch into the machine it was made for, which has not changed since. Either
    // everything is entered, or it throws and the machine's tables are as they were.
    void commit(StateMachineRecord& machine);

private:
    const StateMachineRecord& machine_;
    std::vector<Trigger> triggers_;
    TriggerKeyMap keys_;  // the keys of the batch's own Token and TokenSet triggers
};

}  // namespace brenlox::lib
