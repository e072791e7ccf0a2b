// PlatformError: how export sessions and writers report failure, in the shape the editor's
// message table reads: a domain, a numeric code, an English description and optionally the
// underlying error that caused it. Domains and codes are those of the platform whose media
// stack this layer stands in for, so one table of user messages serves every failure.
// Plain value; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace cutova {

namespace PlatformErrorDomain {
inline const QString avFoundation = QStringLiteral("AVFoundationErrorDomain");
inline const QString cocoa = QStringLiteral("NSCocoaErrorDomain");
inline const QString osStatus = QStringLiteral("NSOSStatusErrorDomain");
inline const QString posix = QStringLiteral("NSPOSIXErrorDomain");
} // namespace PlatformErrorDomain

// Codes in the AVFoundation domain.
namespace AVErrorCode {
inline constexpr int64_t unknown = -11800;
inline constexpr int64_t diskFull = -11807;
inline constexpr int64_t exportFailed = -11820;
inline constexpr int64_t decodeFailed = -11821;
inline constexpr int64_t invalidSourceMedia = -11822;
inline constexpr int64_t fileAlreadyExists = -11823;
inline constexpr int64_t encoderNotFound = -11834;
inline constexpr int64_t operationNotSupportedForAsset = -11838;
inline constexpr int64_t invalidVideoComposition = -11841;
inline constexpr int64_t invalidOutputURLPathExtension = -11843;
} // namespace AVErrorCode

// Codes in the Cocoa domain.
namespace CocoaErrorCode {
inline constexpr int64_t fileWriteNoPermission = 513;
inline constexpr int64_t fileWriteOutOfSpace = 640;
inline constexpr int64_t fileWriteVolumeReadOnly = 642;
inline constexpr int64_t userCancelled = 3072;
} // namespace CocoaErrorCode

// The OSStatus an encoder gives for a picture size it cannot encode; carried as the underlying
// error of an AVFoundation exportFailed.
inline constexpr int64_t kEncoderCannotEncodeSizeStatus = -12906;

struct PlatformError {
    QString domain;
    int64_t code = 0;
    QString localizedDescription; // an English sentence
    std::shared_ptr<const PlatformError> underlying;

    PlatformError withUnderlying(PlatformError cause) const {
        PlatformError out = *this;
        out.underlying = std::make_shared<const PlatformError>(std::move(cause));
        return out;
    }
    bool operator==(const PlatformError& o) const {
        const bool sameUnderlying =
            (!underlying && !o.underlying) || (underlying && o.underlying && *underlying == *o.underlying);
        return domain == o.domain && code == o.code && localizedDescription == o.localizedDescription &&
               sameUnderlying;
    }
};

// A failure to create or write a file, from its errno: out of space (ENOSPC, EDQUOT) is the
// AVFoundation disk-full error; no permission (EACCES, EPERM) and a read-only volume (EROFS) are
// the Cocoa write errors; anything else is an AVFoundation export failure. `what` says what was
// being done ("The movie could not be written"); the system's text for the errno follows it. The
// errno itself is the underlying error, in the POSIX domain.
PlatformError fileWriteError(int errnoValue, const QString& what);

} // namespace cutova
