// What a media file holds, read once with FFmpeg: its duration and its audio and video streams
// with their sizes, display transforms, frame rates and sample formats. Immutable once made and
// shared (std::shared_ptr<const MediaProbe>); any thread.
//
// probeMedia() is the one entry from a URL: it accepts only `file:` URLs (or plain absolute
// paths) naming an existing regular file, because media named in a project file is untrusted;
// anything else is refused before FFmpeg sees it. Results are cached by (path, size,
// modification time), so a file that changes on disk is probed again.
#pragma once

#include "foundation/Result.h"
#include "media/MediaTime.h"
#include "media/MediaType.h"

#include <QSize>
#include <QString>
#include <QTransform>
#include <QUrl>

#include <memory>
#include <vector>

namespace cutova {

struct MediaStreamInfo {
    int index = -1;      // FFmpeg stream index
    int32_t trackID = 0; // the container's track id, else index + 1
    TrackMediaType type = TrackMediaType::video;
    QString codecName;
    // The stream's own presentation span in source time; source time 0 is presentation time 0.
    TimeRange timeRange;
    int timeBaseNum = 1;
    int timeBaseDen = 1;
    // Average bits per second of the stream's data: the container's figure for the stream, else
    // (a lone video stream) the whole file's rate less its audio; 0 when neither is known.
    int64_t bitRate = 0;
    // Video.
    // Stored (un-rotated) size in square pixels: an anamorphic picture's width is its stored width
    // times its sample aspect ratio, and decoders hand its pictures out at this size.
    QSize naturalSize;
    QTransform preferredTransform; // from the display matrix; identity when there is none
    float nominalFrameRate = 0;    // average frame rate, else the stream's base rate
    // Audio.
    int sampleRate = 0;
    int channels = 0;
};

struct MediaProbe {
    QString path;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    QString formatName;
    MediaTime duration; // the longest stream's end, else the container's duration
    std::vector<MediaStreamInfo> streams;

    std::vector<const MediaStreamInfo*> streamsOfType(TrackMediaType type) const;
};

// The local path a media URL names: `file:` URLs (and absolute paths) to existing regular files
// only. Errors: notLocalFile, fileNotFound, notRegularFile.
Result<QString> localMediaPath(const QUrl& url);

// Probes (or returns the cached probe of) the file the URL names. Blocking; any thread.
Result<std::shared_ptr<const MediaProbe>> probeMedia(const QUrl& url);

// Empties the probe cache (tests).
void clearMediaProbeCache();

} // namespace cutova
