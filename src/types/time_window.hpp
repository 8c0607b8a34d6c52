// Time bounds of an element or of a whole match.
#pragma once

#include <limits>

namespace brenlox {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In an element: min_dt/max_dt bound the time since the previously matched element,
// min_at/max_at the element's own time. In a pattern: min_dt/max_dt bound the match's
// duration, min_at bounds its start and max_at its end. Stored as given, never ordered.
struct TimeWindow {
    double min_dt = 0.0;
    double max_dt = kInf;
    double min_at = -kInf;
    double max_at = kInf;
};

}  // namespace brenlox
