// NumPy interop: arrays that take over native vectors, and the array API table.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/py/ref.hpp"

namespace brenlox::py {

// Loads the array API table once. NumPy not installed: ImportError; an error raised while
// importing it passes unchanged; a NumPy older than the build's: an internal error.
void ensure_numpy();

// The same load, made by the module's import. NumPy's extension loads only once per process,
// so an import of NumPy that a signal handler's exception cuts short leaves it unloadable;
// loaded here, no later call imports it. An error raised while importing NumPy ends the
// import of brenlox; NumPy not installed, or older than the build's, is left for the first
// call that needs it to report.
void load_numpy_at_import();

// A 1-D writeable array of the vector's numbers. A large buffer is taken over (a small
// owner object frees it together with the array); a small one is copied, which is cheaper
// than the owner. Defined for int8, int32, int64 and double.
template <class T>
Ref array_from_vector(std::vector<T>&& v);

// A new 1-D array of n numbers for the caller to fill: data points at its n uninitialised
// numbers. Defined for int8, int32, int64 and double.
template <class T>
Ref new_array(std::size_t n, T*& data);

// The same for a row-major rows x cols array; v holds rows * cols numbers.
template <class T>
Ref array_2d_from_vector(std::vector<T>&& v, std::int64_t rows, std::int64_t cols);

// A read-only borrow of a 1-D NumPy array of one dtype, registered in the process-wide
// borrow registry until it is released. The array is held by a strong reference. The
// numbers of a contiguous array that is not aligned are read from an aligned copy.
class ArrayBorrow {
public:
    ArrayBorrow() = default;
    ArrayBorrow(ArrayBorrow&& o) noexcept;
    ArrayBorrow& operator=(ArrayBorrow&& o) noexcept;
    ~ArrayBorrow();

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool contiguous() const { return contiguous_; }

    // TypeError "The given array is not contiguous" unless it is.
    void require_contiguous() const;

private:
    friend ArrayBorrow borrow_readonly(PyObject* o, int type_number, const char* dtype_name);
    void release() noexcept;
    Ref array_;
    std::vector<std::uint64_t> aligned_copy_;  // empty unless the array is unaligned
    const void* data_ = nullptr;
    std::size_t size_ = 0;
    bool contiguous_ = false;
};

// Refuses (TypeError) anything but a 1-D ndarray whose dtype is equivalent to the given one
// and in native byte order.
ArrayBorrow borrow_readonly(PyObject* o, int type_number, const char* dtype_name);
ArrayBorrow borrow_uint32(PyObject* o);
ArrayBorrow borrow_int64(PyObject* o);
ArrayBorrow borrow_float64(PyObject* o);


}  // namespace brenlox::py
