// The module's entry point: one module object per process, owned by one interpreter.
#include "lib/module.hpp"

#include <atomic>
#include <cstdint>

#include "lib/py/errors.hpp"
#include "lib/py/numpy.hpp"
#include "lib/py/ref.hpp"

namespace brenlox::lib {

// The list in created is also held by the module dict once stored, so all stays valid after
// created is dropped at return.
void add_to_module(PyObject* module, const char* name, PyObject* obj) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    // PyDict_GetItemString returns a borrowed reference, and it returns null both when the key is
    // absent and on a lookup error.
    PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
    py::Ref created;
    if (all == nullptr) {
        created = py::check(PyList_New(0));
        py::check_status(PyDict_SetItemString(dict, "__all__", created.get()));
        all = created.get();
    }
    py::Ref key = py::check(PyUnicode_FromString(name));
    py::check_status(PyList_Append(all, key.get()));
    py::check_status(PyModule_AddObjectRef(module, name, obj));
}

void add_function(PyObject* module, PyMethodDef* def) {
    py::Ref name = py::check(PyModule_GetNameObject(module));
    // The function's self is the module, and its __module__ is the module's name object.
    py::Ref fn = py::check(PyCFunction_NewEx(def, module, name.get()));
    add_to_module(module, def->ml_name, fn.get());
}

namespace {

// With m_size 0 and no method table, the module has no per-module state, and every name comes from
// init_module.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "brenlox",
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Classes first, then functions, then the lists, in the order users see in __all__; then
// NumPy, which every call that returns an array needs.
void init_module(PyObject* module) {
    register_pattern(module);
    register_kestrane(module);
    register_preprocessed_stream(module);
    register_annotation_spec(module);
    register_state_machine(module);
    register_state_span(module);
    register_annotate_stream(module);
    register_state_spans(module);
    register_vocab_ids(module);
    register_reason_lists(module);
    register_testing_hooks(module);
    py::load_numpy_at_import();
}

// -1 means no interpreter has claimed the module yet.
std::atomic<std::int64_t> owner_interpreter{-1};
PyObject* cached_module = nullptr;

PyObject* init() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return nullptr;
    std::int64_t expected = -1;
    // The first interpreter to import claims ownership. Later imports from that same interpreter
    // pass, because a failed exchange stores the current owner in expected. Example: with owner 0,
    // a sub-interpreter with id 3 gets expected = 0, which is not 3, so it gets an ImportError.
    if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "brenlox does not support sub-interpreters: it is already initialised in another "
                        "interpreter of this process");
        return nullptr;
    }
    // A repeat import in the owner interpreter returns the one module object with a new reference.
    if (cached_module != nullptr) return Py_NewRef(cached_module);
    return py::guard([]() -> PyObject* {
        py::Ref module = py::check(PyModule_Create(&module_def));
        init_module(module.get());
        // cached_module is set only after init_module returns, so an init that throws leaves it
        // null and a later import builds the module afresh; the ownership claim above stays in
        // place.
        cached_module = Py_NewRef(module.get());
        return module.release();
    });
}

}  // namespace

}  // namespace brenlox::lib

// CPython finds this entry point by the PyInit_ prefix followed by the module name.
PyMODINIT_FUNC PyInit_brenlox(void) {
    return brenlox::lib::init();
}
