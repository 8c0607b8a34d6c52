// annotate_stream: one interned stream, a list of annotations evaluated in order, one
// NumPy column per annotation name.
#include <array>
#include <deque>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "annotate/position_kinds.hpp"
#include "annotate/window_kinds.hpp"
#include "engine/polled_loops.hpp"
#include "lib/annotation_spec.hpp"
#include "lib/module.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/numpy.hpp"
#include "lib/stream_args.hpp"
#include "state/state_label.hpp"

namespace brenlox::lib {

namespace {

using Column = std::variant<std::vector<std::int8_t>, std::vector<double>, std::vector<std::int32_t>>;

// The occurrences of one token reference, as the column evaluators read them.
struct Points {
    // Parallel vectors: entry i of each belongs to the same occurrence, in the order
    // token_ref_occurrences returned them.
    std::vector<std::size_t> starts;
    std::vector<double> times;
    std::vector<double> values;
};

// The vectors are reserved to the occurrence count first, so the push_backs inside the blocks
// never reallocate. The copy runs through for_each_block with the same control as the search.
Points points_of(const TokenRef& ref, const StreamView& s, RunControl& control) {
    const std::vector<Occurrence> occ = token_ref_occurrences(ref, s, control);
    Points p;
    p.starts.reserve(occ.size());
    p.times.reserve(occ.size());
    p.values.reserve(occ.size());
    for_each_block(occ.size(), control, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            p.starts.push_back(occ[i].start);
            p.times.push_back(occ[i].time);
            p.values.push_back(occ[i].value);
        }
    });
    return p;
}

// Evaluates one annotation's column. Occurrence searches and span evaluations run in the order
// that decides which of two failing arguments is reported.
class Evaluator {
public:
    // times_ views the stream's times without copying. The evaluator keeps references, so it must
    // not outlive s or control.
    Evaluator(const StreamView& s, RunControl& control)
        : s_(s), times_(s.times, s.n), control_(control) {}

    Column operator()(const FutureOccurrenceBody& b) { return occurrence_window(b, true); }
    Column operator()(const PastOccurrenceBody& b) { return occurrence_window(b, false); }

    // x is searched before y, so when both references fail, x's error is the one raised. Only the
    // start positions are used.
    Column operator()(const BeforeEventBody& b) {
        const Points x = points(b.x);
        const Points y = points(b.y);
        return before_event_labels(s_.n, x.starts, y.starts, b.reset);
    }

    // The span source is evaluated before x's occurrences are searched, which decides which error
    // is reported when both fail.
    Column operator()(const InSpanBody& b) {
        std::vector<SpanInterval> spans = evaluate_span_source(b.span, s_, control_);
        const Points x = points(b.x);
        return in_span_labels(s_.n, std::move(spans), x.starts, control_);
    }

    // Uses k's times and values rather than its positions, so each window is measured in stream
    // time.
    Column operator()(const WindowAggregateBody& b) {
        const Points k = points(b.k);
        return window_aggregate_column(times_, k.times, k.values, b.agg, {b.window_t, b.partial_window, b.forward},
                                       control_);
    }

    Column operator()(const SpanAggregateBody& b) {
        std::vector<SpanInterval> spans = evaluate_span_source(b.span, s_, control_);
        const Points k = points(b.k);
        return span_aggregate_column(s_.n, std::move(spans), k.starts, k.values, b.agg, control_);
    }

    Column operator()(const FutureSpanOccurrenceBody& b) { return span_window(b, true); }
    Column operator()(const PastSpanOccurrenceBody& b) { return span_window(b, false); }

    // Runs the compiled state machine over the whole stream. Positions outside its spans take
    // default_state.
    Column operator()(const StateLabelBody& b) {
        const std::vector<StateSpanRecord> spans = run_compiled(*b.machine, s_, control_);
        return state_label_column(s_.n, spans, b.default_state, b.invalid_label, control_);
    }

private:
    Points points(const TokenRef& ref) { return points_of(ref, s_, control_); }

    // Shared by the future and past bodies; forward is true only for FutureOccurrenceBody.
    Column occurrence_window(const OccurrenceWindowBody& b, bool forward) {
        const Points x = points(b.x);
        return occurrence_window_labels(times_, x.times, {b.window_t, b.partial_window, forward}, control_);
    }

    Column span_window(const SpanWindowBody& b, bool forward) {
        return span_window_labels(times_, evaluate_span_source(b.span, s_, control_),
                                  {b.window_t, b.partial_window, forward}, control_);
    }

    const StreamView& s_;
    std::span<const double> times_;
    RunControl& control_;
};

// Computes the annotation's column and stores it under the annotation's name.
void evaluate_annotation(PyObject* dict, const AnnotationSpec& spec, const StreamView& s, RunControl& control) {
    // std::visit picks the Evaluator overload for the body's alternative, with a fresh Evaluator
    // for each annotation.
    Column column = std::visit(Evaluator(s, control), spec.body);
    // Whatever the column's element type, its vector is moved into the NumPy array.
    py::Ref array = std::visit([](auto&& v) { return py::array_from_vector(std::move(v)); }, column);
    py::Ref key = py::check(
        PyUnicode_DecodeUTF8(spec.name.data(), static_cast<Py_ssize_t>(spec.name.size()), nullptr));
    // PyDict_SetItem replaces an existing key, so when two specs share a name, the later spec's
    // column is kept.
    py::check_status(PyDict_SetItem(dict, key.get(), array.get()));
}

// The specs argument: any sequence but a str, every item an AnnotationSpec. Each one is
// held by a reference and a shared borrow until the call returns.
struct HeldSpecs {
    // refs keep each item alive, borrows hold its shared borrow, and specs points into its
    // payload. A deque keeps every borrow at its address as more are added.
    std::vector<py::Ref> refs;
    std::deque<py::SharedBorrow> borrows;
    std::vector<const AnnotationSpec*> specs;
};

void convert_specs(PyObject* o, HeldSpecs& held) {
    // A str is a sequence, but iterating it would yield characters, so it is refused before the
    // sequence check.
    if (PyUnicode_Check(o)) {
        py::raise(PyExc_TypeError, "a str cannot be converted to a list; pass a list or tuple of items");
    }
    if (!PySequence_Check(o)) py::refuse_conversion(o, "Sequence");
    // A failed size query is cleared and ignored, because the size only sets a starting capacity.
    const Py_ssize_t hint = PyObject_Size(o);  // only a starting capacity
    if (hint < 0) {
        PyErr_Clear();
    } else {
        held.refs.reserve(static_cast<std::size_t>(hint));
    }
    py::Ref iter = py::check(PyObject_GetIter(o));
    while (true) {
        // PyIter_Next returns null both at the end and on error; PyErr_Occurred tells them apart.
        py::Ref item = py::Ref::steal(PyIter_Next(iter.get()));
        if (!item) {
            if (PyErr_Occurred()) throw py::ErrorSet{};
            break;
        }
        if (!py::is_instance_of(item.get(), annotation_spec_type())) py::refuse_conversion(item.get(), "AnnotationSpec");
        auto* inst = py::instance_of<AnnotationSpec>(item.get());
        held.borrows.emplace_back(inst->borrow);
        held.specs.push_back(&inst->payload);
        held.refs.push_back(std::move(item));
    }
}

constexpr std::array<const char*, 4> kNames{"tokens", "times", "specs", "values"};
// The first three names are required; values may be left out, matching the docstring.
constexpr py::Signature kSig{"annotate_stream", kNames, 3};

PyObject* annotate_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kSig, args, nargs, kwnames);
        ConvertedStream converted;
        // Arguments are converted in this order, so when several are bad, the first in this order
        // is the one reported.
        converted.tokens = a.convert(0, convert_token_list);
        converted.times = a.convert(1, py::to_double_list);
        HeldSpecs held;
        a.convert(2, [&](PyObject* o) { convert_specs(o, held); });
        converted.values = a.convert_opt(3, py::to_double_list);
        // Interning starts only after every argument has converted.
        const InternedStream stream = intern_stream(std::move(converted));
        const StreamView view = stream.view();
        // A single RunControl serves every annotation in the list.
        RunControl control = python_run_control();
        py::Ref dict = py::check(PyDict_New());
        // Annotations run in list order. If one throws, the dict is released by its Ref and
        // nothing is returned.
        for (const AnnotationSpec* spec : held.specs) evaluate_annotation(dict.get(), *spec, view, control);
        return dict.release();
    });
}

// The "--" line after the signature lets Python take the first line as the function's text
// signature.
PyMethodDef annotate_stream_def = {
    "annotate_stream",
    py::fastcall(annotate_stream),
    METH_FASTCALL | METH_KEYWORDS,
    "annotate_stream(tokens, times, specs, values=None)\n--\n\n",
};

}  // namespace

void register_annotate_stream(PyObject* module) {
    add_function(module, &annotate_stream_def);
}

}  // namespace brenlox::lib
