// The Python class StateMachine: constructor, repr, state_id, state_names and span (the
// builder methods have a file of their own).
#include <array>
#include <string>

#include "lib/module.hpp"
#include "lib/name_quote.hpp"
#include "lib/py/args.hpp"
#include "lib/py/classes.hpp"
#include "lib/py/convert.hpp"
#include "lib/state_machine_builders.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

using py::Args;

// surrogateescape lets a name that is not valid UTF-8 decode without raising UnicodeDecodeError.
py::Ref str_of(const std::string& s) {
    return py::check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape"));
}

constexpr std::array<const char*, 1> kNewNames{"out_name"};
// There are no required arguments; out_name falls back to "out".
constexpr py::Signature kNewSig{"StateMachine", kNewNames, 0};

// The tables are complete before make_instance. A failed conversion therefore creates no Python
// object.
PyObject* state_machine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kNewSig, args, kwargs);
        StateMachine m;
        m.out_name = a.convert_or(0, std::string_view("out"), py::to_str);
        // The base state takes id 0 under out_name. Every id check elsewhere, such as id == 0
        // meaning the base state, depends on this.
        m.states.push_back(m.out_name);
        return py::make_instance(type, std::move(m)).release();
    });
}

PyObject* state_machine_repr(PyObject* self) {
    return py::guard([&]() -> PyObject* {
        auto* inst = py::instance_of<StateMachine>(self);
        py::SharedBorrow hold(inst->borrow);
        const StateMachine& m = inst->payload;
        // A fresh machine reports entries=0, exits=0 and triggers=0, with a single name in states.
        const std::string text = "StateMachine(states=" + name_list(m.states) +
                                 ", entries=" + std::to_string(m.entries.size()) +
                                 ", exits=" + std::to_string(m.exits.size()) +
                                 ", triggers=" + std::to_string(m.triggers.size()) + ")";
        return str_of(text).release();
    });
}

constexpr std::array<const char*, 1> kStateIdNames{"name"};
constexpr py::Signature kStateIdSig{"StateMachine.state_id", kStateIdNames, 1};

// Returns the state's index, 0 for the base state. An unknown name raises the ValueError from
// lookup_state.
PyObject* state_machine_state_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kStateIdSig, args, nargs, kwnames);
        auto* inst = py::instance_of<StateMachine>(self);
        py::SharedBorrow hold(inst->borrow);
        const std::string_view name = a.convert(0, py::to_str);
        return py::check(PyLong_FromUnsignedLong(lookup_state(inst->payload, name))).release();
    });
}

PyObject* state_machine_state_names(PyObject* self, void*) {
    return py::guard([&]() -> PyObject* {
        auto* inst = py::instance_of<StateMachine>(self);
        py::SharedBorrow hold(inst->borrow);
        const std::vector<std::string>& states = inst->payload.states;
        // The list is owned by a Ref. If a decode fails partway, the partly filled list is
        // released; CPython's list dealloc skips the still-empty slots.
        py::Ref list = py::check(PyList_New(static_cast<Py_ssize_t>(states.size())));
        for (std::size_t i = 0; i < states.size(); ++i) {
            // PyList_SET_ITEM steals the released reference, so the list alone owns each name.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), str_of(states[i]).release());
        }
        return list.release();
    });
}

constexpr std::array<const char*, 2> kSpanNames{"state", "valid_only"};
constexpr py::Signature kSpanSig{"StateMachine.span", kSpanNames, 1};

PyObject* state_machine_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kSpanSig, args, nargs, kwnames);
        auto* inst = py::instance_of<StateMachine>(self);
        py::SharedBorrow hold(inst->borrow);
        const std::string_view state = a.convert(0, py::to_str);
        const bool valid_only = a.convert_or(1, true, py::to_bool);
        const StateId id = lookup_state(inst->payload, state);
        // The base state is refused, since it has no spans.
        if (id == 0) throw ValueError("'" + inst->payload.out_name + "' is the base state and has no spans");
        // Compile errors, such as an undeclared timeout_to or a timeout cycle, are raised here at
        // span creation. The handle keeps this snapshot even if later builder calls drop the kept
        // one.
        CompiledMachine compiled = compile_machine(self);
        return py::make_instance(state_span_type(), StateSpanHandle{std::move(compiled), id, valid_only}).release();
    });
}

constexpr const char kSpanDoc[] =
    "span($self, state, valid_only=True)\n--\n\n"
    "A span reference over this machine's occupancy of `state`, usable\n"
    "anywhere a span is accepted (in_span, span_aggregate, ...).\n"
    "\n"
    "The machine is snapshotted at this call: later edits to the builder do\n"
    "not affect specs already created.";

// The three builder entries are copied by value from the builders file. The all-null entry ends
// the table, as CPython requires.
PyMethodDef state_machine_methods[] = {
    kAddStateDef,
    kAddEntryDef,
    kAddExitDef,
    {"state_id", py::fastcall(state_machine_state_id), METH_FASTCALL | METH_KEYWORDS,
     "state_id($self, name)\n--\n\n"},
    {"span", py::fastcall(state_machine_span), METH_FASTCALL | METH_KEYWORDS, kSpanDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Registered with a getter only, so state_names is read-only from Python.
PyGetSetDef state_machine_getset[] = {
    {"state_names", state_machine_state_names, nullptr,
     "State names indexed by id; `state_names[0]` is the base state.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A function-local static, so the c_str() given to the type stays valid for the life of the
// process.
const std::string& state_machine_doc() {
    static const std::string doc = py::class_doc("StateMachine", "(out_name=\"out\")", "");
    return doc;
}

}  // namespace

PyTypeObject* state_machine_type() {
    // Created once, on the first call. C++ guarantees that the initialisation of this local static
    // runs only once.
    static PyTypeObject* type = py::create_class({
        .name = "StateMachine",
        .spec_name = "builtins.StateMachine",
        .doc = state_machine_doc().c_str(),
        .basicsize = static_cast<int>(sizeof(py::Instance<StateMachine>)),
        .dealloc = py::dealloc_instance<StateMachine>,
        .tp_new = state_machine_new,
        .repr = state_machine_repr,
        .methods = state_machine_methods,
        .getset = state_machine_getset,
    });
    return type;
}

PyObject* extract_machine_arg(PyObject* o) {
    // A StateMachine instance is handed back unchanged; anything else goes to refuse_conversion.
    if (py::is_instance_of(o, state_machine_type())) return o;
    try {
        py::refuse_conversion(o, "StateMachine");
    } catch (const py::ErrorSet&) {
        // This adds the argument name "machine" to the error already set, then rethrows it.
        py::frame_type_error("machine");
        throw;
    }
}

void register_state_machine(PyObject* module) {
    add_to_module(module, "StateMachine", reinterpret_cast<PyObject*>(state_machine_type()));
}

}  // namespace brenlox::lib
