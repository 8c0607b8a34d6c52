// The Python class Pattern: constructor and repr (the builder methods have a file of their own).
#include <array>
#include <string>

#include "lib/module.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/args.hpp"
#include "lib/py/classes.hpp"
#include "lib/py/convert.hpp"
#include "types/collector_kind.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

namespace {

// The position of each name is its positional order, and the indices 0 to 5 passed to convert_or
// below refer to these positions, so reordering the names means changing those indices too.
constexpr std::array<const char*, 6> kNewNames{"min_dt", "max_dt", "min_at", "max_at", "ordered", "collector"};
// No parameter is required, so Pattern() with no arguments binds and every field takes its
// fallback.
constexpr py::Signature kNewSig{"Pattern", kNewNames, 0};

PyObject* pattern_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kNewSig, args, kwargs);
        Pattern p;
        // A fallback is used only when the argument was not given at all; an explicit None reaches
        // the converter, so Pattern(max_dt=None) raises a TypeError framed with the name 'max_dt'.
        p.window.min_dt = a.convert_or(0, 0.0, py::to_double);
        p.window.max_dt = a.convert_or(1, kInf, py::to_double);
        p.window.min_at = a.convert_or(2, -kInf, py::to_double);
        p.window.max_at = a.convert_or(3, kInf, py::to_double);
        p.ordered = a.convert_or(4, true, py::to_bool);
        // The view points into the argument's UTF-8 buffer (or the literal), and it is used at
        // once by parse_collector_name while the argument is still held by the call.
        const std::string_view collector = a.convert_or(5, std::string_view("none"), py::to_str);
        p.collector = parse_collector_name(collector);
        // make_instance moves p in only after allocation succeeds, and release hands the new
        // reference to Python as the result of tp_new.
        return py::make_instance(type, std::move(p)).release();
    });
}

PyObject* pattern_repr(PyObject* self) {
    return py::guard([&]() -> PyObject* {
        // A shared borrow makes repr fail with RuntimeError while a method holds this Pattern
        // exclusively, instead of reading it half-changed.
        auto* inst = py::instance_of<Pattern>(self);
        py::SharedBorrow hold(inst->borrow);
        const Pattern& p = inst->payload;
        const std::string text = "Pattern(n_elements=" + std::to_string(p.n_elements()) +
                                 ", ordered=" + (p.ordered ? "true" : "false") +
                                 ", collector=" + std::string(collector_kind_debug(p.collector)) +
                                 ", midstream=" + (p.midstream ? "true" : "false") + ")";
        return py::check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release();
    });
}

// Built on the first call and kept static, so the c_str() given to create_class stays valid.
const std::string& pattern_doc() {
    static const std::string doc = py::class_doc(
        "Pattern", "(min_dt=0.0, max_dt=..., min_at=..., max_at=..., ordered=True, collector=\"none\")", "");
    return doc;
}

}  // namespace

PyTypeObject* pattern_type() {
    // The lambda runs on the first call only; if create_class throws, the static stays
    // uninitialised and the next call tries again.
    static PyTypeObject* type = [] {
        return py::create_class({
            .name = "Pattern",
            .spec_name = "builtins.Pattern",
            .doc = pattern_doc().c_str(),
            .basicsize = static_cast<int>(sizeof(PatternInstance)),
            .dealloc = py::dealloc_instance<Pattern>,
            .tp_new = pattern_new,
            .repr = pattern_repr,
            .methods = pattern_methods(),
        });
    }();
    return type;
}

void register_pattern(PyObject* module) {
    add_to_module(module, "Pattern", reinterpret_cast<PyObject*>(pattern_type()));
}

}  // namespace brenlox::lib
