/*
 * Converts between seconds in floating point and MediaTime's integer value, giving NaN and the
 * infinities their own flagged times.
 */
#include "media/MediaTime.h"

#include <cmath>

namespace cutova {

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) noexcept {
    if (std::isnan(seconds) || timescale <= 0) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? makePositiveInfinity() : makeNegativeInfinity();
    // std::round rounds half away from zero, the platform's rule for this conversion.
    const double scaled = std::round(seconds * double(timescale));
    // This literal is 2^63, one past the largest int64_t, so the cast below stays in range;
    // exactly −2^63 also becomes an infinity.
    if (scaled >= 9.2233720368547758e18) return makePositiveInfinity();
    if (scaled <= -9.2233720368547758e18) return makeNegativeInfinity();
    MediaTime t(int64_t(scaled), timescale);
    // 0.5 s at 600 gives exactly 300, unflagged; 0.001 s gives 0.6, stored as 1 and flagged.
    if (scaled != seconds * double(timescale)) t.flags |= hasBeenRounded;
    return t;
}

double MediaTime::seconds() const noexcept {
    if (!isValid() || isIndefinite()) return std::nan("");
    if (isPositiveInfinity()) return HUGE_VAL;
    if (isNegativeInfinity()) return -HUGE_VAL;
    return double(value) / double(timescale);
}

} // namespace cutova
