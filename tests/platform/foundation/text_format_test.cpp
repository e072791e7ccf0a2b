/*
 * Checks the conversions between values and text: byte counts, printf-style formatting,
 * capitalising, trimming and ISO 8601 dates, plus the wall clocks that supply the dates. Most
 * tests run a table of inputs and expected results, with rows on either side of each limit where
 * the result changes. The functions keep no state between calls, except that the formatting test
 * changes the process-wide C locale and has to put it back.
 */
#include "foundation/DateTime.h"
#include "foundation/Blanks.h"
#include "foundation/TextFormat.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

using namespace cutova;

namespace {

TEST(ByteCountTest, FileStyleTable) {
    // Units step by 1000, with no decimals for KB, one for MB and two from GB up, and trailing
    // zeros dropped. Halves round away from zero, so 2500 gives 3 KB. The unit is chosen after
    // rounding: 999'500 would be 1000 KB and becomes 1 MB. 1'005'000'000 must give 1.01 although
    // the double nearest to 1.005 lies just below it. The smallest int64 has no positive
    // counterpart, so its sign cannot be removed by plain negation.
    const struct {
        std::int64_t bytes;
        const char* text;
    } table[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {2500, "3 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'050'000, "1.1 MB"},
        {1'500'000, "1.5 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'005'000'000, "1.01 GB"},
        {1'230'000'000, "1.23 GB"},
        {1'200'000'000, "1.2 GB"},
        {2'000'000'000, "2 GB"},
        {1'234'567'890'123, "1.23 TB"},
        {5'000'000'000'000'000, "5 PB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& row : table) EXPECT_EQ(formatByteCount(row.bytes), QString(row.text)) << row.bytes;
}

TEST(FormattedTest, PrintfFormatsIgnoreTheUserLocale) {
    // A locale with a decimal comma, when the system has one; the point must stay either way.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(formatted("%d:%02d", 62, 5), "62:05");
    // Plain printf would write 12,3s under a comma locale.
    EXPECT_EQ(formatted("%.1fs", 12.34), "12.3s");
    EXPECT_EQ(formatted("%02d:%02d:%02d:%02d", 1, 2, 5, 15), "01:02:05:15");
    EXPECT_EQ(formatted("Transcribing... %.0f%%", 42.6), "Transcribing... 43%");
    EXPECT_EQ(formatted("Refreshed %ld stale bookmark(s)", 2L), "Refreshed 2 stale bookmark(s)");
    EXPECT_EQ(formatted("%s / %s / %s", QString("Grüße"), std::string("std"), "literal"), "Grüße / std / literal");
    EXPECT_EQ(formatted("100%% plain"), "100% plain");
    // The locale belongs to the whole process, so later tests would inherit the change. The name
    // was copied into a std::string because a later setlocale call may overwrite the text it
    // returned. The checks above are EXPECT, not ASSERT, so a failure still gets here.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CapitalizedTest, Table) {
    // Only white space starts a new word, so the letters after the hyphens and the apostrophe stay
    // small. Other letters are lowered, and the white space itself is kept as it was.
    const struct {
        QString in, out;
    } table[] = {
        {"hello wORLD", "Hello World"},
        {"  two\tspaces\nand lines ", "  Two\tSpaces\nAnd Lines "},
        {"rock-n-roll o'neil", "Rock-n-roll O'neil"},
        {"élan ÉCOLE", "Élan École"},
        {"ǆungla", "ǅungla"}, // title case, not upper case
        {"𐐨𐐨 word", "𐐀𐐨 Word"}, // outside the basic plane
        {"", ""},
    };
    for (const auto& row : table) EXPECT_EQ(capitalized(row.in), row.out) << row.in.toStdString();
}

TEST(TrimmingBlanksTest, DropsSpacesAndTabsButKeepsLineBreaks) {
    // Trimming stops at the first character that is not a blank, and a line break is not one: in
    // the row with a line break between two spaces, the spaces go and the break stays.
    const struct {
        QString in, out;
    } table[] = {
        {"  name  ", "name"},
        {"\tname\t", "name"},
        {"\u00A0\u2003name\u3000", "name"}, // no-break, em and ideographic spaces are blanks too
        {"two words", "two words"},
        {" \n ", "\n"},
        {"\nline\n", "\nline\n"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& row : table) EXPECT_EQ(trimmingBlanks(row.in), row.out) << row.in.toStdString();
}

TEST(Iso8601Test, WritesUtcWholeSeconds) {
    // The zone is 3600 s ahead of UTC, so 10:30 becomes 09:30, and the 999 ms are cut, not rounded
    // up.
    const QDateTime local(QDate(2025, 3, 1), QTime(10, 30, 0, 999), QTimeZone(3600));
    EXPECT_EQ(formatIso8601(local), "2025-03-01T09:30:00Z");
}

TEST(Iso8601Test, ReadsOnlyTheStrictForm) {
    const QDateTime expected(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    // The accepted rows all name the same instant: 11:30 at +02:00 and 04:30 at -05:00 are both
    // 09:30 UTC. Fractions, a missing zone, a space or small letters as separators, and days that
    // do not exist are refused.
    const struct {
        const char* text;
        bool ok;
    } table[] = {
        {"2025-03-01T09:30:00Z", true},
        {"2025-03-01T11:30:00+02:00", true},
        {"2025-03-01T04:30:00-05:00", true},
        {"2025-03-01T09:30:00.000Z", false},
        {"2025-03-01T09:30:00", false},
        {"2025-03-01 09:30:00Z", false},
        {"2025-03-01t09:30:00z", false},
        {"2025-13-01T09:30:00Z", false},
        {"2025-02-30T09:30:00Z", false},
        {"", false},
    };
    for (const auto& row : table) {
        const auto parsed = parseIso8601(row.text);
        EXPECT_EQ(parsed.has_value(), row.ok) << row.text;
        // A failed EXPECT does not end the test, so parsed is checked again before it is
        // dereferenced.
        if (row.ok && parsed) {
            EXPECT_EQ(*parsed, expected) << row.text;
        }
    }
}

TEST(WallClockTest, ManualClockMovesOnlyWhenTold) {
    ManualWallClock clock;
    const QDateTime start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(std::chrono::seconds(30));
    // Measured from the clock's own start, so the test does not depend on the date a
    // ManualWallClock begins with.
    EXPECT_EQ(start.secsTo(clock.now()), 30);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_GE(WallClock::system().now(), before);
    EXPECT_EQ(WallClock::system().now().timeSpec(), Qt::UTC);
}

} // namespace
