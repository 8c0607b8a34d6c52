// Binding of positional and keyword arguments to parameter names, with the standard
// TypeErrors, and the "argument '{}': {}" frame around each conversion.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "lib/py/errors.hpp"
#include "lib/py/ref.hpp"

namespace brenlox::py {

inline constexpr std::size_t kMaxParams = 20;

// The parameters of one function or method: its name as messages show it
// ("Pattern.add_event"), its parameter names in order, and how many are required.
struct Signature {
    const char* function;
    std::span<const char* const> names;
    std::size_t n_required;
};

class Args {
public:
    // The object given for parameter i, or null when it was not given.
    PyObject* operator[](std::size_t i) const { return slots_[i]; }
    bool given(std::size_t i) const { return slots_[i] != nullptr; }
    // Given and not None.
    bool present(std::size_t i) const { return slots_[i] != nullptr && slots_[i] != Py_None; }
    const char* name(std::size_t i) const { return sig_->names[i]; }

    // Runs conv on parameter i; a TypeError it raises is framed with the parameter name.
    template <class Conv>
    auto convert(std::size_t i, Conv&& conv) const -> decltype(conv(static_cast<PyObject*>(nullptr))) {
        try {
            return conv(slots_[i]);
        } catch (const ErrorSet&) {
            frame_type_error(name(i));
            throw;
        }
    }

    // conv on parameter i, or fallback when it was not given.
    template <class T, class Conv>
    T convert_or(std::size_t i, T fallback, Conv&& conv) const {
        if (!given(i)) return fallback;
        return convert(i, conv);
    }

    // conv on parameter i, or nothing when it was not given or is None.
    template <class Conv>
    auto convert_opt(std::size_t i, Conv&& conv) const
        -> std::optional<decltype(conv(static_cast<PyObject*>(nullptr)))> {
        if (!present(i)) return std::nullopt;
        return convert(i, conv);
    }

private:
    friend Args bind(const Signature&, PyObject* const*, Py_ssize_t, PyObject*);
    friend Args bind(const Signature&, PyObject*, PyObject*);
    const Signature* sig_ = nullptr;
    std::array<PyObject*, kMaxParams> slots_{};
};

using FastcallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A fastcall-with-keywords function as a method table wants it.
inline PyCFunction fastcall(FastcallFunction f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Vectorcall form (METH_FASTCALL | METH_KEYWORDS).
Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Tuple and dict form (tp_new).
Args bind(const Signature& sig, PyObject* args, PyObject* kwargs);

}  // namespace brenlox::py
