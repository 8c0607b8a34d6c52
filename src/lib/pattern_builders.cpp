// The builder methods of Pattern: bind, take the pattern for writing, convert every
// argument in signature order, then one core call that appends the element.
#include <array>

#include "lib/event_spec.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "types/element_builders.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

using py::Args;

// The four window parameters starting at index first.
TimeWindow window_args(const Args& a, std::size_t first) {
    // The defaults leave the window open: min_dt 0, max_dt +inf, min_at -inf, max_at +inf. The
    // four sit in signature order min_dt, max_dt, min_at, max_at. add_event passes first = 2
    // (indices 2..5), and add_dynamic_event_set passes first = 4 (indices 4..7).
    TimeWindow w;
    w.min_dt = a.convert_or(first, 0.0, py::to_double);
    w.max_dt = a.convert_or(first + 1, kInf, py::to_double);
    w.min_at = a.convert_or(first + 2, -kInf, py::to_double);
    w.max_at = a.convert_or(first + 3, kInf, py::to_double);
    return w;
}

// An omitted argument gives fallback; a given one must convert with py::to_double.
double float_arg(const Args& a, std::size_t i, double fallback) {
    return a.convert_or(i, fallback, py::to_double);
}

bool bool_arg(const Args& a, std::size_t i, bool fallback) {
    return a.convert_or(i, fallback, py::to_bool);
}

// Each list helper returns nullopt for an omitted argument, which stays distinct from a given
// empty list.
std::optional<FloatList> floats_arg(const Args& a, std::size_t i) {
    return a.convert_opt(i, py::to_double_list);
}

std::optional<BoolList> bools_arg(const Args& a, std::size_t i) {
    return a.convert_opt(i, py::to_bool_list);
}

std::optional<NestedFloatList> nested_floats_arg(const Args& a, std::size_t i) {
    return a.convert_opt(i, py::to_double_list_list);
}

std::optional<NestedBoolList> nested_bools_arg(const Args& a, std::size_t i) {
    return a.convert_opt(i, py::to_bool_list_list);
}

// The lists hold string_views. Every token conversion in one builder call gets the same keep, and
// each body declares keep before its argument struct so that keep lasts past the core call.
std::optional<TokenList> tokens_arg(const Args& a, std::size_t i, py::Keep& keep) {
    return a.convert_opt(i, [&](PyObject* o) { return py::to_str_list(o, keep); });
}

// The six value lists (match min, max, require-NaN, then the block ones) from index first.
void set_value_lists(const Args& a, std::size_t first, TokenSetLists& l) {
    // Indices first..first+5 are read in the order of the name arrays. add_event_set passes 7
    // (indices 7..12), and add_dynamic_event_set passes 9 (indices 9..14).
    l.min_vals = floats_arg(a, first);
    l.max_vals = floats_arg(a, first + 1);
    l.require_nan_vals = bools_arg(a, first + 2);
    l.block_min_vals = floats_arg(a, first + 3);
    l.block_max_vals = floats_arg(a, first + 4);
    l.block_require_nan_vals = bools_arg(a, first + 5);
}

// The common frame of every builder: binding, the exclusive hold, None as the result.
template <class Body>
PyObject* build(PyObject* self, const py::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, Body&& body) {
    // Binding runs first, so a bad argument count or keyword fails before the pattern is held. The
    // hold is a local of the lambda and ends when the body returns or throws; all argument
    // conversion and the core call run inside it.
    return py::guard([&]() -> PyObject* {
        const Args a = py::bind(sig, args, nargs, kwnames);
        auto* inst = py::instance_of<Pattern>(self);
        py::ExclusiveBorrow hold(inst->borrow);
        body(a, inst->payload);
        return py::none();
    });
}

// ---- add_event

constexpr std::array<const char*, 13> kAddEventNames{
    "match_token", "block_token", "min_dt", "max_dt", "min_at", "max_at", "backtrackable",
    "min_val", "max_val", "require_nan_val", "block_min_val", "block_max_val", "block_require_nan_val"};
// The last field equals the number of leading arguments that each body reads with convert rather
// than convert_or or convert_opt. It is 1 here (match_token), 0 for the time and dynamic builders,
// 2 for add_mapped_event and 3 for add_midstream_collector.
constexpr py::Signature kAddEventSig{"Pattern.add_event", kAddEventNames, 1};

PyObject* pattern_add_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Value bounds default to NaN and require flags to false. backtrackable defaults to true, here
    // and in every other builder that takes it.
    return build(self, kAddEventSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        EventArgs e;
        e.match_token = a.convert(0, py::to_str);
        // block_token is optional, so the field holds nullopt when it is not given.
        e.block_token = a.convert_opt(1, py::to_str);
        e.window = window_args(a, 2);
        e.backtrackable = bool_arg(a, 6, true);
        e.min_val = float_arg(a, 7, kNaN);
        e.max_val = float_arg(a, 8, kNaN);
        e.require_nan_val = bool_arg(a, 9, false);
        e.block_min_val = float_arg(a, 10, kNaN);
        e.block_max_val = float_arg(a, 11, kNaN);
        e.block_require_nan_val = bool_arg(a, 12, false);
        add_event(p, e);
    });
}

// ---- add_event_set

constexpr std::array<const char*, 13> kAddEventSetNames{
    "match_tokens", "block_tokens", "min_dt", "max_dt", "min_at", "max_at", "backtrackable",
    "min_vals", "max_vals", "require_nan_vals", "block_min_vals", "block_max_vals", "block_require_nan_vals"};
constexpr py::Signature kAddEventSetSig{"Pattern.add_event_set", kAddEventSetNames, 1};

PyObject* pattern_add_event_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddEventSetSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        py::Keep keep;
        EventSetArgs e;
        // match_tokens is required, so it uses convert with an inline lambda; tokens_arg would
        // make it optional.
        e.lists.match_tokens = a.convert(0, [&](PyObject* o) { return py::to_str_list(o, keep); });
        e.lists.block_tokens = tokens_arg(a, 1, keep);
        e.window = window_args(a, 2);
        e.backtrackable = bool_arg(a, 6, true);
        // The six value lists start at index 7, right after backtrackable.
        set_value_lists(a, 7, e.lists);
        add_event_set(p, e);
    });
}

// ---- add_event_seq

constexpr std::array<const char*, 13> kAddEventSeqNames{
    "match_seqs", "block_seqs", "min_dt", "max_dt", "min_at", "max_at", "backtrackable",
    "min_vals", "max_vals", "require_nan_vals", "block_min_vals", "block_max_vals", "block_require_nan_vals"};
constexpr py::Signature kAddEventSeqSig{"Pattern.add_event_seq", kAddEventSeqNames, 1};

PyObject* pattern_add_event_seq(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddEventSeqSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        py::Keep keep;
        // One converter serves both match and block sequences, and both share keep.
        auto seqs = [&](PyObject* o) { return py::to_str_list_list(o, keep); };
        EventSeqArgs e;
        e.match_seqs = a.convert(0, seqs);
        e.block_seqs = a.convert_opt(1, seqs);
        e.window = window_args(a, 2);
        e.backtrackable = bool_arg(a, 6, true);
        // These value lists are nested, one level deeper than those of add_event_set, to follow
        // the list-of-lists shape of the sequences.
        e.min_vals = nested_floats_arg(a, 7);
        e.max_vals = nested_floats_arg(a, 8);
        e.require_nan_vals = nested_bools_arg(a, 9);
        e.block_min_vals = nested_floats_arg(a, 10);
        e.block_max_vals = nested_floats_arg(a, 11);
        e.block_require_nan_vals = nested_bools_arg(a, 12);
        add_event_seq(p, e);
    });
}

// ---- add_time_event, add_dynamic_time_event: one operation, two window spellings

constexpr std::array<const char*, 13> kAddTimeEventNames{
    "block_token", "min_dt", "max_dt", "min_at", "max_at", "backtrackable", "block_min_val",
    "block_max_val", "block_require_nan_val", "block_tokens", "block_min_vals", "block_max_vals",
    "block_require_nan_vals"};
// The two signatures differ only in the function name and in the names at indices 1 and 2, so both
// bind into the index layout that time_event_body reads. rel_min_dt and rel_max_dt are accepted
// only by the dynamic form.
constexpr py::Signature kAddTimeEventSig{"Pattern.add_time_event", kAddTimeEventNames, 0};

constexpr std::array<const char*, 13> kAddDynamicTimeEventNames{
    "block_token", "rel_min_dt", "rel_max_dt", "min_at", "max_at", "backtrackable", "block_min_val",
    "block_max_val", "block_require_nan_val", "block_tokens", "block_min_vals", "block_max_vals",
    "block_require_nan_vals"};
constexpr py::Signature kAddDynamicTimeEventSig{"Pattern.add_dynamic_time_event", kAddDynamicTimeEventNames, 0};

// Two block arguments are read and passed together: a single block_token (index 0, with scalar
// value tests at 6..8) and a block_tokens list (index 9, with value lists at 10..12). The dynamic
// flag is the only thing that tells the two callers apart.
void time_event_body(const Args& a, Pattern& p, bool dynamic) {
    py::Keep keep;
    TimeEventArgs e;
    e.dynamic = dynamic;
    e.block_token = a.convert_opt(0, py::to_str);
    e.window = window_args(a, 1);
    e.backtrackable = bool_arg(a, 5, true);
    e.block_min_val = float_arg(a, 6, kNaN);
    e.block_max_val = float_arg(a, 7, kNaN);
    e.block_require_nan_val = bool_arg(a, 8, false);
    e.block_tokens = tokens_arg(a, 9, keep);
    e.block_min_vals = floats_arg(a, 10);
    e.block_max_vals = floats_arg(a, 11);
    e.block_require_nan_vals = bools_arg(a, 12);
    add_time_event(p, e);
}

PyObject* pattern_add_time_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddTimeEventSig, args, nargs, kwnames,
                 [](const Args& a, Pattern& p) { time_event_body(a, p, false); });
}

PyObject* pattern_add_dynamic_time_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    return build(self, kAddDynamicTimeEventSig, args, nargs, kwnames,
                 [](const Args& a, Pattern& p) { time_event_body(a, p, true); });
}

// ---- add_dynamic_event

constexpr std::array<const char*, 12> kAddDynamicEventNames{
    "static_block_tokens", "min_dt", "max_dt", "min_at", "max_at", "backtrackable", "min_val", "max_val",
    "require_nan_val", "block_min_vals", "block_max_vals", "block_require_nan_vals"};
// No argument is required: every field, including the static block tokens, may be omitted.
constexpr py::Signature kAddDynamicEventSig{"Pattern.add_dynamic_event", kAddDynamicEventNames, 0};

PyObject* pattern_add_dynamic_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddDynamicEventSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        py::Keep keep;
        DynamicEventArgs e;
        e.static_block_tokens = tokens_arg(a, 0, keep);
        e.window = window_args(a, 1);
        e.backtrackable = bool_arg(a, 5, true);
        e.min_val = float_arg(a, 6, kNaN);
        e.max_val = float_arg(a, 7, kNaN);
        e.require_nan_val = bool_arg(a, 8, false);
        e.block_min_vals = floats_arg(a, 9);
        e.block_max_vals = floats_arg(a, 10);
        e.block_require_nan_vals = bools_arg(a, 11);
        add_dynamic_event(p, e);
    });
}

// ---- add_dynamic_event_set

constexpr std::array<const char*, 15> kAddDynamicEventSetNames{
    "static_match_tokens", "static_block_tokens", "match_from_last", "block_from_last", "min_dt", "max_dt",
    "min_at", "max_at", "backtrackable", "min_vals", "max_vals", "require_nan_vals", "block_min_vals",
    "block_max_vals", "block_require_nan_vals"};
constexpr py::Signature kAddDynamicEventSetSig{"Pattern.add_dynamic_event_set", kAddDynamicEventSetNames, 0};

PyObject* pattern_add_dynamic_event_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
    return build(self, kAddDynamicEventSetSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        py::Keep keep;
        DynamicEventSetArgs e;
        // An omitted static_match_tokens becomes an empty list. static_block_tokens, unlike it,
        // stays nullopt when omitted.
        e.lists.match_tokens = tokens_arg(a, 0, keep).value_or(TokenList{});
        e.lists.block_tokens = tokens_arg(a, 1, keep);
        e.match_from_last = bool_arg(a, 2, false);
        e.block_from_last = bool_arg(a, 3, false);
        // The window starts at 4 because the two from_last flags take indices 2 and 3.
        // backtrackable then sits at 8 and the value lists at 9..14.
        e.window = window_args(a, 4);
        e.backtrackable = bool_arg(a, 8, true);
        set_value_lists(a, 9, e.lists);
        add_dynamic_event_set(p, e);
    });
}

// ---- add_mapped_event

constexpr std::array<const char*, 4> kAddMappedEventNames{"source_element", "match_map", "default",
                                                          "backtrackable"};
constexpr py::Signature kAddMappedEventSig{"Pattern.add_mapped_event", kAddMappedEventNames, 2};

// PyDict_Check also accepts subclasses of dict.
PyObject* as_dict(PyObject* o) {
    if (!PyDict_Check(o)) py::refuse_conversion(o, "dict");
    return o;
}

PyObject* pattern_add_mapped_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(self, kAddMappedEventSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        MappedEvent mapped;
        // All four arguments are converted before parse_match_map runs, so a wrong type in
        // backtrackable is reported before any spec is read.
        mapped.source_element = a.convert(0, py::to_u64);
        PyObject* match_map = a.convert(1, as_dict);
        // default_spec is read only when the argument is present. Otherwise it stays null and
        // mapped.default_spec is left unset.
        PyObject* default_spec = a.present(2) ? a.convert(2, as_dict) : nullptr;
        const bool backtrackable = bool_arg(a, 3, true);
        parse_match_map(match_map, mapped);
        if (default_spec != nullptr) mapped.default_spec = parse_event_spec(default_spec);
        // mapped is moved into the core call, and backtrackable is passed beside it rather than
        // inside it.
        add_mapped_event(p, std::move(mapped), backtrackable);
    });
}

// ---- add_midstream_collector

constexpr std::array<const char*, 4> kAddMidstreamNames{"match_tokens", "start_after", "stop_before", "collector"};
constexpr py::Signature kAddMidstreamSig{"Pattern.add_midstream_collector", kAddMidstreamNames, 3};

// list[str] (each a one-token sequence) or list[list[str]] with no empty inner list.
SequenceList midstream_sequences(PyObject* o, py::Keep& keep) {
    // Only a TypeError means the value has the other shape, so it is cleared and the next form can
    // be tried. Any other pending error is rethrown as ErrorSet, with the Python error left in
    // place.
    auto not_this_form = [] {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::ErrorSet{};
        PyErr_Clear();
    };
    // First form: each str becomes a one-token sequence, so ['a', 'b'] gives [['a'], ['b']].
    // [['a', 'b']] fails this form with a TypeError and falls through to the nested form. An empty
    // list succeeds here and yields no sequences.
    try {
        SequenceList out;
        for (std::string_view t : py::to_str_list(o, keep)) out.push_back({t});
        return out;
    } catch (const py::ErrorSet&) {
        not_this_form();
    }
    SequenceList seqs;
    try {
        seqs = py::to_str_list_list(o, keep);
    } catch (const py::ErrorSet&) {
        not_this_form();
        // A TypeError from the nested form is replaced by one that names both accepted forms.
        throw TypeError("match_tokens must be list[str] or list[list[str]]");
    }
    // Only the nested form can yield an empty sequence, so the check sits here. For [['a'], []]
    // the ValueError is raised.
    for (const auto& s : seqs) {
        if (s.empty()) throw ValueError("match_tokens sequences must not be empty");
    }
    return seqs;
}

PyObject* pattern_add_midstream_collector(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
    return build(self, kAddMidstreamSig, args, nargs, kwnames, [](const Args& a, Pattern& p) {
        py::Keep keep;
        MidstreamArgs m;
        // start_after, stop_before and collector are converted before match_tokens, so when
        // several arguments are wrong, the error from one of these is the one reported.
        m.start_after = a.convert(1, py::to_u64_list);
        m.stop_before = a.convert(2, py::to_u64_list);
        // collector defaults to 'collect_tokens'. The value is passed on as text for
        // set_midstream_collector to interpret.
        m.collector = a.convert_or(3, std::string_view("collect_tokens"), py::to_str);
        m.match_tokens = midstream_sequences(a[0], keep);
        set_midstream_collector(p, m);
    });
}

// ---- docs

#define BUILDER_DOC(sig) sig "\n--\n\n"

// The text up to the -- separator line is the text signature that CPython exposes to help() and
// inspect.signature, and the rest is the docstring. BUILDER_DOC adds the same separator for the
// other builders.
constexpr const char kAddMappedEventDoc[] =
    "add_mapped_event($self, source_element, match_map, default=None, backtrackable=True)\n--\n\n"
    "Add a mapped (fully dynamic) element.\n"
    "\n"
    "source_element — index of the prior pattern element whose matched token is used\n"
    "as the key into match_map.\n"
    "\n"
    "match_map — dict[str, dict] mapping source token → event spec.\n"
    "A key may also be a tuple of str: the same-timestamp sequence the source element\n"
    "consumed. Each event spec may contain:\n"
    "    \"match\"       : str | list[str] | list[list[str]]\n"
    "                    str         → single token (Event)\n"
    "                    list[str]   → token set (EventSet)\n"
    "                    list[list]  → sequence set (EventSeq via trie)\n"
    "    \"block\"       : str | list[str]   (optional)\n"
    "                    seeing a blocking token retires this element for the\n"
    "                    rest of the branch, as block_token / block_tokens do\n"
    "                    for static elements\n"
    "    \"min_dt\"      : float             (default 0.0)\n"
    "    \"max_dt\"      : float             (default inf)\n"
    "    \"min_at\"      : float             (default -inf)\n"
    "    \"max_at\"      : float             (default inf)\n"
    "    \"min_val\", \"max_val\", \"require_nan_val\" : value tests of the match tokens,\n"
    "                    one entry per token (per step of each sequence for list[list])\n"
    "    \"block_min_val\", \"block_max_val\", \"block_require_nan_val\" : the same for \"block\"\n"
    "\n"
    "default — optional fallback spec used when the source token is not in match_map.\n"
    "If None (default), paths whose source token is absent are abandoned.\n"
    "\n"
    "backtrackable — whether the search may also try later positions for this element.\n"
    "\n"
    "Example:\n"
    "    p = Pattern()\n"
    "    p.add_event_set([\"a\", \"b\", \"C\", \"D\"])\n"
    "    p.add_mapped_event(0, {\n"
    "        \"a\": {\"match\": \"x\", \"max_dt\": 5.0},\n"
    "        \"b\": {\"match\": \"Y\", \"min_at\": 10.0},\n"
    "        \"C\": {\"match\": \"Z\", \"min_dt\": 1.0, \"max_dt\": 3.0},\n"
    "        \"D\": {\"match\": [\"z\", \"w\"], \"max_dt\": 2.0},\n"
    "    })\n";

constexpr const char kAddMidstreamDoc[] =
    "add_midstream_collector($self, match_tokens, start_after, stop_before, collector=\"collect_tokens\")\n--\n\n"
    "`match_tokens` accepts `list[str]` for single tokens, or `list[list[str]]`\n"
    "for same-timestamp sequences.  The sequence form is needed when one\n"
    "logical item spans several tokens, since collecting only the item's first\n"
    "token would not identify it.\n";

}  // namespace

// One static table serves the Pattern type and ends with the null sentinel entry. METH_FASTCALL |
// METH_KEYWORDS passes the positional values as an array plus a tuple of keyword names, which
// matches the builders' parameter lists; each builder is wrapped by py::fastcall for the table.
PyMethodDef* pattern_methods() {
    static PyMethodDef methods[] = {
        {"add_event", py::fastcall(pattern_add_event), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_event($self, match_token, block_token=None, min_dt=0.0, max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, min_val=..., max_val=..., require_nan_val=False, "
                     "block_min_val=..., block_max_val=..., block_require_nan_val=False)")},
        {"add_event_set", py::fastcall(pattern_add_event_set), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_event_set($self, match_tokens, block_tokens=None, min_dt=0.0, max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, min_vals=None, max_vals=None, require_nan_vals=None, "
                     "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)")},
        {"add_event_seq", py::fastcall(pattern_add_event_seq), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_event_seq($self, match_seqs, block_seqs=None, min_dt=0.0, max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, min_vals=None, max_vals=None, require_nan_vals=None, "
                     "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)")},
        {"add_time_event", py::fastcall(pattern_add_time_event), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_time_event($self, block_token=None, min_dt=0.0, max_dt=..., min_at=..., max_at=..., "
                     "backtrackable=True, block_min_val=..., block_max_val=..., block_require_nan_val=False, "
                     "block_tokens=None, block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)")},
        {"add_dynamic_time_event", py::fastcall(pattern_add_dynamic_time_event), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_dynamic_time_event($self, block_token=None, rel_min_dt=0.0, rel_max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, block_min_val=..., block_max_val=..., "
                     "block_require_nan_val=False, block_tokens=None, block_min_vals=None, block_max_vals=None, "
                     "block_require_nan_vals=None)")},
        {"add_dynamic_event", py::fastcall(pattern_add_dynamic_event), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_dynamic_event($self, static_block_tokens=None, min_dt=0.0, max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, min_val=..., max_val=..., require_nan_val=False, "
                     "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)")},
        {"add_dynamic_event_set", py::fastcall(pattern_add_dynamic_event_set), METH_FASTCALL | METH_KEYWORDS,
         BUILDER_DOC("add_dynamic_event_set($self, static_match_tokens=None, static_block_tokens=None, "
                     "match_from_last=False, block_from_last=False, min_dt=0.0, max_dt=..., min_at=..., "
                     "max_at=..., backtrackable=True, min_vals=None, max_vals=None, require_nan_vals=None, "
                     "block_min_vals=None, block_max_vals=None, block_require_nan_vals=None)")},
        {"add_mapped_event", py::fastcall(pattern_add_mapped_event), METH_FASTCALL | METH_KEYWORDS,
         kAddMappedEventDoc},
        {"add_midstream_collector", py::fastcall(pattern_add_midstream_collector), METH_FASTCALL | METH_KEYWORDS,
         kAddMidstreamDoc},
        {nullptr, nullptr, 0, nullptr},
    };
    // The same static array is returned on every call, and its storage lasts for the whole
    // process, as a type's method table must.
    return methods;
}

}  // namespace brenlox::lib
