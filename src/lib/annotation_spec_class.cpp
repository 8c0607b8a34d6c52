// The Python class AnnotationSpec: no constructor, nine static constructors that convert
// and check their arguments in a fixed order and freeze the result, and the repr.
#include <array>
#include <string>

#include "lib/annotation_spec.hpp"
#include "lib/module.hpp"
#include "lib/name_quote.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"

namespace brenlox::lib {

namespace {

using py::Args;

// Takes the name from argument 0 and builds an owned std::string from the converted value, so the
// spec keeps its own copy of the text.
std::string name_arg(const Args& a) {
    return std::string(a.convert(0, py::to_str));
}

// Converts with to_double only; no check of sign or finiteness is made here, so a negative or NaN
// window reaches the body unchanged.
double window_arg(const Args& a, std::size_t i) {
    return a.convert(i, py::to_double);
}

// The fallback is used when the argument was not given, and each caller passes its own default:
// reset defaults to true, partial_window and forward to false and true.
bool bool_arg(const Args& a, std::size_t i, bool fallback) {
    return a.convert_or(i, fallback, py::to_bool);
}

// The keyword is taken as a str first and matched only once the token reference and span
// arguments are converted, so that those are reported first.
std::string_view agg_arg(const Args& a, std::size_t i) {
    // When agg is omitted the literal "mean" stands in; the name is checked only later by
    // parse_aggregation_name, so an unknown name fails after every other argument has converted.
    return a.convert_or(i, std::string_view("mean"), py::to_str);
}

// Token references and spans report their own messages, without the argument frame.
TokenRef ref_arg(const Args& a, std::size_t i) {
    // Reads a[i] directly rather than through convert, so i must be one of the signature's
    // required positions; every caller passes 1 or 2, and each signature here that uses it
    // requires 3.
    return extract_token_ref(a[i]);
}

// Same rule as ref_arg: index 2 (or 1 for the span-window kinds) is always within the required
// arguments.
SpanSource span_arg(const Args& a, std::size_t i) {
    return extract_span_source(a[i]);
}

// ---- the annotation each constructor makes from its bound arguments

// The four time-window kinds share one argument list: name, what is looked for (a token
// reference or a span), window_t, partial_window; the looked-for argument is converted last.
template <class Body, auto extract_main>
AnnotationSpec windowed_spec(const Args& a) {
    // Argument order is name, window_t, partial_window, then the main argument, so for
    // future_occurrence("a", 5, x=bad) the window converts first and the bad x is reported last.
    std::string name = name_arg(a);
    const double window_t = window_arg(a, 2);
    const bool partial = bool_arg(a, 3, false);
    auto main = extract_main(a, 1);
    // Body{{...}} brace-initialises the aggregate base (OccurrenceWindowBody or SpanWindowBody),
    // so extract_main must return the type of that base's first field: TokenRef with ref_arg,
    // SpanSource with span_arg.
    return {std::move(name), Body{{std::move(main), window_t, partial}}};
}

AnnotationSpec before_event_spec(const Args& a) {
    std::string name = name_arg(a);
    // reset defaults to true and is converted before both token references, so a bad reset value
    // is reported ahead of a bad x or y.
    const bool reset = bool_arg(a, 3, true);
    TokenRef x = ref_arg(a, 1);
    // y is converted after x, so when both are malformed only the error for x is raised.
    TokenRef y = ref_arg(a, 2);
    return {std::move(name), BeforeEventBody{std::move(x), std::move(y), reset}};
}

AnnotationSpec in_span_spec(const Args& a) {
    std::string name = name_arg(a);
    // The span (argument 2) is converted before x (argument 1), the reverse of their positions, so
    // a malformed span is reported before a malformed x.
    SpanSource span = span_arg(a, 2);
    TokenRef x = ref_arg(a, 1);
    return {std::move(name), InSpanBody{std::move(x), std::move(span)}};
}

AnnotationSpec window_aggregate_spec(const Args& a) {
    std::string name = name_arg(a);
    const double window_t = window_arg(a, 2);
    const std::string_view agg = agg_arg(a, 3);
    const bool forward = bool_arg(a, 4, true);
    const bool partial = bool_arg(a, 5, false);
    // The token reference is converted after all scalar arguments and before the aggregation name
    // is parsed in the return statement.
    TokenRef k = ref_arg(a, 1);
    // Example: window_aggregate("m", "hr", 60) gives window_t 60, agg parsed from "mean", forward
    // true and partial_window false.
    return {std::move(name), WindowAggregateBody{std::move(k), window_t, parse_aggregation_name(agg), forward, partial}};
}

AnnotationSpec span_aggregate_spec(const Args& a) {
    std::string name = name_arg(a);
    const std::string_view agg = agg_arg(a, 3);
    // Span before k, both before agg is parsed, mirroring in_span's order.
    SpanSource span = span_arg(a, 2);
    TokenRef k = ref_arg(a, 1);
    return {std::move(name), SpanAggregateBody{std::move(k), std::move(span), parse_aggregation_name(agg)}};
}

AnnotationSpec state_label_spec(const Args& a) {
    std::string name = name_arg(a);
    PyObject* machine = extract_machine_arg(a[1]);  // its TypeError already names `machine`
    // Both integers use to_i32, so a Python int outside the int32 range is left to that conversion
    // to reject; the defaults are 0 and -1.
    const std::int32_t default_state = a.convert_or(2, std::int32_t{0}, py::to_i32);
    const std::int32_t invalid_label = a.convert_or(3, std::int32_t{-1}, py::to_i32);
    // compile_machine runs last, after the integer arguments have converted, and its result is
    // stored in the body, so the spec does not keep reading the machine object.
    return {std::move(name), StateLabelBody{compile_machine(machine), default_state, invalid_label}};
}

// ---- signatures

constexpr std::array<const char*, 4> kOccurrenceNames{"name", "x", "window_t", "partial_window"};
// Shared by future_span_occurrence and past_span_occurrence, whose bodies have the same layout.
constexpr std::array<const char*, 4> kSpanWindowNames{"name", "span", "window_t", "partial_window"};
constexpr std::array<const char*, 4> kBeforeEventNames{"name", "x", "y", "reset"};
constexpr std::array<const char*, 3> kInSpanNames{"name", "x", "span"};
// The position of each name is the index the matching *_spec function reads, e.g. agg at 3,
// forward at 4 and partial_window at 5 here.
constexpr std::array<const char*, 6> kWindowAggregateNames{"name", "k", "window_t", "agg", "forward",
                                                           "partial_window"};
constexpr std::array<const char*, 4> kSpanAggregateNames{"name", "k", "span", "agg"};
constexpr std::array<const char*, 4> kStateLabelNames{"name", "machine", "default_state", "invalid_label"};

// The last field is the number of leading parameters with no default, matching the docstring
// signatures: 3 for all kinds but state_label, whose default_state and invalid_label may be
// omitted.
constexpr py::Signature kFutureOccurrenceSig{"AnnotationSpec.future_occurrence", kOccurrenceNames, 3};
constexpr py::Signature kPastOccurrenceSig{"AnnotationSpec.past_occurrence", kOccurrenceNames, 3};
constexpr py::Signature kBeforeEventSig{"AnnotationSpec.before_event", kBeforeEventNames, 3};
constexpr py::Signature kInSpanSig{"AnnotationSpec.in_span", kInSpanNames, 3};
constexpr py::Signature kWindowAggregateSig{"AnnotationSpec.window_aggregate", kWindowAggregateNames, 3};
constexpr py::Signature kSpanAggregateSig{"AnnotationSpec.span_aggregate", kSpanAggregateNames, 3};
constexpr py::Signature kFutureSpanSig{"AnnotationSpec.future_span_occurrence", kSpanWindowNames, 3};
constexpr py::Signature kPastSpanSig{"AnnotationSpec.past_span_occurrence", kSpanWindowNames, 3};
constexpr py::Signature kStateLabelSig{"AnnotationSpec.state_label", kStateLabelNames, 2};

// The common frame of every constructor: binding, the annotation's conversions, a new object.
template <const py::Signature& sig, AnnotationSpec (*make)(const Args&)>
PyObject* constructor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        // Binding comes before any conversion, so an unknown keyword or missing required argument
        // is reported before any value is looked at.
        const Args a = py::bind(sig, args, nargs, kwnames);
        // make_instance is reached only once make has returned, so a failed conversion never
        // leaves a half-built object; release hands the new reference to the caller.
        return py::make_instance(annotation_spec_type(), make(a)).release();
    });
}

// ---- docstrings

constexpr const char kFutureOccurrenceDoc[] =
    "future_occurrence(name, x, window_t, partial_window=False)\n--\n\n"
    "For each position i, label whether X fires within [time[i], time[i]+window_t].\n"
    "\n"
    "`x`: str | list[str] | list[list[str]] | Pattern.\n"
    "\n"
    "Labels: 1=yes  0=no  -1=n/a (partial_window=False and window exceeds stream end).";

// Each docstring starts with a signature line, then "--" and a blank line, the form CPython turns
// into __text_signature__ for inspect.signature; keep the parameter list in step with the names
// array.
constexpr const char kPastOccurrenceDoc[] =
    "past_occurrence(name, x, window_t, partial_window=False)\n--\n\n"
    "For each position i, label whether X fired within [time[i]-window_t, time[i]].\n"
    "\n"
    "`x`: str | list[str] | list[list[str]] | Pattern.\n"
    "\n"
    "Labels: 1=yes  0=no  -1=n/a (partial_window=False and window precedes stream start).";

constexpr const char kBeforeEventDoc[] =
    "before_event(name, x, y, reset=True)\n--\n\n"
    "Label each Y-delimited epoch by whether X occurs anywhere inside it.\n"
    "\n"
    "The label is constant across an epoch, so positions before the X carry it\n"
    "too: they lie in an epoch that turns out to hold an X.\n"
    "\n"
    "reset=True (default): epochs are the spans between consecutive Y.\n"
    "A closed epoch without X is 0; the trailing epoch after the last Y is -1\n"
    "when it holds no X, because a later X could still arrive.\n"
    "reset=False: the whole stream is one epoch: 1 if the first X is at or\n"
    "before the first Y, 0 if a Y comes first, -1 if neither occurs.\n"
    "\n"
    "Labels: 1=yes  0=no  -1=n/a.";

constexpr const char kInSpanDoc[] =
    "in_span(name, x, span)\n--\n\n"
    "For each position i, label whether it is in a span that also contains X.\n"
    "\n"
    "`span`: a Pattern (each match is a span from m_start to m_end) or a\n"
    "(z_token, y_token) tuple (each Z paired with the immediately following Y).\n"
    "\n"
    "Labels: 1=yes (in a span with X)  0=no (in a span without X)  -1=n/a (not in any span).";

constexpr const char kWindowAggregateDoc[] =
    "window_aggregate(name, k, window_t, agg=\"mean\", forward=True, partial_window=False)\n--\n\n"
    "For each position i, compute agg over the values of K in a time window.\n"
    "\n"
    "`k`: str | list[str] | list[list[str]] | Pattern. A Pattern match\n"
    "contributes one point at its m_start, with that position's value, so\n"
    "agg=\"count\" answers how many encounters lie in the window.\n"
    "\n"
    "forward=True  (default): window is [time[i], time[i]+window_t].\n"
    "forward=False:           window is [time[i]-window_t, time[i]].\n"
    "agg: one of \"min\", \"max\", \"mean\", \"count\".\n"
    "Returns float64 array; NaN = empty window or n/a (partial_window=False).";

constexpr const char kSpanAggregateDoc[] =
    "span_aggregate(name, k, span, agg=\"mean\")\n--\n\n"
    "For each span, aggregate the values of K inside it and write that single\n"
    "scalar to every position in the span (e.g. the maximum lactate of each ED stay).\n"
    "\n"
    "`k`:    str | list[str] | list[list[str]] | Pattern.\n"
    "`span`: Pattern | (start_token, end_token) | StateMachine.span(name).\n"
    "agg:    one of \"min\", \"max\", \"mean\", \"count\".\n"
    "Returns float64; NaN outside every span, and inside a span holding no K\n"
    "(except agg=\"count\", which is 0 there).";

constexpr const char kFutureSpanDoc[] =
    "future_span_occurrence(name, span, window_t, partial_window=False)\n--\n\n"
    "For each position i, label whether a span event occurs within [time[i], time[i]+window_t].\n"
    "\n"
    "`span`: either a Pattern or a (start_token, end_token) string tuple.\n"
    "\n"
    "Labels: 2=position is inside a span  1=span starts within window\n"
    "        0=no span in window  -1=n/a (partial_window=False, window exceeds stream end).";

constexpr const char kPastSpanDoc[] =
    "past_span_occurrence(name, span, window_t, partial_window=False)\n--\n\n"
    "For each position i, label whether a span event occurred within [time[i]-window_t, time[i]].\n"
    "\n"
    "`span`: either a Pattern or a (start_token, end_token) string tuple.\n"
    "\n"
    "Labels: 2=currently inside a span  1=span started within past window\n"
    "        0=no span in window  -1=n/a (partial_window=False, window precedes stream start).";

// The docstring shows the invalid_label default as "...", while state_label_spec falls back to -1
// when it is omitted.
constexpr const char kStateLabelDoc[] =
    "state_label(name, machine, default_state=0, invalid_label=...)\n--\n\n"
    "Label every position with the state a StateMachine was in at that point.\n"
    "\n"
    "Returns an int32 column: 0 (or `default_state`) outside any state, 1..k for\n"
    "the declared states in declaration order, and `invalid_label` (-1) where an\n"
    "instance was retracted (still open at the end of the stream, or failing one\n"
    "of its state's validity rules). A state is known to be valid only once it\n"
    "has closed, so -1 stands for \"not yet known\" rather than for \"no\".\n"
    "\n"
    "Use `machine.state_names` to map ids back to names.";

// METH_STATIC makes every entry callable on the class itself, and METH_FASTCALL | METH_KEYWORDS
// gives the vector form that constructor expects.
constexpr int kStatic = METH_STATIC | METH_FASTCALL | METH_KEYWORDS;

// windowed_spec is instantiated four times, with ref_arg for the two occurrence kinds and span_arg
// for the two span-occurrence kinds; the table ends with the required null sentinel.
PyMethodDef annotation_spec_methods[] = {
    {"future_occurrence",
     py::fastcall(constructor<kFutureOccurrenceSig, windowed_spec<FutureOccurrenceBody, ref_arg>>), kStatic,
     kFutureOccurrenceDoc},
    {"past_occurrence", py::fastcall(constructor<kPastOccurrenceSig, windowed_spec<PastOccurrenceBody, ref_arg>>),
     kStatic, kPastOccurrenceDoc},
    {"before_event", py::fastcall(constructor<kBeforeEventSig, before_event_spec>), kStatic, kBeforeEventDoc},
    {"in_span", py::fastcall(constructor<kInSpanSig, in_span_spec>), kStatic, kInSpanDoc},
    {"future_span_occurrence",
     py::fastcall(constructor<kFutureSpanSig, windowed_spec<FutureSpanOccurrenceBody, span_arg>>), kStatic,
     kFutureSpanDoc},
    {"past_span_occurrence",
     py::fastcall(constructor<kPastSpanSig, windowed_spec<PastSpanOccurrenceBody, span_arg>>), kStatic,
     kPastSpanDoc},
    {"window_aggregate", py::fastcall(constructor<kWindowAggregateSig, window_aggregate_spec>), kStatic,
     kWindowAggregateDoc},
    {"span_aggregate", py::fastcall(constructor<kSpanAggregateSig, span_aggregate_spec>), kStatic,
     kSpanAggregateDoc},
    {"state_label", py::fastcall(constructor<kStateLabelSig, state_label_spec>), kStatic, kStateLabelDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* annotation_spec_repr(PyObject* self) {
    return py::guard([&]() -> PyObject* {
        // Only the name appears in the repr; the body is not shown.
        const AnnotationSpec& spec = py::instance_of<AnnotationSpec>(self)->payload;
        const std::string text = "AnnotationSpec(name=" + quote_name(spec.name) + ")";
        // The text is decoded as UTF-8 with strict error handling, and py::check turns a NULL
        // result into a raised error inside the guard.
        return py::check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr)).release();
    });
}

}  // namespace

// The function-local static creates the class once, on the first call, and every later call
// returns the same type object.
PyTypeObject* annotation_spec_type() {
    static PyTypeObject* type = py::create_class({
        .name = "AnnotationSpec",
        .spec_name = "builtins.AnnotationSpec",
        .doc = nullptr,
        .basicsize = static_cast<int>(sizeof(AnnotationSpecInstance)),
        .dealloc = py::dealloc_instance<AnnotationSpec>,
        .tp_new = nullptr,
        .repr = annotation_spec_repr,
        .methods = annotation_spec_methods,
    });
    return type;
}

void register_annotation_spec(PyObject* module) {
    // The module entry is the same static type object that make_instance uses in the constructors.
    add_to_module(module, "AnnotationSpec", reinterpret_cast<PyObject*>(annotation_spec_type()));
}

}  // namespace brenlox::lib
