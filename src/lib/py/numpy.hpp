// Access to NumPy's array API, loaded on first use from NumPy's own capsule.
#pragma once

#include "lib/py/python.hpp"

namespace brenlox::py {

// Loads the array API table once; failure is an internal error.
void ensure_numpy();

}  // namespace brenlox::py
