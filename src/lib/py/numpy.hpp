// NumPy interop: arrays that take over native vectors, and the array API table.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/py/ref.hpp"

namespace brenlox::py {

// Loads the array API table once; failure is an internal error.
void ensure_numpy();

// A 1-D writeable array that takes over the vector's buffer; a small owner object frees
// it together with the array. Defined for int8, int32, int64 and double.
template <class T>
Ref array_from_vector(std::vector<T>&& v);

// The same array viewed as rows x cols (row-major).
Ref reshape_2d(const Ref& array, std::int64_t rows, std::int64_t cols);

}  // namespace brenlox::py
