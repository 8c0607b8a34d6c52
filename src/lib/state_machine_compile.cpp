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

CompiledMachine compile_state_machine(const StateMachine& m) {
    auto c = std::make_shared<CompiledStateMachine>();
    static_cast<StateMachineRecord&>(*c) = m;
    complete_configs(*c);
    check_timeout_cycles(*c);
    c->anchors.reserve(c->triggers.size());
    for (const Trigger& t : c->triggers) c->anchors.push_back(t.anchor);
    return c;
}

bool can_fail_search(const Trigger& t) {
    return t.token_ref.kind() == TokenRefKind::Pattern &&
           std::get<Pattern>(t.token_ref.payload).n_elements() > kMaxElements;
}

}  // namespace

CompiledMachine compile_machine(PyObject* state_machine_obj) {
    auto* inst = py::instance_of<StateMachine>(state_machine_obj);
    py::SharedBorrow hold(inst->borrow);
    return compile_state_machine(inst->payload);
}

std::vector<StateSpanRecord> run_compiled(const CompiledStateMachine& m, const StreamView& s, RunControl& control) {
    std::vector<std::vector<Occurrence>> occurrences;
    if (m.triggers.size() > kMaxTriggers) {
        // Over the limit the run fails anyway; only the searches that can fail first are
        // worth making, so that their error still comes before the limit's.
        for (const Trigger& t : m.triggers) {
            if (can_fail_search(t)) token_ref_occurrences(t.token_ref, s, control);
        }
    } else {
        occurrences.reserve(m.triggers.size());
        for (const Trigger& t : m.triggers) occurrences.push_back(token_ref_occurrences(t.token_ref, s, control));
    }
    StateRunResult r = run_state_machine(m.tables(), s, occurrences);
    if (!r.ok()) throw ValueError(std::move(r.error));
    return std::move(r.spans);
}

}  // namespace brenlox::lib
