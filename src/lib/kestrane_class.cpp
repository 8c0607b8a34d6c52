// Kestrane: matches one pattern (its own copy) against streams.
#include <array>

#include "engine/batch.hpp"
#include "engine/token_search.hpp"
#include "intern/stream_lengths.hpp"
#include "lib/kestrane_object.hpp"
#include "lib/match_result.hpp"
#include "lib/module.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/numpy.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

using py::Args;

// Kestrane takes exactly one argument, pattern, which is required.
constexpr std::array<const char*, 1> kNewNames{"pattern"};
constexpr py::Signature kNewSig{"Kestrane", kNewNames, 1};

// Uses the classic tuple and dict calling form because it is tp_new, unlike the fastcall methods
// below.
PyObject* kestrane_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kNewSig, args, kwargs);
        // The type check runs inside convert, so a non-Pattern is refused with the argument's
        // frame naming pattern.
        PyObject* pattern = a.convert(0, [](PyObject* o) {
            if (!py::is_instance_of(o, pattern_type())) py::refuse_conversion(o, "Pattern");
            return o;
        });
        auto* source = py::instance_of<Pattern>(pattern);
        // The Pattern's borrow is held only while compile_pattern reads its payload; the new
        // object stores the compiled result in its own payload.
        py::SharedBorrow hold(source->borrow);
        return py::make_instance(type, KestranePayload{compile_pattern(source->payload)}).release();
    });
}

// Performs no type check: it is only called with self from Kestrane's own methods.
const CompiledPattern& held_pattern(PyObject* self) {
    return py::instance_of<KestranePayload>(self)->payload.compiled;
}

// Runs the pattern on one stream and builds the result dict.
PyObject* match_and_build(const CompiledPattern& compiled, const StreamView& stream, bool first_only,
                          bool include_tokens) {
    const Pattern& pattern = compiled.pattern;
    // The view, the results, the run control and a per-call scratch lease are made fresh on every
    // call, so one Kestrane can serve many streams in turn.
    const PatternView view = make_pattern_view(compiled);
    MatchResults results;
    RunControl control = python_run_control();
    ScratchLease scratch;
    run_pattern_on_stream(view, stream, first_only, include_tokens, results, control, scratch.get());
    // mid stays empty when the pattern has no midstream part, which tells the result builder to
    // report no midstream collector.
    std::optional<CollectorKind> mid;
    if (pattern.midstream) mid = pattern.midstream->collector;
    // The same control passed to the run is handed to the builder, and release returns the dict's
    // new reference to the caller.
    return build_match_result_dict(std::move(results), pattern.collector, mid, control).release();
}

constexpr std::array<const char*, 5> kMatchStreamNames{"tokens", "times", "values", "first_only", "include_tokens"};
// Only tokens and times are required; values and both flags may be omitted.
constexpr py::Signature kMatchStreamSig{"Kestrane.match_stream", kMatchStreamNames, 2};

PyObject* kestrane_match_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kMatchStreamSig, args, nargs, kwnames);
        // The Kestrane's borrow is held for the whole call, covering conversion, interning and the
        // run.
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
        ConvertedStream converted = convert_stream(a, 0, 1, 2);
        // The stream is converted before the flags, so a malformed stream is reported ahead of a
        // bad flag.
        const bool first_only = a.convert_or(3, false, py::to_bool);
        const bool include_tokens = a.convert_or(4, false, py::to_bool);
        // Interning comes after every argument has converted, so a bad flag fails before any token
        // is interned.
        const InternedStream s = intern_stream(std::move(converted));
        return match_and_build(held_pattern(self), s.view(), first_only, include_tokens);
    });
}

constexpr std::array<const char*, 3> kPreprocessNames{"tokens", "times", "values"};
constexpr py::Signature kPreprocessSig{"Kestrane.preprocess", kPreprocessNames, 2};

PyObject* kestrane_preprocess(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kPreprocessSig, args, nargs, kwnames);
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
        InternedStream s = intern_stream(convert_stream(a, 0, 1, 2));
        // Order is found once here, so the stored stream carries it; example: times [1, 1, 2] are
        // nondecreasing and give Ordered, [2, 1] gives Unordered.
        const TimeOrder order =
            times_nondecreasing(s.times.data(), s.times.size()) ? TimeOrder::Ordered : TimeOrder::Unordered;
        // A failed allocation leaves its MemoryError set.
        return py::make_instance(preprocessed_stream_type(), PreprocessedStream{std::move(s), order}).release();
    });
}

constexpr std::array<const char*, 3> kMatchPreprocessedNames{"stream", "first_only", "include_tokens"};
constexpr py::Signature kMatchPreprocessedSig{"Kestrane.match_preprocessed", kMatchPreprocessedNames, 1};

PyObject* kestrane_match_preprocessed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kMatchPreprocessedSig, args, nargs, kwnames);
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
        // A non-PreprocessedStream is refused with the argument frame naming stream.
        PyObject* stream = a.convert(0, [](PyObject* o) {
            if (!py::is_instance_of(o, preprocessed_stream_type())) py::refuse_conversion(o, "PreprocessedStream");
            return o;
        });
        const bool first_only = a.convert_or(1, false, py::to_bool);
        const bool include_tokens = a.convert_or(2, false, py::to_bool);
        // The stream object is held by the call's arguments while the run reads it.
        return match_and_build(held_pattern(self), py::instance_of<PreprocessedStream>(stream)->payload.view(),
                               first_only, include_tokens);
    });
}

constexpr std::array<const char*, 4> kMatchBatchNames{"token_ids", "times", "offsets", "values"};
constexpr py::Signature kMatchBatchSig{"Kestrane.match_batch", kMatchBatchNames, 3};

PyObject* kestrane_match_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kMatchBatchSig, args, nargs, kwnames);
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
        // Each array is borrowed at a fixed dtype: uint32 ids, float64 times and values, int64
        // offsets.
        const py::ArrayBorrow ids = a.convert(0, py::borrow_uint32);
        const py::ArrayBorrow times = a.convert(1, py::borrow_float64);
        const py::ArrayBorrow offsets = a.convert(2, py::borrow_int64);
        const std::optional<py::ArrayBorrow> values = a.convert_opt(3, py::borrow_float64);

        // The kernel walks raw data pointers linearly, so every array, values included when given,
        // must be contiguous.
        ids.require_contiguous();
        times.require_contiguous();
        offsets.require_contiguous();
        if (values) values->require_contiguous();
        // An empty offsets array is rejected because n_docs is offsets.size() - 1, which would
        // wrap around as an unsigned size.
        if (offsets.size() == 0) throw ValueError("offsets must have length n_docs + 1");
        // Checks that times and, when given, values have the same length as token_ids.
        check_stream_lengths(ids.size(), "token_ids", times.size(),
                             values ? std::optional<std::size_t>(values->size()) : std::nullopt);
        const CompiledPattern& compiled = held_pattern(self);
        const Pattern& pattern = compiled.pattern;
        const PatternView view = make_pattern_view(compiled);

        // Example: offsets [0, 3, 5] give n_docs = 3 - 1 = 2; values is passed as a null pointer
        // when absent.
        const Corpus corpus{static_cast<const TokenId*>(ids.data()), static_cast<const double*>(times.data()),
                            values ? static_cast<const double*>(values->data()) : nullptr, ids.size(),
                            static_cast<const std::int64_t*>(offsets.data()), offsets.size() - 1};
        RunControl control = python_run_control();
        BatchResults r = match_batch_kernel(view, corpus, control);

        py::Ref dict = py::check(PyDict_New());
        // PyDict_SetItemString does not steal the reference, so each temporary array Ref drops its
        // own reference after insertion.
        py::check_status(PyDict_SetItemString(dict.get(), "m_start", py::array_from_vector(std::move(r.m_start)).get()));
        py::check_status(PyDict_SetItemString(dict.get(), "m_end", py::array_from_vector(std::move(r.m_end)).get()));
        // mid is added only when the pattern has a midstream part, as the docstring states.
        if (pattern.midstream) {
            py::check_status(PyDict_SetItemString(dict.get(), "mid", py::array_from_vector(std::move(r.mid)).get()));
        }
        return dict.release();
    });
}

constexpr const char kMatchBatchDoc[] =
    "match_batch($self, token_ids, times, offsets, values=None)\n--\n\n"
    "Batch match over many documents in a single call, consuming **pre-coded\n"
    "integer token ids** (no per-token string interning). This is the fair,\n"
    "zero-string-marshalling entry point for a flat corpus.\n"
    "\n"
    "Inputs (all numpy arrays, zero-copy):\n"
    "  token_ids : uint32[total]   token ids in *this library's* coding — obtain the\n"
    "              mapping for your vocabulary via `vocab_ids(tokens)` and remap once.\n"
    "  times     : float64[total]\n"
    "  offsets   : int64[n_docs + 1]  CSR-style; doc k spans token_ids[offsets[k]..offsets[k+1]].\n"
    "  values    : optional float64[total]\n"
    "\n"
    "Returns a dict of numpy arrays, one row per document (first match only):\n"
    "  m_start : int64[n_docs]   within-doc index of the first matched element (-1 = no match)\n"
    "  m_end   : int64[n_docs]   within-doc index of the last matched element (-1 = no match)\n"
    "  mid     : float64[n_docs] first-match midstream scalar (count/sum) or collected length;\n"
    "                            NaN when no midstream collector or no match. (Only present\n"
    "                            when the pattern has a midstream collector.)\n"
    "\n"
    "One FFI crossing and no interner lock for the whole corpus.";

// tp_doc needs a pointer that lives as long as the type, so the built text is kept in a
// function-local static string.
const std::string& kestrane_doc() {
    static const std::string doc = py::class_doc("Kestrane", "(pattern)", "");
    return doc;
}

constexpr const char kMatchStreamDoc[] =
    "match_stream($self, tokens, times, values=None, first_only=False, include_tokens=False)\n--\n\n"
    "Match a token stream.\n"
    "\n"
    "Returns a dict of numpy arrays (one FFI crossing for all results):\n"
    "  m_start        int64[n_matches]\n"
    "  m_end          int64[n_matches]\n"
    "  t_start        float64[n_matches]\n"
    "  t_end          float64[n_matches]\n"
    "  el_stream_idx  int64[n_matches, n_elements]\n"
    "  el_times       float64[n_matches, n_elements]\n"
    "  el_tokens      list[list[str]]  — only if include_tokens=True\n"
    "  result         float64[n] | list | None  — depends on collector\n"
    "  mid_result     float64[n] | list | None  — None if no midstream collector\n"
    "\n"
    "include_tokens=False (default) skips string resolution entirely — use\n"
    "this when you only need match positions and times.";

constexpr const char kPreprocessDoc[] =
    "preprocess($self, tokens, times, values=None)\n--\n\n"
    "Pre-intern a token stream for repeated matching against multiple patterns.\n"
    "Amortises the string→ID conversion cost across multiple match_preprocessed calls.";

// All four are instance methods using the fastcall form, each wrapped by py::fastcall;
// match_preprocessed's docstring carries only its signature line.
PyMethodDef kestrane_methods[] = {
    {"match_stream", py::fastcall(kestrane_match_stream), METH_FASTCALL | METH_KEYWORDS, kMatchStreamDoc},
    {"preprocess", py::fastcall(kestrane_preprocess), METH_FASTCALL | METH_KEYWORDS, kPreprocessDoc},
    {"match_preprocessed", py::fastcall(kestrane_match_preprocessed), METH_FASTCALL | METH_KEYWORDS,
     "match_preprocessed($self, stream, first_only=False, include_tokens=False)\n--\n\n"},
    {"match_batch", py::fastcall(kestrane_match_batch), METH_FASTCALL | METH_KEYWORDS, kMatchBatchDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* kestrane_type() {
    static PyTypeObject* type = py::create_class({
        .name = "Kestrane",
        .spec_name = "builtins.Kestrane",
        .doc = kestrane_doc().c_str(),
        .basicsize = static_cast<int>(sizeof(py::Instance<KestranePayload>)),
        .dealloc = py::dealloc_instance<KestranePayload>,
        .tp_new = kestrane_new,
        .methods = kestrane_methods,
    });
    return type;
}

void register_kestrane(PyObject* module) {
    // The module entry is the same static type returned by kestrane_type.
    add_to_module(module, "Kestrane", reinterpret_cast<PyObject*>(kestrane_type()));
}

}  // namespace brenlox::lib
