// Instance layouts of Kestrane and PreprocessedStream, for the code that takes them.
#pragma once

#include "lib/py/classes.hpp"
#include "lib/stream_args.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

// A Kestrane holds its own deep copy of the pattern it was made from.
struct KestranePayload {
    Pattern pattern;
};

using PreprocessedStream = InternedStream;

PyTypeObject* kestrane_type();
PyTypeObject* preprocessed_stream_type();

}  // namespace brenlox::lib
