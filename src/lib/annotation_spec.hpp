// The AnnotationSpec record: the name of one output column and its kind-tagged body.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "annotate/aggregation.hpp"
#include "lib/py/classes.hpp"
#include "lib/span_source.hpp"
#include "lib/token_ref.hpp"

namespace brenlox::lib {

enum class AnnotationKind : std::uint8_t {
    FutureOccurrence = 0,
    PastOccurrence = 1,
    BeforeEvent = 2,
    InSpan = 3,
    WindowAggregate = 4,
    SpanAggregate = 5,
    FutureSpanOccurrence = 6,
    PastSpanOccurrence = 7,
    StateLabel = 8,
};

struct OccurrenceWindowBody {
    TokenRef x;
    double window_t;
    bool partial_window;
};
struct FutureOccurrenceBody : OccurrenceWindowBody {};
struct PastOccurrenceBody : OccurrenceWindowBody {};

struct BeforeEventBody {
    TokenRef x;
    TokenRef y;
    bool reset;
};

struct InSpanBody {
    TokenRef x;
    SpanSource span;
};

struct WindowAggregateBody {
    TokenRef k;
    double window_t;
    Aggregation agg;
    bool forward;
    bool partial_window;
};

struct SpanAggregateBody {
    TokenRef k;
    SpanSource span;
    Aggregation agg;
};

struct SpanWindowBody {
    SpanSource span;
    double window_t;
    bool partial_window;
};
struct FutureSpanOccurrenceBody : SpanWindowBody {};
struct PastSpanOccurrenceBody : SpanWindowBody {};

// The machine is compiled when the annotation is made; later builder calls never reach it.
struct StateLabelBody {
    CompiledMachine machine;
    std::int32_t default_state;
    std::int32_t invalid_label;
};

// Never changed once made; the alternatives stand in AnnotationKind order.
struct AnnotationSpec {
    std::string name;
    std::variant<FutureOccurrenceBody, PastOccurrenceBody, BeforeEventBody, InSpanBody, WindowAggregateBody,
                 SpanAggregateBody, FutureSpanOccurrenceBody, PastSpanOccurrenceBody, StateLabelBody>
        body;

    AnnotationKind kind() const { return static_cast<AnnotationKind>(body.index()); }
};

using AnnotationSpecInstance = py::Instance<AnnotationSpec>;

PyTypeObject* annotation_spec_type();

}  // namespace brenlox::lib
