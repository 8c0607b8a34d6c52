// Loading NumPy's array API table.
#include "lib/py/numpy.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL brenlox_ARRAY_API
#include <numpy/arrayobject.h>

#include "lib/py/ref.hpp"
#include "types/errors.hpp"

namespace brenlox::py {

namespace {

// NumPy 2 keeps the capsule in numpy._core; older layouts in numpy.core.
void** load_array_api() {
    for (const char* module_name : {"numpy._core._multiarray_umath", "numpy.core.multiarray"}) {
        Ref module = Ref::steal(PyImport_ImportModule(module_name));
        if (!module) {
            PyErr_Clear();
            continue;
        }
        Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
        if (!capsule || !PyCapsule_CheckExact(capsule.get())) {
            PyErr_Clear();
            continue;
        }
        void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
        if (table == nullptr) {
            PyErr_Clear();
            continue;
        }
        return static_cast<void**>(table);
    }
    return nullptr;
}

}  // namespace

void ensure_numpy() {
    if (brenlox_ARRAY_API != nullptr) return;
    void** table = load_array_api();
    if (table == nullptr) {
        throw InternalError("Failed to access NumPy array API capsule: is numpy (>= 2) installed?");
    }
    brenlox_ARRAY_API = table;
    if (PyArray_GetNDArrayCFeatureVersion() < NPY_FEATURE_VERSION) {
        brenlox_ARRAY_API = nullptr;
        throw InternalError("Failed to access NumPy array API capsule: the installed numpy is older than the one brenlox was built with");
    }
}

}  // namespace brenlox::py
