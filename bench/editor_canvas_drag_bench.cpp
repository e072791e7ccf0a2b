// One pointer step of an on-canvas drag on a 500-clip project: a real mouse-move event reaches
// the preview overlay, the dragged layer writes through the engine's live step (the project
// written back, a debounced preview rebuild or picture refresh requested), and the overlay is
// painted again with every layer. Clip move, clip rotation, mask resize and a text move of two
// overlays, each measured as one step. The target is under 2 ms per step. The rebuild itself
// waits on a virtual clock and is not measured.
#include "preview/OnCanvasOverlays.h"
#include "preview/PreviewOverlay.h"
#include "support/BenchProjects.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace cutova;

namespace {

enum class Drag { clipMove, clipRotation, maskResize, textMove };

void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void dragStep(benchmark::State& state) {
    const Drag drag = Drag(state.range(0));
    bench::EngineHarness harness;
    Project project = bench::clipProject(500);
    Clip& clip = project.timeline.videoTracks[0].clips[30];
    clip.effects.push_back(Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}}));
    clip.effects.push_back(Effect(EffectType::shapeMask, {}));
    const Uuid clipID = clip.id;
    const double start = clip.timelineStart;
    TextOverlay a(QStringLiteral("Title"), start, 4), b(QStringLiteral("Subtitle line"), start, 4);
    b.positionY = 0.8;
    project.timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {a, b})};
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(start + 1);
    if (drag == Drag::textMove)
        harness.app.selectedTextOverlayIDs = UuidSet{a.id, b.id};
    else
        harness.app.selectClip(clipID);

    PreviewOverlay overlay;
    overlay.resize(960, 540);
    overlay.setCanvasSize(QSizeF(1920, 1080));
    installOnCanvasOverlays(overlay, harness.app, harness.engine);
    overlay.show();
    QApplication::processEvents();

    const QPointF centre(480, 270);
    QPointF press;
    std::function<QPointF(int)> at;
    switch (drag) {
    case Drag::clipMove:
        press = centre + QPointF(60, 30);
        at = [&](int i) { return press + QPointF(40 * std::sin(i * 0.1), 30 * std::cos(i * 0.1)); };
        break;
    case Drag::clipRotation: {
        const double r = 135 + 30; // half the box's height at scale 0.5, and the handle's offset
        press = centre + QPointF(0, -r);
        at = [&, r](int i) { return centre + QPointF(r * std::sin(i * 0.05), -r * std::cos(i * 0.05)); };
        break;
    }
    case Drag::maskResize:
        press = centre + QPointF(0.2 * 960, 0);
        at = [&](int i) { return press + QPointF(20 * std::sin(i * 0.1), 0); };
        break;
    case Drag::textMove:
        press = centre;
        at = [&](int i) { return press + QPointF(100 * std::sin(i * 0.1), 20 * std::cos(i * 0.1)); };
        break;
    }
    send(&overlay, QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(&overlay, QEvent::MouseMove, at(1) + QPointF(5, 5), Qt::LeftButton); // past every threshold
    int i = 0;
    std::int64_t requests = 0, paintNanoseconds = 0;
    QElapsedTimer paintTimer;
    for (auto _ : state) {
        const std::int64_t before = harness.builder.rebuildGeneration;
        send(&overlay, QEvent::MouseMove, at(++i), Qt::LeftButton);
        // Painted at once into the window's backing store, as the next screen update would.
        paintTimer.start();
        overlay.repaint();
        paintNanoseconds += paintTimer.nsecsElapsed();
        requests += harness.builder.rebuildGeneration - before;
    }
    send(&overlay, QEvent::MouseButtonRelease, at(i), Qt::NoButton);
    state.counters["undo steps"] = double(harness.app.undoRedoManager.undoStack().size());
    state.counters["paint us per step"] =
        benchmark::Counter(double(paintNanoseconds) / 1000, benchmark::Counter::kAvgIterations);
    state.counters["rebuild requests per step"] = benchmark::Counter(double(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(dragStep)
    ->ArgName("clipMove0_rotation1_mask2_text3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
