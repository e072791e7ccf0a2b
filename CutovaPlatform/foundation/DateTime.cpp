/*
 * Writes dates as UTC text and reads them back in two stages, shape first and values second, so
 * both directions share one form.
 */
#include "DateTime.h"

#include <QRegularExpression>

namespace cutova {

QString formatIso8601(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseIso8601(const QString& text) {
    // The pattern pins the shape; QDateTime then rejects impossible values such as month 13.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // Qt::ISODate alone is looser than the stored form and would also take a bare date.
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    // "2025-03-01T11:30:00+02:00" comes back as 09:30 UTC.
    return parsed.toUTC();
}

namespace {
class SystemWallClock final : public WallClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
} // namespace

WallClock& WallClock::system() {
    static SystemWallClock clock;
    return clock;
}

} // namespace cutova
