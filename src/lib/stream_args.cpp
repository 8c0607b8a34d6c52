// Stream conversion and interning.
#include "lib/stream_args.hpp"

#include <array>
#include <cstdint>

#include "intern/stream_lengths.hpp"

namespace brenlox::lib {

namespace {

// Streams repeat the same str objects over and over, so a token's id is remembered by the
// object's address for the rest of the pass: while the pass runs, no user code runs, so no
// item can be freed and its address reused. Entries of earlier passes are told apart by
// their generation; nothing is cleared between calls.
class ObjectIdCache {
public:
    void start_pass() {
        if (++generation_ == 0) {
            for (Entry& e : entries_) e = Entry{};
            generation_ = 1;
        }
    }
    const TokenId* find(PyObject* o) const {
        const Entry& e = entries_[slot(o)];
        return e.object == o && e.generation == generation_ ? &e.id : nullptr;
    }
    void remember(PyObject* o, TokenId id) { entries_[slot(o)] = Entry{o, generation_, id}; }

private:
    static constexpr int kBits = 12;
    struct Entry {
        PyObject* object = nullptr;
        std::uint32_t generation = 0;
        TokenId id = 0;
    };
    static std::size_t slot(PyObject* o) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(o) * 0x9e3779b97f4a7c15ULL) >>
                                        (64 - kBits));
    }
    std::array<Entry, std::size_t{1} << kBits> entries_{};
    std::uint32_t generation_ = 0;
};

ObjectIdCache& object_id_cache() {
    static ObjectIdCache* cache = new ObjectIdCache();
    return *cache;
}

// The tokens of a stream, converted and looked up in one pass under one hold of the table.
// Converting an exact str runs no user code, so the sequence cannot change during the pass
// and needs no copy; an error found under the lock is raised only once it is released, so
// that a refused item never marks the table broken.
}  // namespace

TokenDraft convert_token_list(PyObject* o) {
    TokenDraft out;
    py::Ref seq;
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        seq = py::Ref::borrow(o);
    } else {
        seq = py::to_items(o).tuple();  // other sequences run user code: take a snapshot
    }
    const bool list = PyList_CheckExact(seq.get());
    const Py_ssize_t n = list ? PyList_GET_SIZE(seq.get()) : PyTuple_GET_SIZE(seq.get());
    out.ids.resize(static_cast<std::size_t>(n));
    PyObject* bad = nullptr;
    ObjectIdCache& cache = object_id_cache();
    cache.start_pass();
    {
        auto table = TokenInterner::lock();
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = list ? PyList_GET_ITEM(seq.get(), i) : PyTuple_GET_ITEM(seq.get(), i);
            if (const TokenId* known = cache.find(item)) {
                out.ids[static_cast<std::size_t>(i)] = *known;
                continue;
            }
            Py_ssize_t len = 0;
            const char* utf8 = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &len) : nullptr;
            if (utf8 == nullptr) {
                bad = item;
                break;
            }
            if (const auto id = table.find({utf8, static_cast<std::size_t>(len)})) {
                out.ids[static_cast<std::size_t>(i)] = *id;
                cache.remember(item, *id);
            } else {
                out.new_tokens.emplace_back(static_cast<std::size_t>(i), py::Ref::borrow(item));
            }
        }
    }
    if (bad != nullptr) {
        if (!PyErr_Occurred()) py::refuse_conversion(bad, "str");
        throw py::ErrorSet{};  // the item's UTF-8 encoding failed
    }
    return out;
}

std::vector<TokenId> intern_draft(TokenDraft&& draft) {
    if (!draft.new_tokens.empty()) {
        auto table = TokenInterner::lock();
        for (const auto& [pos, str] : draft.new_tokens) {
            Py_ssize_t len = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(str.get(), &len);  // cached by the conversion
            draft.ids[pos] = table.get_or_insert({utf8, static_cast<std::size_t>(len)});
        }
    }
    return std::move(draft.ids);
}

ConvertedStream convert_stream(const py::Args& a, std::size_t tokens, std::size_t times, std::size_t values) {
    ConvertedStream s;
    s.tokens = a.convert(tokens, convert_token_list);
    s.times = a.convert(times, py::to_double_list);
    s.values = a.convert_opt(values, py::to_double_list);
    return s;
}

InternedStream intern_stream(ConvertedStream&& s) {
    check_stream_lengths(s.tokens.ids.size(), "tokens", s.times.size(),
                         s.values ? std::optional<std::size_t>(s.values->size()) : std::nullopt);
    InternedStream out;
    out.token_ids = intern_draft(std::move(s.tokens));
    out.times = std::move(s.times);
    out.values = std::move(s.values);
    return out;
}

namespace {

MatchScratch* kept_scratch = nullptr;
bool kept_scratch_lent = false;

}  // namespace

ScratchLease::ScratchLease() {
    if (!kept_scratch_lent) {
        if (kept_scratch == nullptr) kept_scratch = new MatchScratch();
        kept_scratch_lent = true;
        scratch_ = kept_scratch;
        owned_ = false;
    } else {
        scratch_ = new MatchScratch();
        owned_ = true;
    }
}

ScratchLease::~ScratchLease() {
    if (owned_) {
        delete scratch_;
    } else {
        scratch_->trim();
        kept_scratch_lent = false;
    }
}

RunControl python_run_control() {
    RunControl c;
    c.should_stop = [](void*) { return PyErr_CheckSignals() != 0; };
    return c;
}

}  // namespace brenlox::lib
