// Error kinds raised by the core; the Python face turns each into its exception.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace brenlox {

// A refusal with a message for the caller. The message keeps its length, since it can
// quote user text with embedded NULs.
struct UserError : std::exception {
    explicit UserError(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

// A bad value or combination of values given by the caller.
struct ValueError : UserError {
    using UserError::UserError;
};

// An argument of the wrong shape or type, detected below the binding layer.
struct TypeError : UserError {
    using UserError::UserError;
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
