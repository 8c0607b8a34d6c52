// Stream conversion and interning.
#include "lib/stream_args.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "engine/polled_loops.hpp"
#include "intern/keyed_hash.hpp"
#include "intern/stream_lengths.hpp"

namespace brenlox::lib {

namespace {

// Streams repeat the same str objects over and over, so a token's id is remembered by the
// object's address for the rest of the pass: while the pass runs, no user code runs, so no
// item can be freed and its address reused. Entries of earlier passes are told apart by
// their generation; nothing is cleared between calls. Calls on short streams (one patient
// at a time) see the same str objects again and again too, so an entry of an earlier pass
// is still worth a look: its object may have been freed and the address reused, so it
// serves only once the item's text is found to be the token's.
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
    // The id remembered for this address in an earlier pass, to be checked by the caller.
    const TokenId* find_earlier(PyObject* o) const {
        const Entry& e = entries_[slot(o)];
        return e.object == o && e.generation != 0 ? &e.id : nullptr;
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

// The str objects of one pass that the table does not know yet, by address: each object is
// added once to the draft's list of new tokens, and found there again at every later position
// that repeats it. Keyed by address for the same reason as ObjectIdCache. A slot holds a tag
// of the address's hash and the object's index in the list; the list is read only when a tag
// matches.
//
// The index pays off only when new objects repeat. A list of distinct new tokens (a fresh
// vocabulary) would build a large index that is never hit, so once the index has grown past a
// cache-sized start and fewer than one in kMinHitShare additions has been hit again, it stops
// growing: it still answers for the objects it holds, and later new objects are listed at each
// of their positions, which interns to the same ids.
class NewTokenIndex {
public:
    explicit NewTokenIndex(std::vector<py::Ref>& objects) : objects_(objects) {}

    // Looks the object up: its index in the list, or where add() would put it.
    struct Found {
        std::optional<TokenId> index;
        std::size_t slot;
        std::uint32_t tag;
    };
    Found find(PyObject* o) {
        const std::uint64_t h = hash(o);
        const std::uint32_t tag = tag_of(h);
        if (slots_.empty()) return {std::nullopt, 0, tag};
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.tag == 0) return {std::nullopt, i, tag};
            if (s.tag == tag && objects_[s.index].get() == o) {
                ++hits_;
                return {s.index, i, tag};
            }
        }
    }
    // Appends an object that find() did not know; returns its index.
    TokenId add(PyObject* o, const Found& where) {
        const auto index = static_cast<TokenId>(objects_.size());
        objects_.push_back(py::Ref::borrow(o));
        if (frozen_) return index;
        ++indexed_;
        if (indexed_ * 2 <= slots_.size()) {
            slots_[where.slot] = Slot{where.tag, index};
        } else if (slots_.size() < kFreeSlots || hits_ * kMinHitShare >= indexed_) {
            rebuild();  // places every indexed object, this one too
        } else {
            frozen_ = true;
            --indexed_;
        }
        return index;
    }

private:
    static constexpr std::size_t kFreeSlots = std::size_t{1} << 18;  // 2 MiB of slots
    static constexpr std::size_t kMinHitShare = 16;
    struct Slot {
        std::uint32_t tag = 0;  // 0: empty; otherwise high hash bits with the low bit set
        TokenId index = 0;
    };
    static const HashKeys& keys() {
        static const HashKeys k = fresh_hash_keys();
        return k;
    }
    static std::uint64_t hash(PyObject* o) {
        return keyed_hash_u64(reinterpret_cast<std::uintptr_t>(o), keys());
    }
    static std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32) | 1u; }
    // A slot array twice as large, filled from the list in order. Until the index freezes,
    // every listed object is indexed, so the list and the index hold the same objects.
    void rebuild() {
        std::vector<Slot> bigger(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t k = 0; k < objects_.size(); ++k) {
            const std::uint64_t h = hash(objects_[k].get());
            std::size_t i = static_cast<std::size_t>(h) & mask;
            while (bigger[i].tag != 0) i = (i + 1) & mask;
            bigger[i] = Slot{tag_of(h), static_cast<TokenId>(k)};
        }
        slots_.swap(bigger);
    }
    std::vector<py::Ref>& objects_;
    std::vector<Slot> slots_;
    std::size_t indexed_ = 0;
    std::size_t hits_ = 0;
    bool frozen_ = false;
};

// The tokens of a stream, converted and looked up in one pass, a block of positions per hold
// of the table. Converting an exact str runs no user code, so within a block the sequence
// cannot change and needs no copy; an error found under the lock is raised only once it is
// released, so that a refused item never marks the table broken. Between blocks, with the
// table released, pending signals are handled (Ctrl-C ends a long conversion), and a signal
// handler may run Python code that changes the list and frees its items: the rest is read
// from the list as it is then, and no address remembered before counts for the pass.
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
    Py_ssize_t n = list ? PyList_GET_SIZE(seq.get()) : PyTuple_GET_SIZE(seq.get());
    const auto size_to = [&](Py_ssize_t size) {
        out.ids.resize(static_cast<std::size_t>(size));
        out.new_positions.resize((static_cast<std::size_t>(size) + 63) / 64);
    };
    size_to(n);
    PyObject* bad = nullptr;
    ObjectIdCache& cache = object_id_cache();
    cache.start_pass();
    NewTokenIndex fresh(out.new_tokens);
    auto set_new = [&](std::size_t pos, TokenId index) {
        out.ids[pos] = index;
        out.new_positions[pos / 64] |= std::uint64_t{1} << (pos % 64);
    };
    RunControl control = python_run_control();
    for (Py_ssize_t i = 0; i < n;) {
        if (i > 0) {
            control.poll();
            cache.start_pass();
            if (list) {
                // A shorter list ends the pass at the positions already read.
                n = std::max(i, PyList_GET_SIZE(seq.get()));
                size_to(n);
            }
        }
        auto table = TokenInterner::lock();
        for (const Py_ssize_t stop = std::min(n, i + static_cast<Py_ssize_t>(kPolledBlock)); i < stop; ++i) {
            PyObject* item = list ? PyList_GET_ITEM(seq.get(), i) : PyTuple_GET_ITEM(seq.get(), i);
            const auto pos = static_cast<std::size_t>(i);
            if (const TokenId* known = cache.find(item)) {
                out.ids[pos] = *known;
                continue;
            }
            if (const TokenId* earlier = cache.find_earlier(item)) {
                // Only an ASCII str is checked here, straight from its characters (which
                // are its UTF-8 bytes); anything else takes the usual way.
                if (PyUnicode_Check(item) && PyUnicode_IS_COMPACT_ASCII(item)) {
                    const std::string_view text(static_cast<const char*>(PyUnicode_DATA(item)),
                                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
                    if (table.resolve(*earlier) == text) {
                        out.ids[pos] = *earlier;
                        cache.remember(item, *earlier);
                        continue;
                    }
                }
            }
            const NewTokenIndex::Found seen = fresh.find(item);
            if (seen.index) {
                set_new(pos, *seen.index);
                continue;
            }
            Py_ssize_t len = 0;
            const char* utf8 = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &len) : nullptr;
            if (utf8 == nullptr) {
                bad = item;
                break;
            }
            if (const auto id = table.find({utf8, static_cast<std::size_t>(len)})) {
                out.ids[pos] = *id;
                cache.remember(item, *id);
            } else {
                set_new(pos, fresh.add(item, seen));
            }
        }
        if (bad != nullptr) break;
    }
    if (bad != nullptr) {
        if (!PyErr_Occurred()) py::refuse_conversion(bad, "str");
        throw py::ErrorSet{};  // the item's UTF-8 encoding failed
    }
    seq.clear();  // the new tokens hold their own references
    return out;
}

std::vector<TokenId> intern_draft(TokenDraft&& draft) {
    if (!draft.new_tokens.empty()) {
        // A block of tokens per hold of the table, polled in between with the table released.
        RunControl control = python_run_control();
        std::vector<TokenId> interned;
        interned.reserve(draft.new_tokens.size());
        for_each_block(draft.new_tokens.size(), control, [&](std::size_t begin, std::size_t end) {
            auto table = TokenInterner::lock();
            for (std::size_t i = begin; i < end; ++i) {
                Py_ssize_t len = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(draft.new_tokens[i].get(), &len);  // cached by the conversion
                interned.push_back(table.get_or_insert({utf8, static_cast<std::size_t>(len)}));
            }
        });
        for_each_block(draft.new_positions.size(), control, [&](std::size_t begin, std::size_t end) {
            for (std::size_t w = begin; w < end; ++w) {
                for (std::uint64_t bits = draft.new_positions[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t pos = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                    draft.ids[pos] = interned[draft.ids[pos]];
                }
            }
        });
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
