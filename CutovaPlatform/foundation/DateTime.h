// Dates as the editor stores them, and the wall clock that says "now".
//
// Stored dates are ISO-8601 in UTC with whole seconds ("2025-03-01T09:30:00Z"); the reader is
// strict and accepts only that form or a numeric offset, never fractions, so a file never holds a
// date this build would write differently. `WallClock` is the one source of "now" for creation and
// modification dates; services take it by reference so tests can pin time with `ManualWallClock`.
// The helpers are pure; the system clock is thread-safe; a manual clock belongs to its test.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace cutova {

// "2025-03-01T09:30:00Z": converted to UTC, fraction dropped (not rounded).
QString formatIso8601(const QDateTime& date);

// Accepts "YYYY-MM-DDTHH:MM:SSZ" or the same with "+HH:MM"/"-HH:MM"; returns the instant in UTC.
// Fractional seconds, missing parts, lower-case letters and impossible dates give nullopt.
std::optional<QDateTime> parseIso8601(const QString& text);

class WallClock {
public:
    virtual ~WallClock() = default;
    // The current date in UTC. Two reads in a row may differ.
    virtual QDateTime now() const = 0;

    // The system's clock.
    static WallClock& system();
};

// A clock that only moves when told to; for tests.
class ManualWallClock : public WallClock {
public:
    explicit ManualWallClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC))
        : now_(start.toUTC()) {}

    QDateTime now() const override { return now_; }
    void set(const QDateTime& date) { now_ = date.toUTC(); }
    void advance(std::chrono::milliseconds by) { now_ = now_.addMSecs(by.count()); }

private:
    QDateTime now_;
};

} // namespace cutova
