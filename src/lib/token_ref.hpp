// Token references: what counts as an occurrence for triggers and annotation arguments.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/run.hpp"
#include "lib/py/python.hpp"
#include "types/occurrence.hpp"
#include "types/pattern.hpp"

namespace brenlox::lib {

enum class TokenRefKind { Token = 0, TokenSet = 1, Sequences = 2, Pattern = 3 };

// A Token or TokenSet keeps strings and interns them anew at every search; Sequences
// were interned when the trie was built; a Pattern is a deep copy taken when made, its id
// tables built then.
struct TokenRef {
    std::variant<std::string, std::vector<std::string>, SequenceTrie, CompiledPattern> payload;
    TokenRefKind kind() const { return static_cast<TokenRefKind>(payload.index()); }
};

// Parses str | list[str] | list[list[str]] | Pattern; errors are raised unframed.
TokenRef extract_token_ref(PyObject* object);

// Every occurrence, sorted by (start, end), one per start. A Pattern of more than 64
// elements is a ValueError, also over an empty stream.
std::vector<Occurrence> token_ref_occurrences(const TokenRef& ref, const StreamView& stream, RunControl& control);

// The token ids of several references.
struct RefTokenIds {
    // Per reference, the distinct ids of its Token or TokenSet tokens in ascending order
    // (empty for Sequences and Pattern references).
    std::vector<std::vector<TokenId>> per_ref;
    std::vector<TokenId> all;  // every id above once, ascending
};

// The occurrence lists of several references, list i for reference i. The lists of Token
// references are read in place from one buffer holding each distinct token's occurrences,
// so that many short lists cost one allocation and no copy.
class RefOccurrences {
public:
    RefOccurrences() = default;
    RefOccurrences(RefOccurrences&&) = default;  // a moved vector keeps its buffer: the lists stay valid
    RefOccurrences& operator=(RefOccurrences&&) = default;
    RefOccurrences(const RefOccurrences&) = delete;
    RefOccurrences& operator=(const RefOccurrences&) = delete;

    std::span<const std::span<const Occurrence>> lists() const { return lists_; }

private:
    friend RefOccurrences token_refs_occurrences(std::span<const TokenRef* const>, const RefTokenIds&,
                                                 const StreamView&, RunControl&);
    std::vector<Occurrence> shared_;            // the occurrences of each distinct token, grouped
    std::vector<Occurrence> merged_;            // TokenSet lists of more than one token
    std::vector<std::vector<Occurrence>> own_;  // Sequences and Pattern lists, by reference
    std::vector<std::span<const Occurrence>> lists_;
};

// What the searches of the references do before they look at a stream, in reference
// order: intern the tokens of every Token and TokenSet reference (a large set a block of
// tokens per hold of the table, with control polled in between) and refuse a Pattern of
// more than 64 elements (ValueError). Returns the references' ids.
RefTokenIds intern_ref_tokens(std::span<const TokenRef* const> refs, RunControl& control);

// The lists token_ref_occurrences gives for each reference in turn (list i for refs[i],
// errors raised in the same order), with every Token and TokenSet reference served by one
// shared pass over the stream. ref_ids is what intern_ref_tokens gave for these references,
// in this call or an earlier one: ids never change once handed out.
RefOccurrences token_refs_occurrences(std::span<const TokenRef* const> refs, const RefTokenIds& ref_ids,
                                      const StreamView& stream, RunControl& control);

}  // namespace brenlox::lib
