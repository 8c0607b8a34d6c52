// The process-wide token table: token strings <-> 32-bit TokenIds, behind one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intern/keyed_hash.hpp"

namespace brenlox {

using TokenId = std::uint32_t;

class TokenInterner {
public:
    // Holds the table's mutex for one operation or one whole list. Inserting a token is
    // all or nothing (an allocation failure changes nothing); a broken invariant, such as
    // an id the table never handed out, marks the table broken and every later lock fails
    // with an InternalError.
    class Lock {
    public:
        ~Lock() = default;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        TokenId get_or_insert(std::string_view token);
        // Null when the token has never been interned; never inserts.
        std::optional<TokenId> find(std::string_view token) const;
        std::string_view resolve(TokenId id) const;
        std::size_t size() const { return table_.strings_.size(); }

    private:
        friend class TokenInterner;
        explicit Lock(TokenInterner& table);
        TokenInterner& table_;
        std::unique_lock<std::mutex> guard_;
    };

    static Lock lock();

private:
    struct Slot {
        std::uint32_t tag;  // 0: empty; otherwise high hash bits with the low bit set
        TokenId id;
    };

    TokenInterner();
    static TokenInterner& instance();
    TokenId insert_new(std::string_view token, std::uint64_t h, std::size_t slot);
    void commit_new(std::string&& token, std::uint64_t h, std::size_t slot) noexcept;
    void grow();
    std::size_t find_slot(std::string_view token, std::uint64_t h) const;

    std::mutex mutex_;
    bool broken_ = false;
    HashKeys keys_;
    std::vector<std::string> strings_;   // strings_[id]
    std::vector<std::uint64_t> hashes_;  // hashes_[id], so growing never rehashes strings
    std::vector<Slot> slots_;            // open addressing, power-of-two size
};

// One lock per call.
TokenId intern_token(std::string_view token);
// One lock for the whole list.
std::vector<TokenId> intern_token_list(std::span<const std::string_view> tokens);
// One lock per token, in order.
std::vector<TokenId> intern_each_token(std::span<const std::string_view> tokens);
// One lock for the whole list; copies of the strings.
std::vector<std::string> resolve_token_ids(std::span<const TokenId> ids);

}  // namespace brenlox
