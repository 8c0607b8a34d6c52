// state_spans: compile a StateMachine, run it over one stream, return one row per span.
#include <array>
#include <cstdint>

#include "lib/module.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/numpy.hpp"
#include "lib/state_machine_object.hpp"
#include "lib/stream_args.hpp"

namespace brenlox::lib {

namespace {

constexpr std::array<const char*, 5> kNames{"tokens", "times", "machine", "values", "include_invalid"};
constexpr py::Signature kSig{"state_spans", kNames, 3};

enum Key { kState, kStartPos, kEndPos, kTStart, kTEnd, kNEvents, kCloseReason, kRejectReason, kValid,
           kTimeoutEntered, kKeyCount };

// The result keys, made once.
PyObject* key(Key k) {
    static PyObject* keys[kKeyCount] = {};
    if (keys[k] == nullptr) {
        static const char* const names[kKeyCount] = {"state",        "start_pos",     "end_pos", "t_start",
                                                     "t_end",        "n_events",      "close_reason",
                                                     "reject_reason", "valid",        "timeout_entered"};
        keys[k] = py::check(PyUnicode_InternFromString(names[k])).release();
    }
    return keys[k];
}

// Each column is written straight into its array: no buffer in between, and for the few
// rows of a short stream no owner object either.
template <class T, class Field>
void set_column(PyObject* dict, Key k, const std::vector<StateSpanRecord>& rows, Field&& field) {
    T* out = nullptr;
    const py::Ref column = py::new_array<T>(rows.size(), out);
    for (const StateSpanRecord& r : rows) *out++ = static_cast<T>(field(r));
    py::check_status(PyDict_SetItem(dict, key(k), column.get()));
}

py::Ref span_columns(const std::vector<StateSpanRecord>& rows) {
    py::Ref dict = py::check(PyDict_New());
    PyObject* d = dict.get();
    set_column<std::int32_t>(d, kState, rows, [](const StateSpanRecord& r) { return r.state; });
    set_column<std::int64_t>(d, kStartPos, rows, [](const StateSpanRecord& r) { return r.start_pos; });
    set_column<std::int64_t>(d, kEndPos, rows, [](const StateSpanRecord& r) { return r.end_pos; });
    set_column<double>(d, kTStart, rows, [](const StateSpanRecord& r) { return r.t_start; });
    set_column<double>(d, kTEnd, rows, [](const StateSpanRecord& r) { return r.t_end; });
    set_column<std::int64_t>(d, kNEvents, rows, [](const StateSpanRecord& r) { return r.n_events; });
    set_column<std::int8_t>(d, kCloseReason, rows, [](const StateSpanRecord& r) { return r.close_reason; });
    set_column<std::int8_t>(d, kRejectReason, rows, [](const StateSpanRecord& r) { return r.reject_reason; });
    set_column<std::int8_t>(d, kValid, rows, [](const StateSpanRecord& r) { return r.valid; });
    set_column<std::int8_t>(d, kTimeoutEntered, rows, [](const StateSpanRecord& r) { return r.timeout_entered; });
    return dict;
}

PyObject* state_spans(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kSig, args, nargs, kwnames);
        ConvertedStream converted;
        converted.tokens = a.convert(0, convert_token_list);
        converted.times = a.convert(1, py::to_double_list);
        PyObject* machine = extract_machine_arg(a[2]);
        converted.values = a.convert_opt(3, py::to_double_list);
        const bool include_invalid = a.convert_or(4, true, py::to_bool);

        const InternedStream stream = intern_stream(std::move(converted));
        const CompiledMachine compiled = compile_machine(machine);
        RunControl control = python_run_control();
        std::vector<StateSpanRecord> spans = run_compiled(*compiled, stream.view(), control);
        if (!include_invalid) {
            std::erase_if(spans, [](const StateSpanRecord& r) { return r.valid != 1; });
        }
        return span_columns(spans).release();
    });
}

PyMethodDef state_spans_def = {
    "state_spans",
    py::fastcall(state_spans),
    METH_FASTCALL | METH_KEYWORDS,
    "state_spans(tokens, times, machine, values=None, include_invalid=True)\n--\n\n",
};

}  // namespace

void register_state_spans(PyObject* module) {
    add_function(module, &state_spans_def);
}

}  // namespace brenlox::lib
