// Export against ffmpeg, whole process against whole process: a one-clip 1080p composition (10 s,
// H.264 with a stereo AAC tone) exported to H.264 (libx264 veryfast, CRF 23) with AAC by this
// program started again with "--export", beside `ffmpeg -i same.mp4 -c:v libx264 -preset veryfast
// -crf 23 -c:a aac -b:a 192000` (the session's audio bit rate) on the same file, run in turn. Two compositions: one that shows the clip
// through a pass-through instruction (the source reaches the encoder as decoded), and one drawn by
// a compositor that hands on the source frame (every frame goes through float RGBA). Prints wall
// time, CPU time and peak memory of each side and their ratios.
//
//   bench_export_bench [rounds]                        the comparison (default 5 rounds)
//   bench_export_bench --export passthrough|drawn OUT  one export, in this process
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/ExportSession.h"
#include "media/ExportSessionPreset.h"

#include "support/MediaBenchSupport.h"
#include "support/ProcessMeasure.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <future>

using namespace cutova;

namespace {

int exportOnce(const QString& in, bool passThrough, const QString& out) {
    const auto asset = Asset::open(QUrl::fromLocalFile(in));
    auto video = asset->tracks(TrackMediaType::video);
    auto audio = asset->tracks(TrackMediaType::audio);
    if (!video || video.value().empty() || !audio || audio.value().empty()) return 1;
    auto composition = std::make_shared<Composition>();
    CompositionTrack* v = composition->addTrack(TrackMediaType::video);
    CompositionTrack* a = composition->addTrack(TrackMediaType::audio);
    const TimeRange whole{MediaTime::zero(), MediaTime(10, 1)};
    if (!v->insertTimeRange(whole, video.value().front(), MediaTime::zero()) ||
        !a->insertTimeRange(whole, audio.value().front(), MediaTime::zero()))
        return 1;
    auto videoComposition = bench::passThroughVideoComposition(*composition, v->trackID());
    if (passThrough) {
        auto instruction =
            std::make_shared<VideoCompositionInstruction>(*videoComposition->instructions.front());
        instruction->passthroughTrackID = v->trackID();
        videoComposition->instructions = {instruction};
    }
    auto session = ExportSession::create(composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(out));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(videoComposition);
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
    if (session->status() != ExportSession::Status::completed) {
        std::fprintf(stderr, "%s\n", qPrintable(session->error()->localizedDescription));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString clip = bench::benchClip1080p(true);
    if (clip.isEmpty()) return 1;
    if (argc == 4 && std::strcmp(argv[1], "--export") == 0)
        return exportOnce(clip, std::strcmp(argv[2], "passthrough") == 0, QString::fromLocal8Bit(argv[3]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    const QString ours = folder.filePath(QStringLiteral("ours.mp4"));
    const QString theirs = folder.filePath(QStringLiteral("ffmpeg.mp4"));
    std::vector<bench::ProcessCost> passed, drawn, ffmpeg;
    // ffmpeg's AAC encoder defaults to 128 kb/s; ours encodes at the session preset's rate.
    const ExportSessionPreset* preset = findExportSessionPreset(ExportPresetName::mediumQuality);
    if (!preset) return 1;
    const int audioBitRate = preset->audioBitRate;
    for (int i = 0; i < rounds; ++i) {
        for (const char* kind : {"passthrough", "drawn"}) {
            auto cost = bench::runMeasured(QCoreApplication::applicationFilePath(),
                                           {QStringLiteral("--export"), QString::fromLatin1(kind), ours});
            QFile::remove(ours);
            if (!cost) {
                std::fprintf(stderr, "the %s export failed\n", kind);
                return 1;
            }
            (std::strcmp(kind, "drawn") == 0 ? drawn : passed).push_back(*cost);
        }
        auto cost = bench::runMeasured(QStringLiteral("ffmpeg"),
                                       {"-nostdin", "-v", "error", "-y", "-i", clip, "-c:v", "libx264",
                                        "-preset", "veryfast", "-crf", "23", "-c:a", "aac", "-b:a",
                                        QString::number(audioBitRate), theirs});
        QFile::remove(theirs);
        if (!cost) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        ffmpeg.push_back(*cost);
    }
    bench::printComparison("1080p H.264 veryfast CRF 23 + AAC export, pass-through instruction", passed,
                           "ffmpeg", ffmpeg);
    bench::printComparison("1080p H.264 veryfast CRF 23 + AAC export, drawn by a compositor", drawn, "ffmpeg",
                           ffmpeg);
    return 0;
}
