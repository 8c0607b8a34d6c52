// Sequence occurrences: one trie walk per position not covered by an earlier occurrence.
#include "types/occurrence.hpp"

#include "types/time_window.hpp"

namespace brenlox {

void sequence_occurrences(const SequenceTrie& trie, const TokenId* ids, const double* times, const double* values,
                          std::size_t n, std::vector<Occurrence>& out) {
    std::size_t i = 0;
    while (i < n) {
        const SequenceTrie::Walk w = trie.match(ids, times, values, n, i);
        if (w.found) {
            out.push_back({i, i + w.length - 1, times[i], values ? values[i] : kNaN});
            i += w.length;
        } else {
            ++i;
        }
    }
}

}  // namespace brenlox
