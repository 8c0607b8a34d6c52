// Stream conversion and interning.
#include "lib/stream_args.hpp"

#include "intern/stream_lengths.hpp"

namespace brenlox::lib {

ConvertedStream convert_stream(const py::Args& a, std::size_t tokens, std::size_t times, std::size_t values,
                               py::Keep& keep) {
    ConvertedStream s;
    s.tokens = a.convert(tokens, [&](PyObject* o) { return py::to_str_list(o, keep); });
    s.times = a.convert(times, py::to_double_list);
    s.values = a.convert_opt(values, py::to_double_list);
    return s;
}

InternedStream intern_stream(ConvertedStream&& s) {
    check_stream_lengths(s.tokens.size(), "tokens", s.times.size(),
                         s.values ? std::optional<std::size_t>(s.values->size()) : std::nullopt);
    InternedStream out;
    out.token_ids = intern_token_list(s.tokens);
    out.times = std::move(s.times);
    out.values = std::move(s.values);
    return out;
}

RunControl python_run_control() {
    RunControl c;
    c.should_stop = [](void*) { return PyErr_CheckSignals() != 0; };
    return c;
}

}  // namespace brenlox::lib
