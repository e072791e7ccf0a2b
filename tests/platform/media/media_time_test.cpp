/*
 * Checks that media times behave as exact fractions, value over timescale, and that ranges built
 * from them keep exact edges. The static_asserts need equality, ordering, addition and rescaling
 * to be usable in constant expressions, so a break there stops the build before a test runs. The
 * tests then cover conversion from seconds, the special values, sums over unlike timescales and
 * range edges.
 */
#include "media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

static_assert(MediaTime(1, 2) == MediaTime(300, 600));
// 1/3 is 200/600, one tick below the right-hand side.
static_assert(MediaTime(1, 3) < MediaTime(201, 600));
static_assert(MediaTime(7, 600).convertScale(30).value == 0);  // 0.35 frames rounds to 0
static_assert(MediaTime(10, 600).convertScale(30).value == 1); // 0.5 rounds away from zero
static_assert((MediaTime(1, 30) + MediaTime(1, 600)).timescale == 600);

TEST(MediaTime, SecondsRoundHalfAwayFromZero) {
    struct Case {
        double seconds;
        int32_t timescale;
        int64_t value;
    };
    // The first case is 20.02 ticks at 600 and rounds down to 20; the ±2.5 and ±0.5 cases are
    // ties, which move away from zero on both sides.
    const Case cases[] = {
        {1001.0 / 30000.0, 600, 20},
        {2.5 / 600.0, 600, 3},
        {-2.5 / 600.0, 600, -3},
        {0.1, 600, 60},
        {1.0 / 3.0, 600, 200},
        {0.5, 1, 1},
        {-0.5, 1, -1},
        {0.0016666666666666668, 600, 1},
    };
    for (const auto& c : cases) {
        const MediaTime t = MediaTime::fromSeconds(c.seconds, c.timescale);
        EXPECT_TRUE(t.isNumeric()) << c.seconds;
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, c.timescale);
    }
}

TEST(MediaTime, NonFiniteSecondsAndSpecialValues) {
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(HUGE_VAL).isPositiveInfinity());
    EXPECT_TRUE(MediaTime::fromSeconds(-HUGE_VAL).isNegativeInfinity());
    // Finite, but the tick count is far beyond int64_t, so it becomes an infinity instead of
    // wrapping.
    EXPECT_TRUE(MediaTime::fromSeconds(1e300).isPositiveInfinity());
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::makeIndefinite().seconds()));
    // The order is negative infinity, numbers, positive infinity, then invalid.
    EXPECT_LT(MediaTime::makeNegativeInfinity(), MediaTime(-1000000, 1));
    EXPECT_LT(MediaTime(1000000, 1), MediaTime::makePositiveInfinity());
    EXPECT_LT(MediaTime::makePositiveInfinity(), MediaTime::invalid());
    EXPECT_FALSE((MediaTime::makePositiveInfinity() + MediaTime::makeNegativeInfinity()).isValid());
    EXPECT_TRUE((MediaTime::makePositiveInfinity() + MediaTime(5, 600)).isPositiveInfinity());
    EXPECT_FALSE((MediaTime::invalid() + MediaTime(5, 600)).isValid());
}

TEST(MediaTime, ArithmeticIsExactAcrossTimescales) {
    const MediaTime sum = MediaTime(1, 30) + MediaTime(1, 48000);
    // 1/30 is 1600/48000, and one more tick makes 1601, so nothing is rounded.
    EXPECT_EQ(sum, MediaTime(1601, 48000));
    EXPECT_FALSE(sum.flags & MediaTime::hasBeenRounded);
    EXPECT_EQ(MediaTime(3, 600) - MediaTime(1, 200), MediaTime::zero());
    // Timescales whose common multiple overflows fall back to the larger one, rounded.
    const MediaTime odd = MediaTime(1, 2147483629) + MediaTime(1, 2147483587);
    EXPECT_TRUE(odd.isNumeric());
    EXPECT_TRUE(odd.flags & MediaTime::hasBeenRounded);
    // Comparison stays exact where doubles cannot tell the values apart.
    EXPECT_LT(MediaTime(INT64_MAX / 4, 1000000000), MediaTime(INT64_MAX / 4 + 1, 1000000000));
    // Half of 3/600 is 1.5 ticks at 600, so the result needs a finer timescale to stay exact.
    EXPECT_EQ(MediaTime(3, 600).multipliedByRatio(1, 2), MediaTime(1, 400));
}

TEST(TimeRange, ContainsIsHalfOpenAndExact) {
    // Covers 1 s up to, but not including, 1.5 s.
    const TimeRange r{MediaTime(600, 600), MediaTime(300, 600)};
    EXPECT_TRUE(r.contains(MediaTime(1, 1)));
    EXPECT_TRUE(r.contains(MediaTime(1499, 1000)));
    EXPECT_FALSE(r.contains(MediaTime(3, 2)));
    EXPECT_FALSE(r.contains(MediaTime(599, 600)));
    EXPECT_EQ(r.end(), MediaTime(3, 2));
    EXPECT_TRUE(TimeRange::zero().isEmpty());
    // With no duration, start and end coincide, and the excluded end wins.
    EXPECT_FALSE(TimeRange::zero().contains(MediaTime::zero()));
    // The overlap of 1 to 1.5 s with 0 to 1.2 s starts at 1 s and lasts 0.2 s.
    EXPECT_EQ(r.intersection(TimeRange{MediaTime(0, 1), MediaTime(1200, 1000)}),
              (TimeRange{MediaTime(1, 1), MediaTime(1, 5)}));
}

} // namespace
} // namespace cutova
