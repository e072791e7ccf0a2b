#include "model/TimeFormatter.h"

#include <cmath>
#include <limits>

namespace cutova::TimeFormatter {
namespace {

// -0 passes, as it does for the other non-negative values.
bool outsideDomain(double seconds) { return !std::isfinite(seconds) || seconds < 0; }

// Drops the fraction toward zero and saturates instead of overflowing for values beyond int64.
std::int64_t wholePart(double value) {
    constexpr double limit = 9223372036854775807.0; // rounds to 2^63
    if (!(value < limit)) return std::numeric_limits<std::int64_t>::max();
    if (!(value > -limit)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

QString twoDigits(std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString formatTime(double seconds) {
    if (outsideDomain(seconds)) return QStringLiteral("0:00");
    const std::int64_t s = wholePart(seconds);
    return QString::number(s / 60) + QLatin1Char(':') + twoDigits(s - 60 * (s / 60));
}

QString formatDuration(double seconds) {
    if (outsideDomain(seconds)) return QStringLiteral("0s");
    if (seconds < 60) return QString::asprintf("%.1fs", seconds);
    const std::int64_t s = wholePart(seconds);
    if (seconds < 3600) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString formatBytes(std::int64_t byteCount) {
    if (byteCount == 0) return QStringLiteral("Zero KB");
    const bool negative = byteCount < 0;
    // Work on the magnitude as a double: int64's minimum has no positive counterpart.
    const double magnitude = std::fabs(static_cast<double>(byteCount));
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        const auto count = static_cast<std::int64_t>(magnitude);
        return sign + QString::number(count) + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = magnitude / 1000;
    std::size_t unit = 0;
    // Move up while the value, once rounded for its unit, would read 1000 or more (999,999 bytes
    // reads "1 MB", not "1000 KB").
    while (unit + 1 < std::size(units)) {
        const double scale = std::pow(10.0, units[unit].decimals);
        if (std::round(value * scale) / scale < 1000) break;
        value /= 1000;
        ++unit;
    }
    QString digits = QString::number(value, 'f', units[unit].decimals);
    if (digits.contains(QLatin1Char('.'))) {
        while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
        if (digits.endsWith(QLatin1Char('.'))) digits.chop(1);
    }
    return sign + digits + QLatin1Char(' ') + QLatin1String(units[unit].name);
}

QString formatTimecode(double seconds, double frameRate) {
    if (outsideDomain(seconds)) return QStringLiteral("00:00:00:00");
    // A rate whose whole part is 0 would divide by zero below.
    const double rate = std::isfinite(frameRate) && frameRate >= 1 ? frameRate : 1.0;
    const std::int64_t frames = wholePart(seconds * rate);
    const std::int64_t perSecond = wholePart(rate);
    const std::int64_t totalSeconds = frames / perSecond;
    return twoDigits(totalSeconds / 3600) + QLatin1Char(':') + twoDigits((totalSeconds / 60) % 60) +
           QLatin1Char(':') + twoDigits(totalSeconds % 60) + QLatin1Char(':') +
           twoDigits(frames - totalSeconds * perSecond);
}

} // namespace cutova::TimeFormatter
