// Raising Python errors from native code, and the translation at every entry point.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <string>

#include "lib/py/ref.hpp"

namespace brenlox::py {

[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The internal-error exception (derived from BaseException).
PyObject* internal_error_type();

// Sets the Python exception that stands for the exception being handled. Call only
// inside a catch block.
void set_error_from_current_exception() noexcept;

// Makes sure the calling thread's exception state exists (a no-op after the first time).
void make_thread_exception_state() noexcept;

// Runs the body of an entry point; any exception becomes a Python error and NULL.
//
// Two things pass through instead. The thread's exception state is made before the body
// runs: the runtime allocates it on a thread's first throw and ends the process when it
// cannot, which is exactly when a call has run out of memory. And the forced unwind of a
// thread being ended (the interpreter ends daemon threads that want the lock back after
// it has shut down) is let through, so the thread ends as it would in C code; swallowing
// it would leave the thread running without the lock.
//
// The objects the body let go of last are freed after it, outside every destructor (see
// ReleaseList), whether it returned or threw.
//
// A forced unwind carries no exception object, so its handler binds a null reference (never
// read). The undefined-behaviour sanitizer would report that binding, so it is off in this
// frame alone (the body, a function of its own then, is still checked); its null check
// cannot be turned off by itself here.
template <class F>
__attribute__((no_sanitize("undefined"))) auto guard(F&& body) -> decltype(body()) {
    make_thread_exception_state();
    ReleaseList releases;
    decltype(body()) result{};
    try {
        result = body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
    }
    releases.release_all();
    return result;
}

// Re-raises a pending TypeError as TypeError "argument '{name}': {message}", with the
// original as its cause; other pending errors are left as they are.
void frame_type_error(const char* name);

}  // namespace brenlox::py
