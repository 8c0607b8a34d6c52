// Converters from Python objects to native values.
#include "lib/py/convert.hpp"

#include <algorithm>
#include <cstring>

namespace brenlox::py {

std::string type_name(PyObject* o) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(o)->tp_name;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (s == nullptr) {
        PyErr_Clear();
        return Py_TYPE(o)->tp_name;
    }
    return std::string(s, static_cast<std::size_t>(n));
}

void refuse_conversion(PyObject* o, const char* target) {
    raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to '" + target + "'");
}

double to_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    PyNumberMethods* num = Py_TYPE(o)->tp_as_number;
    if (num == nullptr || (num->nb_float == nullptr && num->nb_index == nullptr)) refuse_conversion(o, "float");
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw ErrorSet{};
    return v;
}

bool to_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // NumPy's bool scalar, recognised by its type name so that NumPy need not be imported.
    const char* name = Py_TYPE(o)->tp_name;
    if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) {
        const int truth = PyObject_IsTrue(o);
        if (truth < 0) throw ErrorSet{};
        return truth != 0;
    }
    refuse_conversion(o, "bool");
}

std::string_view to_str(PyObject* o) {
    if (!PyUnicode_Check(o)) refuse_conversion(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (s == nullptr) throw ErrorSet{};
    return {s, static_cast<std::size_t>(n)};
}

std::uint64_t to_u64(PyObject* o) {
    Ref index = check(PyNumber_Index(o));
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorSet{};
    return v;
}

std::int32_t to_i32(PyObject* o) {
    Ref index = check(PyNumber_Index(o));
    const long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw ErrorSet{};
    if (v > INT32_MAX) raise(PyExc_OverflowError, "signed integer is greater than maximum");
    if (v < INT32_MIN) raise(PyExc_OverflowError, "signed integer is less than minimum");
    return static_cast<std::int32_t>(v);
}

Items to_items(PyObject* o) {
    if (PyUnicode_Check(o)) {
        raise(PyExc_TypeError, "a str cannot be converted to a list; pass a list or tuple of items");
    }
    if (!PySequence_Check(o)) refuse_conversion(o, "Sequence");
    Items items;
    items.tuple_ = PyTuple_CheckExact(o) ? Ref::borrow(o) : check(PySequence_Tuple(o));
    return items;
}

std::vector<std::string_view> to_str_list(PyObject* o, Keep& keep) {
    return to_vector<std::string_view>(o, keep, to_str);
}

std::vector<std::vector<std::string_view>> to_str_list_list(PyObject* o, Keep& keep) {
    return to_vector<std::vector<std::string_view>>(o, keep, [&](PyObject* item) { return to_str_list(item, keep); });
}

namespace {

// Pending signals are handled once per this many items of a long list (Ctrl-C ends it).
constexpr Py_ssize_t kSignalCheckItems = Py_ssize_t{1} << 16;

void check_signals_at(Py_ssize_t i) {
    if (i % kSignalCheckItems == 0 && i > 0 && PyErr_CheckSignals() != 0) throw ErrorSet{};
}

}  // namespace

std::vector<double> to_double_list(PyObject* o) {
    // Exact floats and ints convert without running user code, so while every item is one
    // of them a list or tuple cannot change under us and needs no copy. From the first
    // other item on, the rest is converted from a snapshot, as any other sequence is. A
    // signal handler run between items may change the list, whose rest is then read as it is.
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        const bool list = PyList_CheckExact(o);
        Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
        std::vector<double> out;
        out.reserve(static_cast<std::size_t>(n));
        Py_ssize_t i = 0;
        for (; i < n; ++i) {
            if (i % kSignalCheckItems == 0 && i > 0) {
                if (PyErr_CheckSignals() != 0) throw ErrorSet{};
                if (list) {
                    n = std::max(i, PyList_GET_SIZE(o));  // a shorter list ends at the items read
                    if (i == n) break;
                }
            }
            PyObject* item = list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
            if (PyFloat_CheckExact(item)) {
                out.push_back(PyFloat_AS_DOUBLE(item));
            } else if (PyLong_CheckExact(item)) {
                out.push_back(to_double(item));  // may raise OverflowError; runs no user code
            } else {
                break;
            }
        }
        if (i == n) return out;
        Ref rest = check(list ? PyList_GetSlice(o, i, n) : PyTuple_GetSlice(o, i, n));
        for (Py_ssize_t j = 0; j < n - i; ++j) {
            check_signals_at(j);
            PyObject* item = list ? PyList_GET_ITEM(rest.get(), j) : PyTuple_GET_ITEM(rest.get(), j);
            out.push_back(to_double(item));
        }
        rest.clear();
        return out;
    }
    Items items = to_items(o);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(items.size()));
    for (Py_ssize_t i = 0; i < items.size(); ++i) {
        check_signals_at(i);
        out.push_back(to_double(items[i]));
    }
    return out;
}

std::vector<std::vector<double>> to_double_list_list(PyObject* o) {
    Keep keep;
    return to_vector<std::vector<double>>(o, keep, to_double_list);
}

std::vector<std::uint8_t> to_bool_list(PyObject* o) {
    Keep keep;
    return to_vector<std::uint8_t>(o, keep, [](PyObject* item) -> std::uint8_t { return to_bool(item) ? 1 : 0; });
}

std::vector<std::vector<std::uint8_t>> to_bool_list_list(PyObject* o) {
    Keep keep;
    return to_vector<std::vector<std::uint8_t>>(o, keep, to_bool_list);
}

std::vector<std::uint64_t> to_u64_list(PyObject* o) {
    Keep keep;
    return to_vector<std::uint64_t>(o, keep, to_u64);
}

}  // namespace brenlox::py
