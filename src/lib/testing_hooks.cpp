// Private inspection hooks for the test suite: what a Pattern holds, and the sequence-trie
// walk on one element. Not part of the public API and not listed in __all__.
#include <array>
#include <string>

#include "engine/token_search.hpp"
#include "intern/stream_lengths.hpp"
#include "lib/module.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/stream_args.hpp"
#include "lib/span_source.hpp"
#include "lib/token_ref.hpp"

namespace brenlox::lib {

namespace {

// Calls Py_BuildValue and passes the result through py::check, so every tuple or dict built here
// comes back as an owned py::Ref; a format letter and its argument must agree in type, which is
// why callers cast to unsigned long, Py_ssize_t or unsigned long long first.
py::Ref build(const char* format, auto... args) {
    return py::check(Py_BuildValue(format, args...));
}

// A Range constraint becomes ("range", min, max) and RequireNan becomes ("require_nan",);
// Unconstrained, and any mode the switch does not name, leaves the switch and reaches the
// ("unconstrained",) return below.
py::Ref constraint_obj(const ValueConstraint& c) {
    switch (c.mode) {
        case ConstraintMode::Range: return build("(sdd)", "range", c.min, c.max);
        case ConstraintMode::RequireNan: return build("(s)", "require_nan");
        case ConstraintMode::Unconstrained: break;
    }
    return build("(s)", "unconstrained");
}

// Builds a list of n items by calling item(i) for each index; PyList_SET_ITEM steals a reference,
// so each Ref from item is released into its slot rather than dropped when it goes out of scope.
py::Ref list_of(std::size_t n, auto&& item) {
    py::Ref list = py::check(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item(i).release());
    }
    return list;
}

py::Ref ids_obj(std::span<const TokenId> ids) {
    return list_of(ids.size(), [&](std::size_t i) { return py::check(PyLong_FromUnsignedLong(ids[i])); });
}

py::Ref constraints_obj(std::span<const ValueConstraint> cs) {
    return list_of(cs.size(), [&](std::size_t i) { return constraint_obj(cs[i]); });
}

// A missing trie is reported as None. Otherwise each stored sequence becomes a list of (token id,
// constraint tuple) pairs, and the outer list is sorted so that the result does not depend on the
// order in which the trie hands out its sequences.
py::Ref trie_obj(const SequenceTrie* trie) {
    if (trie == nullptr) return py::Ref::borrow(Py_None);
    const auto seqs = trie->sequences();
    py::Ref list = list_of(seqs.size(), [&](std::size_t s) {
        return list_of(seqs[s].size(), [&](std::size_t j) {
            py::Ref c = constraint_obj(seqs[s][j].second);
            // The "k" format takes an unsigned long, hence the cast of the id; "O" adds its own
            // reference to the constraint tuple, so c still drops its reference when the lambda
            // returns.
            return build("(kO)", static_cast<unsigned long>(seqs[s][j].first), c.get());
        });
    });
    py::check_status(PyList_Sort(list.get()));
    return list;
}

// The four bounds are returned in the order min_dt, max_dt, min_at, max_at.
py::Ref window_obj(const TimeWindow& w) {
    return build("(dddd)", w.min_dt, w.max_dt, w.min_at, w.max_at);
}

// An EventSpec holds its ids, constraints and optional trie directly, unlike an Element.
// PyDict_SetItemString does not steal, so each value's Ref releases its own reference once set()
// returns.
py::Ref spec_obj(const EventSpec& s) {
    py::Ref d = py::check(PyDict_New());
    auto set = [&](const char* k, py::Ref v) { py::check_status(PyDict_SetItemString(d.get(), k, v.get())); };
    set("match_ids", ids_obj(s.match_ids));
    set("match_constraints", constraints_obj(s.match_constraints));
    set("block_ids", ids_obj(s.block_ids));
    set("block_constraints", constraints_obj(s.block_constraints));
    set("match_seqs", trie_obj(s.match_trie ? &*s.match_trie : nullptr));
    set("window", window_obj(s.window));
    return d;
}

// An Element stores ranges into the pattern's shared arrays, read back through p.ids_of and
// p.constraints_of, and its tries as indices into p.tries, where kNoIndex stands for none. kind is
// reported as the integer value of the enum.
py::Ref element_obj(const Pattern& p, const Element& e) {
    py::Ref d = py::check(PyDict_New());
    auto set = [&](const char* k, py::Ref v) { py::check_status(PyDict_SetItemString(d.get(), k, v.get())); };
    auto flag = [](bool b) { return py::Ref::borrow(b ? Py_True : Py_False); };
    set("kind", py::check(PyLong_FromLong(static_cast<long>(e.kind))));
    set("backtrackable", flag(e.backtrackable));
    set("match_from_last", flag(e.match_from_last));
    set("block_from_last", flag(e.block_from_last));
    set("window", window_obj(e.window));
    set("match_ids", ids_obj(p.ids_of(e.match_ids)));
    set("match_constraints", constraints_obj(p.constraints_of(e.match_constraints)));
    set("block_ids", ids_obj(p.ids_of(e.block_ids)));
    set("block_constraints", constraints_obj(p.constraints_of(e.block_constraints)));
    set("match_seqs", trie_obj(e.match_trie == kNoIndex ? nullptr : &p.tries[e.match_trie]));
    set("block_seqs", trie_obj(e.block_trie == kNoIndex ? nullptr : &p.tries[e.block_trie]));
    // An element without a mapped event still gets the same three keys, with None, None and an
    // empty map, so every element dict has one shape.
    if (e.mapped == kNoIndex) {
        set("source_element", py::Ref::borrow(Py_None));
        set("default", py::Ref::borrow(Py_None));
        set("map", py::check(PyList_New(0)));
    } else {
        const MappedEvent& m = p.mapped[e.mapped];
        set("source_element", py::check(PyLong_FromUnsignedLongLong(m.source_element)));
        set("default", m.default_spec ? spec_obj(*m.default_spec) : py::Ref::borrow(Py_None));
        // Each entry becomes a (key tuple, spec dict) pair. The key is built as a list and then
        // turned into a tuple, so it reads as a tuple of token ids on the Python side.
        py::Ref entries = py::check(PyList_New(0));
        m.for_each_entry([&](std::span<const TokenId> key, const EventSpec& spec) {
            py::Ref key_tuple = list_of(key.size(), [&](std::size_t i) {
                return py::check(PyLong_FromUnsignedLong(key[i]));
            });
            py::Ref as_tuple = py::check(PyList_AsTuple(key_tuple.get()));
            py::Ref s = spec_obj(spec);
            py::Ref pair = build("(OO)", as_tuple.get(), s.get());
            py::check_status(PyList_Append(entries.get(), pair.get()));
        });
        // Keys are unique, so sorting never compares the spec dicts.
        py::check_status(PyList_Sort(entries.get()));
        set("map", entries);
    }
    return d;
}

// Anything that py::is_instance_of does not accept as a Pattern is refused with a conversion
// error. The returned reference points into the Python object's payload, so it is valid only while
// that argument is alive.
const Pattern& pattern_arg(PyObject* o) {
    if (!py::is_instance_of(o, pattern_type())) py::refuse_conversion(o, "Pattern");
    return py::instance_of<Pattern>(o)->payload;
}

// For each signature the last number is how many leading parameters are required: 1 of the 1 names
// here, 3 of the 4 names where values or batch_cut_limit may be left out, which matches the
// defaults shown in the docstrings.
constexpr std::array<const char*, 1> kPatternNames{"pattern"};
constexpr py::Signature kElementsSig{"_pattern_elements", kPatternNames, 1};
constexpr py::Signature kMidstreamSig{"_pattern_midstream", kPatternNames, 1};

PyObject* pattern_elements(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kElementsSig, args, nargs, kwnames);
        const Pattern& p = a.convert(0, pattern_arg);
        // The pattern's shared borrow is held from here until the lambda returns, so the whole
        // walk over p.elements reads p under it.
        py::SharedBorrow hold(py::instance_of<Pattern>(a[0])->borrow);
        return list_of(p.elements.size(), [&](std::size_t i) { return element_obj(p, p.elements[i]); }).release();
    });
}

PyObject* pattern_midstream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kMidstreamSig, args, nargs, kwnames);
        const Pattern& p = a.convert(0, pattern_arg);
        py::SharedBorrow hold(py::instance_of<Pattern>(a[0])->borrow);
        // Patterns without a midstream collector give None rather than an empty dict.
        if (!p.midstream) return py::none();
        const MidstreamCollector& m = *p.midstream;
        py::Ref seqs = trie_obj(&m.match_trie);
        // "K" takes unsigned long long and "i" takes int, which explains the casts. The collector
        // kind is given as its enum integer, and start_never as a borrowed True or False that "O"
        // adds its own reference to.
        return build("{s:K,s:K,s:O,s:i,s:O}", "start_after", static_cast<unsigned long long>(m.start_after),
                     "stop_before", static_cast<unsigned long long>(m.stop_before), "start_never",
                     m.start_never ? Py_True : Py_False, "collector", static_cast<int>(m.collector), "seqs",
                     seqs.get())
            .release();
    });
}

constexpr std::array<const char*, 6> kTrieMatchNames{"pattern", "element_index", "tokens", "times", "values", "pos"};
constexpr py::Signature kTrieMatchSig{"_trie_match", kTrieMatchNames, 6};

// The stream's lengths are checked before the element index is checked, so a length mismatch is
// reported even when the index is also bad. The tokens are kept as strings through keep until
// intern_token_list turns them into ids.
PyObject* trie_match(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kTrieMatchSig, args, nargs, kwnames);
        const Pattern& p = a.convert(0, pattern_arg);
        const std::uint64_t index = a.convert(1, py::to_u64);
        py::Keep keep;
        const auto tokens = a.convert(2, [&](PyObject* o) { return py::to_str_list(o, keep); });
        const auto times = a.convert(3, py::to_double_list);
        const auto values = a.convert_opt(4, py::to_double_list);
        const std::uint64_t pos = a.convert(5, py::to_u64);
        check_stream_lengths(tokens.size(), "tokens", times.size(),
                             values ? std::optional<std::size_t>(values->size()) : std::nullopt);
        // When index is out of range, the check short-circuits before p.elements[index] is read,
        // and a ValueError is raised instead.
        if (index >= p.elements.size() || p.elements[index].match_trie == kNoIndex) {
            py::raise(PyExc_ValueError, "element has no match trie");
        }
        const std::vector<TokenId> ids = intern_token_list(tokens);
        const auto walk = p.tries[p.elements[index].match_trie].match(ids.data(), times.data(),
                                                                      values ? values->data() : nullptr,
                                                                      ids.size(), pos);
        // The walk from pos is returned as (found, length), where found is a borrowed True or
        // False.
        return build("(On)", walk.found ? Py_True : Py_False, static_cast<Py_ssize_t>(walk.length)).release();
    });
}

constexpr std::array<const char*, 4> kOccurrenceNames{"ref", "tokens", "times", "values"};
constexpr py::Signature kOccurrenceSig{"_token_ref_occurrences", kOccurrenceNames, 3};

// The stream is converted and the token reference extracted before intern_stream runs. A stream
// whose lengths disagree, or a reference that is refused, therefore raises before any of the
// draft's new tokens are interned.
PyObject* token_ref_occurrences_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kOccurrenceSig, args, nargs, kwnames);
        ConvertedStream converted = convert_stream(a, 1, 2, 3);
        const TokenRef ref = extract_token_ref(a[0]);
        const InternedStream s = intern_stream(std::move(converted));
        RunControl control = python_run_control();
        const std::vector<Occurrence> occ = token_ref_occurrences(ref, s.view(), control);
        return list_of(occ.size(), [&](std::size_t i) {
                   // Each occurrence becomes (start, end, time, value), with positions as
                   // Py_ssize_t ("n") and time and value as doubles ("d").
                   return build("(nndd)", static_cast<Py_ssize_t>(occ[i].start), static_cast<Py_ssize_t>(occ[i].end),
                                occ[i].time, occ[i].value);
               })
            .release();
    });
}

constexpr std::array<const char*, 4> kScanOptionNames{"loops", "stop_early", "test_order_from", "batch_cut_limit"};
constexpr py::Signature kScanOptionsSig{"_set_scan_options", kScanOptionNames, 3};

// The loops name must be exactly 'best', 'sse2' or 'plain'; any other string raises ValueError.
// When batch_cut_limit is not given, the options keep whatever default ScanOptions gives that
// field, and the result replaces the scan options through set_scan_options.
PyObject* scan_options_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kScanOptionsSig, args, nargs, kwnames);
        const SearchLoops loops = a.convert(0, [](PyObject* o) {
            const std::string_view name = py::to_str(o);
            if (name == "best") return SearchLoops::Best;
            if (name == "sse2") return SearchLoops::Sse2;
            if (name == "plain") return SearchLoops::Plain;
            py::raise(PyExc_ValueError, "loops must be 'best', 'sse2' or 'plain'");
        });
        const bool stop_early = a.convert(1, py::to_bool);
        ScanOptions options{loops, stop_early, static_cast<std::size_t>(a.convert(2, py::to_u64))};
        if (a.present(3)) options.batch_cut_limit = static_cast<std::size_t>(a.convert(3, py::to_u64));
        set_scan_options(options);
        return py::none();
    });
}

py::Ref interval_list(std::span<const SpanInterval> spans) {
    return list_of(spans.size(), [&](std::size_t i) {
        return build("(nn)", static_cast<Py_ssize_t>(spans[i].start), static_cast<Py_ssize_t>(spans[i].end));
    });
}

constexpr std::array<const char*, 4> kSpanNames{"span", "tokens", "times", "values"};
constexpr py::Signature kSpanSig{"_span_intervals", kSpanNames, 3};

// Like the occurrences hook, this converts the stream and extracts the span argument first, then
// interns and evaluates. It returns the spans' (start, end) pairs.
PyObject* span_intervals_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kSpanSig, args, nargs, kwnames);
        ConvertedStream converted = convert_stream(a, 1, 2, 3);
        const SpanSource source = extract_span_source(a[0]);
        const InternedStream s = intern_stream(std::move(converted));
        RunControl control = python_run_control();
        return interval_list(evaluate_span_source(source, s.view(), control)).release();
    });
}

constexpr std::array<const char*, 2> kMaskNames{"n", "intervals"};
constexpr py::Signature kMaskSig{"_intervals_to_mask", kMaskNames, 2};

// Each interval item is read as a list of u64 and must have exactly two entries: (2, 5) becomes
// SpanInterval{2, 5}, while (2, 5, 7) or (2,) raises TypeError. The mask comes back as a list of
// Python ints, one per flag.
PyObject* intervals_to_mask_hook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kMaskSig, args, nargs, kwnames);
        const std::uint64_t n = a.convert(0, py::to_u64);
        const auto pairs = a.convert(1, [](PyObject* o) {
            py::Keep keep;
            return py::to_vector<SpanInterval>(o, keep, [](PyObject* item) {
                const std::vector<std::uint64_t> pair = py::to_u64_list(item);
                if (pair.size() != 2) py::raise(PyExc_TypeError, "an interval is a (start, end) pair");
                return SpanInterval{pair[0], pair[1]};
            });
        });
        const std::vector<std::uint8_t> mask = intervals_to_mask(n, pairs);
        return list_of(mask.size(), [&](std::size_t i) { return py::check(PyLong_FromLong(mask[i])); }).release();
    });
}

// Each docstring starts with the parameter list followed by "\n--\n\n", CPython's text-signature
// form, so the hook's parameters show in help() and inspect. py::fastcall adapts each function to
// the METH_FASTCALL | METH_KEYWORDS calling form.
PyMethodDef hook_defs[] = {
    {"_set_scan_options", py::fastcall(scan_options_hook), METH_FASTCALL | METH_KEYWORDS,
     "_set_scan_options(loops, stop_early, test_order_from, batch_cut_limit=None)\n--\n\n"
     "Chooses the token search loops ('best', 'sse2', 'plain'), whether scans may end once no\n"
     "window can still hold, from how many positions left a scan tests the time order of a\n"
     "stream that nobody tested, and above how many pattern-token positions match_batch\n"
     "searches a document whole rather than only at those positions (0: always whole;\n"
     "None: the default) (test hook)."},
    {"_span_intervals", py::fastcall(span_intervals_hook), METH_FASTCALL | METH_KEYWORDS,
     "_span_intervals(span, tokens, times, values=None)\n--\n\n"
     "The spans of a span argument over a stream, as (start, end) pairs in source order (test hook)."},
    {"_intervals_to_mask", py::fastcall(intervals_to_mask_hook), METH_FASTCALL | METH_KEYWORDS,
     "_intervals_to_mask(n, intervals)\n--\n\nThe inside flags of (start, end) intervals over n positions (test hook)."},
    {"_token_ref_occurrences", py::fastcall(token_ref_occurrences_hook), METH_FASTCALL | METH_KEYWORDS,
     "_token_ref_occurrences(ref, tokens, times, values=None)\n--\n\n"
     "The occurrences of a token reference in a stream, as (start, end, time, value) (test hook)."},
    {"_pattern_elements", py::fastcall(pattern_elements), METH_FASTCALL | METH_KEYWORDS,
     "_pattern_elements(pattern)\n--\n\nWhat each element of a pattern holds (test hook)."},
    {"_pattern_midstream", py::fastcall(pattern_midstream), METH_FASTCALL | METH_KEYWORDS,
     "_pattern_midstream(pattern)\n--\n\nA pattern's midstream collector (test hook)."},
    {"_trie_match", py::fastcall(trie_match), METH_FASTCALL | METH_KEYWORDS,
     "_trie_match(pattern, element_index, tokens, times, values, pos)\n--\n\n"
     "The sequence walk of one element's match trie (test hook)."},
};

}  // namespace

// Each hook is bound with the module as its self and the module's name as its __module__.
// PyCFunction_NewEx keeps a pointer to its PyMethodDef, and hook_defs is a static array, so those
// pointers stay valid for the life of the process. PyModule_AddObjectRef does not steal, so fn's
// Ref drops its own reference afterwards.
void register_testing_hooks(PyObject* module) {
    py::Ref name = py::check(PyModule_GetNameObject(module));
    for (PyMethodDef& def : hook_defs) {
        py::Ref fn = py::check(PyCFunction_NewEx(&def, module, name.get()));
        py::check_status(PyModule_AddObjectRef(module, def.ml_name, fn.get()));
    }
}

}  // namespace brenlox::lib
