// Errors of the media layer: an Error (foundation/Result.h) whose kind is one of the names
// below, whose path is the file or track concerned and whose message a user may read.
// Plain values; any thread.
#pragma once

#include "foundation/Result.h"

#include <QString>

namespace cutova {

namespace MediaErrorKind {
inline const QString notLocalFile = QStringLiteral("notLocalFile");
inline const QString fileNotFound = QStringLiteral("fileNotFound");
inline const QString notRegularFile = QStringLiteral("notRegularFile");
inline const QString unsupportedFormat = QStringLiteral("unsupportedFormat");
inline const QString unreadableMedia = QStringLiteral("unreadableMedia");
// A file of a known kind whose container is damaged or incomplete (an MP4 cut short while copied).
inline const QString damagedMedia = QStringLiteral("damagedMedia");
inline const QString noSuchTrack = QStringLiteral("noSuchTrack");
inline const QString decodeFailed = QStringLiteral("decodeFailed");
inline const QString invalidTime = QStringLiteral("invalidTime");
inline const QString sourceOutOfRange = QStringLiteral("sourceOutOfRange");
inline const QString mediaTypeMismatch = QStringLiteral("mediaTypeMismatch");
inline const QString noInstruction = QStringLiteral("noInstruction");
inline const QString compositorFailed = QStringLiteral("compositorFailed");
inline const QString cancelled = QStringLiteral("cancelled");
} // namespace MediaErrorKind

inline Error mediaError(const QString& kind, const QString& path, const QString& message) {
    return Error{kind, path, message};
}

} // namespace cutova
