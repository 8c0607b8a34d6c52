// build_block_spec: argument checks, then interning.
#include "types/block_spec.hpp"

#include <cmath>
#include <string>

#include "types/errors.hpp"

namespace brenlox {

namespace {

// An absent list always passes; a present one must have exactly n items. For example, three
// block_tokens with two block_min_vals raise "block_min_vals must have length 3 to match
// block_tokens (got 2)".
template <class List>
void require_exact_length(const std::optional<List>& list, const char* name, std::size_t n) {
    if (list && list->size() != n) {
        throw ValueError(std::string(name) + " must have length " + std::to_string(n) +
                         " to match block_tokens (got " + std::to_string(list->size()) + ")");
    }
}

}  // namespace

BlockSpec build_block_spec(std::optional<std::string_view> block_token, double block_min_val,
                           double block_max_val, bool block_require_nan_val,
                           const std::optional<std::vector<std::string_view>>& block_tokens,
                           const std::optional<FloatList>& block_min_vals,
                           const std::optional<FloatList>& block_max_vals,
                           const std::optional<BoolList>& block_require_nan_vals) {
    BlockSpec spec;
    if (block_tokens) {
        if (block_token) throw ValueError("use either block_token or block_tokens, not both");
        // A NaN bound counts as not given, so the singular value arguments are refused here only
        // when the flag is set or a bound is a real number.
        if (block_require_nan_val || !std::isnan(block_min_val) || !std::isnan(block_max_val)) {
            throw ValueError(
                "block_min_val/block_max_val/block_require_nan_val apply to block_token; use the plural "
                "value-constraint arguments with block_tokens");
        }
        const std::size_t n = block_tokens->size();
        // All three length checks run before the first intern call, so a refused call interns
        // nothing.
        require_exact_length(block_min_vals, "block_min_vals", n);
        require_exact_length(block_max_vals, "block_max_vals", n);
        require_exact_length(block_require_nan_vals, "block_require_nan_vals", n);
        spec.block_ids = intern_each_token(*block_tokens);
        spec.block_constraints = build_value_constraints(
            block_min_vals, block_max_vals, block_require_nan_vals, n,
            {"block_min_vals", "block_max_vals", "block_require_nan_vals"});
        return spec;
    }
    // Without block_tokens, plural value lists are refused even when block_token is given.
    if (block_min_vals || block_max_vals || block_require_nan_vals) {
        throw ValueError("plural block value constraints require block_tokens");
    }
    // Neither form given: both vectors stay empty.
    if (!block_token) return spec;
    spec.block_ids.push_back(intern_token(*block_token));
    // The singular form yields one id and one parallel constraint, built from the bounds even when
    // they are NaN.
    spec.block_constraints.push_back(value_constraint_from_bounds(block_min_val, block_max_val, block_require_nan_val));
    return spec;
}

}  // namespace brenlox
