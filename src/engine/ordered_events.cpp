// The first match of an ordered pattern made only of single-token events (with windows,
// blocks and value tests, which the fast path does not serve), found without the general
// matcher's stack of partial matches. In an ordered pattern each partial match has one
// candidate, so the depth-first search is a walk over the elements: a scan for element i
// from a position, a step down at its hit, and, when a scan ends without a hit, a step back
// to the nearest backtrackable element above, which scans on from one past its position.
// The states visited and their order are those of the general matcher.
#include <algorithm>
#include <array>

#include "engine/emit.hpp"
#include "engine/run.hpp"
#include "engine/scan_limits.hpp"

namespace brenlox {

bool ordered_events_apply(const Pattern& p) {
    if (!p.ordered || p.midstream) return false;
    for (const Element& e : p.elements) {
        if (e.kind != ElementKind::Event) return false;
    }
    return true;
}

namespace {

// One element as its scans read it.
struct EventTest {
    TokenId match;
    TokenId block;
    bool has_block;
    ValueConstraint match_constraint;
    ValueConstraint block_constraint;
    const TimeWindow& window;

    EventTest(const Pattern& pat, const Element& e)
        : match(pat.ids[e.match_ids.begin]), block(e.block_ids.count != 0 ? pat.ids[e.block_ids.begin] : match),
          has_block(e.block_ids.count != 0),
          match_constraint(constraint_at(pat.constraints_of(e.match_constraints), 0)),
          block_constraint(constraint_at(pat.constraints_of(e.block_constraints), 0)), window(e.window) {}
};

class OrderedEventsSearch {
public:
    OrderedEventsSearch(const PatternView& view, const StreamView& s, RunControl& control)
        : pat_(view.pattern), s_(s), k_(view.n_elements), control_(control), order_(s),
          values_(view.reads_values ? s.values : nullptr) {}

    // Emits the first match into results, if there is one.
    void run(MatchResults& results) {
        std::size_t i = 0;
        from_[0] = 0;
        for (;;) {
            control_.tick();
            const std::size_t p = scan(i);
            if (p == s_.n) {
                if (!back_up(i, i)) return;
                continue;
            }
            chosen_[i] = MatchedStep{p, 1};
            if (i + 1 < k_) {
                from_[++i] = p + 1;
                continue;
            }
            const double t_start = s_.times[chosen_[0].pos];
            double t_end = t_start;
            for (std::size_t j = 1; j < k_; ++j) t_end = std::max(t_end, s_.times[chosen_[j].pos]);
            const TimeWindow& w = pat_.window;
            const double dur = t_end - t_start;
            if (w.min_dt <= dur && dur <= w.max_dt && t_start >= w.min_at && t_end <= w.max_at) {
                CollectorState scratch;
                emit_match(s_, std::span<const MatchedStep>(chosen_.data(), k_), chosen_[0].pos, p, t_start, t_end,
                           pat_.collector, scratch, results);
                return;
            }
            // A complete match that fails the pattern window is dropped like a failed scan.
            if (!back_up(i, k_)) return;
        }
    }

private:
    // After the search for element `level` failed: sets i to the nearest backtrackable
    // element above it, whose scan resumes one past its position (its continuation);
    // false when there is none, and so no match.
    bool back_up(std::size_t& i, std::size_t level) {
        while (level > 0) {
            --level;
            if (pat_.elements[level].backtrackable) {
                from_[level] = chosen_[level].pos + 1;
                i = level;
                return true;
            }
        }
        return false;
    }

    // The scan of element i from from_[i] (its prefix is chosen_[0 .. i)); returns the hit
    // position, or n when the scan ends without a hit.
    std::size_t scan(std::size_t i) {
        const EventTest e(pat_, pat_.elements[i]);
        const std::size_t n = s_.n;
        const double* times = s_.times;
        const bool has_last = i > 0;
        const double t_start = has_last ? times[chosen_[0].pos] : kInf;
        const double last = has_last ? times[chosen_[i - 1].pos] : 0.0;
        const double max_dt = pat_.window.max_dt;
        auto closed = [&](double a) {
            return pattern_closed(pat_.window, t_start, a) || window_closed(e.window, a, a - (has_last ? last : a));
        };
        std::size_t end = n;
        if (!order_.never() && closed(kInf) && order_.ordered(s_, from_[i])) {
            end = first_closed_position(times, from_[i], n, closed);
        }
        const bool watch_times = !order_.known_ordered() && has_last && max_dt < kInf;
        // An element whose tests admit every value never loads one.
        const double* values = e.match_constraint.mode != ConstraintMode::Unconstrained ||
                                       (e.has_block && e.block_constraint.mode != ConstraintMode::Unconstrained)
                                   ? values_
                                   : nullptr;
        const TokenId watched[2] = {e.match, e.block};
        const std::span<const TokenId> ids(watched, e.has_block && e.block != e.match ? 2 : 1);
        // Every way out says how far the scan read, for the time order's account.
        const std::size_t from = from_[i];
        auto stop = [&](std::size_t at, std::size_t result) {
            order_.scanned(at - from);
            return result;
        };
        for (std::size_t p = from;; ++p) {
            const std::size_t q = find_next_of(s_.token_ids, p, end, ids);
            if (watch_times) {
                for (; p < q; ++p) {
                    if (times[p] - t_start > max_dt) return stop(p, n);
                }
            }
            p = q;
            if (p >= end) return stop(p, n);
            const double a = times[p];
            if (has_last && a - t_start > max_dt) return stop(p, n);
            const TokenId t = s_.token_ids[p];
            const double v = values ? values[p] : kNaN;
            // A block ends the scan: it retires the only candidate.
            if (e.has_block && t == e.block && e.block_constraint.admits(v)) return stop(p, n);
            if (t == e.match && e.match_constraint.admits(v) && window_holds(e.window, a, a - (has_last ? last : a))) {
                return stop(p, p);
            }
            // Refused where the window has closed: on ordered times nothing later can hit.
            if (order_.put_off() && closed(a) && order_.ordered_here(s_)) return stop(p, n);
        }
    }

    const Pattern& pat_;
    const StreamView& s_;
    const std::size_t k_;
    RunControl& control_;
    RunTimeOrder order_;
    const double* values_;  // null also when no test looks at a value
    std::array<MatchedStep, kMaxElements> chosen_;
    std::array<std::size_t, kMaxElements> from_;
};

}  // namespace

void first_match_ordered_events(const PatternView& view, const StreamView& stream, MatchResults& results,
                                RunControl& control) {
    OrderedEventsSearch(view, stream, control).run(results);
}

}  // namespace brenlox
