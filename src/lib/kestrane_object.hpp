// Instance layouts of Kestrane and PreprocessedStream, for the code that takes them.
#pragma once

#include "engine/pattern_view.hpp"
#include "lib/py/classes.hpp"
#include "lib/stream_args.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

// A Kestrane holds its own deep copy of the pattern it was made from, with the pattern's id
// tables, built when the Kestrane was made and read by every call.
struct KestranePayload {
    CompiledPattern compiled;
};

// An interned stream, and whether its times are finite and never decrease (tested once,
// when it is made, so that every match on it can rely on the answer).
struct PreprocessedStream {
    InternedStream stream;
    TimeOrder time_order;

    StreamView view() const {
        StreamView v = stream.view();
        v.time_order = time_order;
        return v;
    }
};

PyTypeObject* kestrane_type();
PyTypeObject* preprocessed_stream_type();

}  // namespace brenlox::lib
