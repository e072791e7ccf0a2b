/*
 * Turns seconds, byte counts and dates into short display strings. The three functions that take
 * seconds first answer negative or non-finite input with a fixed zero text, then cut to whole
 * units through a saturating conversion. They truncate rather than round, except for durations
 * under a minute, which show one decimal.
 */
#include "model/TimeFormatter.h"

#include "foundation/TextFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace cutova::TimeFormatter {
namespace {

// -0 passes, as it does for the other non-negative values.
bool outsideDomain(double seconds) { return !std::isfinite(seconds) || seconds < 0; }

// Drops the fraction toward zero and saturates instead of overflowing for values beyond int64.
std::int64_t wholePart(double value) {
    constexpr double limit = 9223372036854775807.0; // rounds to 2^63
    // Casting a double outside the int64 range is undefined, so both ends are caught first. The
    // negated test also sends NaN here.
    if (!(value < limit)) return std::numeric_limits<std::int64_t>::max();
    if (!(value > -limit)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

QString formatTime(double seconds) {
    if (outsideDomain(seconds)) return QStringLiteral("0:00");
    const std::int64_t s = wholePart(seconds);
    // One allocation per call: the preview and ruler format at playhead rate.
    char text[48];
    // Minutes are not split into hours: 3725 seconds gives "62:05".
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, s / 60, s - 60 * (s / 60));
    return QString::fromLatin1(text);
}

QString formatDuration(double seconds) {
    if (outsideDomain(seconds)) return QStringLiteral("0s");
    if (seconds < 60) return formatted("%.1fs", seconds);
    const std::int64_t s = wholePart(seconds);
    // Neither part is padded: 65 seconds gives "1m 5s". From an hour up the seconds are dropped,
    // so 3725 gives "1h 2m".
    if (seconds < 3600) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString formatBytes(std::int64_t byteCount) { return formatByteCount(byteCount); }

QString formatTimecode(double seconds, double frameRate) {
    if (outsideDomain(seconds)) return QStringLiteral("00:00:00:00");
    // A rate whose whole part is 0 would divide by zero below.
    const double rate = std::isfinite(frameRate) && frameRate >= 1 ? frameRate : 1.0;
    // Counts whole frames first, then splits them: 61.5 seconds at 24 gives 1476 frames, which is
    // 61 seconds and 12 frames, "00:01:01:12". Hours do not wrap at 24.
    const std::int64_t frames = wholePart(seconds * rate);
    const std::int64_t perSecond = wholePart(rate);
    const std::int64_t totalSeconds = frames / perSecond;
    char text[80];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64, totalSeconds / 3600,
                  (totalSeconds / 60) % 60, totalSeconds % 60, frames - totalSeconds * perSecond);
    return QString::fromLatin1(text);
}

QString formatRelativeDate(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid() || !now.isValid()) return {};
    // Positive when `date` lies before `now`. The sign picks "ago" or "in" at the end; the size
    // alone picks the unit.
    const std::int64_t difference = date.secsTo(now);
    const std::int64_t seconds = difference < 0 ? -difference : difference;
    if (seconds < 60) return QStringLiteral("just now");
    constexpr std::int64_t minute = 60, hour = 3600, day = 86400, week = 7 * day, month = 30 * day, year = 365 * day;
    struct Unit {
        std::int64_t seconds;
        const char* name;
        std::int64_t until; // the next unit takes over from this many seconds
    };
    // Must stay in ascending order, as the first row whose limit exceeds the distance wins. Weeks
    // run to 35 days, past the 30-day month: 34 days gives "4 weeks ago", 35 gives "1 month ago".
    static constexpr Unit units[] = {
        {minute, "minute", hour}, {hour, "hour", day},     {day, "day", week},
        {week, "week", 5 * week}, {month, "month", year}, {year, "year", std::numeric_limits<std::int64_t>::max()},
    };
    for (const Unit& unit : units) {
        if (seconds >= unit.until) continue;
        const std::int64_t count = std::max<std::int64_t>(1, seconds / unit.seconds);
        const QString amount =
            QStringLiteral("%1 %2%3").arg(count).arg(QLatin1StringView(unit.name), QLatin1StringView(count == 1 ? "" : "s"));
        return difference < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return {};
}

} // namespace cutova::TimeFormatter
