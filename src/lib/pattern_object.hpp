// The Pattern instance layout, shared by the class and by code that takes a Pattern argument.
#pragma once

#include "lib/py/classes.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

using PatternInstance = py::Instance<Pattern>;

PyTypeObject* pattern_type();

// The builder methods' table (null-terminated).
PyMethodDef* pattern_methods();

}  // namespace brenlox::lib
