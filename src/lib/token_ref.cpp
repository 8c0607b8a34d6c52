// Token references: parsing the Python argument, and the occurrence search.
#include "lib/token_ref.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

#include "intern/keyed_hash.hpp"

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

// Which references each token id belongs to, for the shared pass over a stream: runs of
// reference indices, found by id through a table indexed by id when the ids are few enough
// for the stream's length (ids are handed out densely), else through a keyed hash table.
class TokenOwners {
public:
    TokenOwners(std::vector<std::pair<TokenId, std::uint32_t>>&& pairs, std::size_t stream_length) {
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());  // a set may repeat a token
        const std::size_t id_bound = static_cast<std::size_t>(pairs.back().first) + 1;
        dense_ = id_bound <= std::max<std::size_t>(4 * stream_length, 4096);
        if (dense_) {
            dense_runs_.assign(id_bound, 0);
        } else {
            keys_ = fresh_hash_keys();
            slots_.assign(std::bit_ceil(2 * pairs.size() + 2), Slot{});
        }
        runs_.push_back(Run{});  // run 0: no owners
        for (std::size_t i = 0; i < pairs.size();) {
            const TokenId id = pairs[i].first;
            Run run{static_cast<std::uint32_t>(owners_.size()), 0};
            for (; i < pairs.size() && pairs[i].first == id; ++i, ++run.count) owners_.push_back(pairs[i].second);
            const auto index = static_cast<std::uint32_t>(runs_.size());
            runs_.push_back(run);
            if (dense_) {
                dense_runs_[id] = index;
            } else {
                slots_[find(id)] = Slot{id, index};
            }
        }
    }

    // The reference indices of id (empty when it belongs to none).
    std::span<const std::uint32_t> of(TokenId id) const {
        std::uint32_t index = 0;
        if (dense_) {
            if (id < dense_runs_.size()) index = dense_runs_[id];
        } else {
            index = slots_[find(id)].run;
        }
        const Run& run = runs_[index];
        return {owners_.data() + run.first, run.count};
    }

private:
    struct Run {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    struct Slot {
        TokenId id = 0;
        std::uint32_t run = 0;  // 0: empty
    };
    std::size_t find(TokenId id) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = keyed_hash_u64(id, keys_) & mask;
        while (slots_[i].run != 0 && slots_[i].id != id) i = (i + 1) & mask;
        return i;
    }
    bool dense_ = false;
    std::vector<std::uint32_t> dense_runs_;  // by id: index into runs_
    HashKeys keys_{};
    std::vector<Slot> slots_;
    std::vector<Run> runs_;
    std::vector<std::uint32_t> owners_;
};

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
        case TokenRefKind::Token: {
            const TokenId id = intern_token(std::get<std::string>(ref.payload));
            for (std::size_t p = 0; p < s.n; ++p) {
                if (s.token_ids[p] == id) out.push_back({p, p, s.times[p], value_at(p)});
            }
            return out;  // ascending, one per start already
        }
        case TokenRefKind::TokenSet: {
            std::vector<TokenId> ids;
            for (const std::string& t : std::get<std::vector<std::string>>(ref.payload)) ids.push_back(intern_token(t));
            for (std::size_t p = 0; p < s.n; ++p) {
                if (std::find(ids.begin(), ids.end(), s.token_ids[p]) != ids.end()) {
                    out.push_back({p, p, s.times[p], value_at(p)});
                }
            }
            return out;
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

std::vector<std::vector<Occurrence>> token_refs_occurrences(std::span<const TokenRef* const> refs,
                                                            const StreamView& s, RunControl& control) {
    std::vector<std::vector<Occurrence>> out(refs.size());
    std::vector<std::pair<TokenId, std::uint32_t>> pairs;
    for (std::size_t r = 0; r < refs.size(); ++r) {
        const TokenRef& ref = *refs[r];
        const auto index = static_cast<std::uint32_t>(r);
        switch (ref.kind()) {
            case TokenRefKind::Token:
                pairs.emplace_back(intern_token(std::get<std::string>(ref.payload)), index);
                break;
            case TokenRefKind::TokenSet:
                for (const std::string& t : std::get<std::vector<std::string>>(ref.payload)) {
                    pairs.emplace_back(intern_token(t), index);
                }
                break;
            case TokenRefKind::Pattern:
                make_pattern_view(std::get<Pattern>(ref.payload));  // refuses more than 64 elements now
                break;
            case TokenRefKind::Sequences: break;
        }
    }
    if (!pairs.empty()) {
        const TokenOwners owners(std::move(pairs), s.n);
        // Counting first lets every list be allocated once, at its final size.
        std::vector<std::size_t> counts(refs.size(), 0);
        for (std::size_t p = 0; p < s.n; ++p) {
            for (const std::uint32_t r : owners.of(s.token_ids[p])) ++counts[r];
        }
        for (std::size_t r = 0; r < refs.size(); ++r) out[r].reserve(counts[r]);
        for (std::size_t p = 0; p < s.n; ++p) {
            for (const std::uint32_t r : owners.of(s.token_ids[p])) {
                out[r].push_back({p, p, s.times[p], s.values ? s.values[p] : kNaN});
            }
        }
    }
    for (std::size_t r = 0; r < refs.size(); ++r) {
        const TokenRefKind kind = refs[r]->kind();
        if (kind == TokenRefKind::Sequences || kind == TokenRefKind::Pattern) {
            out[r] = token_ref_occurrences(*refs[r], s, control);
        }
    }
    return out;
}

}  // namespace brenlox::lib
