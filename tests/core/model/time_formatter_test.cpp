/*
 * Runs the time, duration, byte size, timecode and relative date formatters over tables of inputs
 * and exact output strings. The tables concentrate on the points where a unit changes and on
 * negative, infinite and NaN input, which must give a fixed text rather than fail.
 */
#include "model/TimeFormatter.h"

#include "FixtureFiles.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cutova;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(TimeFormatter, FormatTime) {
    // Fractions are cut off and minutes do not roll over into hours: 3725 = 62 * 60 + 5 gives
    // "62:05". The huge input is held at the largest signed 64-bit count of seconds,
    // 9223372036854775807, which is 153722867280912930 minutes and 7 seconds.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},   {-0.0, "0:00"}, {59.9, "0:59"}, {61, "1:01"},  {3725, "62:05"},
        {-1, "0:00"}, {kInf, "0:00"}, {kNaN, "0:00"}, {-kInf, "0:00"}, {1e300, "153722867280912930:07"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(TimeFormatter::formatTime(seconds), QString::fromLatin1(expected)) << seconds;
}

TEST(TimeFormatter, FormatDuration) {
    // The unit is chosen before rounding, so 59.96 stays in seconds and shows as "60.0s". From one
    // minute on, the smaller parts are cut: 125.9 gives 5 seconds, and 7384 drops its last 4
    // seconds. Zero keeps its decimal, unlike invalid input.
    const std::pair<double, const char*> cases[] = {
        {0, "0.0s"},      {12.34, "12.3s"},    {59.96, "60.0s"}, {60, "1m 0s"}, {125.9, "2m 5s"},
        {3599.9, "59m 59s"}, {3600, "1h 0m"}, {7384, "2h 3m"},   {-5, "0s"},    {kNaN, "0s"},
        {kInf, "0s"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(TimeFormatter::formatDuration(seconds), QString::fromLatin1(expected)) << seconds;
}

TEST(TimeFormatter, FormatBytesUsesTheFileStyle) {
    // Units step by 1000, and rounding can move a value up a unit: 999,999 bytes show as "1 MB".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"}, {1, "1 byte"}, {532, "532 bytes"}, {999'999, "1 MB"}, {1'234'567'890, "1.23 GB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(TimeFormatter::formatBytes(bytes), QString::fromLatin1(expected)) << bytes;
}

TEST(TimeFormatter, FormatTimecode) {
    struct Case {
        double seconds;
        double rate;
        const char* expected;
    };
    // Frames are counted at the exact rate but split at the whole rate. For 59.94 seconds at
    // 59.94, 3592.8 is cut to 3592 frames; dividing by 59 gives 60 seconds and 52 frames. Hours do
    // not wrap at 24.
    const Case cases[] = {
        {3725.5, 30, "01:02:05:15"},
        {0.5, 25, "00:00:00:12"},
        {360000, 30, "100:00:00:00"},
        {-1, 30, "00:00:00:00"},
        {kNaN, 30, "00:00:00:00"},
        {kInf, 30, "00:00:00:00"},
        {1, 29.97, "00:00:01:00"}, // 29 frames make a second at the whole rate
        {0.96, 29.97, "00:00:00:28"},
        {59.94, 59.94, "00:01:00:52"},
        // Rates that would divide by zero count as one frame per second.
        {3725.5, 0.5, "01:02:05:00"},
        {12, 0, "00:00:12:00"},
        {12, -24, "00:00:12:00"},
        {12, kNaN, "00:00:12:00"},
        {12, kInf, "00:00:12:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeFormatter::formatTimecode(c.seconds, c.rate), QString::fromLatin1(c.expected))
            << c.seconds << " at " << c.rate;
}

TEST(TimeFormatter, FormatRelativeDateUsesTheLargestWholeUnit) {
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    // Weeks last through day 34, and months of 30 days take over at 35, so 364 days is 12 months.
    // Less than a minute either way is "just now".
    const std::pair<qint64, const char*> cases[] = {
        {0, "just now"},
        {59, "just now"},
        {60, "1 minute ago"},
        {119, "1 minute ago"},
        {45 * 60, "45 minutes ago"},
        {2 * 3600 + 59, "2 hours ago"},
        {86400, "1 day ago"},
        {6 * 86400, "6 days ago"},
        {7 * 86400, "1 week ago"},
        {34 * 86400, "4 weeks ago"},
        {35 * 86400, "1 month ago"},
        {364 * 86400, "12 months ago"},
        {365 * 86400, "1 year ago"},
        {3 * 365 * 86400, "3 years ago"},
        {-5 * 60, "in 5 minutes"},
        {-30, "just now"},
    };
    // Passing the reference time keeps the result independent of the clock. A negative table entry
    // lands after it and so tests future dates.
    for (const auto& [secondsAgo, expected] : cases)
        EXPECT_EQ(TimeFormatter::formatRelativeDate(now.addSecs(-secondsAgo), now), QString::fromLatin1(expected))
            << secondsAgo;
    // An invalid date gives an empty string instead of a phrase.
    EXPECT_EQ(TimeFormatter::formatRelativeDate(QDateTime(), now), QString());
}
