// Raising Python errors from native code, and the translation at every entry point.
#pragma once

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

// Runs the body of an entry point; any exception becomes a Python error and NULL.
template <class F>
auto guard(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return {};
    }
}

// Re-raises a pending TypeError as TypeError "argument '{name}': {message}", with the
// original as its cause; other pending errors are left as they are.
void frame_type_error(const char* name);

}  // namespace brenlox::py
