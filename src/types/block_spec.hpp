// Block tokens of the time elements, and the checks that combine their two argument forms.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "intern/token_interner.hpp"
#include "types/value_constraint.hpp"

namespace brenlox {

struct BlockSpec {
    std::vector<TokenId> block_ids;                  // argument order, duplicates kept
    std::vector<ValueConstraint> block_constraints;  // parallel to block_ids, or empty
};

// Checks the combination of the singular and plural block arguments, then interns the
// block tokens (one lock per token). Nothing is interned when a check refuses.
BlockSpec build_block_spec(std::optional<std::string_view> block_token, double block_min_val,
                           double block_max_val, bool block_require_nan_val,
                           const std::optional<std::vector<std::string_view>>& block_tokens,
                           const std::optional<FloatList>& block_min_vals,
                           const std::optional<FloatList>& block_max_vals,
                           const std::optional<BoolList>& block_require_nan_vals);

}  // namespace brenlox
