// One step of a clip drag on the timeline panel, as the pointer moves (second argument 1): the
// mouse move through the lanes' gesture rule, the engine's drag fields with snapping over every
// clip of the project, and the window's repaint of what moved (the shifted clip, its ghost over
// another lane, the snap guide), on projects of 1,000 and 10,000 clips over eight tracks; with
// the second argument 0, a paint of the whole lane area for comparison. Offscreen Qt; run pinned
// to two CPUs:
//
//   taskset -c 0,1 build/bench/bench_timeline_view_drag_bench
#include "support/BenchProjects.h"
#include "support/EngineHarness.h"

#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

namespace cutova::bench {
namespace {

void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void clipDragStep(benchmark::State& state) {
    EngineHarness harness;
    harness.app.adoptNewProject(clipProject(int(state.range(0))));
    harness.app.zoomLevel = 1.0;
    TimelineView view(harness.engine, harness.app);
    view.resize(1600, 1000);
    view.show();
    QApplication::processEvents();
    QWidget* lanes = view.lanes()->viewport();
    QImage canvas(lanes->size(), QImage::Format_ARGB32_Premultiplied);

    // The first clip of the first video lane (0-4 s, 0-400 px) is dragged sideways, every other
    // step over the second video lane.
    const Timeline& timeline = harness.app.currentProject.get()->timeline;
    const LaneRow* first = view.laneLayout().laneOf(timeline.videoTracks[0].id);
    const LaneRow* second = view.laneLayout().laneOf(timeline.videoTracks[1].id);
    const double y1 = first->y + first->height / 2, y2 = second->y + second->height / 2;
    if (state.range(1) == 0) { // a paint of the whole lane area, for comparison
        for (auto _ : state) lanes->render(&canvas, QPoint(), QRegion(), {});
        return;
    }
    send(lanes, QEvent::MouseButtonPress, {150, y1}, Qt::LeftButton);
    send(lanes, QEvent::MouseMove, {170, y1}, Qt::LeftButton);
    QApplication::processEvents();
    struct PaintMeter : QObject {
        double pixels = 0;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                const QRect r = static_cast<QPaintEvent*>(event)->rect();
                pixels += double(r.width()) * r.height();
                ++paints;
            }
            return false;
        }
    } meter;
    lanes->installEventFilter(&meter);
    int step = 0;
    for (auto _ : state) {
        // Sideways across snap candidates, every other step over the next lane (ghost shown); the
        // window repaints what the step moved, as it would on screen.
        const QPointF at(170 + (step * 7) % 600, step % 2 ? y2 : y1);
        ++step;
        send(lanes, QEvent::MouseMove, at, Qt::LeftButton);
        QApplication::processEvents(); // the drag's repaint request
        QApplication::processEvents(); // the window's repaint
    }
    lanes->removeEventFilter(&meter);
    const bool dragging = harness.engine.isDraggingClip.get();
    send(lanes, QEvent::MouseButtonRelease, {170, y1}, Qt::NoButton);
    QApplication::processEvents();
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["painted_share"] = meter.pixels / n / (double(lanes->width()) * lanes->height());
    state.counters["paints"] = meter.paints / n;
    state.counters["dragging"] = dragging ? 1 : 0;
}
BENCHMARK(clipDragStep)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
} // namespace cutova::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
