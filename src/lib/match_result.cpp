// Building the match result dict.
#include "lib/match_result.hpp"

#include <algorithm>
#include <span>

#include "engine/polled_loops.hpp"
#include "lib/py/numpy.hpp"

namespace brenlox::lib {

namespace {

// The result keys, made once: building them afresh costs more than a small match.
enum Key { kMStart, kMEnd, kTStart, kTEnd, kElStreamIdx, kElTimes, kElTokens, kResult, kMidResult, kKeyCount };

// Returns the interned str for k, made on the first request for that key. The static slot then
// keeps that reference for the rest of the process, so callers get a borrowed pointer and must not
// release it.
PyObject* key(Key k) {
    static PyObject* keys[kKeyCount] = {};
    if (keys[k] == nullptr) {
        static const char* const names[kKeyCount] = {"m_start",  "m_end",     "t_start", "t_end",     "el_stream_idx",
                                                     "el_times", "el_tokens", "result",  "mid_result"};
        keys[k] = py::check(PyUnicode_InternFromString(names[k])).release();
    }
    return keys[k];
}

// PyDict_SetItem adds its own references to key and value, so value stays owned by the caller's
// Ref and the interned key keeps its static reference.
void set_item(PyObject* dict, Key k, const py::Ref& value) {
    py::check_status(PyDict_SetItem(dict, key(k), value.get()));
}

// The surrogateescape handler turns each byte that is not valid UTF-8 into a lone surrogate
// (U+DC80 to U+DCFF) instead of raising, so any token bytes still give a str.
py::Ref str_of(const std::string& s) {
    return py::check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape"));
}

// The str objects of a list of token ids, made in order. The strings are copied out of the
// token table a block at a time under its lock, and the objects are made with the table
// unlocked (making one may run a collection, and with it any finalizer); the caller's control
// is polled between blocks, so that a long list is not built in one stretch.
class TokenStrs {
public:
    // block_ starts empty and at_ at 0, so the first next() takes the refill branch. ids is held
    // as a view, so the vector behind it must outlive this object.
    TokenStrs(std::span<const TokenId> ids, RunControl& control) : ids_(ids), control_(control) {}

    // Each call returns the string of the next id. A refill happens when block_ is used up, and
    // the poll is skipped before the first block, so a list that fits in one block is not polled
    // here. Example: with kPolledBlock written B and 2.5B ids, blocks of B, B and 0.5B are copied,
    // with two polls. Callers make at most ids_.size() calls, one per id in order.
    py::Ref next() {
        if (at_ == block_.size()) {
            if (resolved_ != 0) control_.poll();
            const std::size_t n = std::min(kPolledBlock, ids_.size() - resolved_);
            block_ = resolve_token_ids(ids_.subspan(resolved_, n));
            resolved_ += n;
            at_ = 0;
        }
        return str_of(block_[at_++]);
    }

private:
    std::span<const TokenId> ids_;
    RunControl& control_;
    std::vector<std::string> block_;
    std::size_t resolved_ = 0;  // ids_[0 .. resolved_) have been copied out
    std::size_t at_ = 0;        // the next string of block_
};

// The token half of every collected item.
std::vector<TokenId> item_tokens(const CollectorOutput& output) {
    // One id per item, in item order, so the n-th TokenStrs::next() over the result gives the
    // string of items[n].
    std::vector<TokenId> ids;
    ids.reserve(output.items.size());
    for (const CollectedItem& item : output.items) ids.push_back(item.first);
    return ids;
}

}  // namespace

// Scalar kinds (Count, SumTimes) become one array. List kinds become one Python list per collected
// list, where list m covers items[offsets[m] .. offsets[m+1]), so offsets holds n_lists()+1
// entries. Example: offsets {0, 2, 2, 5} gives lists of 2, 0 and 3 items.
py::Ref collector_payload_to_python(CollectorKind kind, CollectorOutput&& output, RunControl& control) {
    switch (kind) {
        case CollectorKind::None: return py::Ref::borrow(Py_None);
        case CollectorKind::SumTimes:
        case CollectorKind::Count: return py::array_from_vector(std::move(output.scalars));
        case CollectorKind::CollectTimes: {
            py::Ref outer = py::check(PyList_New(0));
            for (std::size_t m = 0; m < output.n_lists(); ++m) {
                control.tick();
                std::vector<double> times;
                times.reserve(output.offsets[m + 1] - output.offsets[m]);
                for (std::size_t i = output.offsets[m]; i < output.offsets[m + 1]; ++i) {
                    times.push_back(output.items[i].second);
                }
                // PyList_Append adds its own reference, and the temporary array Ref drops its
                // reference at the end of the statement, leaving the outer list as the only owner.
                py::check_status(PyList_Append(outer.get(), py::array_from_vector(std::move(times)).get()));
            }
            return outer;
        }
        case CollectorKind::CollectTokens:
        case CollectorKind::CollectPairs: {
            // All ids are gathered up front, so TokenStrs can resolve blocks that cross list
            // boundaries. The inner loop then calls next() once per item, in the same order.
            const std::vector<TokenId> ids = item_tokens(output);
            TokenStrs names(ids, control);
            py::Ref outer = py::check(PyList_New(0));
            for (std::size_t m = 0; m < output.n_lists(); ++m) {
                control.tick();
                const std::size_t begin = output.offsets[m];
                // The list is made at its final size and filled with PyList_SET_ITEM, which takes
                // over each reference without checks. Every slot is written before the list is
                // appended.
                py::Ref inner = py::check(PyList_New(static_cast<Py_ssize_t>(output.offsets[m + 1] - begin)));
                for (std::size_t i = begin; i < output.offsets[m + 1]; ++i) {
                    py::Ref item = names.next();
                    if (kind == CollectorKind::CollectPairs) {
                        py::Ref time = py::check(PyFloat_FromDouble(output.items[i].second));
                        // PyTuple_Pack takes its own references. Assigning to item drops the plain
                        // str's reference, so the tuple becomes the only holder of the pair.
                        item = py::check(PyTuple_Pack(2, item.get(), time.get()));
                    }
                    PyList_SET_ITEM(inner.get(), static_cast<Py_ssize_t>(i - begin), item.release());
                }
                py::check_status(PyList_Append(outer.get(), inner.get()));
            }
            return outer;
        }
    }
    return py::Ref::borrow(Py_None);
}

// Each column vector is moved into its array. el_stream_idx and el_times are flat vectors read as
// n rows of k, with element j of match m at m*k+j; the token counts below use the same layout.
py::Ref build_match_result_dict(MatchResults&& r, CollectorKind collector, std::optional<CollectorKind> midstream,
                                RunControl& control) {
    const auto n = static_cast<std::int64_t>(r.n_matches());
    const auto k = static_cast<std::int64_t>(r.n_elements);
    py::Ref dict = py::check(PyDict_New());
    set_item(dict.get(), kMStart, py::array_from_vector(std::move(r.m_start)));
    set_item(dict.get(), kMEnd, py::array_from_vector(std::move(r.m_end)));
    set_item(dict.get(), kTStart, py::array_from_vector(std::move(r.t_start)));
    set_item(dict.get(), kTEnd, py::array_from_vector(std::move(r.t_end)));
    set_item(dict.get(), kElStreamIdx, py::array_2d_from_vector(std::move(r.el_stream_idx), n, k));
    set_item(dict.get(), kElTimes, py::array_2d_from_vector(std::move(r.el_times), n, k));
    // el_tokens is a list of n rows of k entries. An element that took one token gives a str, and
    // any other count gives a list of that many strs (empty for 0). el_token_ids lists every token
    // in the same row-major order. Example: with k = 2 and counts {1, 3} for match 0, id 0 and ids
    // 1..3 give the row ['a', ['b', 'c', 'd']].
    if (r.include_tokens) {
        TokenStrs names(r.el_token_ids, control);
        py::Ref outer = py::check(PyList_New(static_cast<Py_ssize_t>(n)));
        for (std::int64_t m = 0; m < n; ++m) {
            control.tick();
            py::Ref row = py::check(PyList_New(static_cast<Py_ssize_t>(k)));
            for (std::int64_t j = 0; j < k; ++j) {
                const std::uint32_t count = r.el_token_counts[static_cast<std::size_t>(m * k + j)];
                py::Ref entry;
                if (count == 1) {
                    entry = names.next();
                } else {
                    entry = py::check(PyList_New(count));
                    for (std::uint32_t c = 0; c < count; ++c) {
                        PyList_SET_ITEM(entry.get(), c, names.next().release());
                    }
                }
                PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), entry.release());
            }
            PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(m), row.release());
        }
        // When include_tokens is false, the key is left out of the dict rather than set to None.
        set_item(dict.get(), kElTokens, outer);
    }
    set_item(dict.get(), kResult, collector_payload_to_python(collector, std::move(r.result), control));
    // mid_result is always present: None when no midstream kind is given, otherwise that
    // collector's converted output.
    set_item(dict.get(), kMidResult,
             midstream ? collector_payload_to_python(*midstream, std::move(r.mid_result), control)
                       : py::Ref::borrow(Py_None));
    return dict;
}

}  // namespace brenlox::lib
