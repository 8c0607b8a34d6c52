// The batch kernel: the first match of one pattern in each document of a CSR corpus.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/run.hpp"

namespace brenlox {

struct Corpus {
    const TokenId* token_ids;
    const double* times;
    const double* values;  // null: no values
    std::size_t total;
    const std::int64_t* offsets;  // n_docs + 1 entries
    std::size_t n_docs;
};

struct BatchResults {
    std::vector<std::int64_t> m_start;  // within-document positions, -1: no match
    std::vector<std::int64_t> m_end;
    std::vector<double> mid;            // filled only when the pattern has a midstream collector
};

BatchResults match_batch_kernel(const PatternView& view, const Corpus& corpus, RunControl& control);

}  // namespace brenlox
