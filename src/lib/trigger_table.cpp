// The trigger table: canonical keys of Token and TokenSet triggers, and interning by key.
#include "lib/trigger_table.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "types/reserve_more.hpp"

namespace brenlox::lib {

namespace {

// Kind letter, anchor digit, 0x01, then the tokens joined by 0x01 (a set sorted bytewise
// with repeats dropped), so that a set given in any order or with repeats shares its trigger.
std::optional<std::string> canonical_key(const TokenRef& ref, TriggerAnchor anchor) {
    const char digit = anchor == TriggerAnchor::Start ? '0' : '1';
    switch (ref.kind()) {
        case TokenRefKind::Token: {
            std::string key{'s', digit, '\x01'};
            key += std::get<std::string>(ref.payload);
            return key;
        }
        case TokenRefKind::TokenSet: {
            std::vector<std::string> tokens = std::get<std::vector<std::string>>(ref.payload);
            std::sort(tokens.begin(), tokens.end());
            tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
            std::string key{'t', digit, '\x01'};
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (i > 0) key += '\x01';
                key += tokens[i];
            }
            return key;
        }
        case TokenRefKind::Sequences:
        case TokenRefKind::Pattern: break;  // never shared
    }
    return std::nullopt;
}

}  // namespace

static_assert(std::is_nothrow_move_constructible_v<Trigger>, "entering a reserved trigger must not throw");

TriggerBatch::TriggerBatch(const StateMachineRecord& machine)
    : machine_(machine), keys_(0, machine.trigger_keys.hash_function()) {}

TriggerId TriggerBatch::intern_trigger(TokenRef&& ref, TriggerAnchor anchor) {
    std::optional<std::string> key = canonical_key(ref, anchor);
    if (key) {
        if (const auto it = machine_.trigger_keys.find(*key); it != machine_.trigger_keys.end()) return it->second;
        if (const auto it = keys_.find(*key); it != keys_.end()) return it->second;
    }
    const TriggerId id = machine_.triggers.size() + triggers_.size();
    triggers_.push_back(Trigger{std::move(ref), anchor});
    if (key) keys_.emplace(std::move(*key), id);
    return id;
}

void TriggerBatch::commit(StateMachineRecord& machine) {
    reserve_more(machine.triggers, triggers_.size());
    TriggerKeyMap& keys = machine.trigger_keys;
    const std::size_t want = keys.size() + keys_.size();
    if (static_cast<double>(want) > static_cast<double>(keys.max_load_factor()) * keys.bucket_count()) {
        keys.reserve(std::max(want, 2 * keys.size()));
    }
    // The batch's map nodes move over as they are, so the insertions allocate nothing unless
    // the map still wants more buckets; should that fail, the keys entered so far go again.
    const TriggerId first_new = machine.triggers.size();
    try {
        while (!keys_.empty()) keys.insert(keys_.extract(keys_.begin()));
    } catch (...) {
        std::erase_if(keys, [&](const auto& entry) { return entry.second >= first_new; });
        throw;
    }
    for (Trigger& t : triggers_) machine.triggers.push_back(std::move(t));
    triggers_.clear();
}

}  // namespace brenlox::lib
