// Export throughput: a one-clip 1080p composition drawn by a pass-through compositor and
// exported to H.264 (libx264 veryfast, CRF 23) with AAC audio, beside
// `ffmpeg -i same.mp4 -c:v libx264 -preset veryfast -crf 23 -c:a aac` on the same file in the same
// run. Prints both times and their ratio (ours / ffmpeg's), and the process's peak memory. The
// clip (10 s, 1080p30 H.264 with a stereo AAC tone) is made with ffmpeg on first use and kept in
// the cache folder.
#include "media/Asset.h"
#include "media/Composition.h"
#include "media/ExportSession.h"

#include "support/MediaBenchSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <vector>

using namespace cutova;

namespace {

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

std::shared_ptr<Composition> composition;
std::shared_ptr<VideoComposition> videoComposition;

bool makeComposition(const QString& path) {
    const auto asset = Asset::open(QUrl::fromLocalFile(path));
    auto video = asset->tracks(TrackMediaType::video);
    auto audio = asset->tracks(TrackMediaType::audio);
    if (!video || video.value().empty() || !audio || audio.value().empty()) return false;
    composition = std::make_shared<Composition>();
    CompositionTrack* v = composition->addTrack(TrackMediaType::video);
    CompositionTrack* a = composition->addTrack(TrackMediaType::audio);
    const TimeRange whole{MediaTime::zero(), MediaTime(10, 1)};
    if (!v->insertTimeRange(whole, video.value().front(), MediaTime::zero()) ||
        !a->insertTimeRange(whole, audio.value().front(), MediaTime::zero()))
        return false;
    videoComposition = bench::passThroughVideoComposition(*composition, v->trackID());
    return true;
}

std::optional<Timing> exportOnce(const QString& out, QString* error) {
    auto session = ExportSession::create(composition, ExportPresetName::mediumQuality);
    session->setOutputURL(QUrl::fromLocalFile(out));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(videoComposition);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
    const Timing t{double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_SELF) - cpu};
    QFile::remove(out);
    if (session->status() != ExportSession::Status::completed) {
        *error = session->error()->localizedDescription;
        return std::nullopt;
    }
    return t;
}

std::optional<Timing> ffmpegOnce(const QString& in, const QString& out) {
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-i", in, "-c:v", "libx264",
                                            "-preset", "veryfast", "-crf", "23", "-c:a", "aac", out});
    ffmpeg.waitForFinished(-1);
    const Timing t{double(timer.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu};
    QFile::remove(out);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) return std::nullopt;
    return t;
}

std::vector<Timing> ours, theirs;

// Each iteration runs our export and then ffmpeg's, so both see the same machine load; the
// reported time is ours.
void BM_ExportBesideFfmpeg1080pH264(benchmark::State& state) {
    const QString path = bench::benchClip1080p(true);
    if (path.isEmpty() || !makeComposition(path)) {
        state.SkipWithError("no clip");
        return;
    }
    QTemporaryDir folder;
    for (auto _ : state) {
        QString error;
        const auto a = exportOnce(folder.filePath("export.mp4"), &error);
        if (!a) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        const auto b = ffmpegOnce(path, folder.filePath("ffmpeg.mp4"));
        if (!b) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        ours.push_back(*a);
        theirs.push_back(*b);
        state.SetIterationTime(a->wall);
    }
    state.counters["peakMB"] = double(peakMegabytes());
}
BENCHMARK(BM_ExportBesideFfmpeg1080pH264)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!ours.empty()) {
        std::vector<double> wallA, wallB, ratios, cpuA, cpuB;
        for (size_t i = 0; i < ours.size(); ++i) {
            wallA.push_back(ours[i].wall);
            wallB.push_back(theirs[i].wall);
            ratios.push_back(ours[i].wall / theirs[i].wall);
            cpuA.push_back(ours[i].cpu);
            cpuB.push_back(theirs[i].cpu);
        }
        std::printf(
            "1080p H.264 veryfast CRF 23 + AAC, 10 s, medians of %zu pairs: export session %.2f s "
            "(%.1f s CPU), ffmpeg %.2f s (%.1f s CPU), ratio %.2f (best %.2f s / %.2f s = %.2f)\n",
            ours.size(), median(wallA), median(cpuA), median(wallB), median(cpuB), median(ratios),
            *std::min_element(wallA.begin(), wallA.end()), *std::min_element(wallB.begin(), wallB.end()),
            *std::min_element(wallA.begin(), wallA.end()) / *std::min_element(wallB.begin(), wallB.end()));
    }
    return 0;
}
