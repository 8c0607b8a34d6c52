// The builder methods of Pattern: each converts its arguments, builds one element and appends it.
#include "lib/pattern_object.hpp"

namespace brenlox::lib {

PyMethodDef* pattern_methods() {
    static PyMethodDef methods[] = {
        {nullptr, nullptr, 0, nullptr},
    };
    return methods;
}

}  // namespace brenlox::lib
