// Span sources: the span argument, and the spans that each kind yields.
#include "lib/span_source.hpp"

#include <optional>
#include <span>
#include <string_view>

#include "intern/token_interner.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/convert.hpp"
#include "lib/stream_args.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

[[noreturn]] void refuse_span() {
    throw TypeError("Expected Pattern or (str, str) tuple for span argument");
}

// One item of a token-pair tuple; a failed conversion leaves no exception pending, so
// that the other item can still be converted before the span is judged.
std::optional<std::string> pair_item(PyObject* item) {
    if (PyUnicode_Check(item)) {
        Py_ssize_t len = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &len);
        if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(len));
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::ErrorSet{};
        PyErr_Clear();  // a str that has no UTF-8 form (a lone surrogate)
    }
    return std::nullopt;
}

}  // namespace

SpanSource extract_span_source(PyObject* o) {
    if (py::is_instance_of(o, pattern_type())) {
        auto* inst = py::instance_of<Pattern>(o);
        py::SharedBorrow hold(inst->borrow);
        return SpanSource{compile_pattern(inst->payload)};
    }
    if (py::is_instance_of(o, state_span_type())) {
        auto* inst = py::instance_of<StateSpanHandle>(o);
        py::SharedBorrow hold(inst->borrow);
        const StateSpanHandle& h = inst->payload;
        return SpanSource{StateOccupancySource{h.machine, h.state, h.valid_only}};
    }
    if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 2) {
        std::optional<std::string> start = pair_item(PyTuple_GET_ITEM(o, 0));
        std::optional<std::string> end = pair_item(PyTuple_GET_ITEM(o, 1));
        if (start && end) return SpanSource{TokenPairSource{std::move(*start), std::move(*end)}};
    }
    refuse_span();
}

std::vector<SpanInterval> evaluate_span_source(const SpanSource& source, const StreamView& s, RunControl& control) {
    switch (source.kind()) {
        case SpanSourceKind::TokenPair: {
            const auto& pair = std::get<TokenPairSource>(source.payload);
            const TokenId start_id = intern_token(pair.start_token);
            const TokenId end_id = intern_token(pair.end_token);
            return token_pair_intervals(std::span<const TokenId>(s.token_ids, s.n), start_id, end_id);
        }
        case SpanSourceKind::PatternMatch: {
            const PatternView view = make_pattern_view(std::get<CompiledPattern>(source.payload));
            // Only where each match begins and ends is kept, as the matcher finds them.
            MatchSpans spans;
            ScratchLease scratch;
            run_pattern_spans(view, s, spans, control, scratch.get());
            return spans.take<SpanInterval>(control);
        }
        case SpanSourceKind::StateOccupancy: {
            const auto& occupancy = std::get<StateOccupancySource>(source.payload);
            std::vector<SpanInterval> out;
            for (const StateSpanRecord& r : run_compiled(*occupancy.machine, s, control)) {
                // A span entered by a timeout can cover no position; it is no interval.
                if (r.state != occupancy.state || r.start_pos > r.end_pos) continue;
                if (occupancy.valid_only && r.valid != 1) continue;
                out.push_back({static_cast<std::size_t>(r.start_pos), static_cast<std::size_t>(r.end_pos)});
            }
            return out;
        }
    }
    return {};
}

}  // namespace brenlox::lib
