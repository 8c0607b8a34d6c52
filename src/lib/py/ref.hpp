// Owned references: every PyObject* the binding code keeps is held by a Ref.
#pragma once

#include <utility>

#include "lib/py/python.hpp"

namespace brenlox::py {

// A Python exception is pending; unwinds to the entry point, which returns NULL.
struct ErrorSet {};

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // A thread that no longer holds the interpreter lock is being ended in the middle of a
    // call (see py::guard); touching reference counts then would race the threads that do
    // hold it, so its references are left behind, as C code would leave them.
    ~Ref() {
        if (p_ != nullptr && PyGILState_Check()) Py_DECREF(p_);
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// Takes ownership of a new reference returned by the C API; NULL means an error is set.
inline Ref check(PyObject* p) {
    if (p == nullptr) throw ErrorSet{};
    return Ref::steal(p);
}

inline void check_status(int status) {
    if (status < 0) throw ErrorSet{};
}

inline PyObject* none() {
    return Py_NewRef(Py_None);
}

}  // namespace brenlox::py
