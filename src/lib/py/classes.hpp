// Native classes: instances that embed a payload, and type objects built from specs.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "lib/py/borrow.hpp"
#include "lib/py/errors.hpp"
#include "lib/py/ref.hpp"

namespace brenlox::py {

template <class Payload>
struct Instance {
    PyObject_HEAD
    BorrowFlag borrow;
    Payload payload;
};

template <class Payload>
Instance<Payload>* instance_of(PyObject* self) {
    return reinterpret_cast<Instance<Payload>*>(self);
}

template <class Payload>
void dealloc_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    instance_of<Payload>(self)->payload.~Payload();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// A new instance of type holding payload. The payload is moved in only once the object
// exists, so a failed allocation leaves the caller's payload intact.
template <class Payload>
Ref make_instance(PyTypeObject* type, Payload&& payload) {
    Ref obj = check(type->tp_alloc(type, 0));
    auto* inst = instance_of<std::remove_cvref_t<Payload>>(obj.get());
    new (&inst->borrow) BorrowFlag{};
    new (&inst->payload) std::remove_cvref_t<Payload>(std::forward<Payload>(payload));
    return obj;
}

struct ClassSpec {
    const char* name;          // the Python name, e.g. "Pattern"
    const char* spec_name;     // "builtins.Pattern": __module__ "builtins", bare __qualname__
    const char* doc;           // full tp_doc (text signature form) or null
    int basicsize;
    destructor dealloc;
    newfunc tp_new;            // null: "No constructor defined"
    reprfunc repr = nullptr;
    lenfunc len = nullptr;
    PyMethodDef* methods = nullptr;  // null-terminated table, or null
    PyGetSetDef* getset = nullptr;   // null-terminated table, or null
};

// Builds the type object. A failure raises RuntimeError
// "An error occurred while initializing class {name}" with the underlying error as cause.
PyTypeObject* create_class(const ClassSpec& spec);

// The tp_new of classes that Python code cannot construct.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*);

// The instance's type must be exactly `type` (no class can be subclassed).
inline bool is_instance_of(PyObject* o, PyTypeObject* type) {
    return Py_TYPE(o) == type;
}

// The class doc with a text signature, as CPython wants it: "Name(sig)\n--\n\ndoc".
std::string class_doc(const char* name, const char* text_signature, const char* doc);

}  // namespace brenlox::py
