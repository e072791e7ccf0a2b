// Shared text formats for times, durations, byte counts and frame timecode.
// Pure functions of their arguments; any thread.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace cutova::TimeFormatter {

// Minutes and seconds for clocks and ruler labels: "%d:%02d" of whole seconds, no hour part.
// Negative, infinite or NaN values give "0:00". Example: 3725 -> "62:05".
QString formatTime(double seconds);

// A short duration: "12.3s" below a minute, "2m 5s" below an hour, "2h 3m" from an hour on.
// Negative, infinite or NaN values give "0s".
QString formatDuration(double seconds);

// A file size in the file style of the platform's byte-count formatter (decimal units):
// "Zero KB", "1 byte", "532 bytes", "12 KB", "1.5 MB", "2.25 GB".
QString formatBytes(std::int64_t byteCount);

// "HH:MM:SS:FF". Frames count at the exact rate, seconds at its whole part (29.97 -> 29 frames
// per second), hours are not wrapped. Negative, infinite or NaN seconds give "00:00:00:00". A rate
// below 1, infinite or NaN is taken as 1 frame per second rather than dividing by zero.
QString formatTimecode(double seconds, double frameRate);

// How long ago `date` was, seen at `now`, in the largest whole unit: "just now" under a minute,
// then "1 minute ago", "5 hours ago", "3 days ago", "2 weeks ago" (under 5 weeks), "4 months ago"
// (under a year), "2 years ago". A date after `now` reads "in 5 minutes" and so on; an invalid date
// gives the empty text. Months count as 30 days and years as 365.
QString formatRelativeDate(const QDateTime& date, const QDateTime& now);

} // namespace cutova::TimeFormatter
