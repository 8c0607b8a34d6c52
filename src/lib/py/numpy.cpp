// NumPy interop: loading the array API table and wrapping native buffers as arrays.
#include "lib/py/numpy.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL brenlox_ARRAY_API
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/py/convert.hpp"
#include "types/errors.hpp"

namespace brenlox::py {

namespace {

// NumPy 2 keeps the capsule in numpy._core; older layouts in numpy.core. A layout that is
// not there (its module not found, or no capsule in it) sends the search on to the next one;
// any other error met on the way (one that the import itself raised, a signal handler's
// exception among them) passes unchanged. When no layout has the table, NumPy is not
// installed: null, with the last "module not found" kept in not_found.
void** find_array_api(Ref& not_found) {
    for (const char* module_name : {"numpy._core._multiarray_umath", "numpy.core.multiarray"}) {
        Ref module = Ref::steal(PyImport_ImportModule(module_name));
        if (!module) {
            if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw ErrorSet{};
            not_found = Ref::steal(PyErr_GetRaisedException());
            continue;
        }
        Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
        if (!capsule) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorSet{};
            PyErr_Clear();
            continue;
        }
        if (!PyCapsule_CheckExact(capsule.get())) continue;
        void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
        if (table == nullptr) {
            PyErr_Clear();  // a capsule of another name: not the table
            continue;
        }
        return static_cast<void**>(table);
    }
    return nullptr;
}

enum class Load { loaded, not_installed, too_old };

Load load_array_api(Ref& not_found) {
    void** table = find_array_api(not_found);
    if (table == nullptr) return Load::not_installed;
    brenlox_ARRAY_API = table;
    // The accessors whose layout changed between NumPy 1 and 2 (item sizes among them)
    // choose by this number; left at zero they would read the old layout.
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    if (PyArray_GetNDArrayCFeatureVersion() < NPY_FEATURE_VERSION) {
        brenlox_ARRAY_API = nullptr;
        return Load::too_old;
    }
    return Load::loaded;
}

template <class T>
constexpr int type_number();
template <>
constexpr int type_number<std::int8_t>() {
    return NPY_INT8;
}
template <>
constexpr int type_number<std::int32_t>() {
    return NPY_INT32;
}
template <>
constexpr int type_number<std::int64_t>() {
    return NPY_INT64;
}
template <>
constexpr int type_number<double>() {
    return NPY_FLOAT64;
}

template <class T>
void free_vector(PyObject* capsule) {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "brenlox.buffer"));
}

}  // namespace

void load_numpy_at_import() {
    Ref not_found;
    load_array_api(not_found);  // not installed, or too old: the first call that needs it says so
}

void ensure_numpy() {
    if (brenlox_ARRAY_API != nullptr) return;
    Ref not_found;
    switch (load_array_api(not_found)) {
        case Load::loaded:
            return;
        case Load::not_installed:
            PyErr_SetString(PyExc_ImportError, "Failed to access NumPy array API capsule: is numpy (>= 2) installed?");
            if (not_found) {
                PyObject* error = PyErr_GetRaisedException();
                PyException_SetCause(error, not_found.release());  // steals the cause
                PyErr_SetRaisedException(error);
            }
            throw ErrorSet{};
        case Load::too_old:
            throw InternalError(
                "Failed to access NumPy array API capsule: the installed numpy is older than the one brenlox was "
                "built against");
    }
}

namespace {

// Below this many bytes a copy costs less than an owner object.
constexpr std::size_t kCopyBelowBytes = 16 * 1024;

template <class T>
Ref array_over_vector(std::vector<T>&& v, int nd, npy_intp* dims) {
    ensure_numpy();
    if (v.size() * sizeof(T) < kCopyBelowBytes) {
        Ref array = check(PyArray_SimpleNew(nd, dims, type_number<T>()));
        if (!v.empty()) {
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), v.data(), v.size() * sizeof(T));
        }
        return array;
    }
    auto* owned = new std::vector<T>(std::move(v));
    Ref owner = Ref::steal(PyCapsule_New(owned, "brenlox.buffer", free_vector<T>));
    if (!owner) {
        delete owned;
        throw ErrorSet{};
    }
    Ref array = check(PyArray_SimpleNewFromData(nd, dims, type_number<T>(), owned->data()));
    // SetBaseObject steals the owner reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) {
        throw ErrorSet{};
    }
    return array;
}

}  // namespace

template <class T>
Ref array_from_vector(std::vector<T>&& v) {
    npy_intp dims[1] = {static_cast<npy_intp>(v.size())};
    return array_over_vector(std::move(v), 1, dims);
}

template <class T>
Ref array_2d_from_vector(std::vector<T>&& v, std::int64_t rows, std::int64_t cols) {
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
    return array_over_vector(std::move(v), 2, dims);
}

template <class T>
Ref new_array(std::size_t n, T*& data) {
    ensure_numpy();
    npy_intp dims[1] = {static_cast<npy_intp>(n)};
    Ref array = check(PyArray_SimpleNew(1, dims, type_number<T>()));
    data = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    return array;
}

template Ref new_array<std::int8_t>(std::size_t, std::int8_t*&);
template Ref new_array<std::int32_t>(std::size_t, std::int32_t*&);
template Ref new_array<std::int64_t>(std::size_t, std::int64_t*&);
template Ref new_array<double>(std::size_t, double*&);

template Ref array_2d_from_vector<std::int64_t>(std::vector<std::int64_t>&&, std::int64_t, std::int64_t);
template Ref array_2d_from_vector<double>(std::vector<double>&&, std::int64_t, std::int64_t);

template Ref array_from_vector<std::int8_t>(std::vector<std::int8_t>&&);
template Ref array_from_vector<std::int32_t>(std::vector<std::int32_t>&&);
template Ref array_from_vector<std::int64_t>(std::vector<std::int64_t>&&);
template Ref array_from_vector<double>(std::vector<double>&&);

namespace {

// The process-wide borrow registry: the arrays that calls are reading right now. A
// borrow for writing would be refused while one of these is held; the module takes none
// today, so readers only register and never conflict.
std::vector<PyObject*>& borrow_registry() {
    static std::vector<PyObject*>* registry = new std::vector<PyObject*>();
    return *registry;
}

}  // namespace

ArrayBorrow::ArrayBorrow(ArrayBorrow&& o) noexcept
    : array_(std::move(o.array_)),
      aligned_copy_(std::move(o.aligned_copy_)),
      data_(o.data_),
      size_(o.size_),
      contiguous_(o.contiguous_) {}

ArrayBorrow& ArrayBorrow::operator=(ArrayBorrow&& o) noexcept {
    if (this != &o) {
        release();
        array_ = std::move(o.array_);
        aligned_copy_ = std::move(o.aligned_copy_);
        data_ = o.data_;
        size_ = o.size_;
        contiguous_ = o.contiguous_;
    }
    return *this;
}

ArrayBorrow::~ArrayBorrow() {
    release();
}

void ArrayBorrow::release() noexcept {
    if (!array_) return;
    auto& registry = borrow_registry();
    const auto it = std::find(registry.begin(), registry.end(), array_.get());
    if (it != registry.end()) registry.erase(it);
    array_ = Ref();
}

void ArrayBorrow::require_contiguous() const {
    if (!contiguous_) raise(PyExc_TypeError, "The given array is not contiguous");
}

ArrayBorrow borrow_readonly(PyObject* o, int type_number, const char* dtype_name) {
    ensure_numpy();
    if (!PyArray_Check(o)) refuse_conversion(o, "numpy.ndarray");
    auto* arr = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(arr) != 1) {
        raise(PyExc_TypeError, "expected a 1-D array of dtype " + std::string(dtype_name) + ", got a " +
                                   std::to_string(PyArray_NDIM(arr)) + "-D array");
    }
    // The type number carries no byte order: a byte-swapped array of the right type would be
    // read as garbage numbers.
    if (!PyArray_EquivTypenums(PyArray_TYPE(arr), type_number) || !PyArray_ISNOTSWAPPED(arr)) {
        Ref name = check(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(arr))));
        const char* got = PyUnicode_AsUTF8(name.get());
        if (got == nullptr) throw ErrorSet{};
        raise(PyExc_TypeError, "expected a 1-D array of dtype " + std::string(dtype_name) + ", got dtype " + got);
    }
    borrow_registry().push_back(o);
    ArrayBorrow b;
    b.array_ = Ref::borrow(o);
    b.data_ = PyArray_DATA(arr);
    b.size_ = static_cast<std::size_t>(PyArray_DIM(arr, 0));
    b.contiguous_ = PyArray_IS_C_CONTIGUOUS(arr);
    if (b.contiguous_ && !PyArray_ISALIGNED(arr)) {
        // The kernels load whole numbers from aligned addresses; an array at an odd address
        // (from a byte buffer or a packed record) is read through an aligned copy instead.
        const std::size_t bytes = static_cast<std::size_t>(PyArray_NBYTES(arr));
        b.aligned_copy_.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        if (bytes != 0) std::memcpy(b.aligned_copy_.data(), b.data_, bytes);
        b.data_ = b.aligned_copy_.data();
    }
    return b;
}

ArrayBorrow borrow_uint32(PyObject* o) {
    return borrow_readonly(o, NPY_UINT32, "uint32");
}
ArrayBorrow borrow_int64(PyObject* o) {
    return borrow_readonly(o, NPY_INT64, "int64");
}
ArrayBorrow borrow_float64(PyObject* o) {
    return borrow_readonly(o, NPY_FLOAT64, "float64");
}


}  // namespace brenlox::py
