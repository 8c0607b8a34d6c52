// The StateMachine builder record, its compiled snapshot, the StateSpan handle, and the
// entry points other Python-facing code uses to take, compile and run a machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/run.hpp"
#include "engine/run_control.hpp"
#include "intern/keyed_hash.hpp"
#include "lib/py/python.hpp"
#include "lib/token_ref.hpp"
#include "state/machine.hpp"
#include "state/run.hpp"
#include "state/span_record.hpp"

namespace brenlox::lib {

// One entry of a machine's trigger table; its id is its index.
struct Trigger {
    TokenRef token_ref;
    TriggerAnchor anchor;
};

// The map of canonical Token / TokenSet trigger keys, hashed with the keyed hasher.
struct TriggerKeyHash {
    HashKeys keys = fresh_hash_keys();
    std::size_t operator()(const std::string& s) const { return keyed_hash_bytes(s, keys); }
};
using TriggerKeyMap = std::unordered_map<std::string, TriggerId, TriggerKeyHash>;

// The tables of a machine. The builder fills them; compilation copies them and completes
// state_configs (default sustain lists, resolved timeout_to).
struct StateMachineRecord {
    std::string out_name;
    std::vector<std::string> states;  // states[0] is out_name
    std::vector<Trigger> triggers;
    TriggerKeyMap trigger_keys;
    std::vector<StateConfig> state_configs;  // state_configs[i] is state i + 1
    std::vector<EntryRule> entries;
    std::vector<ExitRule> exits;
    std::vector<std::uint8_t> has_sustain;
    std::vector<std::optional<std::string>> timeout_to_names;
};

// The validated, immutable snapshot that every run reads (its trigger_keys stay empty:
// sharing ends with the builder).
struct CompiledStateMachine : StateMachineRecord {
    std::vector<TriggerAnchor> anchors;      // anchors[t] == triggers[t].anchor
    std::vector<const TokenRef*> refs;       // refs[t] == &triggers[t].token_ref
    // The trigger tokens' ids, known from the first search on: an id never changes once
    // handed out, so they are interned once per snapshot, not at every run. Written only
    // while the GIL is held, like everything a run of the snapshot touches.
    mutable std::optional<RefTokenIds> ref_token_ids;

    CompiledStateMachine() = default;
    CompiledStateMachine(const CompiledStateMachine&) = delete;  // refs point into triggers
    CompiledStateMachine& operator=(const CompiledStateMachine&) = delete;

    StateMachineTables tables() const { return {state_configs, entries, exits, anchors}; }
};

using CompiledMachine = std::shared_ptr<const CompiledStateMachine>;

// The payload of a Python StateMachine object: the builder's tables and the snapshot last
// compiled from them. Every builder call drops the snapshot, so a kept one always matches
// the tables; snapshots already handed out stay as they were.
struct StateMachine : StateMachineRecord {
    CompiledMachine compiled;
};

PyTypeObject* state_machine_type();
PyTypeObject* state_span_type();

// The payload of a StateSpan (py::Instance<StateSpanHandle>).
struct StateSpanHandle {
    CompiledMachine machine;
    std::uint32_t state;
    bool valid_only;
};

// The argument `machine`: a StateMachine instance, handed back as it is (no borrow taken);
// anything else raises TypeError "argument 'machine': '{type}' object cannot be converted
// to 'StateMachine'".
PyObject* extract_machine_arg(PyObject* o);

// Compiles the machine under a shared borrow held for the compilation only; a compile
// error is raised as ValueError.
CompiledMachine compile_machine(PyObject* state_machine_obj);

// Finds every trigger's occurrences, applies the trigger limit and runs the machine. The
// run's error texts are raised as ValueError, allocation failure as MemoryError, and a
// stop asked for through control ends it with RunCancelled.
std::vector<StateSpanRecord> run_compiled(const CompiledStateMachine& m, const StreamView& s, RunControl& control);

}  // namespace brenlox::lib
