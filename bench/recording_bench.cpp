// Screen recording under load: a private 1920×1080 Xvfb display on which a child process animates
// a scrolling gradient, a moving block of noise (a video playing in a window) and a counter at
// 30 fps, recorded by RecordingService for 20 s with the synthetic system audio and microphone.
// Prints the frames a 30 fps recording should hold (one each 1/30 s from its first captured frame
// to the stop), the frames the screen capture delivered and the frames in the file (the difference
// is what was dropped) with how many of them are at least 1/60 s after the one before (not grabbed
// in a burst while catching up), the recorder's CPU time over the wall time (its load in CPUs) and
// that of the X server and animator together, and beside it the same for `ffmpeg -f x11grab`
// recording the same display for as long to H.264 at the same preset and bit rate (whole process
// against whole process; ffmpeg records no sound). For each it says how busy other processes kept
// the same CPUs meanwhile: a figure taken while they were busy says little.
// Run pinned to two CPUs, as on a small machine (the X server and animator share them):
//   taskset -c 0,1 bench_recording_bench [seconds] [WxH] [display|window]
// "window" records the animator's window (the window capture path) instead of the display. With
// FFMPEG_FIRST set, ffmpeg records first: alternate the order between runs, so that neither always
// meets what the machine does later.
#include "capture/CaptureSource.h"
#include "recording/RecordingService.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace cutova;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit); // a coarse one may end 5 % early
    loop.exec();
}

// The animator: redraws the whole screen 30 times a second.
class AnimatedScreen : public QRasterWindow {
  public:
    AnimatedScreen() {
        noise_ = QImage(640, 360, QImage::Format_RGB32);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            auto* rng = QRandomGenerator::global();
            for (int y = 0; y < noise_.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(noise_.scanLine(y));
                for (int x = 0; x < noise_.width(); ++x)
                    line[x] = 0xff000000u | (rng->generate() & 0x3f3f3fu) | (quint32((x + frame_ * 4) & 0xff) << 8);
            }
            update();
        });
        timer_.start(33);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(QPointF(-(frame_ * 8 % width()), 0), QPointF(width() - frame_ * 8 % width(), height()));
        gradient.setColorAt(0, QColor(30, 60, 120));
        gradient.setColorAt(0.5, QColor(200, 120, 40));
        gradient.setColorAt(1, QColor(30, 60, 120));
        p.fillRect(QRect(QPoint(0, 0), size()), gradient);
        p.drawImage(QPoint(100 + frame_ * 3 % (width() - 800), 200), noise_);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 48));
        p.drawText(QRect(0, height() - 200, width(), 150), Qt::AlignCenter, QStringLiteral("frame %1").arg(frame_));
    }

  private:
    QTimer timer_;
    QImage noise_;
    int frame_ = 0;
};

int animate() {
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "animator";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    AnimatedScreen window;
    window.setGeometry(QGuiApplication::primaryScreen()->geometry()); // no window manager to make it full screen
    window.show();
    return app.exec();
}

// CPU seconds a running process has used so far (user and system), from /proc; 0 once it is gone.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the processes `pid` started, and theirs in turn (the X server, the animator).
double descendantsCpuSeconds(qint64 pid) {
    double total = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : children.readAll().simplified().split(' '))
            if (!child.isEmpty()) total += processCpuSeconds(child.toLongLong()) + descendantsCpuSeconds(child.toLongLong());
    }
    return total;
}

// Busy seconds of the CPUs this process may run on, whoever kept them busy (from /proc/stat).
double allowedCpusBusySeconds() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    double ticks = 0;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 9 || !f[0].startsWith("cpu") || f[0] == "cpu" || !CPU_ISSET(f[0].mid(3).toInt(), &allowed)) continue;
        for (int i : {1, 2, 3, 6, 7, 8}) ticks += f[i].toDouble(); // user nice system irq softirq steal
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

QJsonObject probe(const QString& path);
int pacedFrames(const QString& path);

struct GrabResult {
    int written = 0;
    int paced = 0;
    qint64 bytes = 0;
    double cpu = 0;
    double wall = 0;
    double othersCpu = 0; // what other processes of the machine used of the same CPUs meanwhile
};

// ffmpeg's own screen grab of the display for `seconds`, encoded like ours: H.264 High at the same
// average bit rate (6 bits a pixel a second) and the same speed preset as a live recording, and
// like ours each frame grabbed written once at its own time (by default ffmpeg would repeat frames
// to fill a steady 30 a second into a .mov, counting a frame it could not grab as written).
GrabResult ffmpegGrab(QSize size, double seconds) {
    GrabResult result;
    const QString out = QDir::temp().filePath(QStringLiteral("recording_bench_x11grab.mov"));
    QFile::remove(out);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer wall;
    wall.start();
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "x11grab", "-framerate", "30", "-video_size",
                  QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), "-draw_mouse", "1", "-i",
                  qEnvironmentVariable("DISPLAY"), "-t", QString::number(seconds), "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
                  "superfast", "-profile:v", "high", "-b:v", QString::number(qint64(size.width()) * size.height() * 6),
                  "-pix_fmt", "yuv420p", out});
    if (!ffmpeg.waitForStarted()) return result;
    const double busyBefore = allowedCpusBusySeconds();
    const double childrenBefore = descendantsCpuSeconds(getpid()) - processCpuSeconds(ffmpeg.processId());
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    while (ffmpeg.state() == QProcess::Running) {
        const double cpu = processCpuSeconds(ffmpeg.processId());
        if (cpu > 0) result.cpu = cpu;
        waitMs(100);
    }
    result.wall = wall.nsecsElapsed() / 1e9;
    result.othersCpu = allowedCpusBusySeconds() - busyBefore - result.cpu - (cpuSeconds(RUSAGE_SELF) - selfBefore) -
                       (descendantsCpuSeconds(getpid()) - childrenBefore);
    for (const QJsonValue& s : probe(out)["streams"].toArray())
        if (s["codec_type"].toString() == "video") result.written = s["nb_frames"].toString().toInt();
    result.paced = pacedFrames(out);
    result.bytes = QFileInfo(out).size();
    QFile::remove(out);
    return result;
}

// Video frames of the file at least half a frame (1/60 s) after the one before: those that show the
// screen at a moment of their own rather than one grabbed in a burst right after another.
int pacedFrames(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts_time", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    QList<double> times;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) times << line.trimmed().toDouble();
    std::sort(times.begin(), times.end());
    int paced = times.isEmpty() ? 0 : 1;
    for (qsizetype i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] >= 1.0 / 60) ++paced;
    return paced;
}

QJsonObject probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                             "stream=codec_type,codec_name,width,height,nb_frames,duration", "-of",
                                             "json", path});
    ffprobe.waitForFinished(60000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--animate") return animate();
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 20.0;
    QSize size(1920, 1080);
    if (argc > 2) {
        const QList<QByteArray> parts = QByteArray(argv[2]).split('x');
        if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1"); // sine system audio and microphone: no sound server needed
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);

    std::unique_ptr<testing::XvfbServer> xvfb = std::make_unique<testing::XvfbServer>(size);
    if (!xvfb->isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(xvfb->unavailableReason()));
        return 1;
    }
    QProcess animator;
    animator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    animator.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--animate")});
    waitMs(1500); // the window is up and animating
    const bool ffmpegFirst = qEnvironmentVariableIsSet("FFMPEG_FIRST");
    GrabResult early;
    if (ffmpegFirst) early = ffmpegGrab(size, seconds);

    RecordingService service;
    service.refreshSources();
    if (service.availableDisplays.get().isEmpty()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double busyBefore = allowedCpusBusySeconds();
    const double childrenBefore = descendantsCpuSeconds(getpid());
    QElapsedTimer wall;
    wall.start();
    const double askedAt = captureHostTime();
    const bool windowMode = argc > 3 && QByteArray(argv[3]) == "window";
    if (windowMode && service.availableWindows.get().isEmpty()) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const ScreenCaptureMode mode = windowMode ? ScreenCaptureMode::singleWindow(service.availableWindows.get().front())
                                              : ScreenCaptureMode::wholeDisplay(service.availableDisplays.get().front());
    service.startScreenRecording(mode, true, service.availableMicrophones.get().front());
    if (service.state.get().kind != RecordingState::Kind::recording) {
        std::fprintf(stderr, "%s\n", qPrintable(service.state.get().message));
        return 1;
    }
    waitMs(int(seconds * 1000));
    const int64_t captured = service.screenStream()->framesCaptured();
    const std::optional<double> firstFrame = service.screenStream()->firstFrameTime();
    const double stoppedAt = captureHostTime();
    service.stopRecording();
    while (service.state.get().kind == RecordingState::Kind::stopping) waitMs(50);
    const double wallSeconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    // What else kept the recording's CPUs busy meanwhile: other processes of the machine.
    const double othersCpu =
        allowedCpusBusySeconds() - busyBefore - cpu - (descendantsCpuSeconds(getpid()) - childrenBefore);
    const GrabResult grab = windowMode ? GrabResult{} : ffmpegFirst ? early : ffmpegGrab(size, seconds);
    animator.kill();
    animator.waitForFinished();
    xvfb.reset();
    // The X server and animator ran through both recordings; ffmpeg and ffprobe are left out.
    const double childrenCpu = cpuSeconds(RUSAGE_CHILDREN) - grab.cpu;

    if (service.state.get().kind != RecordingState::Kind::completed) {
        std::fprintf(stderr, "%s\n", qPrintable(service.state.get().message));
        return 1;
    }
    const QString path = service.state.get().url.toLocalFile();
    const QJsonObject info = probe(path);
    int written = 0, audioTracks = 0;
    QString video;
    for (const QJsonValue& s : info["streams"].toArray()) {
        if (s["codec_type"].toString() == "video") {
            written = s["nb_frames"].toString().toInt();
            video = QStringLiteral("%1 %2×%3").arg(s["codec_name"].toString()).arg(s["width"].toInt()).arg(s["height"].toInt());
        } else if (s["codec_type"].toString() == "audio") {
            ++audioTracks;
        }
    }
    const int paced = pacedFrames(path);
    const qint64 bytes = QFileInfo(path).size();
    QFile::remove(path);
    double load[3] = {};
    getloadavg(load, 3);
    // The capture's schedule from its first frame until the stop: a frame each 1/30 s.
    const double recordedSeconds = firstFrame ? stoppedAt - *firstFrame : 0;
    const int expected = firstFrame ? int(std::floor(recordedSeconds * 30)) + 1 : 0;
    std::printf("%s recording %d×%d at 30 fps for %.2f s from its first frame (machine load %.1f; other "
                "processes kept its CPUs %.2f busy)\n",
                windowMode ? "window" : "screen", size.width(), size.height(), recordedSeconds, load[0],
                othersCpu / wallSeconds);
    if (firstFrame) std::printf("  first frame %.2f s after the recording was asked for\n", *firstFrame - askedAt);
    std::printf("  file: %s + %d AAC tracks, %.1f MB\n", qPrintable(video), audioTracks, bytes / 1e6);
    std::printf("  frames: expected %d, captured %lld, written %d, dropped %d (%.1f%%); %d at least 1/60 s after the "
                "one before\n",
                expected, (long long)captured, written, expected - written,
                100.0 * (expected - written) / std::max(expected, 1), paced);
    std::printf("  recorder CPU %.1f s over %.1f s wall: %.2f CPUs; X server and animator %.2f CPUs\n", cpu,
                wallSeconds, cpu / wallSeconds, childrenCpu / (wallSeconds + grab.wall));
    if (!windowMode)
        std::printf("  ffmpeg -f x11grab: frames expected %d, written %d (%d at least 1/60 s after the one before), %.1f MB; CPU %.1f s over %.1f s wall: %.2f CPUs "
                    "(its last reading before it ended); other processes kept its CPUs %.2f busy\n",
                    int(seconds * 30), grab.written, grab.paced, grab.bytes / 1e6, grab.cpu, grab.wall,
                    grab.cpu / std::max(grab.wall, 0.001), grab.othersCpu / std::max(grab.wall, 0.001));
    return 0;
}
