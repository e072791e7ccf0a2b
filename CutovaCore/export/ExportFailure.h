// Why an export failed, and the one message the user reads for it. Every failure the export driver
// meets (a session's error, a destination it refuses before building) is first named by its cause,
// then worded by the one table of messages in ExportFailure.cpp: a missing folder or an over-long
// name is never answered with codec advice. Pure functions; any thread.
#pragma once

#include "export/ExportSettings.h"
#include "media/PlatformError.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace cutova {

enum class ExportFailureCause {
    unknown,           // no error object
    extensionMismatch, // the file's extension is not the format's
    fileExists,        // something holds the destination's name
    folderMissing,     // the destination's folder does not exist (or is not a folder)
    nameTooLong,       // the file system refuses the name's length
    diskFull,          // no space left (or over quota)
    permission,        // no right to write there, or a read-only volume
    diskError,         // the disk reported an input/output error
    memory,            // the export would not fit in the memory free
    encoderSize,       // the encoder cannot take the picture size
    encoder,           // the encoder failed on the content
    described,         // another error whose description says what cannot be done
    other,             // anything else
};

// The cause of a session's error: the underlying system error first (a file error is a file
// error, whatever the media layer wraps it in), then the media layer's own codes.
ExportFailureCause exportFailureCause(const std::optional<PlatformError>& error);

// The user-facing text of a failure: file, folder, codec, format and size filled in from the
// destination and settings; `error`'s description where the cause has no text of its own.
QString exportFailureMessage(ExportFailureCause cause, const std::optional<PlatformError>& error,
                             const QUrl& destination, const ExportSettings& settings);

// A destination that cannot take a file before anything is built: its folder is missing, or its
// name is longer than the folder's file system takes. None when it looks writable.
std::optional<ExportFailureCause> destinationProblem(const QUrl& destination);

} // namespace cutova
