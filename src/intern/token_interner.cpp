// The process-wide token table.
#include "intern/token_interner.hpp"

#include <algorithm>
#include <limits>

#include "types/errors.hpp"

namespace brenlox {

namespace {

constexpr std::size_t kInitialSlots = 1024;

inline std::uint32_t tag_of(std::uint64_t h) {
    return static_cast<std::uint32_t>(h >> 32) | 1u;
}

}  // namespace

TokenInterner::TokenInterner() : keys_(fresh_hash_keys()), slots_(kInitialSlots, Slot{0, 0}) {}

TokenInterner& TokenInterner::instance() {
    // Never destroyed: the table lives until the process ends, past any static teardown.
    static TokenInterner* table = new TokenInterner();
    return *table;
}

TokenInterner::Lock TokenInterner::lock() {
    return Lock(instance());
}

TokenInterner::Lock::Lock(TokenInterner& table) : table_(table), guard_(table.mutex_) {
    if (table_.broken_) {
        throw InternalError("the token table is unusable: an earlier failure left it broken");
    }
}

std::size_t TokenInterner::find_slot(std::string_view token, std::uint64_t h) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(h);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (;;) {
        const Slot& s = slots_[i];
        if (s.tag == 0) return i;
        if (s.tag == tag && strings_[s.id] == token) return i;
        i = (i + 1) & mask;
    }
}

void TokenInterner::grow() {
    std::vector<Slot> bigger(slots_.size() * 2, Slot{0, 0});
    const std::size_t mask = bigger.size() - 1;
    for (const Slot& s : slots_) {
        if (s.tag == 0) continue;
        std::size_t i = static_cast<std::size_t>(hashes_[s.id]) & mask;
        while (bigger[i].tag != 0) i = (i + 1) & mask;
        bigger[i] = s;
    }
    slots_.swap(bigger);
}

std::optional<TokenId> TokenInterner::Lock::find(std::string_view token) const {
    const TokenInterner& t = table_;
    const std::uint64_t h = keyed_hash_bytes(token, t.keys_);
    const Slot& s = t.slots_[t.find_slot(token, h)];
    if (s.tag == 0) return std::nullopt;
    return s.id;
}

TokenId TokenInterner::Lock::get_or_insert(std::string_view token) {
    TokenInterner& t = table_;
    const std::uint64_t h = keyed_hash_bytes(token, t.keys_);
    const std::size_t i = t.find_slot(token, h);
    if (t.slots_[i].tag != 0) return t.slots_[i].id;
    return t.insert_new(token, h, i);
}

namespace {

// Room for one more element, growing geometrically; the vector is unchanged if this throws.
template <class T>
void reserve_one_more(std::vector<T>& v) {
    if (v.size() < v.capacity()) return;
    v.reserve(std::max<std::size_t>(16, v.capacity() * 2));
}

}  // namespace

// All or nothing: everything that can fail (the copy of the token, room in the list and the
// hashes, a bigger slot array) is done before the first change, so that running out of
// memory leaves the table exactly as it was and only the caller's call fails.
TokenId TokenInterner::insert_new(std::string_view token, std::uint64_t h, std::size_t slot) {
    const std::size_t n = strings_.size();
    if (n > std::numeric_limits<TokenId>::max()) {
        throw InternalError("the token table is full: no TokenId is left for a new token");
    }
    std::string copy(token);
    reserve_one_more(strings_);
    reserve_one_more(hashes_);
    // Keep the table at most half full so probe runs stay short. Growing replaces the slot
    // array as a whole and keeps every entry, so it is complete even if nothing follows.
    if ((n + 1) * 2 > slots_.size()) {
        grow();
        slot = find_slot(token, h);
    }
    commit_new(std::move(copy), h, slot);
    return static_cast<TokenId>(n);
}

void TokenInterner::commit_new(std::string&& token, std::uint64_t h, std::size_t slot) noexcept {
    const auto id = static_cast<TokenId>(strings_.size());
    strings_.push_back(std::move(token));  // within capacity: no allocation
    hashes_.push_back(h);
    slots_[slot] = Slot{tag_of(h), id};
}

std::string_view TokenInterner::Lock::resolve(TokenId id) const {
    if (id >= table_.strings_.size()) {
        table_.broken_ = true;
        throw InternalError("token id " + std::to_string(id) + " was never handed out by the token table");
    }
    return table_.strings_[id];
}

TokenId intern_token(std::string_view token) {
    auto table = TokenInterner::lock();
    return table.get_or_insert(token);
}

std::vector<TokenId> intern_token_list(std::span<const std::string_view> tokens) {
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    auto table = TokenInterner::lock();
    for (std::string_view t : tokens) ids.push_back(table.get_or_insert(t));
    return ids;
}

std::vector<TokenId> intern_each_token(std::span<const std::string_view> tokens) {
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    for (std::string_view t : tokens) ids.push_back(intern_token(t));
    return ids;
}

std::vector<std::string> resolve_token_ids(std::span<const TokenId> ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    auto table = TokenInterner::lock();
    for (TokenId id : ids) out.emplace_back(table.resolve(id));
    return out;
}

}  // namespace brenlox
