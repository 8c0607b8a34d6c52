// The bound rule and the flat and nested constraint-list forms.
#include "types/value_constraint.hpp"

#include <string>

#include "types/errors.hpp"
#include "types/time_window.hpp"

namespace brenlox {

// A true require_nan wins over any bounds. A NaN bound counts as absent, and one present bound
// gives a Range whose other side is kInf or -kInf. For example, (NaN, 5, false) gives Range
// [-kInf, 5], and (NaN, NaN, false) gives the default Unconstrained.
ValueConstraint value_constraint_from_bounds(double min, double max, bool require_nan) {
    if (require_nan) return {ConstraintMode::RequireNan, 0.0, 0.0};
    if (!std::isnan(min)) return {ConstraintMode::Range, min, std::isnan(max) ? kInf : max};
    if (!std::isnan(max)) return {ConstraintMode::Range, -kInf, max};
    return {};
}

namespace {

// With name "max", need 3, got 2 and per_what "token", the message reads "max must have at least 3
// entries, one per token (got 2)".
[[noreturn]] void refuse_short(const std::string& name, std::size_t need, std::size_t got, const char* per_what) {
    throw ValueError(name + " must have at least " + std::to_string(need) + " entries, one per " + per_what +
                     " (got " + std::to_string(got) + ")");
}

template <class List>
void require_entries(const std::optional<List>& list, std::size_t n, const char* name, const char* per_what) {
    // An absent list passes, and a list longer than n passes too.
    if (list && list->size() < n) refuse_short(name, n, list->size(), per_what);
}

template <class F, class B>
ValueConstraint nth_constraint(const F* mins, const F* maxs, const B* nans, std::size_t i) {
    // A null list gives a NaN bound or false, so it stays absent. A require_nan entry counts as
    // true when it is nonzero. The caller must keep i within every given list.
    return value_constraint_from_bounds(mins ? (*mins)[i] : kNaN, maxs ? (*maxs)[i] : kNaN,
                                        nans ? (*nans)[i] != 0 : false);
}

}  // namespace

std::vector<ValueConstraint> build_value_constraints(const std::optional<FloatList>& min_vals,
                                                     const std::optional<FloatList>& max_vals,
                                                     const std::optional<BoolList>& require_nan_vals,
                                                     std::size_t n, const ValueListNames& names) {
    // An empty result, not n Unconstrained entries, when nothing is given; constraint_at reads
    // both the same way.
    if (!min_vals && !max_vals && !require_nan_vals) return {};
    // Every length is checked before building, so a short list throws before any output exists.
    require_entries(min_vals, n, names.min, "token");
    require_entries(max_vals, n, names.max, "token");
    require_entries(require_nan_vals, n, names.require_nan, "token");
    std::vector<ValueConstraint> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(nth_constraint(min_vals ? &*min_vals : nullptr, max_vals ? &*max_vals : nullptr,
                                     require_nan_vals ? &*require_nan_vals : nullptr, i));
    }
    return out;
}

std::vector<std::vector<ValueConstraint>> build_sequence_value_constraints(
    const std::optional<NestedFloatList>& min_vals, const std::optional<NestedFloatList>& max_vals,
    const std::optional<NestedBoolList>& require_nan_vals, std::size_t n_seqs, const ValueListNames& names) {
    // Sized to n_seqs even when all lists are absent, unlike the flat form.
    std::vector<std::vector<ValueConstraint>> out(n_seqs);
    if (!min_vals && !max_vals && !require_nan_vals) return out;
    for (std::size_t s = 0; s < n_seqs; ++s) {
        // This fires only once s passes the end of that outer list, so require_entries then always
        // throws.
        if (min_vals && min_vals->size() <= s) require_entries(min_vals, n_seqs, names.min, "sequence");
        if (max_vals && max_vals->size() <= s) require_entries(max_vals, n_seqs, names.max, "sequence");
        if (require_nan_vals && require_nan_vals->size() <= s)
            require_entries(require_nan_vals, n_seqs, names.require_nan, "sequence");

        const FloatList* mins = min_vals ? &(*min_vals)[s] : nullptr;
        const FloatList* maxs = max_vals ? &(*max_vals)[s] : nullptr;
        const BoolList* nans = require_nan_vals ? &(*require_nan_vals)[s] : nullptr;
        // The step count comes from mins, else maxs, else nans. At least one is given here, so
        // nans is non-null when reached.
        const std::size_t m = mins ? mins->size() : maxs ? maxs->size() : nans->size();

        const std::string idx = "[" + std::to_string(s) + "]";
        // If mins[s] has 3 entries and maxs[s] has 2, this is refused with a name like "max[s]".
        // Longer inner lists have their extra entries ignored.
        if (maxs && maxs->size() < m) refuse_short(names.max + idx, m, maxs->size(), "step");
        if (nans && nans->size() < m) refuse_short(names.require_nan + idx, m, nans->size(), "step");

        out[s].reserve(m);
        for (std::size_t j = 0; j < m; ++j) out[s].push_back(nth_constraint(mins, maxs, nans, j));
    }
    return out;
}

}  // namespace brenlox
