// The check that a stream's times and values have one entry per token.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "types/errors.hpp"

namespace brenlox {

inline void check_stream_lengths(std::size_t n, const char* token_arg_name, std::size_t times_len,
                                 std::optional<std::size_t> values_len) {
    if (times_len != n) {
        throw ValueError("times has length " + std::to_string(times_len) + " but " + token_arg_name +
                         " has length " + std::to_string(n));
    }
    if (values_len && *values_len != n) {
        throw ValueError("values has length " + std::to_string(*values_len) + " but " + token_arg_name +
                         " has length " + std::to_string(n));
    }
}

}  // namespace brenlox
