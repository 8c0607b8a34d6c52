// Span sources: where the spans of the span kinds come from, and their evaluation over one
// stream.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "annotate/span_intervals.hpp"
#include "engine/run.hpp"
#include "lib/py/python.hpp"
#include "lib/state_machine_object.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

enum class SpanSourceKind { TokenPair = 0, PatternMatch = 1, StateOccupancy = 2 };

// Held as strings and interned anew at every evaluation.
struct TokenPairSource {
    std::string start_token;
    std::string end_token;
};

// The spans of one state (never the base state) in runs of a shared, frozen machine.
struct StateOccupancySource {
    CompiledMachine machine;
    std::uint32_t state;
    bool valid_only;
};

// A Pattern copy is taken when the source is made (its id tables built then), so later
// builder calls never reach it.
struct SpanSource {
    std::variant<TokenPairSource, CompiledPattern, StateOccupancySource> payload;
    SpanSourceKind kind() const { return static_cast<SpanSourceKind>(payload.index()); }
};

// A Pattern, a StateSpan or a (str, str) tuple; anything else is TypeError
// "Expected Pattern or (str, str) tuple for span argument", raised unframed.
SpanSource extract_span_source(PyObject* object);

// Every span over the stream, each with start <= end < n. A Pattern of more than 64
// elements is a ValueError, also over an empty stream.
std::vector<SpanInterval> evaluate_span_source(const SpanSource& source, const StreamView& stream,
                                               RunControl& control);

}  // namespace brenlox::lib
