// Peak memory of the frame production engine by picture size: a one-clip composition drawn through
// the pass-through compositor at 1080p, from an 8K (7680×4320) clip and a 1080p clip; the 8K clip
// exported as it is (H.264 veryfast CRF 23, its frames reaching the encoder as decoded) beside
// ffmpeg's same transcode; and the probe of an 8192×8192 file, which is refused for its picture
// size. Each case runs in a process of its own (this program started again with the case's name)
// so that its peak resident memory is its own; the table prints frames, wall time, CPU time and
// peak memory per case.
//
//   bench_frame_memory            all cases
//   bench_frame_memory 8k         one case, in this process
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/ExportSession.h"
#include "media/FrameProducer.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

using namespace cutova;

namespace {

QString clip8k() {
    return bench::cachedBenchMedia(QStringLiteral("h264-7680x4320-1s.mp4"),
                                   {"-f", "lavfi", "-i", "testsrc2=size=7680x4320:rate=30:duration=1", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

QString clipSquare8192() {
    return bench::cachedBenchMedia(QStringLiteral("h264-8192x8192-1frame.mp4"),
                                   {"-f", "lavfi", "-i", "color=c=gray:size=8192x8192:rate=1:duration=1",
                                    "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                    "yuv420p"});
}

double cpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Draws every frame of `path` through a one-clip composition; the number of frames, or -1.
int produceAll(const QString& path) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) {
        std::fprintf(stderr, "%s\n", tracks ? "no video" : qPrintable(tracks.error().message));
        return -1;
    }
    auto composition = std::make_shared<Composition>();
    CompositionTrack* track = composition->addTrack(TrackMediaType::video);
    const AssetTrack& source = tracks.value().front();
    if (!track->insertTimeRange(source.timeRange(), source, MediaTime::zero())) return -1;
    FrameProducer producer(composition, bench::passThroughVideoComposition(*composition, track->trackID()));
    producer.start(MediaTime::zero());
    int n = 0;
    while (auto frame = producer.next()) {
        if (!frame->ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(frame->error().message));
            return -1;
        }
        ++n;
    }
    return n;
}

// Exports all of `path` as it is with the medium preset to `out`; the number of frames, or -1.
int exportAll(const QString& path, const QString& out) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) return -1;
    auto composition = std::make_shared<Composition>();
    const AssetTrack& source = tracks.value().front();
    if (!composition->addTrack(TrackMediaType::video)
             ->insertTimeRange(source.timeRange(), source, MediaTime::zero()))
        return -1;
    auto session = ExportSession::create(composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(out));
    session->setOutputFileType(MediaFileType::mpeg4);
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
    if (session->status() != ExportSession::Status::completed) {
        std::fprintf(stderr, "%s\n", qPrintable(session->error()->localizedDescription));
        return -1;
    }
    return int(std::lround(source.timeRange().duration.seconds() * 30));
}

int runCase(const char* name) {
    QElapsedTimer wall;
    wall.start();
    QString outcome;
    if (std::strcmp(name, "8k") == 0 || std::strcmp(name, "1080p") == 0) {
        const QString path = std::strcmp(name, "8k") == 0 ? clip8k() : bench::benchClip1080p(false);
        if (path.isEmpty()) return 1;
        wall.restart();
        const int frames = produceAll(path);
        if (frames < 0) return 1;
        outcome = QStringLiteral("%1 frames").arg(frames);
    } else if (std::strcmp(name, "8k-export") == 0) {
        const QString path = clip8k();
        if (path.isEmpty()) return 1;
        QTemporaryDir folder;
        wall.restart();
        const int frames = exportAll(path, folder.filePath(QStringLiteral("8k.mp4")));
        if (frames < 0) return 1;
        outcome = QStringLiteral("%1 frames exported").arg(frames);
    } else if (std::strcmp(name, "8192x8192") == 0) {
        const QString path = clipSquare8192();
        if (path.isEmpty()) return 1;
        wall.restart();
        auto probe = Asset::open(QUrl::fromLocalFile(path))->probe();
        outcome = probe ? QStringLiteral("opened") : QStringLiteral("refused: ") + probe.error().message;
    } else {
        std::fprintf(stderr, "unknown case %s\n", name);
        return 2;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-10s wall %6.2f s  cpu %6.2f s  peak %6.0f MB  %s\n", name,
                double(wall.nsecsElapsed()) / 1e9, cpuSeconds(usage), double(usage.ru_maxrss) / 1024.0,
                qPrintable(outcome));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) return runCase(argv[1]);
    int failures = 0;
    for (const char* name : {"1080p", "8k", "8k-export", "8192x8192"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(name)});
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) ++failures;
    }
    // The same 8K transcode by ffmpeg, for scale.
    QTemporaryDir folder;
    const auto ffmpeg =
        bench::runMeasured(QStringLiteral("ffmpeg"),
                           {"-nostdin", "-v", "error", "-y", "-i", clip8k(), "-c:v", "libx264", "-preset",
                            "veryfast", "-crf", "23", folder.filePath(QStringLiteral("8k.mp4"))});
    if (ffmpeg)
        std::printf("%-10s wall %6.2f s  cpu %6.2f s  peak %6.0f MB  ffmpeg's 8k export\n", "ffmpeg",
                    ffmpeg->wall, ffmpeg->cpu, ffmpeg->peakMB);
    else
        ++failures;
    return failures == 0 ? 0 : 1;
}
