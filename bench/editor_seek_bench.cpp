// The first seek after the editor has sat idle, as a user makes it: the real main window,
// offscreen, opens a stored 1080p project cut from eight distinct files and four sounds (the
// launch bench's, 10,000 clips unless told otherwise), shows its first preview frame and the
// filmstrips and waveforms of the clips in view, idles, and then a click on the timeline's ruler (a press and a release, the events a mouse sends) asks
// for a time; the bench times from the press until the preview shows the frame of that time.
// A second click right after, elsewhere, shows what another seek costs without the idle before
// it; the same bench with a short idle (`... 1000 3`) shows what the first click costs without it.
//
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 build/bench/bench_editor_seek_bench [clips] [idle s]
//
// Wall time on a loaded machine counts the others' work too: say so beside the figures.
#include "support/EditorProjects.h"
#include "support/EditorWindow.h"

#include "preview/PreviewFrameFeed.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace cutova;
using bench::residentMB;
using bench::runUntil;

namespace {

void send(QWidget* widget, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Milliseconds from a click on the ruler at `seconds` until the preview shows that frame; -1
// when it does not within 20 s.
double clickRuler(EditorView& editor, double seconds) {
    auto* timeline = editor.findChild<TimelineView*>();
    if (!timeline) return -1;
    TimeRulerView* ruler = timeline->ruler();
    const QPointF at(timeline->scale().viewX(seconds), ruler->height() / 2.0);
    const PreviewFrameFeed& feed = editor.frameFeed();
    QElapsedTimer timer;
    timer.start();
    send(ruler, QEvent::MouseButtonPress, at);
    send(ruler, QEvent::MouseButtonRelease, at);
    const double asked = editor.appState().playheadClock.time.get();
    const quint64 shown = feed.framesShown();
    if (!runUntil([&] { return feed.framesShown() > shown && std::abs(feed.frameTime() - asked) < 0.02; }, 20000))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int clips = argc > 1 ? std::max(8, std::atoi(argv[1])) : 10000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    // The media first, in the benches' own cache folder (made once); then nothing of the user's
    // is read or written.
    std::optional<Project> project = bench::realMediaProject(clips);
    if (!project) {
        std::fprintf(stderr, "no media\n");
        return 1;
    }
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
    bench::EditorFixture fixture(*project);
    fixture.appState->openProject(fixture.summary);
    if (!runUntil([&] { return fixture.window->editor() && !fixture.window->editor()->frameFeed().frame().isNull(); },
                  120000)) {
        std::fprintf(stderr, "the editor showed no frame\n");
        return 1;
    }
    EditorView& editor = *fixture.window->editor();
    // The strips and waveforms of the clips in view made too, so that the idle is idle.
    bool drawn = false;
    if (auto* lanes = editor.findChild<TrackLanesView*>()) {
        QObject::connect(lanes, &TrackLanesView::wholeViewPainted, lanes, [&drawn](bool withMedia) { drawn = withMedia; });
        lanes->viewport()->update();
    }
    if (!runUntil([&] { return drawn; }, 300000)) std::fprintf(stderr, "the timeline was not drawn with its media\n");
    const double opened = residentMB();
    runUntil([] { return false; }, idleSeconds * 1000);
    const double idle = residentMB();
    // Times whose clips start part way into their files, so that each track decodes from a key
    // frame some way before the frame it shows.
    const double first = clickRuler(editor, 21.5);
    const double second = clickRuler(editor, 33.5);
    std::printf("editor with a 1080p project of %d clips (eight files, four sounds), resident MB: opened %.0f, "
                "idle %.0f\n",
                clips, opened, idle);
    std::printf("a click on the ruler until its frame shows (ms): after %d s idle %.1f, right after that one (elsewhere) %.1f  "
                "(aim < 100)\n",
                idleSeconds, first, second);
    std::fflush(nullptr);
    // The window and its services are torn down by the process's end.
    std::_Exit(0);
}
