// Error kinds raised by the core; the Python face turns each into its exception.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace brenlox {

// A bad value or combination of values given by the caller.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An argument of the wrong shape or type, detected below the binding layer.
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A broken invariant of the program itself (never the caller's fault). It carries
// where it was raised so the report on stderr can point at the code.
struct InternalError : std::runtime_error {
    explicit InternalError(const std::string& what,
                           std::source_location where = std::source_location::current())
        : std::runtime_error(what), location(where) {}
    std::source_location location;
};

}  // namespace brenlox
