// state_spans: compile a StateMachine, run it over one stream, return one row per span.
#include <array>
#include <cstdint>

#include "engine/polled_loops.hpp"
#include "lib/module.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/numpy.hpp"
#include "lib/state_machine_object.hpp"
#include "lib/stream_args.hpp"

namespace brenlox::lib {

namespace {

constexpr std::array<const char*, 5> kNames{"tokens", "times", "machine", "values", "include_invalid"};
// tokens, times and machine are required; values and include_invalid have defaults.
constexpr py::Signature kSig{"state_spans", kNames, 3};

// The order must match both the names table in key and the columns array in span_columns.
// kKeyCount, last, sizes both.
enum Key { kState, kStartPos, kEndPos, kTStart, kTEnd, kNEvents, kCloseReason, kRejectReason, kValid,
           kTimeoutEntered, kKeyCount };

// The result keys, made once.
PyObject* key(Key k) {
    // Each interned key is created on its first use and then kept for the life of the process; it
    // is never released.
    static PyObject* keys[kKeyCount] = {};
    if (keys[k] == nullptr) {
        static const char* const names[kKeyCount] = {"state",        "start_pos",     "end_pos", "t_start",
                                                     "t_end",        "n_events",      "close_reason",
                                                     "reject_reason", "valid",        "timeout_entered"};
        keys[k] = py::check(PyUnicode_InternFromString(names[k])).release();
    }
    return keys[k];
}

// The columns are written straight into their arrays, all in one pass over the rows: no
// buffer in between, and for the few rows of a short stream no owner object either. The
// pass polls between blocks of rows: a span at every position of a long stream makes it long.
py::Ref span_columns(const std::vector<StateSpanRecord>& rows, RunControl& control) {
    const std::size_t n = rows.size();
    std::int32_t* state = nullptr;
    std::int64_t *start_pos = nullptr, *end_pos = nullptr, *n_events = nullptr;
    double *t_start = nullptr, *t_end = nullptr;
    std::int8_t *close_reason = nullptr, *reject_reason = nullptr, *valid = nullptr, *timeout_entered = nullptr;
    // Every array is made before any is written. If one allocation fails, the Refs release those
    // already made. With n = 0 the arrays are empty and the loop below does no work.
    const py::Ref columns[kKeyCount] = {
        py::new_array(n, state),         py::new_array(n, start_pos),     py::new_array(n, end_pos),
        py::new_array(n, t_start),       py::new_array(n, t_end),         py::new_array(n, n_events),
        py::new_array(n, close_reason),  py::new_array(n, reject_reason), py::new_array(n, valid),
        py::new_array(n, timeout_entered),
    };
    // for_each_block hands out ranges of rows and polls control between them, so a cancel can stop
    // a long pass.
    for_each_block(n, control, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const StateSpanRecord& r = rows[i];
            state[i] = static_cast<std::int32_t>(r.state);
            start_pos[i] = static_cast<std::int64_t>(r.start_pos);
            end_pos[i] = static_cast<std::int64_t>(r.end_pos);
            t_start[i] = r.t_start;
            t_end[i] = r.t_end;
            n_events[i] = static_cast<std::int64_t>(r.n_events);
            // The reason codes and flags are narrowed to int8 to match the column types chosen
            // above.
            close_reason[i] = static_cast<std::int8_t>(r.close_reason);
            reject_reason[i] = static_cast<std::int8_t>(r.reject_reason);
            valid[i] = static_cast<std::int8_t>(r.valid);
            timeout_entered[i] = static_cast<std::int8_t>(r.timeout_entered);
        }
    });
    py::Ref dict = py::check(PyDict_New());
    // The keys are inserted in enum order, each paired with the column at the same index.
    for (int k = 0; k < kKeyCount; ++k) {
        py::check_status(PyDict_SetItem(dict.get(), key(static_cast<Key>(k)), columns[k].get()));
    }
    return dict;
}

PyObject* state_spans(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kSig, args, nargs, kwnames);
        ConvertedStream converted;
        converted.tokens = a.convert(0, convert_token_list);
        converted.times = a.convert(1, py::to_double_list);
        // The arguments are taken in signature order, so a wrong machine is reported before a bad
        // values list.
        PyObject* machine = extract_machine_arg(a[2]);
        converted.values = a.convert_opt(3, py::to_double_list);
        const bool include_invalid = a.convert_or(4, true, py::to_bool);

        // The stream is interned before compiling, so an error in the stream is raised before any
        // machine error.
        const InternedStream stream = intern_stream(std::move(converted));
        const CompiledMachine compiled = compile_machine(machine);
        RunControl control = python_run_control();
        std::vector<StateSpanRecord> spans = run_compiled(*compiled, stream.view(), control);
        // This filters in place. kept never passes i, so each write lands on a row already read.
        // For example, valid flags 1, 0, 1 move rows 0 and 2 to positions 0 and 1, leaving kept at
        // 2.
        if (!include_invalid) {
            std::size_t kept = 0;
            for_each_block(spans.size(), control, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    if (spans[i].valid == 1) spans[kept++] = spans[i];
                }
            });
            spans.resize(kept);
        }
        // Filtering happens before the columns are built, so the arrays are sized to the rows that
        // remain.
        return span_columns(spans, control).release();
    });
}

PyMethodDef state_spans_def = {
    "state_spans",
    py::fastcall(state_spans),
    METH_FASTCALL | METH_KEYWORDS,
    "state_spans(tokens, times, machine, values=None, include_invalid=True)\n--\n\n",
};

}  // namespace

// This adds state_spans to the module as a plain function using the definition above.
void register_state_spans(PyObject* module) {
    add_function(module, &state_spans_def);
}

}  // namespace brenlox::lib
