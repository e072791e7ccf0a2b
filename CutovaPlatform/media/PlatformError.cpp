/*
 * Turns an errno into a PlatformError in two steps: a switch picks the domain, code and sentence,
 * then the system's own error is attached beneath it.
 */
#include "media/PlatformError.h"

#include <cerrno>
#include <cstring>

namespace cutova {

namespace {
PlatformError fileWriteErrorOf(int errnoValue, const QString& what, const QString& reason);
} // namespace

PlatformError fileWriteError(int errnoValue, const QString& what) {
    // Copied into a QString at once, since a later strerror call may overwrite the text.
    const QString reason = QString::fromLocal8Bit(std::strerror(errnoValue));
    // The system's own error rides along, so that a missing folder or an over-long name is told
    // apart from an encoder's failure.
    const PlatformError cause{PlatformErrorDomain::posix, errnoValue, reason, nullptr};
    // The switch leaves the underlying error null; withUnderlying returns a copy that has it set.
    return fileWriteErrorOf(errnoValue, what, reason).withUnderlying(cause);
}

namespace {

PlatformError fileWriteErrorOf(int errnoValue, const QString& what, const QString& reason) {
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
        return {PlatformErrorDomain::avFoundation, AVErrorCode::diskFull,
                QStringLiteral("%1: there is not enough space on the disk.").arg(what), nullptr};
    case EACCES:
    case EPERM:
        return {PlatformErrorDomain::cocoa, CocoaErrorCode::fileWriteNoPermission,
                QStringLiteral("%1: you don't have permission to save in this folder.").arg(what), nullptr};
    case EROFS:
        return {PlatformErrorDomain::cocoa, CocoaErrorCode::fileWriteVolumeReadOnly,
                QStringLiteral("%1: the volume is read-only.").arg(what), nullptr};
    default:
        // Only this branch puts the system's text in the sentence. The two-argument arg() fills
        // both places in one pass, so a "%2" inside `what` stays as it is.
        return {PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed,
                QStringLiteral("%1: %2.").arg(what, reason), nullptr};
    }
}

} // namespace

} // namespace cutova
