// Argument binding with CPython's own wording for missing, surplus and repeated arguments.
#include "lib/py/args.hpp"

#include <string>

#include "types/errors.hpp"

namespace brenlox::py {

namespace {

// Example: with six names, none required, and 7 given, the message is "Pattern() takes from 0 to 6
// positional arguments but 7 were given".
void too_many_positional(const Signature& sig, Py_ssize_t nargs) {
    const std::size_t max = sig.names.size();
    std::string takes;
    if (max == 0) {
        raise(PyExc_TypeError, std::string(sig.function) + "() takes no arguments (" + std::to_string(nargs) +
                                   " given)");
    }
    if (sig.n_required == max) {
        takes = std::to_string(max);
    } else {
        takes = "from " + std::to_string(sig.n_required) + " to " + std::to_string(max);
    }
    raise(PyExc_TypeError, std::string(sig.function) + "() takes " + takes + " positional argument" +
                               (max == 1 ? "" : "s") + " but " + std::to_string(nargs) +
                               (nargs == 1 ? " was" : " were") + " given");
}

// Keys are matched by a linear search over names; a name already filled positionally or by an
// earlier keyword raises "multiple values", and a key that matches no name falls through to
// "unexpected keyword argument".
void bind_keyword(const Signature& sig, std::array<PyObject*, kMaxParams>& slots, PyObject* key, PyObject* value) {
    for (std::size_t i = 0; i < sig.names.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) != 0) continue;
        if (slots[i] != nullptr) {
            raise(PyExc_TypeError,
                  std::string(sig.function) + "() got multiple values for argument '" + sig.names[i] + "'");
        }
        slots[i] = value;
        return;
    }
    // %U formats the key object itself, so the name appears exactly as the caller passed it;
    // PyErr_Format sets the error, and ErrorSet carries it up.
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, key);
    throw ErrorSet{};
}

// Only the first n_required slots are checked, so required parameters must come first in names.
void require(const Signature& sig, const std::array<PyObject*, kMaxParams>& slots) {
    std::size_t missing = 0;
    std::string names;
    std::size_t last = 0;
    for (std::size_t i = 0; i < sig.n_required; ++i) {
        if (slots[i] == nullptr) {
            ++missing;
            last = i;
        }
    }
    if (missing == 0) return;
    // CPython's form: 'a', 'b' and 'c'.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < sig.n_required; ++i) {
        if (slots[i] != nullptr) continue;
        ++seen;
        // Example: slots 0, 2 and 3 missing gives last = 3 and the names 'a', 'c' and 'd'; a
        // separator is written before each name after the first, and it is " and " only before the
        // last.
        if (seen > 1) names += (i == last) ? " and " : ", ";
        names += std::string("'") + sig.names[i] + "'";
    }
    raise(PyExc_TypeError, std::string(sig.function) + "() missing " + std::to_string(missing) +
                               " required positional argument" + (missing == 1 ? "" : "s") + ": " + names);
}

}  // namespace

// In the vectorcall form, the keyword values follow the nargs positional values in args, in the
// order of kwnames.
Args bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // This check runs before any slot is written, because slots_ has room for only kMaxParams
    // entries.
    if (sig.names.size() > kMaxParams) throw InternalError("too many parameters for the argument binder");
    Args out;
    out.sig_ = &sig;
    // Surplus positionals are refused before the copy, so the copy loop never writes past
    // names.size().
    if (static_cast<std::size_t>(nargs) > sig.names.size()) too_many_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out.slots_[static_cast<std::size_t>(i)] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            bind_keyword(sig, out.slots_, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
        }
    }
    // The required check runs after the keywords are bound, so a required parameter given by
    // keyword counts as present.
    require(sig, out.slots_);
    return out;
}

Args bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
    if (sig.names.size() > kMaxParams) throw InternalError("too many parameters for the argument binder");
    Args out;
    out.sig_ = &sig;
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (static_cast<std::size_t>(nargs) > sig.names.size()) too_many_positional(sig, nargs);
    // PyTuple_GET_ITEM borrows, and the slots stay valid only while the caller's args tuple and
    // kwargs dict are alive.
    for (Py_ssize_t i = 0; i < nargs; ++i) out.slots_[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(sig, out.slots_, key, value);
    }
    require(sig, out.slots_);
    return out;
}

}  // namespace brenlox::py
