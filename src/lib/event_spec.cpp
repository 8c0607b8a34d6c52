// Event specs of mapped elements. The dicts are user objects and the conversions run user
// code (__float__, __index__, __iter__), which could change a dict while it is read: every
// value is held by a strong reference while it is converted, and a dict found changed
// afterwards fails the call.
#include "lib/event_spec.hpp"

#include <string>
#include <vector>

#include "types/element_builders.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

// Reads keys of one dict and remembers what it saw, so that a change made by user code
// during the reading can be detected.
class DictReader {
public:
    DictReader(PyObject* dict, const char* what) : dict_(dict), what_(what), size_(PyDict_Size(dict)) {}

    // A strong reference to the value, or an empty Ref when the key is absent.
    py::Ref get(const char* key) {
        PyObject* v = PyDict_GetItemString(dict_, key);  // borrowed; never raises
        seen_.push_back({key, v});
        return py::Ref::borrow(v);
    }

    void verify() const {
        bool changed = PyDict_Size(dict_) != size_;
        for (const auto& [key, value] : seen_) {
            if (changed) break;
            changed = PyDict_GetItemString(dict_, key) != value;
        }
        if (changed) py::raise(PyExc_RuntimeError, std::string(what_) + " changed while it was being read");
    }

private:
    PyObject* dict_;
    const char* what_;
    Py_ssize_t size_;
    std::vector<std::pair<const char*, PyObject*>> seen_;
};

// Runs conv; a TypeError it raises means "not of this form" and is cleared.
template <class Conv>
auto try_form(Conv&& conv) -> std::optional<decltype(conv())> {
    try {
        return conv();
    } catch (const py::ErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
        PyErr_Clear();
        return std::nullopt;
    }
}

void require_dict(PyObject* o) {
    if (!PyDict_Check(o)) py::refuse_conversion(o, "dict");
}

template <class T, class Conv>
std::optional<T> optional_key(DictReader& d, const char* key, Conv&& conv) {
    py::Ref v = d.get(key);
    if (!v) return std::nullopt;
    return conv(v.get());
}

double window_key(DictReader& d, const char* key, double fallback) {
    py::Ref v = d.get(key);
    return v ? py::to_double(v.get()) : fallback;
}

constexpr ValueListNames kSpecMatchNames{"min_val", "max_val", "require_nan_val"};
constexpr ValueListNames kSpecBlockNames{"block_min_val", "block_max_val", "block_require_nan_val"};

}  // namespace

EventSpec parse_event_spec(PyObject* spec_dict) {
    DictReader d(spec_dict, "event spec dict");
    py::Keep keep;
    EventSpec spec;

    spec.window.min_dt = window_key(d, "min_dt", 0.0);
    spec.window.max_dt = window_key(d, "max_dt", kInf);
    spec.window.min_at = window_key(d, "min_at", -kInf);
    spec.window.max_at = window_key(d, "max_at", kInf);

    if (py::Ref block = d.get("block")) {
        if (PyUnicode_Check(block.get())) {
            spec.block_ids.push_back(intern_token(py::to_str(block.get())));
        } else {
            spec.block_ids = intern_each_token(py::to_str_list(block.get(), keep));
        }
        const auto mins = optional_key<FloatList>(d, "block_min_val", py::to_double_list);
        const auto maxs = optional_key<FloatList>(d, "block_max_val", py::to_double_list);
        const auto nans = optional_key<BoolList>(d, "block_require_nan_val", py::to_bool_list);
        spec.block_constraints = build_value_constraints(mins, maxs, nans, spec.block_ids.size(), kSpecBlockNames);
    }

    py::Ref match = d.get("match");
    if (!match) throw ValueError("mapped event spec must contain 'match' key");
    PyObject* m = match.get();

    if (PyUnicode_Check(m)) {
        const std::string_view token = py::to_str(m);
        const auto mins = optional_key<FloatList>(d, "min_val", py::to_double_list);
        const auto maxs = optional_key<FloatList>(d, "max_val", py::to_double_list);
        const auto nans = optional_key<BoolList>(d, "require_nan_val", py::to_bool_list);
        spec.match_ids.push_back(intern_token(token));
        spec.match_constraints.push_back(value_constraint_from_bounds(
            mins && !mins->empty() ? mins->front() : kNaN, maxs && !maxs->empty() ? maxs->front() : kNaN,
            nans && !nans->empty() ? nans->front() != 0 : false));
    } else if (auto tokens = try_form([&] { return py::to_str_list(m, keep); })) {
        const auto mins = optional_key<FloatList>(d, "min_val", py::to_double_list);
        const auto maxs = optional_key<FloatList>(d, "max_val", py::to_double_list);
        const auto nans = optional_key<BoolList>(d, "require_nan_val", py::to_bool_list);
        spec.match_ids = intern_each_token(*tokens);
        spec.match_constraints = build_value_constraints(mins, maxs, nans, spec.match_ids.size(), kSpecMatchNames);
    } else if (auto seqs = try_form([&] { return py::to_str_list_list(m, keep); })) {
        const auto mins = optional_key<NestedFloatList>(d, "min_val", py::to_double_list_list);
        const auto maxs = optional_key<NestedFloatList>(d, "max_val", py::to_double_list_list);
        const auto nans = optional_key<NestedBoolList>(d, "require_nan_val", py::to_bool_list_list);
        const auto constraints = build_sequence_value_constraints(mins, maxs, nans, seqs->size(), kSpecMatchNames);
        spec.match_trie = build_constrained_trie(*seqs, constraints);
    } else {
        throw ValueError("'match' must be str, list[str], or list[list[str]]");
    }
    d.verify();
    return spec;
}

namespace {

[[noreturn]] void map_changed() {
    py::raise(PyExc_RuntimeError, "match_map changed while it was being read");
}

}  // namespace

void parse_match_map(PyObject* match_map, MappedEvent& mapped) {
    // A snapshot of the entries holds every key and value strongly while user code runs.
    py::Ref items = py::check(PyDict_Items(match_map));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    py::Keep keep;
    std::vector<TokenId> key;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* k = PyTuple_GET_ITEM(pair, 0);
        PyObject* v = PyTuple_GET_ITEM(pair, 1);

        key.clear();
        if (PyUnicode_Check(k)) {
            key.push_back(intern_token(py::to_str(k)));
        } else {
            auto tokens = try_form([&] { return py::to_str_list(k, keep); });
            if (!tokens) throw TypeError("match_map keys must be str or a sequence of str");
            if (tokens->empty()) throw ValueError("match_map keys must not be empty");
            key = intern_each_token(*tokens);
        }
        require_dict(v);
        mapped.insert(key, parse_event_spec(v));

        if (PyDict_Size(match_map) != n) map_changed();
    }
    // A value replaced under a key already read keeps the size: compare every entry.
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* now = PyDict_GetItemWithError(match_map, PyTuple_GET_ITEM(pair, 0));
        if (now == nullptr && PyErr_Occurred()) throw py::ErrorSet{};
        if (now != PyTuple_GET_ITEM(pair, 1)) map_changed();
    }
}

}  // namespace brenlox::lib
