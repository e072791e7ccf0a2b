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
// 3. Real-time play of a long-GOP 1080p30 file and a 4K30 file (one key frame each, with sound)
//    in a child process on 1, 2 and 4 CPUs: frames shown, frames dropped (counted by the
//    player) and the largest offset of the picture behind the sound when a frame went up.
// 4. The main thread's longest stall (a 1 ms timer's largest lateness) while the preview model
//    makes 20 exact seeks and then 20 frame steps, 60 ms apart, on both files, on 2 CPUs.
// 5. The main thread held by swapping the item, and by destroying the player, while a seek deep
//    into a long group of pictures is being drawn.
//
//   taskset -c 0-3 build/bench/bench_playback_bench --faults    runs only 3, 4 and 5
//
// 6. Ours beside ffplay, whole process against whole process (see peerComparison).
//
//   taskset -c 0-3 build/bench/bench_playback_bench --peer [rounds]    runs only 6
//
// 7. The real editor beside ffplay: the editor window (its panels, its timeline engine) opens a
//    one-clip 4K30 or 1080p30 project and plays the composition built from it in its preview;
//    ffplay plays the file in a window the size of that preview. Distinct pictures shown and
//    peak memory, whole process against whole process, alternating (see editorComparison).
//
//   taskset -c 0-3 build/bench/bench_playback_bench --editor [rounds]  runs only 7
//
// The X server of 6 and 7 is a private Xvfb the bench starts, or the one named by
// `--display :N` given first (started by whoever runs the bench).
//
// The children of 3-6 run on the first 1, 2 and 4 of the CPUs the bench itself was started on
// (taskset chooses them); the load average is printed beside them, since the figures mean
// little on a machine busy with other work.
#include "support/PlaybackTimeline.h"
#include "support/ProcessMeasure.h"

#include "support/EditorWindow.h"

#include "media/FFmpegPlayer.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QPainter>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include <sched.h>
#include <unistd.h>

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

// Long-GOP H.264 (one key frame every 300 frames) with an AAC tone, as cameras record.
QString longGopClip(int width, int height, int seconds = 6) {
    const QString name = QStringLiteral("playback-longgop-%1p30-%2s.mp4").arg(height).arg(seconds);
    return bench::cachedBenchMedia(
        name, {"-f", "lavfi", "-i",
               QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(width).arg(height).arg(seconds), "-f",
               "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-ac",
               "2", "-c:v", "libx264", "-preset", "veryfast", "-g", "300", "-keyint_min", "300", "-sc_threshold",
               "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Times every event the main thread handles (timers, posted tasks, queued calls): the longest is
// the longest stretch the main thread was busy with one piece of work, which the machine's load
// does not lengthen the way it delays a timer.
class TimingApplication : public QCoreApplication {
  public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        longestTask = std::max(longestTask, timer.nsecsElapsed() / 1e6);
        return handled;
    }
    double longestTask = 0;
};

// One process: plays the file from 0 to its end in real time and prints
// "shown <n> dropped <n> behind <ms>". With a box ("1280x720"), the player draws no larger than
// it and every picture is painted into a picture of that size, fitted as the preview's surface
// paints it (a window of that size, as ffplay's is given).
int playRealTime(const QString& file, QSize box) {
    FFmpegPlayer player(std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(file))));
    player.setMaximumPictureSize(box);
    QImage window;
    if (!box.isEmpty()) {
        window = QImage(box, QImage::Format_RGB32);
        window.fill(Qt::black);
    }
    double behind = 0;
    int64_t shown = 0;
    bool playing = false;
    player.setVideoFrameSink([&](const QImage& frame, const MediaTime& t) {
        if (!window.isNull()) {
            QPainter painter(&window);
            const QSize fitted = frame.size().scaled(box, Qt::KeepAspectRatio);
            const QRect target(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, fitted != frame.size());
            painter.drawImage(target, frame);
        }
        if (!playing) return;
        behind = std::max(behind, player.currentTime().seconds() - t.seconds());
        ++shown;
    });
    QEventLoop loop;
    bool ready = false;
    player.seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero(), [&](bool f) {
        ready = f;
        loop.quit();
    });
    loop.exec();
    if (!ready) return 1;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::connect(player.currentItem().get(), &PlayerItem::didPlayToEndTime, &loop, &QEventLoop::quit);
    QObject::connect(player.currentItem().get(), &PlayerItem::failedToPlayToEndTime, &loop, &QEventLoop::quit);
    const int64_t droppedBefore = player.droppedFrames();
    playing = true;
    player.setRate(1.0f);
    loop.exec();
    std::printf("shown %lld dropped %lld behind %.1f\n", static_cast<long long>(shown),
                static_cast<long long>(player.droppedFrames() - droppedBefore), behind * 1000);
    std::fflush(nullptr);
    std::_Exit(0);
}

// This process's peak resident memory so far (VmHWM), in MB.
double peakResidentMB() {
    return double(bench::residentPeakKB(getpid())) / 1024.0;
}

// Runs the event loop until `done` holds; false when `milliseconds` pass first.
bool runUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// One process: the editor's main window, 1920x1080 on the X server, opens a stored project of one
// 10 s clip of `file` on a canvas of the file's size and plays it from 0 to the end in its preview,
// as a user presses Space. Prints "shown <n> dropped <n> box <w>x<h>": the distinct pictures the
// preview put up while playing, the frames its player dropped, and the preview's size in device
// pixels (the box ffplay is given).
int playInEditor(int argc, char** argv) {
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QStringList sides = QString::fromLatin1(argv[3]).split(QLatin1Char('x'));
    if (sides.size() != 2) return 1;
    const QSize canvas(sides[0].toInt(), sides[1].toInt());
    // Nothing of the user's is read or written.
    QTemporaryDir folder;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(folder.filePath(QString::fromLatin1(name))));
    QApplication app(argc, argv);
    ProjectSettings settings;
    settings.width = canvas.width();
    settings.height = canvas.height();
    settings.frameRate = 30;
    Project project(QStringLiteral("Preview"), settings);
    const MediaReference media(QUrl::fromLocalFile(file), QFileInfo(file).fileName(), 10, MediaType::video,
                               canvas.width(), canvas.height());
    project.timeline.videoTracks.front().clips.push_back(Clip(media, 0));
    bench::EditorFixture fixture(project);
    fixture.window->move(0, 0);
    fixture.window->resize(1920, 1080);
    fixture.appState->openProject(fixture.summary);
    // Open, with the preview built at the size it is shown.
    const auto built = [&] {
        EditorView* editor = fixture.window->editor();
        if (!editor) return false;
        const PreviewFrameFeed& feed = editor->frameFeed();
        const QSize box = feed.pictureSizeWanted();
        return !feed.frame().isNull() && !box.isEmpty() && feed.frame().width() <= box.width() &&
               feed.frame().height() <= box.height();
    };
    if (!runUntil(built, 60000)) {
        std::fprintf(stderr, "the editor's preview showed no frame at its size\n");
        return 1;
    }
    runUntil([] { return false; }, 1000);
    const double openedPeak = peakResidentMB();
    PreviewViewModel& model = fixture.window->editor()->previewVM();
    const PreviewFrameFeed& feed = fixture.window->editor()->frameFeed();
    auto* player = dynamic_cast<FFmpegPlayer*>(model.player());
    const int64_t droppedBefore = player ? player->droppedFrames() : 0;
    std::set<qint64> pictures; // item times in ms of the pictures put up while playing
    QObject::connect(&feed, &PreviewFrameFeed::frameChanged, &app,
                     [&] { pictures.insert(std::llround(feed.frameTime() * 1000)); });
    model.togglePlayPause();
    if (!runUntil([&] { return !model.isPlaying.get(); }, 60000)) return 1;
    const QSize box = feed.pictureSizeWanted();
    std::printf("shown %zu dropped %lld box %dx%d\n", pictures.size(),
                static_cast<long long>(player ? player->droppedFrames() - droppedBefore : -1), box.width(),
                box.height());
    std::printf("peak before playing %.0f MB, picture %dx%d\n", openedPeak, feed.frame().width(),
                feed.frame().height());
    std::fflush(nullptr);
    // The window and its services are torn down by the process's end.
    std::_Exit(0);
}

// One process: the preview model on the file; 20 exact seeks, then 20 frame steps, 60 ms apart,
// while a 1 ms timer measures how late the main thread lets it fire. Prints
// "seeks <ms> steps <ms> late <ms> <ms> call <ms>": the longest main-thread task in each phase, the
// timer's largest lateness in each, and the longest seek or step call.
int mainThreadStalls(const QString& file, double length) {
    PreviewViewModel model;
    model.loadMedia(MediaReference(QUrl::fromLocalFile(file), QStringLiteral("clip"), length, MediaType::video));
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit); // the file opens, the first frame shows
    loop.exec();
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    double worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, (now - lastTick) / 1e6 - 1.0);
        lastTick = now;
    });
    ticker.start();
    double longestCall = 0;
    QRandomGenerator random(7);
    auto& timing = static_cast<TimingApplication&>(*QCoreApplication::instance());
    double lateness[2] = {0, 0};
    int phaseIndex = 0;
    auto phase = [&](auto action) {
        worst = 0;
        timing.longestTask = 0;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer call;
            call.start();
            action(i);
            longestCall = std::max(longestCall, call.nsecsElapsed() / 1e6);
            QTimer::singleShot(60, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QTimer::singleShot(300, &loop, &QEventLoop::quit); // the last frame lands
        loop.exec();
        lateness[phaseIndex++] = worst;
        return timing.longestTask;
    };
    const double seeks = phase([&](int) { model.seekExact(random.bounded(length - 0.1)); });
    model.seekExact(length / 3);
    const double steps = phase([&](int i) { i % 4 == 3 ? model.stepBackward(1) : model.stepForward(1); });
    std::printf("seeks %.1f steps %.1f late %.1f %.1f call %.1f\n", seeks, steps, lateness[0], lateness[1],
                longestCall);
    std::fflush(nullptr);
    std::_Exit(0);
}


// One process: a 4K long-GOP file, a seek deep into its group of pictures, and while that frame is
// being drawn the item is swapped for another; then the same with the player destroyed. Prints
// "swap <ms> destroy <ms>": how long each call held the main thread.
int releaseStalls(const QString& file) {
    auto player = std::make_unique<FFmpegPlayer>(std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(file))));
    QEventLoop loop;
    const auto seekAndWait = [&](double seconds, int waitMs) {
        bool done = false;
        player->seek(MediaTime::fromSeconds(seconds), MediaTime::zero(), MediaTime::zero(), [&](bool) {
            done = true;
            loop.quit();
        });
        if (waitMs < 0) {
            if (!done) loop.exec();
        } else {
            QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    };
    seekAndWait(0.0, -1); // opened, the first frame up
    seekAndWait(5.5, 60); // the decoder is well into the group of pictures
    QElapsedTimer call;
    call.start();
    player->replaceCurrentItem(std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(file))));
    const double swap = call.nsecsElapsed() / 1e6;
    seekAndWait(0.0, -1);
    seekAndWait(5.5, 60);
    call.start();
    player.reset();
    const double destroy = call.nsecsElapsed() / 1e6;
    std::printf("swap %.1f destroy %.1f\n", swap, destroy);
    std::fflush(nullptr);
    std::_Exit(0);
}

// The 1-, 5- and 15-minute load averages, to label figures taken on a busy machine.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

QString runChild(const QString& cpus, const QStringList& arguments) {
    QProcess child;
    child.start(QStringLiteral("taskset"), QStringList{"-c", cpus, QCoreApplication::applicationFilePath()} + arguments);
    if (!child.waitForFinished(300000) || child.exitCode() != 0) return QStringLiteral("(failed)");
    return QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
}

// The CPUs this process may run on (as `taskset` left them), in order.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// The first `n` of `cpus` as a taskset list ("2,3").
QString cpuList(const std::vector<int>& cpus, size_t n) {
    QStringList parts;
    for (size_t i = 0; i < std::min(n, cpus.size()); ++i)
        parts << QString::number(cpus[i]);
    return parts.join(QLatin1Char(','));
}

// The last number after `key` in a program's output ("fd=  12" in ffplay's status lines); -1 when
// there is none.
int lastCount(const QString& outputPath, const QString& key) {
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QString text = QString::fromLocal8Bit(file.readAll());
    const int at = text.lastIndexOf(key);
    if (at < 0) return -1;
    bool ok = false;
    const int n = text.mid(at + key.size()).trimmed().section(QRegularExpression(QStringLiteral("\\s")), 0, 0).toInt(&ok);
    return ok ? n : -1;
}

// The X server named with --display, when one was.
QString givenDisplay;

// Points DISPLAY at the X server the windows go to: the given one, else a private Xvfb started in
// `xvfb`. False (and why, printed) when there is none.
bool useScreen(std::optional<testing::XvfbServer>& xvfb) {
    if (!givenDisplay.isEmpty()) {
        qputenv("DISPLAY", givenDisplay.toLocal8Bit());
        return true;
    }
    xvfb.emplace(QSize(1920, 1080));
    if (xvfb->isRunning()) return true;
    std::printf("ffplay comparison skipped: %s\n", qPrintable(xvfb->unavailableReason()));
    return false;
}

// Ours beside ffplay: 10 s (300 frames) of long-GOP 1080p30 and 2160p30 played from 0 to the end
// in a 1280x720 window, whole process against whole process, alternating, on the first 2 and 4
// of the allowed CPUs. ffplay paints to a window of a private X server and plays its sound to
// SDL's dummy device (which takes it in real time, as our null output does); ours draws at the
// window's size and paints each picture into a picture of that size.
int peerComparison(int rounds) {
    struct File {
        const char* label;
        QString path;
    };
    const File files[] = {{"1080p30 long GOP", longGopClip(1920, 1080, 10)},
                          {"2160p30 long GOP", longGopClip(3840, 2160, 10)}};
    for (const File& f : files)
        if (f.path.isEmpty()) return 1;
    std::optional<testing::XvfbServer> xvfb;
    if (!useScreen(xvfb)) return 0;
    qputenv("SDL_AUDIODRIVER", "dummy");
    const std::vector<int> cpus = allowedCpus();
    const QString self = QCoreApplication::applicationFilePath();
    const QString log = QDir::tempPath() + QStringLiteral("/cutova-playback-bench-%1.log").arg(QCoreApplication::applicationPid());
    std::printf("ours beside ffplay: 10 s (300 frames) from 0 in a 1280x720 window; load average %s\n",
                qPrintable(loadAverage()));
    for (const File& f : files)
        for (size_t n : {size_t(2), size_t(4)}) {
            if (n > cpus.size()) continue;
            const QString set = cpuList(cpus, n);
            std::vector<bench::ProcessCost> ours, theirs;
            QStringList oursDrops, theirDrops;
            for (int i = 0; i < rounds; ++i) {
                auto a = bench::runMeasured(QStringLiteral("taskset"),
                                            {"-c", set, self, "--realtime", f.path, "1280x720"}, false, log);
                QFile out(log);
                const QString line = out.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(out.readAll()).trimmed()
                                                                   : QString();
                auto b = bench::runMeasured(QStringLiteral("taskset"),
                                            {"-c", set, "ffplay", "-autoexit", "-x", "1280", "-y", "720", "-loglevel",
                                             "info", f.path},
                                            false, log);
                const int fd = lastCount(log, QStringLiteral("fd="));
                if (!a || !b) {
                    std::fprintf(stderr, "a play run failed\n");
                    return 1;
                }
                ours.push_back(*a);
                theirs.push_back(*b);
                oursDrops << line.section(QLatin1Char(' '), 3, 3);
                theirDrops << QString::number(fd);
            }
            const QByteArray title =
                QStringLiteral("%1, CPUs %2").arg(QString::fromLatin1(f.label), set).toLatin1();
            bench::printComparison(title.constData(), ours, "ffplay", theirs);
            std::printf("  dropped of 300, each run: ours %s; ffplay %s\n", qPrintable(oursDrops.join(QLatin1Char(' '))),
                        qPrintable(theirDrops.join(QLatin1Char(' '))));
        }
    QFile::remove(log);
    return 0;
}

// The real editor beside ffplay: a one-clip project of 10 s (300 frames) of long-GOP 1080p30 and
// 2160p30, its canvas the file's size, played from 0 to the end in the editor's preview (window,
// panels and timeline included, the composition built as for any timeline), and the file played
// by ffplay in a window the size of that preview; whole process against whole process,
// alternating, on the first 2 and 4 of the allowed CPUs. Pictures: the distinct pictures the
// preview put up, against ffplay's 300 less the frames it dropped.
int editorComparison(int rounds) {
    struct File {
        const char* label;
        QString path;
        QSize size;
    };
    const File files[] = {{"1080p30 one-clip timeline", longGopClip(1920, 1080, 10), QSize(1920, 1080)},
                          {"2160p30 one-clip timeline", longGopClip(3840, 2160, 10), QSize(3840, 2160)}};
    for (const File& f : files)
        if (f.path.isEmpty()) return 1;
    std::optional<testing::XvfbServer> xvfb;
    if (!useScreen(xvfb)) return 0;
    qputenv("SDL_AUDIODRIVER", "dummy");
    qputenv("QT_QPA_PLATFORM", "xcb");
    const std::vector<int> cpus = allowedCpus();
    const QString self = QCoreApplication::applicationFilePath();
    const QString log =
        QDir::tempPath() + QStringLiteral("/cutova-playback-editor-%1.log").arg(QCoreApplication::applicationPid());
    const QRegularExpression result(QStringLiteral("shown (\\d+) dropped (-?\\d+) box (\\d+)x(\\d+)"));
    const QRegularExpression before(QStringLiteral("peak before playing (\\d+) MB"));
    std::printf("the editor's preview beside ffplay: 10 s (300 frames) from 0; load average %s\n",
                qPrintable(loadAverage()));
    for (const File& f : files)
        for (size_t n : {size_t(2), size_t(4)}) {
            if (n > cpus.size()) continue;
            const QString set = cpuList(cpus, n);
            std::vector<bench::ProcessCost> ours, theirs;
            QStringList oursShown, oursDropped, theirShown, oursBefore;
            QSize box;
            for (int i = 0; i < rounds; ++i) {
                const QString canvas = QStringLiteral("%1x%2").arg(f.size.width()).arg(f.size.height());
                auto a = bench::runMeasured(QStringLiteral("taskset"), {"-c", set, self, "--editor-child", f.path, canvas},
                                            false, log);
                QFile out(log);
                const QString text = out.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(out.readAll()) : QString();
                const QRegularExpressionMatch m = result.match(text);
                if (!a || !m.hasMatch()) {
                    std::fprintf(stderr, "an editor run failed:\n%s\n", qPrintable(text.right(2000)));
                    return 1;
                }
                box = QSize(m.captured(3).toInt(), m.captured(4).toInt());
                auto b = bench::runMeasured(QStringLiteral("taskset"),
                                            {"-c", set, "ffplay", "-autoexit", "-x", QString::number(box.width()), "-y",
                                             QString::number(box.height()), "-loglevel", "info", f.path},
                                            false, log);
                const int fd = lastCount(log, QStringLiteral("fd="));
                if (!b) {
                    std::fprintf(stderr, "an ffplay run failed\n");
                    return 1;
                }
                ours.push_back(*a);
                theirs.push_back(*b);
                const QRegularExpressionMatch early = before.match(text);
                oursBefore << (early.hasMatch() ? early.captured(1) : QStringLiteral("?"));
                oursShown << m.captured(1);
                oursDropped << m.captured(2);
                theirShown << (fd < 0 ? QStringLiteral("?") : QString::number(300 - fd));
            }
            const QByteArray title = QStringLiteral("%1 in a %2x%3 preview, CPUs %4")
                                         .arg(QString::fromLatin1(f.label))
                                         .arg(box.width())
                                         .arg(box.height())
                                         .arg(set)
                                         .toLatin1();
            bench::printComparison(title.constData(), ours, "ffplay", theirs);
            std::printf("  pictures of 300, each run: editor %s (its player dropped %s); ffplay %s\n",
                        qPrintable(oursShown.join(QLatin1Char(' '))), qPrintable(oursDropped.join(QLatin1Char(' '))),
                        qPrintable(theirShown.join(QLatin1Char(' '))));
            std::printf("  editor's peak before it played (MB): %s\n", qPrintable(oursBefore.join(QLatin1Char(' '))));
            std::printf("  load average after: %s\n", qPrintable(loadAverage()));
        }
    QFile::remove(log);
    return 0;
}

int faults() {
    struct File {
        const char* label;
        QString path;
    };
    const File files[] = {{"1080p30 long GOP", longGopClip(1920, 1080)}, {"2160p30 long GOP", longGopClip(3840, 2160)}};
    for (const File& f : files)
        if (f.path.isEmpty()) return 1;
    // Children run on the first 1, 2 and 4 of the CPUs this bench was started on.
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) return 1;
    std::vector<size_t> counts;
    for (size_t n : {size_t(1), size_t(2), size_t(4)})
        if (n <= cpus.size()) counts.push_back(n);
    const QString two = cpuList(cpus, 2);
    std::printf("CPUs allowed: %s; load average now: %s\n", qPrintable(cpuList(cpus, cpus.size())),
                qPrintable(loadAverage()));
    std::printf("real-time play of 6 s (180 frames) from 0, null sound output:\n");
    for (const File& f : files)
        for (size_t n : counts) {
            const QString set = cpuList(cpus, n);
            const QString line = runChild(set, {QStringLiteral("--realtime"), f.path});
            std::printf("  %-18s CPUs %-8s %s (ms)\n", f.label, qPrintable(set), qPrintable(line));
        }
    std::printf("main thread over 20 seeks and 20 steps, CPUs %s: its longest task while seeking and\n"
                "stepping, a 1 ms timer's largest lateness in each, the longest call:\n",
                qPrintable(two));
    for (const File& f : files) {
        const QString line = runChild(two, {QStringLiteral("--stalls"), f.path, QStringLiteral("6")});
        std::printf("  %-18s %s (ms)\n", f.label, qPrintable(line));
    }
    std::printf("main thread held by swapping the item and by destroying the player while a seek\n"
                "deep into the group of pictures is being drawn, CPUs %s:\n",
                qPrintable(two));
    for (const File& f : files) {
        const QString line = runChild(two, {QStringLiteral("--release"), f.path});
        std::printf("  %-18s %s (ms)\n", f.label, qPrintable(line));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--editor-child") == 0) return playInEditor(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--display") == 0) {
        givenDisplay = QString::fromLocal8Bit(argv[2]);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    TimingApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--play") == 0) return playTimeline();
    if (argc == 4 && std::strcmp(argv[1], "--seek") == 0)
        return seekOnce(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--realtime") == 0) {
        const QStringList box = argc == 4 ? QString::fromLatin1(argv[3]).split(QLatin1Char('x')) : QStringList();
        return playRealTime(QString::fromLocal8Bit(argv[2]),
                            box.size() == 2 ? QSize(box[0].toInt(), box[1].toInt()) : QSize());
    }
    if (argc == 4 && std::strcmp(argv[1], "--stalls") == 0)
        return mainThreadStalls(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--release") == 0) return releaseStalls(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--faults") == 0) return faults();
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--peer") == 0)
        return peerComparison(argc == 3 ? std::max(1, std::atoi(argv[2])) : 3);
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--editor") == 0)
        return editorComparison(argc == 3 ? std::max(1, std::atoi(argv[2])) : 3);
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
    if (faults() != 0) return 1;
    if (peerComparison(3) != 0) return 1;
    return editorComparison(3);
}
