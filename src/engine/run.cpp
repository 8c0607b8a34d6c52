// run_pattern_on_stream: prepares the result columns and picks the path.
#include "engine/run.hpp"

namespace brenlox {

namespace {

// A window counts as default only when every bound is exactly its widest value (min_dt 0, max_dt
// +inf, min_at -inf, max_at +inf), so any finite bound, on the pattern or on one element, sends
// the pattern off the fast path.
bool is_default_window(const TimeWindow& w) {
    return w.min_dt == 0.0 && w.max_dt == kInf && w.min_at == -kInf && w.max_at == kInf;
}

}  // namespace

// Gives up at the first element that fails. Constraint lists are checked for match and block
// alike, so a constrained block list also refuses the fast path.
bool fast_path_applies(const Pattern& p) {
    if (!p.ordered || p.midstream || !is_default_window(p.window)) return false;
    for (const Element& e : p.elements) {
        if (e.kind != ElementKind::Event || e.block_ids.count != 0 || !is_default_window(e.window)) return false;
        for (const ValueConstraint& c : p.constraints_of(e.match_constraints)) {
            if (c.mode != ConstraintMode::Unconstrained) return false;
        }
        for (const ValueConstraint& c : p.constraints_of(e.block_constraints)) {
            if (c.mode != ConstraintMode::Unconstrained) return false;
        }
    }
    return true;
}

void run_pattern_on_stream(const PatternView& view, const StreamView& stream, bool first_only,
                           bool include_tokens, MatchResults& results, RunControl& control,
                           MatchScratch& scratch) {
    results.clear();
    results.n_elements = view.n_elements;
    results.include_tokens = include_tokens;
    results.control = &control;
    // An empty stream or pattern leaves results cleared but with their fields set, so the caller
    // reads zero matches in the usual form.
    if (stream.n == 0 || view.n_elements == 0) return;
    // Checked in this order: a pattern that the fast path serves takes it even with first_only;
    // the ordered-events search finds at most one match, so it is taken only when first_only asks
    // for just that.
    if (view.fast_path) {
        match_fast_path(view, stream, first_only, results, control, scratch);
    } else if (first_only && view.ordered_events) {
        first_match_ordered_events(view, stream, results, control);
    } else {
        match_general(view, stream, first_only, results, control, scratch);
    }
}

void run_pattern_shortest_per_start(const PatternView& view, const StreamView& stream, ShortestPerStart& kept,
                                    RunControl& control, MatchScratch& scratch) {
    // Only the sink pointer is set here; run_pattern_on_stream clears and fills the other fields,
    // and first_only is false so every match reaches the sink.
    MatchResults results;
    results.shortest_per_start = &kept;
    run_pattern_on_stream(view, stream, false, false, results, control, scratch);
}

void run_pattern_spans(const PatternView& view, const StreamView& stream, MatchSpans& spans, RunControl& control,
                       MatchScratch& scratch) {
    MatchResults results;
    results.spans = &spans;
    run_pattern_on_stream(view, stream, false, false, results, control, scratch);
}

}  // namespace brenlox
