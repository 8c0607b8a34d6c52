// Compiling a StateMachine into its immutable snapshot, and running a snapshot over a stream.
#include <algorithm>
#include <string>

#include "lib/name_quote.hpp"
#include "lib/py/classes.hpp"
#include "lib/state_machine_object.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

// Sustain lists that default to the entry triggers, and timeout_to resolved by name; every
// undeclared target is reported before any cycle.
void complete_configs(CompiledStateMachine& c) {
    for (std::size_t i = 0; i < c.state_configs.size(); ++i) {
        StateConfig& cfg = c.state_configs[i];
        const auto s = static_cast<StateId>(i + 1);
        if (!c.has_sustain[i]) {
            for (const EntryRule& e : c.entries) {
                if (e.target == s) cfg.sustain.push_back(e.trigger);
            }
        }
        const std::optional<std::string>& target = c.timeout_to_names[i];
        if (!target) continue;
        const auto found = std::find(c.states.begin(), c.states.end(), *target);
        if (found == c.states.end()) {
            throw ValueError("State '" + c.states[s] + "' has timeout_to='" + *target +
                             "', which is not a declared state. Declared: " + name_list(c.states));
        }
        const auto j = static_cast<StateId>(found - c.states.begin());
        if (j != 0) cfg.timeout_to = j;  // the base state's name means: expire as usual
    }
}

void check_timeout_cycles(const CompiledStateMachine& c) {
    std::vector<StateId> path;
    for (std::size_t i = 0; i < c.state_configs.size(); ++i) {
        if (!c.state_configs[i].timeout_to) continue;
        path.assign(1, static_cast<StateId>(i + 1));
        while (const std::optional<StateId> next = c.state_configs[path.back() - 1].timeout_to) {
            const auto seen = std::find(path.begin(), path.end(), *next);
            if (seen != path.end()) {
                std::string names;
                for (auto it = seen; it != path.end(); ++it) names += c.states[*it] + " -> ";
                names += c.states[*seen];
                throw ValueError("timeout_to forms a cycle: " + names +
                                 ". A state reached only by timeout has no evidence of its own, so with no new "
                                 "data the patient would alternate between these states indefinitely.");
            }
            path.push_back(*next);
        }
    }
}

CompiledMachine compile_state_machine(const StateMachineRecord& m) {
    auto c = std::make_shared<CompiledStateMachine>();
    c->out_name = m.out_name;
    c->states = m.states;
    c->triggers = m.triggers;
    // Nothing reads the key map after compilation, so the snapshot leaves it empty: copying
    // it would cost a node allocation per key on every state_spans call.
    c->state_configs = m.state_configs;
    c->entries = m.entries;
    c->exits = m.exits;
    c->has_sustain = m.has_sustain;
    c->timeout_to_names = m.timeout_to_names;
    complete_configs(*c);
    check_timeout_cycles(*c);
    c->anchors.reserve(c->triggers.size());
    c->refs.reserve(c->triggers.size());
    for (const Trigger& t : c->triggers) {
        c->anchors.push_back(t.anchor);
        c->refs.push_back(&t.token_ref);
    }
    return c;
}

}  // namespace

CompiledMachine compile_machine(PyObject* state_machine_obj) {
    auto* inst = py::instance_of<StateMachine>(state_machine_obj);
    py::SharedBorrow hold(inst->borrow);
    StateMachine& m = inst->payload;
    // A failed compilation keeps nothing, so the next call fails the same way.
    if (!m.compiled) m.compiled = compile_state_machine(m);
    return m.compiled;
}

std::vector<StateSpanRecord> run_compiled(const CompiledStateMachine& m, const StreamView& s, RunControl& control) {
    // What the searches do before they read the stream (interning the trigger tokens,
    // refusing a Pattern of more than 64 elements) is done once per snapshot: once it has
    // succeeded, doing it again would change nothing.
    if (!m.ref_token_ids) m.ref_token_ids = intern_ref_tokens(m.refs, control);
    RefOccurrences occurrences;
    // Over the trigger limit the run fails anyway: the searches would be wasted.
    if (m.triggers.size() <= kMaxTriggers) occurrences = token_refs_occurrences(m.refs, *m.ref_token_ids, s, control);
    StateRunResult r = run_state_machine(m.tables(), s, occurrences.lists(), control);
    if (!r.ok()) throw ValueError(std::move(r.error));
    return std::move(r.spans);
}

}  // namespace brenlox::lib
