// One occurrence of a token reference in a stream, and the sequence-trie occurrence scan.
#pragma once

#include <cstddef>
#include <vector>

#include "types/sequence_trie.hpp"

namespace brenlox {

struct Occurrence {
    std::size_t start;
    std::size_t end;  // inclusive
    double time;      // times[start]
    double value;     // values[start], NaN without values
};

// Leftmost, non-overlapping occurrences of the trie's sequences; values may be null.
void sequence_occurrences(const SequenceTrie& trie, const TokenId* ids, const double* times, const double* values,
                          std::size_t n, std::vector<Occurrence>& out);

}  // namespace brenlox
