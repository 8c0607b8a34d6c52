// The value test of one token or sequence step, and the lists of them that builders make.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brenlox {

enum class ConstraintMode : std::uint8_t {
    Unconstrained = 0,
    Range = 1,
    RequireNan = 2,
};

struct ValueConstraint {
    ConstraintMode mode = ConstraintMode::Unconstrained;
    double min = 0.0;  // inclusive; read only in Range mode
    double max = 0.0;  // inclusive; read only in Range mode

    // NaN stands for "no value": it passes Unconstrained and RequireNan only.
    bool admits(double v) const {
        switch (mode) {
            case ConstraintMode::Unconstrained: return true;
            case ConstraintMode::Range: return min <= v && v <= max;  // false for NaN
            case ConstraintMode::RequireNan: return std::isnan(v);
        }
        return false;
    }

    // Bounds take part only in Range mode; -0.0 equals 0.0.
    friend bool operator==(const ValueConstraint& a, const ValueConstraint& b) {
        if (a.mode != b.mode) return false;
        return a.mode != ConstraintMode::Range || (a.min == b.min && a.max == b.max);
    }
};

// The constraint at index i of a list parallel to a token list; past the end (or an empty
// list) means Unconstrained.
inline ValueConstraint constraint_at(std::span<const ValueConstraint> list, std::size_t i) {
    return i < list.size() ? list[i] : ValueConstraint{};
}

using FloatList = std::vector<double>;
using BoolList = std::vector<std::uint8_t>;
using NestedFloatList = std::vector<FloatList>;
using NestedBoolList = std::vector<BoolList>;

// The names a caller gives its three value lists, for the messages that refuse one.
struct ValueListNames {
    const char* min;
    const char* max;
    const char* require_nan;
};

// The one bound rule: NaN is an absent bound.
ValueConstraint value_constraint_from_bounds(double min, double max, bool require_nan);

// Flat form: empty when all three lists are absent, else exactly n constraints. A list
// shorter than n is refused with a ValueError naming it; entries past n are ignored.
std::vector<ValueConstraint> build_value_constraints(const std::optional<FloatList>& min_vals,
                                                     const std::optional<FloatList>& max_vals,
                                                     const std::optional<BoolList>& require_nan_vals,
                                                     std::size_t n, const ValueListNames& names);

// Nested form: one constraint list per sequence, its step count taken from the first
// given inner list.
std::vector<std::vector<ValueConstraint>> build_sequence_value_constraints(
    const std::optional<NestedFloatList>& min_vals, const std::optional<NestedFloatList>& max_vals,
    const std::optional<NestedBoolList>& require_nan_vals, std::size_t n_seqs, const ValueListNames& names);

}  // namespace brenlox
