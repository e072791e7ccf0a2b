// MediaTime and TimeRange: points and spans on a media time line as exact integer rationals
// (value / timescale), with the flags of the platform time type (valid, ±infinity, indefinite).
// Plain constexpr values; any thread. Every time handed across the media boundary uses
// timescale 600 (kMediaTimescale); comparisons are exact across timescales (128-bit
// cross-multiplication), never through doubles.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace cutova {

inline constexpr int32_t kMediaTimescale = 600;

enum class TimeRounding {
    halfAwayFromZero, // the boundary rounding: 2.5 → 3, −2.5 → −3
    towardZero,
    awayFromZero,
    towardNegativeInfinity,
    towardPositiveInfinity,
};

namespace media_time_detail {
using Wide = __int128;

constexpr Wide divideRounded(Wide num, Wide den, TimeRounding mode) noexcept {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    Wide q = num / den; // truncates toward zero
    const Wide r = num % den;
    if (r == 0) return q;
    const bool negative = num < 0;
    switch (mode) {
    case TimeRounding::towardZero:
        return q;
    case TimeRounding::awayFromZero:
        return negative ? q - 1 : q + 1;
    case TimeRounding::towardNegativeInfinity:
        return negative ? q - 1 : q;
    case TimeRounding::towardPositiveInfinity:
        return negative ? q : q + 1;
    case TimeRounding::halfAwayFromZero: {
        const Wide twice = (r < 0 ? -r : r) * 2;
        if (twice >= den) return negative ? q - 1 : q + 1;
        return q;
    }
    }
    return q;
}

constexpr int64_t gcd(int64_t a, int64_t b) noexcept {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

constexpr bool fitsInt64(Wide v) noexcept {
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}
} // namespace media_time_detail

struct MediaTime {
    enum Flag : uint32_t {
        valid = 1u << 0,
        hasBeenRounded = 1u << 1,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0; // a default-constructed time is invalid

    constexpr MediaTime() noexcept = default;
    // A numeric time; a timescale ≤ 0 makes it invalid.
    constexpr MediaTime(int64_t v, int32_t ts) noexcept
        : value(v), timescale(ts), flags(ts > 0 ? valid : 0u) {}

    static constexpr MediaTime invalid() noexcept { return {}; }
    static constexpr MediaTime zero() noexcept { return {0, 1}; }
    static constexpr MediaTime makePositiveInfinity() noexcept { return special(positiveInfinity); }
    static constexpr MediaTime makeNegativeInfinity() noexcept { return special(negativeInfinity); }
    static constexpr MediaTime makeIndefinite() noexcept { return special(indefinite); }

    // Seconds → time: value = seconds·timescale rounded to nearest, ties away from zero
    // (1001/30000 s → 20/600). NaN gives an invalid time, ±∞ the matching infinity, and a
    // value beyond 64 bits the infinity of its sign.
    static MediaTime fromSeconds(double seconds, int32_t timescale = kMediaTimescale) noexcept;

    constexpr bool isValid() const noexcept { return (flags & valid) != 0; }
    constexpr bool isPositiveInfinity() const noexcept { return isValid() && (flags & positiveInfinity); }
    constexpr bool isNegativeInfinity() const noexcept { return isValid() && (flags & negativeInfinity); }
    constexpr bool isIndefinite() const noexcept { return isValid() && (flags & indefinite); }
    constexpr bool isNumeric() const noexcept {
        return isValid() && !(flags & (positiveInfinity | negativeInfinity | indefinite));
    }

    // NaN when invalid or indefinite, ±∞ for the infinities.
    double seconds() const noexcept;

    // The same time at another timescale, rounded as asked (the boundary uses half away from
    // zero). Non-numeric times come back unchanged; a value that no longer fits 64 bits
    // becomes the infinity of its sign.
    constexpr MediaTime convertScale(int32_t newTimescale,
                                     TimeRounding mode = TimeRounding::halfAwayFromZero) const noexcept {
        using namespace media_time_detail;
        if (!isNumeric()) return *this;
        if (newTimescale <= 0) return invalid();
        if (newTimescale == timescale) return *this;
        const Wide num = Wide(value) * newTimescale;
        const Wide v = divideRounded(num, timescale, mode);
        if (!fitsInt64(v)) return v < 0 ? makeNegativeInfinity() : makePositiveInfinity();
        MediaTime out{int64_t(v), newTimescale};
        if (Wide(out.value) * timescale != num) out.flags |= hasBeenRounded;
        return out;
    }

    // Exact when the timescales are equal or their least common multiple fits 32 bits;
    // otherwise the larger timescale is used and the result is rounded (flag hasBeenRounded).
    constexpr MediaTime operator+(const MediaTime& o) const noexcept { return combine(o, false); }
    constexpr MediaTime operator-(const MediaTime& o) const noexcept { return combine(o, true); }
    constexpr MediaTime operator-() const noexcept {
        if (isPositiveInfinity()) return makeNegativeInfinity();
        if (isNegativeInfinity()) return makePositiveInfinity();
        if (!isNumeric()) return *this;
        MediaTime out = *this;
        out.value = -value;
        return out;
    }
    constexpr MediaTime& operator+=(const MediaTime& o) noexcept { return *this = *this + o; }
    constexpr MediaTime& operator-=(const MediaTime& o) noexcept { return *this = *this - o; }

    // time · num / den: exact at a finer timescale when one that fits 32 bits holds it,
    // otherwise rounded half away from zero at this time's timescale. den = 0 is invalid.
    constexpr MediaTime multipliedByRatio(int64_t num, int64_t den) const noexcept {
        using namespace media_time_detail;
        if (den == 0) return invalid();
        if (den < 0) {
            num = -num;
            den = -den;
        }
        if (!isNumeric()) return num < 0 ? -*this : *this;
        // seconds = N / D; keep it exact when the reduced denominator allows a 32-bit timescale.
        const Wide N = Wide(value) * num;
        const Wide D = Wide(timescale) * den;
        Wide ts = timescale;
        Wide g = N < 0 ? -N : N;
        for (Wide b = D; b != 0;) {
            const Wide t = g % b;
            g = b;
            b = t;
        }
        const Wide reduced = g == 0 ? 1 : D / g;
        if (reduced <= std::numeric_limits<int32_t>::max()) {
            const Wide l = Wide(timescale) / gcd(timescale, int64_t(reduced)) * reduced;
            if (l <= std::numeric_limits<int32_t>::max()) ts = l;
        }
        const Wide v = divideRounded(N * ts, D, TimeRounding::halfAwayFromZero);
        if (!fitsInt64(v)) return v < 0 ? makeNegativeInfinity() : makePositiveInfinity();
        MediaTime out{int64_t(v), int32_t(ts)};
        if (v * D != N * ts) out.flags |= hasBeenRounded;
        return out;
    }

    // Order: −∞ < every numeric time < +∞ < indefinite < invalid. Numeric times compare by
    // exact value (1/2 == 300/600).
    friend constexpr std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) noexcept {
        const int ra = a.rank(), rb = b.rank();
        if (ra != rb) return ra <=> rb;
        if (ra != 1) return std::strong_ordering::equal;
        using media_time_detail::Wide;
        return Wide(a.value) * b.timescale <=> Wide(b.value) * a.timescale;
    }
    friend constexpr bool operator==(const MediaTime& a, const MediaTime& b) noexcept {
        return (a <=> b) == std::strong_ordering::equal;
    }

  private:
    static constexpr MediaTime special(uint32_t f) noexcept {
        MediaTime t;
        t.timescale = 1;
        t.flags = valid | f;
        return t;
    }
    constexpr int rank() const noexcept {
        if (!isValid()) return 4;
        if (flags & negativeInfinity) return 0;
        if (flags & positiveInfinity) return 2;
        if (flags & indefinite) return 3;
        return 1;
    }
    constexpr MediaTime combine(MediaTime o, bool subtract) const noexcept {
        using namespace media_time_detail;
        if (!isValid() || !o.isValid()) return invalid();
        if (subtract) o = -o;
        if (isIndefinite() || o.isIndefinite()) return makeIndefinite();
        const bool aInf = isPositiveInfinity() || isNegativeInfinity();
        const bool bInf = o.isPositiveInfinity() || o.isNegativeInfinity();
        if (aInf && bInf) return isPositiveInfinity() == o.isPositiveInfinity() ? *this : invalid();
        if (aInf) return *this;
        if (bInf) return o;
        Wide ts = timescale;
        if (timescale != o.timescale) {
            ts = Wide(timescale) / gcd(timescale, o.timescale) * o.timescale;
            if (ts > std::numeric_limits<int32_t>::max())
                ts = timescale > o.timescale ? timescale : o.timescale;
        }
        const Wide va = divideRounded(Wide(value) * ts, timescale, TimeRounding::halfAwayFromZero);
        const Wide vb = divideRounded(Wide(o.value) * ts, o.timescale, TimeRounding::halfAwayFromZero);
        const Wide sum = va + vb;
        if (!fitsInt64(sum)) return sum < 0 ? makeNegativeInfinity() : makePositiveInfinity();
        MediaTime out{int64_t(sum), int32_t(ts)};
        if (va * timescale != Wide(value) * ts || vb * o.timescale != Wide(o.value) * ts)
            out.flags |= hasBeenRounded;
        return out;
    }
};

constexpr MediaTime minTime(const MediaTime& a, const MediaTime& b) noexcept {
    return b < a ? b : a;
}
constexpr MediaTime maxTime(const MediaTime& a, const MediaTime& b) noexcept {
    return a < b ? b : a;
}

// A span [start, start + duration): the end is exclusive.
// Example: TimeRange{600/600, 300/600} contains 1.0 s and 1.4983 s but not 1.5 s.
struct TimeRange {
    MediaTime start;
    MediaTime duration;

    static constexpr TimeRange zero() noexcept { return {MediaTime::zero(), MediaTime::zero()}; }
    static TimeRange fromSeconds(double start, double duration,
                                 int32_t timescale = kMediaTimescale) noexcept {
        return {MediaTime::fromSeconds(start, timescale), MediaTime::fromSeconds(duration, timescale)};
    }

    constexpr bool isValid() const noexcept {
        return start.isValid() && duration.isValid() && !(duration < MediaTime::zero());
    }
    constexpr bool isEmpty() const noexcept { return duration == MediaTime::zero(); }
    constexpr MediaTime end() const noexcept { return start + duration; }
    // start ≤ t < end, exactly.
    constexpr bool contains(const MediaTime& t) const noexcept { return !(t < start) && t < end(); }
    // Whether all of `other` lies inside this range (an empty `other` at this range's end counts).
    constexpr bool containsRange(const TimeRange& other) const noexcept {
        return !(other.start < start) && !(end() < other.end());
    }
    // The overlap of two ranges; an empty range at the later start when they do not meet.
    constexpr TimeRange intersection(const TimeRange& other) const noexcept {
        const MediaTime s = maxTime(start, other.start);
        const MediaTime e = minTime(end(), other.end());
        if (e < s) return {s, MediaTime::zero()};
        return {s, e - s};
    }

    friend constexpr bool operator==(const TimeRange& a, const TimeRange& b) noexcept {
        return a.start == b.start && a.duration == b.duration;
    }
};

} // namespace cutova
