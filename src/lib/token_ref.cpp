// Token references: parsing the Python argument, and the occurrence search.
#include "lib/token_ref.hpp"

#include <algorithm>
#include <string_view>

#include "engine/token_search.hpp"
#include "lib/pattern_object.hpp"
#include "lib/py/convert.hpp"
#include "lib/stream_args.hpp"
#include "types/errors.hpp"

namespace brenlox::lib {

namespace {

bool counts_as_sequence(PyObject* o) {
    if (PyList_Check(o) || PyTuple_Check(o)) return true;
    static PyObject* sequence_abc = nullptr;
    if (sequence_abc == nullptr) {
        py::Ref abc = py::check(PyImport_ImportModule("collections.abc"));
        sequence_abc = py::check(PyObject_GetAttrString(abc.get(), "Sequence")).release();
    }
    const int r = PyObject_IsInstance(o, sequence_abc);
    if (r < 0) {
        // A broken __instancecheck__ is reported, and the object is not a sequence.
        PyErr_WriteUnraisable(o);
        return false;
    }
    return r == 1;
}

}  // namespace

TokenRef extract_token_ref(PyObject* o) {
    if (PyUnicode_Check(o)) return TokenRef{std::string(py::to_str(o))};
    if (py::is_instance_of(o, pattern_type())) {
        auto* inst = py::instance_of<Pattern>(o);
        py::SharedBorrow hold(inst->borrow);
        return TokenRef{Pattern(inst->payload)};
    }
    if (!counts_as_sequence(o)) {
        throw TypeError(
            "Expected str (single token), list[str] (token set), list[list[str]] (same-timestamp sequences), or "
            "Pattern");
    }
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::ErrorSet{};
    if (n == 0) throw ValueError("Token reference list must not be empty");
    Py_ssize_t n_str = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::Ref item = py::check(PySequence_GetItem(o, i));
        if (PyUnicode_Check(item.get())) ++n_str;
    }
    py::Keep keep;
    if (n_str == n) {
        std::vector<std::string> tokens;
        for (std::string_view t : py::to_str_list(o, keep)) tokens.emplace_back(t);
        return TokenRef{std::move(tokens)};
    }
    if (n_str > 0) {
        throw TypeError(
            "Mixed list of str and list[str]. Use list[str] for a token set or list[list[str]] for "
            "same-timestamp sequences, not both.");
    }
    const auto seqs = py::to_str_list_list(o, keep);
    for (const auto& s : seqs) {
        if (s.empty()) throw ValueError("Token sequences must not be empty");
    }
    return TokenRef{build_sequence_trie(seqs)};
}

std::vector<Occurrence> token_ref_occurrences(const TokenRef& ref, const StreamView& s, RunControl& control) {
    std::vector<Occurrence> out;
    auto value_at = [&](std::size_t p) { return s.values ? s.values[p] : kNaN; };
    switch (ref.kind()) {
        case TokenRefKind::Token:
        case TokenRefKind::TokenSet: {
            std::vector<TokenId> ids;
            if (ref.kind() == TokenRefKind::Token) {
                ids.push_back(intern_token(std::get<std::string>(ref.payload)));
            } else {
                for (const std::string& t : std::get<std::vector<std::string>>(ref.payload)) {
                    ids.push_back(intern_token(t));
                }
            }
            for (std::size_t p = find_next_of(s.token_ids, 0, s.n, ids); p < s.n;
                 p = find_next_of(s.token_ids, p + 1, s.n, ids)) {
                control.tick();
                out.push_back({p, p, s.times[p], value_at(p)});
            }
            return out;  // ascending, one per start already
        }
        case TokenRefKind::Sequences:
            sequence_occurrences(std::get<SequenceTrie>(ref.payload), s.token_ids, s.times, s.values, s.n, out);
            return out;  // leftmost and non-overlapping: sorted, one per start
        case TokenRefKind::Pattern: {
            const Pattern& pattern = std::get<Pattern>(ref.payload);
            const PatternView view = make_pattern_view(pattern);
            MatchResults results;
            ScratchLease scratch;
            run_pattern_on_stream(view, s, false, false, results, control, scratch.get());
            out.reserve(results.n_matches());
            for (std::size_t i = 0; i < results.n_matches(); ++i) {
                const auto start = static_cast<std::size_t>(results.m_start[i]);
                out.push_back({start, static_cast<std::size_t>(results.m_end[i]), results.t_start[i], value_at(start)});
            }
            // Of several matches that begin at one position, the shortest stands for them.
            std::sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
                return a.start != b.start ? a.start < b.start : a.end < b.end;
            });
            out.erase(std::unique(out.begin(), out.end(),
                                  [](const Occurrence& a, const Occurrence& b) { return a.start == b.start; }),
                      out.end());
            return out;
        }
    }
    return out;
}

}  // namespace brenlox::lib
