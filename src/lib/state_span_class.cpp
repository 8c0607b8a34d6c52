// The Python class StateSpan: a frozen machine and one of its states, used as a span source.
#include <string>

#include "lib/module.hpp"
#include "lib/name_quote.hpp"
#include "lib/py/classes.hpp"
#include "lib/state_machine_object.hpp"

namespace brenlox::lib {

namespace {

// No borrow is taken. The handle points at a compiled snapshot, which builder calls never modify;
// they only drop their own reference to it.
PyObject* state_span_repr(PyObject* self) {
    return py::guard([&]() -> PyObject* {
        const StateSpanHandle& h = py::instance_of<StateSpanHandle>(self)->payload;
        // h.state was checked by span() against the states of this same snapshot, so it indexes a
        // declared, non-base state.
        const std::string text = "StateSpan(state=" + quote_name(h.machine->states[h.state]) +
                                 ", valid_only=" + (h.valid_only ? "true" : "false") + ")";
        return py::check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"))
            .release();
    });
}

}  // namespace

PyTypeObject* state_span_type() {
    // With tp_new null, StateSpan cannot be created from Python; span() is what makes instances.
    static PyTypeObject* type = py::create_class({
        .name = "StateSpan",
        .spec_name = "builtins.StateSpan",
        .doc = "A snapshot of one state's occupancy, used as a span source.",
        .basicsize = static_cast<int>(sizeof(py::Instance<StateSpanHandle>)),
        .dealloc = py::dealloc_instance<StateSpanHandle>,
        .tp_new = nullptr,
        .repr = state_span_repr,
    });
    return type;
}

void register_state_span(PyObject* module) {
    add_to_module(module, "StateSpan", reinterpret_cast<PyObject*>(state_span_type()));
}

}  // namespace brenlox::lib
