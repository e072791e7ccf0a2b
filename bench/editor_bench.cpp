// The editor window's hot paths, offscreen on real widgets:
//
//   PreviewSurfacePaint/<w>   one paint of the video surface showing a 1080p frame, letterboxed
//                             into a <w>-wide surface (1920: drawn 1:1; smaller: scaled down)
//   EditorOpen/1000           a stored project of 1,000 clips opened as its card does, until the
//                             editor is on screen and idle with the first preview frame up
//   PlayheadTick              one playhead step while playing, as the player's time observer
//                             makes it; "repainted" counts the widgets painted for it
//
// Run pinned to two CPUs:  QT_QPA_PLATFORM=offscreen taskset -c 0,1 build/bench/bench_editor_bench
#include "support/EditorProjects.h"
#include "support/EditorWindow.h"

#include "app/MainWindow.h"
#include "composition/CompositionService.h"
#include "editor/EditorView.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/VideoSurface.h"
#include "state/AppState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>

using namespace cutova;
using cutova::bench::EditorFixture;

namespace {

QImage frame1080p() {
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    QPainter painter(&frame);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(200, 40, 30));
    gradient.setColorAt(1, QColor(30, 60, 200));
    painter.fillRect(frame.rect(), gradient);
    return frame;
}

void PreviewSurfacePaint(benchmark::State& state) {
    PreviewViewModel model;
    PreviewFrameFeed feed(model);
    VideoSurface surface;
    surface.setFeed(&feed);
    const int width = int(state.range(0));
    surface.resize(width, width * 9 / 16 + 40); // bars above and below
    feed.show(frame1080p(), MediaTime(1, 30));
    // What the window's backing store is on screen.
    QImage target(surface.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        surface.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    // The picture really is there: the gradient's middle, not the letterbox grey.
    const QColor centre = target.pixelColor(target.width() / 2, target.height() / 2);
    if (centre == VideoSurface::letterboxColor() || centre.blue() < 60) state.SkipWithError("frame not drawn");
}
BENCHMARK(PreviewSurfacePaint)->Arg(1920)->Arg(960)->Arg(640)->Unit(benchmark::kMillisecond);

bool waitFor(const std::function<bool()>& done, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void EditorOpen(benchmark::State& state) {
    std::optional<Project> project = bench::largeEditorProject(int(state.range(0)));
    if (!project) return state.SkipWithError("no media");
    EditorFixture fixture(*project);
    double shownMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        fixture.appState->openProject(fixture.summary);
        if (!waitFor([&] { return fixture.window->editor() && fixture.window->editor()->hasAppeared(); }))
            return state.SkipWithError("editor not shown");
        shownMs += timer.nsecsElapsed() / 1e6;
        EditorView* editor = fixture.window->editor();
        if (!waitFor([&] { return !editor->frameFeed().frame().isNull(); })) return state.SkipWithError("no frame");
        QApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        fixture.appState->closeProject();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["shown_ms"] = benchmark::Counter(shownMs / double(state.iterations()));
}
BENCHMARK(EditorOpen)->Arg(1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Counts the widgets that receive a paint event.
class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.insert(watched->objectName().isEmpty()
                                                                ? QString::fromLatin1(watched->metaObject()->className())
                                                                : watched->objectName());
        return false;
    }
    std::set<QString> painted;
};

void PlayheadTick(benchmark::State& state) {
    std::optional<Project> project = bench::largeEditorProject(8);
    if (!project) return state.SkipWithError("no media");
    EditorFixture fixture(*project);
    fixture.appState->openProject(fixture.summary);
    if (!waitFor([&] { return fixture.window->editor() && !fixture.window->editor()->frameFeed().frame().isNull(); }))
        return state.SkipWithError(fixture.window->editor() ? "no frame" : "editor not shown");
    EditorView* editor = fixture.window->editor();
    // Let the opening settle (the save it starts, its indicator) so only the ticks paint.
    waitFor([&] { return !fixture.appState->isSaving.get(); });
    fixture.appState->lastSavedTime = std::nullopt;
    fixture.appState->hasUnsavedChanges = false;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 30;
        editor->previewVM().currentTime = t; // what the player's time observer publishes
        QApplication::processEvents();
    }
    qApp->removeEventFilter(&counter);
    QStringList names;
    for (const QString& name : counter.painted)
        names << name;
    state.SetLabel(("repainted: " + names.join(QStringLiteral(", "))).toStdString());
    state.counters["repainted"] = double(counter.painted.size());
}
BENCHMARK(PlayheadTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Nothing of the user's is read or written.
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
