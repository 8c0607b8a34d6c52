// The per-call release list: last references dropped where freeing could run Python code.
#include "lib/py/ref.hpp"

#include <new>

namespace brenlox::py {

namespace {

thread_local ReleaseList* current_list = nullptr;

// Freeing an object of these exact types runs no Python code: they have no finalizer, take
// no weak references and hold no other objects.
bool frees_without_python_code(PyObject* p) {
    return PyFloat_CheckExact(p) || PyLong_CheckExact(p) || PyUnicode_CheckExact(p) || PyBytes_CheckExact(p);
}

}  // namespace

ReleaseList::ReleaseList() noexcept : outer_(current_list) {
    current_list = this;
}

ReleaseList::~ReleaseList() {
    current_list = outer_;
}

void ReleaseList::drop(PyObject* p) noexcept {
    ReleaseList* list = current_list;
    if (list != nullptr && !frees_without_python_code(p)) {
        try {
            list->pending_.push_back(p);
            return;
        } catch (const std::bad_alloc&) {
            // No memory to note it down: drop it now, as the only way left.
        }
    }
    Py_DECREF(p);
}

// A thread ended by the interpreter leaves this frame by a forced unwind that starts deep in
// the interpreter. AddressSanitizer does not clear the poisoned stack guards of the frames
// such an unwind skips, and its own hook at the next no-return call then writes over them and
// reports it; so this frame, which holds no buffers worth checking, has no guards.
__attribute__((no_sanitize_address)) void ReleaseList::release_all() {
    if (pending_.empty()) return;
    PyObject* raised = PyErr_GetRaisedException();
    while (!pending_.empty()) {
        PyObject* p = pending_.back();
        pending_.pop_back();
        Py_DECREF(p);
    }
    PyErr_SetRaisedException(raised);
}

}  // namespace brenlox::py
