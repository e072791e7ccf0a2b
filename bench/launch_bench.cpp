// Launch to first paint of the real editor, as a user starts it: the `cutova` binary on a private
// Xvfb display (Qt's X11 platform), with private data, settings and cache folders, timed from the
// start of the process until it says it has painted the screen ("First paint of the start
// screen" / "... of the editor", its Launch log at debug level) and, for the editor, until it is
// drawn with its media ("The editor is drawn with its media": the preview shows its first picture
// and every clip in the timeline's view has its filmstrip and waveform). Each launch is a fresh
// process; the page cache is warm after the first (the filmstrips are made again each time).
// Two cases, five launches each, median and spread:
//   start screen   an empty projects folder
//   editor 10k     a project of 10,000 clips (eight tracks, as in the edit bench) cut from eight
//                  distinct 1080p files and four sounds that exist (so filmstrips, waveforms and
//                  the preview's first picture are made as for a user's project), stored in the
//                  projects folder and named on the command line, as a double-click on it does
// Run pinned to the CPUs to measure on, e.g. `taskset -c 0,1 build/bench/bench_launch_bench`
// (`--display :N` uses a running X server instead of starting one).
// Wall time on a loaded machine counts the others' work too: say so beside the figures.
#include "support/EditorProjects.h"
#include "support/XvfbServer.h"

#include "foundation/UserDefaults.h"
#include "state/ProjectStorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace cutova;

namespace {

constexpr int kLaunches = 5;

// Milliseconds from start to each of the lines `markers` on the process's error output, in the
// order given; -1 for those not seen before it ends or 120 s pass.
std::vector<double> launchUntil(const QString& home, const QString& display, const std::vector<const char*>& markers,
                                const QStringList& arguments = {}) {
    QProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.cutova.app.Launch.debug=true"));
    editor.setProcessEnvironment(env);
    editor.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    editor.start(QStringLiteral(CUTOVA_EDITOR_BINARY), arguments);
    QByteArray seen;
    std::vector<double> ms(markers.size(), -1);
    std::size_t next = 0;
    while (next < markers.size() && timer.elapsed() < 120000 && editor.state() != QProcess::NotRunning) {
        editor.waitForReadyRead(20);
        seen += editor.readAllStandardError();
        for (; next < markers.size() && seen.contains(markers[next]); ++next)
            ms[next] = double(timer.nsecsElapsed()) / 1e6;
    }
    if (next < markers.size() && qEnvironmentVariableIsSet("LAUNCH_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n(state %d, exit %d, %lld ms)\n", seen.constData(), int(editor.state()), editor.exitCode(),
                     timer.elapsed());
    editor.kill(); // the process this bench started, by its own handle
    editor.waitForFinished(5000);
    return ms;
}

void report(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    if (times.empty() || times.front() < 0) {
        std::printf("%-26s not seen within 120 s in every launch\n", name);
        return;
    }
    std::printf("%-26s median %7.0f ms   min %7.0f ms   max %7.0f ms   (%zu launches, wall time)\n", name,
                times[times.size() / 2], times.front(), times.back(), times.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The X server: the one named by `--display :N`, else a private Xvfb.
    std::optional<testing::XvfbServer> xvfb;
    QString display;
    if (argc == 3 && QByteArray(argv[1]) == "--display") {
        display = QString::fromLocal8Bit(argv[2]);
    } else {
        xvfb.emplace(QSize(1440, 900));
        if (!xvfb->isRunning()) {
            std::printf("Xvfb unavailable: %s\n", qPrintable(xvfb->unavailableReason()));
            return 1;
        }
        display = xvfb->display();
    }
    QTemporaryDir empty, stored;
    if (qEnvironmentVariableIsSet("LAUNCH_BENCH_KEEP")) {
        stored.setAutoRemove(false);
        std::printf("project home: %s\n", qPrintable(stored.path()));
        std::fflush(stdout);
    }
    for (const QTemporaryDir* home : {&empty, &stored})
        for (const char* sub : {"data", "config", "cache", "run"})
            QDir().mkpath(home->filePath(QString::fromLatin1(sub)));
    QFile::setPermissions(empty.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(stored.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The 10,000-clip project, stored.
    QString document;
    {
        Scheduler scheduler(Scheduler::Mode::virtualTime);
        ProjectStorageService storage(stored.filePath(QStringLiteral("data/Cutova/Projects")), scheduler);
        const std::optional<Project> project = bench::realMediaProject(10000);
        if (!project) {
            std::printf("the media could not be made\n");
            return 1;
        }
        if (!storage.saveProject(*project, bench::mediaOfClips(*project))) return 1;
        document = storage.documentPath(project->id);
        UserDefaults defaults(stored.filePath(QStringLiteral("config/Cutova/Cutova.conf")));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    }

    std::vector<double> start, editor, drawn;
    for (int i = 0; i < kLaunches; ++i) {
        start.push_back(launchUntil(empty.path(), display, {"First paint of the start screen"}).front());
        const std::vector<double> opened = launchUntil(
            stored.path(), display, {"First paint of the editor", "The editor is drawn with its media"}, {document});
        editor.push_back(opened[0]);
        drawn.push_back(opened[1]);
    }
    report("start screen", start);
    report("editor 10k, first paint", editor);
    report("editor 10k, with media", drawn);
    return 0;
}
