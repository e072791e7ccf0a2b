// What the editor holds in memory with a project open and idle: the real main window, offscreen,
// opens a stored 1080p project of 1,000 clips (10,000 with an argument) as its card does: the
// launch and seek benches' project, clips cut from eight distinct real-looking 1080p files and
// four sounds over four video and four audio tracks (bench::realMediaProject). The process's
// resident memory is printed on the start screen, once the editor shows its first preview
// frame, and after a minute of idling there, beside the aim of 300 MB at 1,000 clips, with what
// the idle figure is made of; then again after two seeks and the idle release that follows them.
//
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 build/bench/bench_editor_memory_bench [clips] [idle s]
#include "support/EditorProjects.h"
#include "support/EditorWindow.h"

#include "preview/PreviewFrameFeed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <functional>

using namespace cutova;
using bench::residentMB;
using bench::runUntil;

namespace {

// The resident memory of the process's mappings in three parts: the heap (with the bytes of it
// in use), other anonymous memory (frame and decoder picture memory, thread stacks) and files
// (code, fonts).
struct ResidentParts {
    double heap = 0, heapInUse = 0, anonymous = 0, files = 0;
};

ResidentParts residentParts() {
    ResidentParts parts;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return parts;
    double* into = nullptr;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray name = fields.size() > 5 ? fields[5] : QByteArray();
            into = name == "[heap]" ? &parts.heap : name.startsWith('/') ? &parts.files : &parts.anonymous;
        } else if (into && fields.size() >= 2 && fields[0] == "Rss:") {
            *into += fields[1].toDouble() / 1024.0;
        }
    }
    parts.heapInUse = double(mallinfo2().uordblks) / 1048576.0;
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    // The media first, in the shared bench cache (made once), before the cache folder moves.
    if (bench::realLookingClips().empty()) {
        std::fprintf(stderr, "no media\n");
        return 1;
    }
    // Nothing of the user's is read or written.
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    const int clips = argc > 1 ? std::max(4, std::atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    std::optional<Project> project = bench::realMediaProject(clips);
    if (!project) {
        std::fprintf(stderr, "no media\n");
        return 1;
    }
    bench::EditorFixture fixture(*project);
    project.reset(); // stored now: only the editor's own copies count
    runUntil([] { return false; }, 1000);
    const double startScreen = residentMB();
    fixture.appState->openProject(fixture.summary);
    if (!runUntil([&] { return fixture.window->editor() && !fixture.window->editor()->frameFeed().frame().isNull(); },
                  60000)) {
        std::fprintf(stderr, "the editor showed no frame\n");
        return 1;
    }
    const double opened = residentMB();
    // How long a seek takes to put its frame up once the preview's frame memory has gone back to
    // the system (after the idle), and right after, with that memory kept for reuse again.
    const auto seekMilliseconds = [&](double seconds) {
        const PreviewFrameFeed& feed = fixture.window->editor()->frameFeed();
        const quint64 shown = feed.framesShown();
        QElapsedTimer timer;
        timer.start();
        fixture.window->editor()->previewVM().seekExact(seconds);
        if (!runUntil([&] { return feed.framesShown() > shown && std::abs(feed.frameTime() - seconds) < 0.02; },
                      10000)) {
            std::fprintf(stderr, "no frame at %.2f s within 10 s: %llu shown since the seek, the last at %.3f s\n",
                         seconds, static_cast<unsigned long long>(feed.framesShown() - shown), feed.frameTime());
            return -1.0;
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };
    runUntil([] { return false; }, idleSeconds * 1000);
    const double idle = residentMB();
    const ResidentParts parts = residentParts();
    const double coldSeek = seekMilliseconds(20);
    const double warmSeek = seekMilliseconds(30);
    // Settled again: the player's idle release (2 s after its last picture) and the heap's (2 s
    // after that) are done.
    runUntil([] { return false; }, 6000);
    const double afterSeeks = residentMB();
    std::printf("editor with a 1080p project of %d clips, resident memory (MB):\n", clips);
    std::printf("  start screen %6.0f\n  opened       %6.0f  (first preview frame up)\n"
                "  idle %3d s   %6.0f  aim <= 300 at 1,000 clips\n",
                startScreen, opened, idleSeconds, idle);
    std::printf("    of which heap %.0f (%.0f in use), other anonymous %.0f (frame and decoder pictures, "
                "stacks), files %.0f (code, fonts)\n",
                parts.heap, parts.heapInUse, parts.anonymous, parts.files);
    std::printf("  after two seeks, settled %6.0f\n", afterSeeks);
    std::printf("a seek's frame up (ms): after the idle %.1f, right after that one %.1f\n", coldSeek, warmSeek);
    std::fflush(nullptr);
    // The window and its services are torn down by the process's end.
    std::_Exit(0);
}
