// Playback on the real clock. Run it pinned to two cores as the target machine has them:
//
//   taskset -c 0,1 build/bench/bench_playback_bench [rounds]
//
// 1. Plays the two-clip 1080p30 timeline with a 1 s dissolve (bench/support/PlaybackTimeline.h)
//    from 0 to its end on the null sound output, and reports the pictures shown and dropped,
//    the largest gap between shown pictures overall and around the cut and the dissolve, and
//    the wall time the 20.5 s of media took.
// 2. Exact seeks to the first shown frame, against `ffmpeg -ss T -i clip -frames:v 1 -f null -`
//    at the same points: whole processes both (start, open, probe, seek, decode), alternating;
//    ours ends when the frame is shown, without waiting for the frames it drew ahead.
#include "support/PlaybackTimeline.h"
#include "support/ProcessMeasure.h"

#include "media/FFmpegPlayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace cutova;

namespace {

using Clock = std::chrono::steady_clock;

int playTimeline() {
    bench::PlaybackTimeline timeline = bench::makePlaybackTimeline();
    if (!timeline.item) return 1;
    FFmpegPlayer player;
    std::vector<std::pair<double, Clock::time_point>> shown; // item time, when it went up
    shown.reserve(1024);
    player.setVideoFrameSink(
        [&](const QImage&, const MediaTime& t) { shown.emplace_back(t.seconds(), Clock::now()); });
    QEventLoop loop;
    QObject::connect(timeline.item.get(), &PlayerItem::didPlayToEndTime, &loop, &QEventLoop::quit);
    QObject::connect(timeline.item.get(), &PlayerItem::failedToPlayToEndTime, &loop, &QEventLoop::quit);
    player.replaceCurrentItem(timeline.item);
    bool ready = false;
    player.seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero(), [&](bool) {
        ready = true;
        loop.quit();
    });
    loop.exec();
    if (!ready || timeline.item->status() != PlayerItem::Status::readyToPlay) return 1;
    QEventLoop wait;
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
    shown.clear();
    const auto started = Clock::now();
    player.setRate(1.0f);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    double maxGap = 0, maxGapAround = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        const double gap = std::chrono::duration<double>(shown[i].second - shown[i - 1].second).count();
        maxGap = std::max(maxGap, gap);
        if (shown[i].first >= bench::PlaybackTimeline::transitionStart - 0.2 &&
            shown[i].first <= bench::PlaybackTimeline::transitionEnd + 0.2)
            maxGapAround = std::max(maxGapAround, gap);
    }
    std::vector<std::pair<double, double>> gaps; // (gap, item time of the frame after it)
    for (size_t i = 1; i < shown.size(); ++i)
        gaps.emplace_back(std::chrono::duration<double>(shown[i].second - shown[i - 1].second).count(),
                          shown[i].first);
    std::sort(gaps.rbegin(), gaps.rend());
    gaps.resize(std::min<size_t>(gaps.size(), 4));
    std::printf("play 20.5 s of 1080p30 (two clips, 1 s dissolve), null sound output:\n");
    std::printf("  shown %zu frames, dropped %lld, wall %.3f s for 20.500 s of media (%.2f%%)\n",
                shown.size(), static_cast<long long>(player.droppedFrames()), wall,
                100.0 * (wall - 20.5) / 20.5);
    std::printf("  largest gap between shown frames %.1f ms; around the cut and dissolve %.1f ms\n",
                maxGap * 1000, maxGapAround * 1000);
    std::printf("  largest gaps:");
    for (const auto& [gap, at] : gaps)
        std::printf(" %.1f ms before %.3f s;", gap * 1000, at);
    std::printf("\n");
    return 0;
}

// One process: open the file, seek exactly to `seconds`, wait for the picture.
int seekOnce(const QString& clip, double seconds) {
    FFmpegPlayer player(std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(clip))));
    QEventLoop loop;
    bool finished = false;
    player.seek(MediaTime::fromSeconds(seconds), MediaTime::zero(), MediaTime::zero(), [&](bool f) {
        finished = f;
        loop.quit();
    });
    loop.exec();
    // The measure ends with the first shown frame, as ffmpeg's ends with its one decoded frame:
    // leave without waiting for the frames the player has begun drawing ahead.
    std::fflush(nullptr);
    std::_Exit(finished && player.shownFrameTime().isNumeric() ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--play") == 0) return playTimeline();
    if (argc == 4 && std::strcmp(argv[1], "--seek") == 0)
        return seekOnce(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (playTimeline() != 0) {
        std::fprintf(stderr, "the timeline did not play\n");
        return 1;
    }
    const QString clip = bench::playbackClipA();
    for (const char* at : {"3.7", "7.3"}) {
        std::vector<bench::ProcessCost> ours, theirs;
        for (int i = 0; i < rounds; ++i) {
            auto a = bench::runMeasured(QCoreApplication::applicationFilePath(),
                                        {QStringLiteral("--seek"), clip, QString::fromLatin1(at)});
            auto b =
                bench::runMeasured(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-ss", at, "-i",
                                                              clip, "-frames:v", "1", "-f", "null", "-"});
            if (!a || !b) {
                std::fprintf(stderr, "a seek run failed\n");
                return 1;
            }
            ours.push_back(*a);
            theirs.push_back(*b);
        }
        const QByteArray title = QStringLiteral("exact seek to %1 s, first frame shown").arg(at).toLatin1();
        bench::printComparison(title.constData(), ours, "ffmpeg", theirs);
    }
    return 0;
}
