// Media for the decode and export benchmarks, made with the ffmpeg command-line tool on first use
// and kept in a cache folder so later runs start at once, and the pass-through compositor both
// benchmarks draw through (it hands on the source frame, so only decoding and encoding count).
#pragma once

#include "media/Composition.h"
#include "media/VideoComposition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

namespace cutova::bench {

// The folder that keeps generated benchmark media (created on first use).
inline QString benchMediaFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    folder += QStringLiteral("/cutova-bench");
    QDir().mkpath(folder);
    return folder;
}

// The cached file `name`, made first (when missing) by ffmpeg with `arguments` and the output
// path appended. ffmpeg writes a temporary name beside it, renamed into place once complete, so
// an interrupted run never leaves a truncated file behind. Empty when ffmpeg fails.
inline QString cachedBenchMedia(const QString& name, QStringList arguments) {
    const QString file = benchMediaFolder() + QLatin1Char('/') + name;
    if (QFileInfo(file).isFile()) return file;
    const QFileInfo info(file);
    const QString temp = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".part.") +
                         info.suffix(); // keeps the extension, which picks ffmpeg's container
    arguments = QStringList{"-nostdin", "-v", "error", "-y"} + arguments + QStringList{temp};
    if (QProcess::execute(QStringLiteral("ffmpeg"), arguments) != 0 || !QFile::rename(temp, file)) {
        QFile::remove(temp);
        std::fprintf(stderr, "could not make %s with ffmpeg\n", qPrintable(name));
        return QString();
    }
    return file;
}

// 10 s of 1080p30 H.264 test pattern, with a 440 Hz stereo AAC tone at 48 kHz when `withAudio`.
// Empty when it cannot be made.
inline QString benchClip1080p(bool withAudio) {
    static const QString videoOnly =
        cachedBenchMedia(QStringLiteral("h264-1080p30-10s.mp4"),
                         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v",
                          "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    if (!withAudio) return videoOnly;
    static const QString withTone = cachedBenchMedia(
        QStringLiteral("h264-aac-1080p30-10s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=10", "-ac", "2", "-c:v", "libx264", "-preset",
         "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    return withTone;
}

// Finishes every request with the frame of the instruction's first required track.
class PassThrough : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }
};

// A 1080p30 video composition that shows track `trackID` of `composition` through PassThrough for
// the composition's whole duration.
inline std::shared_ptr<VideoComposition> passThroughVideoComposition(const Composition& composition,
                                                                     int32_t trackID) {
    auto video = std::make_shared<VideoComposition>();
    video->renderSize = QSizeF(1920, 1080);
    video->frameDuration = MediaTime(1, 30);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition.duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{trackID};
    video->instructions = {instruction};
    video->customCompositor = [] { return std::make_shared<PassThrough>(); };
    return video;
}

} // namespace cutova::bench
