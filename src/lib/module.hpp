// Registration of the module's names: each concept's file registers its own.
#pragma once

#include "lib/py/python.hpp"

namespace brenlox::lib {

// Appends name to the module's __all__ (created empty when absent), then sets the
// attribute. Takes a new reference to obj.
void add_to_module(PyObject* module, const char* name, PyObject* obj);

// Creates the built-in function bound to the module and adds it under its own name.
void add_function(PyObject* module, PyMethodDef* def);

// Each adds its class or function to the module, in the module's registration order.
void register_pattern(PyObject* module);
void register_kestrane(PyObject* module);
void register_preprocessed_stream(PyObject* module);
void register_annotation_spec(PyObject* module);
void register_annotate_stream(PyObject* module);
void register_state_machine(PyObject* module);
void register_state_span(PyObject* module);
void register_state_spans(PyObject* module);
void register_vocab_ids(PyObject* module);
void register_reason_lists(PyObject* module);
// Private hooks for the test suite; set as attributes only, never listed in __all__.
void register_testing_hooks(PyObject* module);

// The Pattern type object (created on first use, shared by every use).
PyTypeObject* pattern_type();

}  // namespace brenlox::lib
