// The trigger table: canonical keys of Token and TokenSet triggers, and interning by key.
#include "lib/trigger_table.hpp"

#include <algorithm>
#include <optional>
#include <string>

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

TriggerId intern_trigger(StateMachine& m, TokenRef&& ref, TriggerAnchor anchor) {
    std::optional<std::string> key = canonical_key(ref, anchor);
    if (key) {
        if (const auto it = m.trigger_keys.find(*key); it != m.trigger_keys.end()) return it->second;
    }
    const TriggerId id = m.triggers.size();
    m.triggers.push_back(Trigger{std::move(ref), anchor});
    if (key) m.trigger_keys.emplace(std::move(*key), id);
    return id;
}

}  // namespace brenlox::lib
