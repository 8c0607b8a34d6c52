// Owned references: every PyObject* the binding code keeps is held by a Ref.
#pragma once

#include <utility>
#include <vector>

#include "lib/py/python.hpp"

namespace brenlox::py {

// A Python exception is pending; unwinds to the entry point, which returns NULL.
struct ErrorSet {};

// The objects that a call has let go of and that would be freed by the drop: freeing an
// object can run Python code (a finalizer, a weakref callback), and that code can give up the
// interpreter lock. A thread that waits for the lock back after the interpreter has shut down
// (a daemon thread at exit) is ended on the spot by an unwind that cannot pass a destructor,
// so such drops are not done in Ref's destructor but collected here, and the call's guard
// (py::guard) frees them once its body has returned or thrown, in ordinary code. One list per
// call; a call made from Python code inside another call has its own.
class ReleaseList {
public:
    ReleaseList() noexcept;
    // Frees nothing: a list still holding objects here is being left by a thread that is being
    // ended without the lock, and those objects are left behind.
    ~ReleaseList();
    ReleaseList(const ReleaseList&) = delete;
    ReleaseList& operator=(const ReleaseList&) = delete;

    // Frees every collected object, and any that their finalizers let go of in turn. A pending
    // Python exception is kept as it is.
    void release_all();

    // Drops the reference now if that cannot run Python code, else hands it to the calling
    // thread's current list (without a list, outside any call, drops it now).
    static void drop(PyObject* p) noexcept;

private:
    std::vector<PyObject*> pending_;
    ReleaseList* outer_;
};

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
    // hold it, so its references are left behind, as C code would leave them. A last
    // reference is dropped through the call's release list (see ReleaseList).
    ~Ref() {
        if (p_ == nullptr || !PyGILState_Check()) return;
        if (Py_REFCNT(p_) > 1) {
            Py_DECREF(p_);
        } else {
            ReleaseList::drop(p_);
        }
    }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    // Drops the reference here and now, for a large object that the rest of the call does not
    // need. Freeing it can run Python code, so this is for ordinary code, never a destructor.
    void clear() { Py_XDECREF(release()); }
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
