// What every caller hands the matcher: the pattern and its element mask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "types/errors.hpp"
#include "types/pattern.hpp"

namespace brenlox {

inline constexpr std::size_t kMaxElements = 64;

// Whether the fast path serves the pattern: ordered, no midstream collector, default
// windows, and nothing but unblocked, unconstrained single-token events.
bool fast_path_applies(const Pattern& p);

// Whether the first-match search for ordered single-token events serves the pattern:
// ordered, no midstream collector, every element an Event.
bool ordered_events_apply(const Pattern& p);

// Whether a scan needs the value at the positions it examines: some element's match or
// block test looks at it (sequence tries read values themselves). Without such a test
// every value is admitted, so a scan need not load it.
inline bool scans_read_values(const Pattern& p) {
    if (!p.mapped.empty()) return true;
    for (const ValueConstraint& c : p.constraints) {
        if (c.mode != ConstraintMode::Unconstrained) return true;
    }
    return false;
}

// Lookup tables of the long id lists (see id_tables.hpp).
struct ElementIdTables;

// A pattern that no longer changes, with its id tables built once when it was made: what a
// matcher object, a compiled trigger or a reference holds, so that a call never sorts a
// long list again. Copies share the tables (they hold ids and list indices, no pointers).
struct CompiledPattern {
    Pattern pattern;
    std::shared_ptr<const ElementIdTables> id_tables;
};

// Takes a copy from a builder and builds its tables (std::bad_alloc when they do not fit).
CompiledPattern compile_pattern(Pattern pattern);

struct PatternView {
    const Pattern& pattern;
    std::uint64_t n_elements;
    std::uint64_t full_mask;  // the n_elements low bits
    bool fast_path;           // fast_path_applies(pattern), decided once per view
    bool ordered_events;      // ordered_events_apply(pattern)
    bool reads_values;        // scans_read_values(pattern)
    const ElementIdTables& id_tables;  // shared by every run over this view
};

// Refuses patterns the 64-bit element masks cannot describe.
inline PatternView make_pattern_view(const CompiledPattern& c) {
    const Pattern& p = c.pattern;
    const std::size_t n = p.n_elements();
    if (n > kMaxElements) {
        throw ValueError("Pattern has " + std::to_string(n) + " elements; maximum is 64");
    }
    // Shifting a 64-bit one by 64 is undefined, so the full pattern is spelled out.
    const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    return PatternView{p, n, mask, fast_path_applies(p), ordered_events_apply(p), scans_read_values(p), *c.id_tables};
}

}  // namespace brenlox
