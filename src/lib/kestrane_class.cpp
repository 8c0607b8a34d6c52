// Kestrane: matches one pattern (its own copy) against streams.
#include <array>

#include "lib/kestrane_object.hpp"
#include "lib/match_result.hpp"
#include "lib/module.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"

namespace brenlox::lib {

namespace {

using py::Args;

constexpr std::array<const char*, 1> kNewNames{"pattern"};
constexpr py::Signature kNewSig{"Kestrane", kNewNames, 1};

PyObject* kestrane_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kNewSig, args, kwargs);
        PyObject* pattern = a.convert(0, [](PyObject* o) {
            if (!py::is_instance_of(o, pattern_type())) py::refuse_conversion(o, "Pattern");
            return o;
        });
        auto* source = py::instance_of<Pattern>(pattern);
        py::SharedBorrow hold(source->borrow);
        return py::make_instance(type, KestranePayload{source->payload}).release();
    });
}

const Pattern& held_pattern(PyObject* self) {
    return py::instance_of<KestranePayload>(self)->payload.pattern;
}

// Runs the pattern on one stream and builds the result dict.
PyObject* match_and_build(const Pattern& pattern, const StreamView& stream, bool first_only, bool include_tokens) {
    const PatternView view = make_pattern_view(pattern);
    MatchResults results;
    RunControl control = python_run_control();
    run_pattern_on_stream(view, stream, first_only, include_tokens, results, control);
    std::optional<CollectorKind> mid;
    if (pattern.midstream) mid = pattern.midstream->collector;
    return build_match_result_dict(std::move(results), pattern.collector, mid).release();
}

constexpr std::array<const char*, 5> kMatchStreamNames{"tokens", "times", "values", "first_only", "include_tokens"};
constexpr py::Signature kMatchStreamSig{"Kestrane.match_stream", kMatchStreamNames, 2};

PyObject* kestrane_match_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kMatchStreamSig, args, nargs, kwnames);
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
        py::Keep keep;
        ConvertedStream converted = convert_stream(a, 0, 1, 2, keep);
        const bool first_only = a.convert_or(3, false, py::to_bool);
        const bool include_tokens = a.convert_or(4, false, py::to_bool);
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
        py::Keep keep;
        InternedStream s = intern_stream(convert_stream(a, 0, 1, 2, keep));
        py::Ref obj = py::Ref::steal(preprocessed_stream_type()->tp_alloc(preprocessed_stream_type(), 0));
        if (!obj) {
            PyErr_Clear();
            throw InternalError("could not allocate a PreprocessedStream");
        }
        auto* inst = py::instance_of<PreprocessedStream>(obj.get());
        new (&inst->borrow) py::BorrowFlag{};
        new (&inst->payload) PreprocessedStream(std::move(s));
        return obj.release();
    });
}

constexpr std::array<const char*, 3> kMatchPreprocessedNames{"stream", "first_only", "include_tokens"};
constexpr py::Signature kMatchPreprocessedSig{"Kestrane.match_preprocessed", kMatchPreprocessedNames, 1};

PyObject* kestrane_match_preprocessed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(kMatchPreprocessedSig, args, nargs, kwnames);
        py::SharedBorrow hold(py::instance_of<KestranePayload>(self)->borrow);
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

PyMethodDef kestrane_methods[] = {
    {"match_stream", py::fastcall(kestrane_match_stream), METH_FASTCALL | METH_KEYWORDS, kMatchStreamDoc},
    {"preprocess", py::fastcall(kestrane_preprocess), METH_FASTCALL | METH_KEYWORDS, kPreprocessDoc},
    {"match_preprocessed", py::fastcall(kestrane_match_preprocessed), METH_FASTCALL | METH_KEYWORDS,
     "match_preprocessed($self, stream, first_only=False, include_tokens=False)\n--\n\n"},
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
    add_to_module(module, "Kestrane", reinterpret_cast<PyObject*>(kestrane_type()));
}

}  // namespace brenlox::lib
