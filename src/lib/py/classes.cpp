// Type objects built from specs.
#include "lib/py/classes.hpp"

#include <string>
#include <vector>

namespace brenlox::py {

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "No constructor defined");
    return nullptr;
}

// Example: class_doc("Pattern", "(x)", "") gives "Pattern(x)\n--\n\n"; CPython reads the text
// signature from the part before the "--" line.
std::string class_doc(const char* name, const char* text_signature, const char* doc) {
    return std::string(name) + text_signature + "\n--\n\n" + doc;
}

PyTypeObject* create_class(const ClassSpec& spec) {
    // The vector must outlive the PyType_FromSpec call, and the {0, nullptr} entry pushed last
    // ends the slot list.
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.tp_new ? spec.tp_new : no_constructor)});
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.len) {
        slots.push_back({Py_mp_length, reinterpret_cast<void*>(spec.len)});
    }
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    slots.push_back({0, nullptr});

    // Only the default flags are set and Py_TPFLAGS_BASETYPE is not, so these classes cannot be
    // subclassed, which is what is_instance_of relies on.
    PyType_Spec type_spec{spec.spec_name, spec.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) {
        // The error raised by PyType_FromSpec is taken out and set as the __cause__ of the
        // RuntimeError raised in its place.
        PyObject* cause = PyErr_GetRaisedException();
        PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", spec.name);
        PyObject* err = PyErr_GetRaisedException();
        PyException_SetCause(err, cause);
        PyErr_SetRaisedException(err);
        throw ErrorSet{};
    }
    // The spec name carries "builtins." so that __module__ is "builtins" without a
    // warning; the type itself goes by its bare name in reprs and messages.
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    // tp_name keeps the pointer without copying it, so spec.name must live as long as the type, as
    // a string literal does.
    t->tp_name = spec.name;
    return t;
}

}  // namespace brenlox::py
