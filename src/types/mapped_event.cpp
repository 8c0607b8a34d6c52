// The key map of a MappedEvent: token-id sequences to event specs.
#include "types/mapped_event.hpp"

#include <algorithm>

namespace brenlox {

// Each map draws its own hash keys, so slot positions do not follow from the token ids alone.
MappedEvent::MappedEvent() : keys_(fresh_hash_keys()) {}

std::uint64_t MappedEvent::hash_key(std::span<const TokenId> key) const {
    return keyed_hash_bytes(key.data(), key.size() * sizeof(TokenId), keys_);
}

std::size_t MappedEvent::find_slot(std::span<const TokenId> key, std::uint64_t h) const {
    // Linear probing: returns the slot holding key, else the first empty one. An empty slot always
    // exists because insert keeps the table at most half full; slots_ must be non-empty.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (;;) {
        const KeySlot& s = slots_[i];
        if (s.key_len == 0) return i;
        if (s.hash == h && s.key_len == key.size() &&
            std::equal(key.begin(), key.end(), key_pool_.begin() + static_cast<std::ptrdiff_t>(s.key_begin))) {
            return i;
        }
        i = (i + 1) & mask;
    }
}

void MappedEvent::insert(std::span<const TokenId> key, EventSpec&& spec) {
    // Grows before probing, since rehashing moves slots. Example: 8 slots with 4 used gives
    // (4+1)*2 = 10 > 8, so 16 slots.
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<KeySlot> bigger(slots_.empty() ? 8 : slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const KeySlot& s : slots_) {
            if (s.key_len == 0) continue;
            std::size_t i = static_cast<std::size_t>(s.hash) & mask;
            while (bigger[i].key_len != 0) i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots_.swap(bigger);
    }
    const std::uint64_t h = hash_key(key);
    KeySlot& slot = slots_[find_slot(key, h)];
    if (slot.key_len != 0) {
        // Replacing in place keeps the spec's index, so tables looked up by index stay aligned.
        specs_[slot.spec] = std::move(spec);
        return;
    }
    specs_.push_back(std::move(spec));
    const std::size_t begin = key_pool_.size();
    key_pool_.insert(key_pool_.end(), key.begin(), key.end());
    slot = KeySlot{h, begin, key.size(), specs_.size() - 1};
    ++used_;
}

const EventSpec* MappedEvent::select(std::span<const TokenId> key) const {
    // A key of length 0 would look like an empty slot, so it goes straight to the default.
    if (!slots_.empty() && !key.empty()) {
        const KeySlot& s = slots_[find_slot(key, hash_key(key))];
        if (s.key_len != 0) return &specs_[s.spec];
    }
    return default_spec ? &*default_spec : nullptr;
}

}  // namespace brenlox
