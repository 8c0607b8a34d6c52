// The builder methods of StateMachine: bind, take the machine for writing, convert every
// argument in signature order, make every check, then the one change. Whatever the change
// needs (new triggers, their keys, room in every table) is made before its first write,
// so a call refused for any reason, MemoryError included, leaves the machine as it was.
#include "lib/state_machine_builders.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/name_quote.hpp"
#include "lib/py/args.hpp"
#include "lib/py/classes.hpp"
#include "lib/py/convert.hpp"
#include "lib/trigger_table.hpp"
#include "types/errors.hpp"
#include "types/reserve_more.hpp"

namespace brenlox::lib {

using py::Args;

// Scans in declaration order, so the id returned is the index into states. Id 0 is the base state,
// because the constructor puts out_name first. Since add_state refuses duplicates, at most one
// index can match. If nothing matches, the message lists every declared name, the base state
// included.
StateId lookup_state(const StateMachine& m, std::string_view name) {
    for (std::size_t i = 0; i < m.states.size(); ++i) {
        if (m.states[i] == name) return static_cast<StateId>(i);
    }
    throw ValueError("Unknown state '" + std::string(name) + "'. Declared: " + name_list(m.states));
}

namespace {

// Default max_gap for add_state. A state left at this value never expires, and std::isfinite
// refuses it as a partner for timeout_to.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What a builder appends after TriggerBatch::commit goes into reserved room, by moves that
// must not throw.
static_assert(std::is_nothrow_move_constructible_v<std::string> &&
              std::is_nothrow_move_constructible_v<std::optional<std::string>> &&
              std::is_nothrow_move_constructible_v<StateConfig> && std::is_nothrow_move_constructible_v<EntryRule> &&
              std::is_nothrow_copy_constructible_v<ExitRule>);

// Matches the keyword text exactly, so a variant such as "Sustain" is refused with a ValueError
// that names the three accepted spellings.
GapAnchor parse_gap_anchor(std::string_view k) {
    if (k == "sustain") return GapAnchor::Sustain;
    if (k == "any_event") return GapAnchor::AnyEvent;
    if (k == "entry") return GapAnchor::Entry;
    throw ValueError("Unknown gap_anchor '" + std::string(k) + "'. Choose: sustain, any_event, entry");
}

// Matches the text exactly against the three self_transition spellings; any other text raises
// ValueError.
SelfTransition parse_self_transition(std::string_view k) {
    if (k == "refresh") return SelfTransition::Refresh;
    if (k == "restart") return SelfTransition::Restart;
    if (k == "ignore") return SelfTransition::Ignore;
    throw ValueError("Unknown self_transition '" + std::string(k) + "'. Choose: refresh, restart, ignore");
}

// add_entry and add_exit both use this. Only "start" and "end" are accepted; the default they pass
// is "end".
TriggerAnchor parse_anchor(std::string_view k) {
    if (k == "start") return TriggerAnchor::Start;
    if (k == "end") return TriggerAnchor::End;
    throw ValueError("Unknown anchor '" + std::string(k) + "'. Choose: end, start");
}

// A declared state (never the base state) for a rule, with the given refusal for id 0.
StateId rule_state(const StateMachine& m, std::string_view name, const char* base_message) {
    // An unknown name fails inside lookup_state first, so the base-state refusal below is reached
    // only for the one name that resolves to id 0.
    const StateId id = lookup_state(m, name);
    // On a default machine this reads, for example, "Cannot add an entry rule for the base state
    // 'out'".
    if (id == 0) throw ValueError(std::string(base_message) + " '" + m.out_name + "'");
    return id;
}

// The common frame of every builder: binding, the exclusive hold, dropping the kept
// snapshot, None as the result.
template <class Body>
PyObject* build(PyObject* self, const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, Body&& body) {
    // guard turns a C++ exception thrown anywhere below into a Python exception and a null return,
    // so body can refuse a call simply by throwing.
    return py::guard([&]() -> PyObject* {
        // Binding comes before the hold and the snapshot reset, so a wrong argument count or an
        // unknown keyword is reported before the instance is touched.
        const Args a = py::bind(sig, args, nargs, kwnames);
        auto* inst = py::instance_of<StateMachine>(self);
        py::ExclusiveBorrow hold(inst->borrow);
        // Since this runs before body, even a refused call clears the snapshot. The next
        // compile_machine rebuilds it from the unchanged tables and gets the same result.
        inst->payload.compiled.reset();  // dropped first, so that no edit can outlive it
        body(a, inst->payload);
        return py::none();
    });
}

// An identity converter, so a.convert can fetch the trigger argument. The trigger accepts several
// Python types and is examined only later, by extract_token_ref.
PyObject* any_object(PyObject* o) {
    return o;
}

// ---- add_state

constexpr std::array<const char*, 10> kAddStateNames{
    "name",        "max_gap",    "gap_anchor", "sustain",       "self_transition",
    "min_duration", "min_events", "require",    "drop_unclosed", "timeout_to"};
// The 1 agrees with the doc string, where only name has no default.
constexpr py::Signature kAddStateSig{"StateMachine.add_state", kAddStateNames, 1};

// The steps follow the frame of the file header. All ten arguments are converted first; then the
// name, keyword and timeout checks run. Token refs are extracted next, then triggers are interned
// into a batch, room is reserved, and the batch is committed before the four appends.
PyObject* add_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddStateSig, args, nargs, kwnames, [](const Args& a, StateMachine& m) {
        const std::string_view name = a.convert(0, py::to_str);
        const double max_gap = a.convert_or(1, kInfinity, py::to_double);
        const std::string_view gap_anchor = a.convert_or(2, std::string_view("sustain"), py::to_str);
        // If sustain is absent, sustain_ref stays empty and has_sustain gets 0. Compilation then
        // fills this state's sustain list from its entry triggers.
        PyObject* sustain = a.present(3) ? a[3] : nullptr;
        const std::string_view self_transition = a.convert_or(4, std::string_view("refresh"), py::to_str);
        const double min_duration = a.convert_or(5, 0.0, py::to_double);
        const std::uint64_t min_events = a.convert_or(6, std::uint64_t{1}, py::to_u64);
        const std::optional<py::Items> require = a.convert_opt(7, py::to_items);
        const bool drop_unclosed = a.convert_or(8, true, py::to_bool);
        // This is only text here. It is resolved by name at compilation, so the target may be
        // declared after this state. The base state's name passes here and there means an ordinary
        // expiry.
        const std::optional<std::string_view> timeout_to = a.convert_opt(9, py::to_str);

        // The base state is checked too, since states[0] is out_name. On a default machine,
        // add_state("out") is therefore refused.
        for (const std::string& s : m.states) {
            if (s == name) throw ValueError("Duplicate state name '" + std::string(name) + "'");
        }
        StateConfig cfg;
        cfg.gap_anchor = parse_gap_anchor(gap_anchor);
        cfg.self_transition = parse_self_transition(self_transition);
        if (timeout_to) {
            // For example, leaving max_gap at kInfinity while giving timeout_to="b" is refused,
            // because isfinite(inf) is false. A NaN max_gap is refused the same way.
            if (!std::isfinite(max_gap)) {
                throw ValueError("State '" + std::string(name) + "' has timeout_to='" + std::string(*timeout_to) +
                                 "' but no finite max_gap, so it never expires and timeout_to would never apply.");
            }
            // Only the direct self-loop is caught here. Longer loops, such as a to b to a, are
            // found by check_timeout_cycles at compilation, since the targets may not exist yet.
            if (*timeout_to == name) {
                throw ValueError("State '" + std::string(name) + "' cannot time out into itself.");
            }
        }
        // Refs are extracted before the batch opens, so a malformed sustain or require item raises
        // while nothing of the machine has been touched.
        std::optional<TokenRef> sustain_ref;
        if (sustain != nullptr) sustain_ref = extract_token_ref(sustain);
        std::vector<TokenRef> require_refs;
        if (require) {
            for (Py_ssize_t i = 0; i < require->size(); ++i) require_refs.push_back(extract_token_ref((*require)[i]));
        }

        // New triggers go into the batch, not the machine, and reach the trigger table only at
        // commit. A throw before commit therefore leaves triggers and trigger_keys as they were.
        TriggerBatch batch(m);
        // A single sustain ref becomes a one-element sustain list, anchored at End like the
        // require triggers.
        if (sustain_ref) cfg.sustain.push_back(batch.intern_trigger(std::move(*sustain_ref), TriggerAnchor::End));
        cfg.require.reserve(require_refs.size());
        for (TokenRef& r : require_refs) cfg.require.push_back(batch.intern_trigger(std::move(r), TriggerAnchor::End));
        cfg.max_gap = max_gap;
        cfg.min_duration = min_duration;
        cfg.min_events = min_events;
        // The new state's id is the current count. The first add_state after the constructor gets
        // 1, which matches its index in states and state_configs[0].
        cfg.state = static_cast<StateId>(m.states.size());
        cfg.drop_unclosed = drop_unclosed;
        std::string state_name(name);
        std::optional<std::string> timeout_name;
        if (timeout_to) timeout_name.emplace(*timeout_to);

        // Every table gets room before commit, so the four appends after it cannot allocate. With
        // the nothrow moves asserted above, they cannot throw either.
        reserve_more(m.states, 1);
        reserve_more(m.state_configs, 1);
        reserve_more(m.has_sustain, 1);
        reserve_more(m.timeout_to_names, 1);
        batch.commit(m);  // the first change; nothing after it can fail
        m.states.push_back(std::move(state_name));
        m.state_configs.push_back(std::move(cfg));
        // Kept apart from cfg.sustain because compilation appends the entry triggers only when
        // this flag is 0.
        m.has_sustain.push_back(sustain_ref ? 1 : 0);
        m.timeout_to_names.push_back(std::move(timeout_name));
    });
}

// ---- add_entry

constexpr std::array<const char*, 4> kAddEntryNames{"state", "trigger", "from_states", "anchor"};
// Both state and trigger are required; from_states and anchor have defaults.
constexpr py::Signature kAddEntrySig{"StateMachine.add_entry", kAddEntryNames, 2};

PyObject* add_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddEntrySig, args, nargs, kwnames, [](const Args& a, StateMachine& m) {
        // Declared before the conversions, so it is still alive while the loop below reads
        // from_names.
        py::Keep keep;
        const std::string_view state = a.convert(0, py::to_str);
        // The trigger's type is checked only by extract_token_ref, after state, from_states and
        // anchor. A bad state name is therefore reported first.
        PyObject* trigger = a.convert(1, any_object);
        const auto from_names = a.convert_opt(2, [&](PyObject* o) { return py::to_str_list(o, keep); });
        const std::string_view anchor_name = a.convert_or(3, std::string_view("end"), py::to_str);

        EntryRule rule;
        // The target must be declared and must not be the base state. from_states goes through
        // lookup_state alone, so it may name the base state, and duplicate names are kept as
        // given.
        rule.target = rule_state(m, state, "Cannot add an entry rule for the base state");
        if (from_names) {
            for (std::string_view n : *from_names) rule.from_states.push_back(lookup_state(m, n));
        }
        const TriggerAnchor anchor = parse_anchor(anchor_name);
        TriggerBatch batch(m);
        // The trigger is interned with this rule's anchor. Start and end anchoring therefore pass
        // distinct anchors to intern_trigger.
        rule.trigger = batch.intern_trigger(extract_token_ref(trigger), anchor);
        reserve_more(m.entries, 1);
        batch.commit(m);  // the first change; nothing after it can fail
        // Entries keep declaration order, which is the order the doc string says rules are tried
        // in.
        m.entries.push_back(std::move(rule));
    });
}

// ---- add_exit

constexpr std::array<const char*, 4> kAddExitNames{"state", "trigger", "inclusive", "anchor"};
// Both state and trigger are required; inclusive and anchor have defaults.
constexpr py::Signature kAddExitSig{"StateMachine.add_exit", kAddExitNames, 2};

PyObject* add_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddExitSig, args, nargs, kwnames, [](const Args& a, StateMachine& m) {
        const std::string_view state = a.convert(0, py::to_str);
        PyObject* trigger = a.convert(1, any_object);
        const bool inclusive = a.convert_or(2, true, py::to_bool);
        const std::string_view anchor_name = a.convert_or(3, std::string_view("end"), py::to_str);

        ExitRule rule;
        // The base state cannot get an exit rule, since an exit returns to it.
        rule.state = rule_state(m, state, "Cannot add an exit rule for the base state");
        rule.inclusive = inclusive;
        const TriggerAnchor anchor = parse_anchor(anchor_name);
        TriggerBatch batch(m);
        rule.trigger = batch.intern_trigger(extract_token_ref(trigger), anchor);
        reserve_more(m.exits, 1);
        batch.commit(m);  // the first change; nothing after it can fail
        // A copy, not a move: ExitRule's copy constructor is asserted nothrow, so this append
        // cannot fail after commit.
        m.exits.push_back(rule);
    });
}

// The em dash of line 5 is U+2014.
constexpr const char kAddStateDoc[] =
    "add_state($self, name, max_gap=..., gap_anchor=\"sustain\", sustain=None, self_transition=\"refresh\", "
    "min_duration=0.0, min_events=1, require=None, drop_unclosed=True, timeout_to=None)\n--\n\n"
    "Declare a state.\n"
    "\n"
    "max_gap:         expire the state if its clock is not re-anchored within\n"
    "                 this much time.  Default: never expires.\n"
    "gap_anchor:      what re-anchors the clock \u2014 \"sustain\" (default),\n"
    "                 \"any_event\", or \"entry\".\n"
    "sustain:         triggers that re-anchor the clock under \"sustain\".\n"
    "                 Defaults to the state's own entry triggers.\n"
    "self_transition: \"refresh\" (default), \"restart\", or \"ignore\".\n"
    "min_duration / min_events / require / drop_unclosed:\n"
    "                 retrospective validity rules; instances failing any of\n"
    "                 them are retracted and label as invalid.\n"
    "timeout_to:      state to enter when this one expires, instead of the\n"
    "                 base state.  Requires a finite max_gap.  The target\n"
    "                 opens at the deadline and is flagged `timeout_entered`\n"
    "                 in state_spans; it may be declared later.";

// Everything up to "--\n\n" is the signature line that CPython exposes as __text_signature__. The
// rest is the visible doc.
constexpr const char kAddEntryDoc[] =
    "add_entry($self, state, trigger, from_states=None, anchor=\"end\")\n--\n\n"
    "Enter `state` when `trigger` fires, optionally only from `from_states`.\n"
    "\n"
    "trigger: str | list[str] | list[list[str]] | Pattern.\n"
    "anchor:  \"end\" (default) fires when the trigger completes; \"start\" when\n"
    "         it begins.  Either way the entered state owns the whole span.\n"
    "Entry rules are tried in declaration order and the first match wins.";

constexpr const char kAddExitDoc[] =
    "add_exit($self, state, trigger, inclusive=True, anchor=\"end\")\n--\n\n"
    "Leave `state` when `trigger` fires, returning to the base state.\n"
    "\n"
    "inclusive=True (default) gives the triggering span to the closing state.";

}  // namespace

// These sit outside the anonymous namespace so that state_machine_class.cpp can copy them into its
// method table.
PyMethodDef kAddStateDef = {"add_state", py::fastcall(add_state), METH_FASTCALL | METH_KEYWORDS, kAddStateDoc};
PyMethodDef kAddEntryDef = {"add_entry", py::fastcall(add_entry), METH_FASTCALL | METH_KEYWORDS, kAddEntryDoc};
PyMethodDef kAddExitDef = {"add_exit", py::fastcall(add_exit), METH_FASTCALL | METH_KEYWORDS, kAddExitDoc};

}  // namespace brenlox::lib
