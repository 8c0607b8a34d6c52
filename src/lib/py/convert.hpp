// Converters from Python objects to native values. Each takes a borrowed, non-null object
// and either returns the value or sets a Python exception and throws ErrorSet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/py/errors.hpp"
#include "lib/py/ref.hpp"

namespace brenlox::py {

// Strong references that keep converted items alive for the rest of a call: string views
// point into str objects, and the items of a user's list must outlive any user code
// (__float__, __index__, __len__) that a later conversion runs and that may mutate it.
using Keep = std::vector<Ref>;

// A float, or anything Python converts to float (int, __float__, __index__); None refused.
double to_double(PyObject* o);

// A Python bool or a NumPy bool scalar; an int is refused.
bool to_bool(PyObject* o);

// A str as UTF-8 bytes. The view lives as long as the str object.
std::string_view to_str(PyObject* o);

// An int or an object with __index__, in [0, 2**64); OverflowError otherwise.
std::uint64_t to_u64(PyObject* o);

// An int or an object with __index__ that fits a signed 32-bit integer; OverflowError otherwise.
std::int32_t to_i32(PyObject* o);

// A snapshot of a sequence (list, tuple, any sequence) that is not a str: a tuple that
// holds strong references to the items as they were when the snapshot was taken.
class Items {
public:
    Py_ssize_t size() const { return PyTuple_GET_SIZE(tuple_.get()); }
    PyObject* operator[](Py_ssize_t i) const { return PyTuple_GET_ITEM(tuple_.get(), i); }
    const Ref& tuple() const { return tuple_; }

private:
    friend Items to_items(PyObject* o);
    Ref tuple_;
};

Items to_items(PyObject* o);

// A list of native values converted item by item from a snapshot.
template <class T, class Conv>
std::vector<T> to_vector(PyObject* o, Keep& keep, Conv&& conv) {
    Items items = to_items(o);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(items.size()));
    for (Py_ssize_t i = 0; i < items.size(); ++i) out.push_back(conv(items[i]));
    keep.push_back(items.tuple());
    return out;
}

std::vector<std::string_view> to_str_list(PyObject* o, Keep& keep);
std::vector<std::vector<std::string_view>> to_str_list_list(PyObject* o, Keep& keep);
std::vector<double> to_double_list(PyObject* o);
std::vector<std::vector<double>> to_double_list_list(PyObject* o);
std::vector<std::uint8_t> to_bool_list(PyObject* o);
std::vector<std::vector<std::uint8_t>> to_bool_list_list(PyObject* o);
std::vector<std::uint64_t> to_u64_list(PyObject* o);

// The qualified name of an object's type, for messages.
std::string type_name(PyObject* o);

// "'{type}' object cannot be converted to '{target}'" as a TypeError.
[[noreturn]] void refuse_conversion(PyObject* o, const char* target);

}  // namespace brenlox::py
