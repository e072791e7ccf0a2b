/*
 * Names a failed export by walking the error and the errors under it for a system code, then
 * reading the outer error's media or Cocoa code, and last its wording. The resulting cause selects
 * one row of the message table, whose placeholders are filled from the destination, the settings
 * and the error. A separate check asks the file system about a destination before there is any
 * error, and answers with the same causes, so both paths share the wording. The functions keep no
 * state between calls.
 */
#include "export/ExportFailure.h"

#include "foundation/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace cutova {

namespace {

// The other AVFoundation code that reads as a failed write.
constexpr std::int64_t kWriteFailedAlternateCode = -11805;

// The text is UTF-8, as one row holds a dash outside ASCII, so it has to be read with
// QString::fromUtf8.
struct MessageRow {
    ExportFailureCause cause;
    const char* text; // {file}, {folder}, {ext}, {format}, {codec}, {width}, {height}, {description}
};

// The one table of failure messages.
constexpr MessageRow kMessages[] = {
    {ExportFailureCause::unknown, "Export failed. Try a different format or codec."},
    {ExportFailureCause::extensionMismatch,
     "The file extension \".{ext}\" doesn't match the selected format ({format}). Use Browse to pick a "
     "new destination."},
    {ExportFailureCause::fileExists,
     "A file already exists at \"{file}\". Choose a different name or delete the existing file."},
    {ExportFailureCause::folderMissing,
     "The folder \"{folder}\" doesn't exist anymore. Choose a different folder."},
    {ExportFailureCause::nameTooLong, "The file name is too long for this disk. Choose a shorter name."},
    {ExportFailureCause::diskFull, "Not enough disk space to save the export. Free up space and try again."},
    {ExportFailureCause::permission,
     "Cutova doesn't have permission to save to \"{folder}\". Choose a different folder."},
    {ExportFailureCause::diskError,
     "The disk reported an error while saving \"{file}\". Check the disk or choose a different folder."},
    // The description holds the figures: what the export needs and what is free.
    {ExportFailureCause::memory, "{description} Close other programs to free memory, or export at a lower resolution."},
    {ExportFailureCause::encoderSize,
     "The {codec} codec can't encode this content at {width}x{height}. Try a lower resolution or different "
     "codec."},
    {ExportFailureCause::encoder,
     "Export failed while writing the file. Try a different codec ({codec} may not support this content) "
     "or lower the resolution."},
    {ExportFailureCause::described, "{description} — try changing the codec, format, or destination folder."},
    {ExportFailureCause::other, "Export failed: {description}"},
};

// The codes are compared with the platform's errno constants, so the caller passes only codes of
// the posix domain. No value means the code says nothing useful here, and the caller goes on
// looking.
std::optional<ExportFailureCause> systemCause(std::int64_t code) {
    switch (code) {
    case ENOENT:
    // ENOTDIR means that a part of the path is not a folder, which the user solves the same way as
    // a missing one.
    case ENOTDIR:
        return ExportFailureCause::folderMissing;
    case ENAMETOOLONG:
        return ExportFailureCause::nameTooLong;
    case ENOSPC:
    case EDQUOT:
        return ExportFailureCause::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return ExportFailureCause::permission;
    case EIO:
        return ExportFailureCause::diskError;
    case ENOMEM:
        return ExportFailureCause::memory;
    default:
        return std::nullopt;
    }
}

// Gives the last part of the parent path: "/Users/a/Movies/out.mp4" becomes "/Users/a/Movies" and
// then "Movies".
QString folderName(const QUrl& destination) {
    return QFileInfo(QFileInfo(destination.path()).path()).fileName();
}

} // namespace

ExportFailureCause exportFailureCause(const std::optional<PlatformError>& error) {
    if (!error) return ExportFailureCause::unknown;
    // Goes from the outermost error inwards and stops at the first posix code that systemCause
    // knows; an unknown one does not end the walk. An exportFailed error wrapping ENOSPC is
    // therefore diskFull and not encoder, so this loop has to stay ahead of the media checks.
    for (const PlatformError* e = &*error; e; e = e->underlying.get()) {
        if (e->domain != PlatformErrorDomain::posix) continue;
        if (const auto cause = systemCause(e->code)) return *cause;
    }
    const bool av = error->domain == PlatformErrorDomain::avFoundation;
    const bool cocoa = error->domain == PlatformErrorDomain::cocoa;
    if (av && error->code == AVErrorCode::invalidOutputURLPathExtension)
        return ExportFailureCause::extensionMismatch;
    if (av && error->code == AVErrorCode::fileAlreadyExists) return ExportFailureCause::fileExists;
    // Only the error directly under this one is asked for the size status; anything else counts as
    // a general encoder failure.
    if (av && (error->code == AVErrorCode::exportFailed || error->code == kWriteFailedAlternateCode)) {
        const auto& cause = error->underlying;
        if (cause && cause->domain == PlatformErrorDomain::osStatus &&
            cause->code == kEncoderCannotEncodeSizeStatus)
            return ExportFailureCause::encoderSize;
        return ExportFailureCause::encoder;
    }
    if ((av && error->code == AVErrorCode::diskFull) ||
        (cocoa && error->code == CocoaErrorCode::fileWriteOutOfSpace))
        return ExportFailureCause::diskFull;
    if (cocoa && (error->code == CocoaErrorCode::fileWriteVolumeReadOnly ||
                  error->code == CocoaErrorCode::fileWriteNoPermission))
        return ExportFailureCause::permission;
    // No code matched, so the wording decides. The text is lowercased first, so "Cannot" at the
    // start of a sentence counts too.
    const QString lower = error->localizedDescription.toLower();
    if (lower.contains(QStringLiteral("cannot")) || lower.contains(QStringLiteral("can't")))
        return ExportFailureCause::described;
    return ExportFailureCause::other;
}

QString exportFailureMessage(ExportFailureCause cause, const std::optional<PlatformError>& error,
                             const QUrl& destination, const ExportSettings& settings) {
    // Stays empty if no row has the cause, so a new ExportFailureCause needs a row in kMessages.
    QString text;
    for (const MessageRow& row : kMessages)
        if (row.cause == cause) text = QString::fromUtf8(row.text);
    // Each placeholder is filled once, from the left, so a description holding "{file}" stays as
    // it is.
    const std::pair<const char*, QString> values[] = {
        {"{file}", destination.fileName()},
        {"{folder}", folderName(destination)},
        {"{ext}", QFileInfo(destination.path()).suffix()},
        {"{format}", rawValue(settings.format)},
        {"{codec}", rawValue(settings.codec)},
        {"{width}", QString::number(settings.width)},
        {"{height}", QString::number(settings.height)},
        {"{description}", error ? error->localizedDescription : QString()},
    };
    // A token the row lacks gives -1 and is skipped. Only the first occurrence is replaced, so a
    // row must not use a token twice. {description} comes last because text put in earlier is
    // searched again for the later tokens. With 3840 and 2160, "{width}x{height}" becomes
    // "3840x2160".
    for (const auto& [token, value] : values) {
        const qsizetype at = text.indexOf(QLatin1String(token));
        if (at >= 0) text.replace(at, qsizetype(qstrlen(token)), value);
    }
    return text;
}

std::optional<ExportFailureCause> destinationProblem(const QUrl& destination) {
    // A destination that is not a local file has no folder to look at here, so it passes.
    if (!destination.isLocalFile()) return std::nullopt;
    const QFileInfo file(destination.toLocalFile());
    const QFileInfo folder(file.absolutePath());
    // The folder is checked first because the name limit is then asked of that same folder.
    if (!folder.isDir()) return ExportFailureCause::folderMissing;
    // The limit counts bytes of the encoded name, not characters, so accented or non-Latin names
    // reach it sooner. With a limit of 255, a name of 255 bytes passes and one of 256 does not.
    if (QFile::encodeName(file.fileName()).size() > fileNameByteLimit(folder.absoluteFilePath()))
        return ExportFailureCause::nameTooLong;
    return std::nullopt;
}

} // namespace cutova
