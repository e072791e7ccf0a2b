// The timeline panel's main-thread costs on generated projects of 1,000 and 10,000 clips over 24
// tracks (12 video, 12 audio), with 200 transitions and 50 markers, the audio clips carrying
// waveform peaks: one paint of the visible area (lanes, ruler and headers) with about 200 clips in
// view, a playhead tick while playing (the two small repaints it causes), a pinch step (the zoom
// change and the lanes' repaint), and scrolling a 3-hour timeline at zoom 10 end to end, reporting
// the slowest paint. Offscreen Qt; run pinned to two CPUs:
//
//   taskset -c 0,1 build/bench/bench_timeline_view_bench
#include "support/EngineHarness.h"

#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace cutova::bench {
namespace {

constexpr int kTracksPerKind = 12;
// The widgets' own paint, as the window's backing store asks for it: these widgets are opaque, so
// no window background is filled first.
constexpr QWidget::RenderFlags kPaintOnly = {};
// With the child widgets over them: the column's headers, the marker lines over the lanes.
constexpr QWidget::RenderFlags kWithChildren = QWidget::DrawChildren;

// `clips` clips of `clipLength` s with `gap` s between them, spread over the 24 tracks; every
// n-th clip carries an in-transition so that 200 of them do; 50 markers along the timeline.
Project generatedProject(int clips, double clipLength = 2.0, double gap = 0.5) {
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    Timeline& t = project.timeline;
    t = Timeline();
    const MediaReference video(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")), QStringLiteral("take.mov"), 3600,
                               MediaType::video, 1920, 1080);
    const MediaReference sound(QUrl::fromLocalFile(QStringLiteral("/media/sound.m4a")), QStringLiteral("sound.m4a"),
                               3600, MediaType::audio);
    for (int i = 0; i < kTracksPerKind; ++i) {
        t.addVideoTrack();
        t.addAudioTrack();
    }
    const int perTrack = clips / (2 * kTracksPerKind);
    const int transitionEvery = std::max(1, clips / 200);
    int n = 0;
    for (int k = 0; k < 2 * kTracksPerKind; ++k) {
        Track& track = k < kTracksPerKind ? t.videoTracks[std::size_t(k)] : t.audioTracks[std::size_t(k - kTracksPerKind)];
        for (int c = 0; c < perTrack; ++c, ++n) {
            Clip clip(k < kTracksPerKind ? video : sound, c * (clipLength + gap));
            clip.mediaDuration = clipLength;
            if (c > 0 && n % transitionEvery == 0) clip.inTransition = Transition(TransitionType::crossDissolve, 0.5);
            track.clips.push_back(std::move(clip));
        }
    }
    const double duration = t.duration();
    for (int m = 0; m < 50; ++m)
        t.markers.push_back(Marker(QStringLiteral("Marker %1").arg(m), duration * m / 50, MarkerColor::blue));
    return project;
}

struct Panel {
    EngineHarness harness;
    std::unique_ptr<TimelineView> view;

    Panel(int clips, double zoom, double clipLength = 2.0, double gap = 0.5) {
        harness.app.adoptNewProject(generatedProject(clips, clipLength, gap));
        harness.app.zoomLevel = zoom;
        const Project& project = *harness.app.currentProject.get();
        std::unordered_map<Uuid, std::vector<float>> waves;
        for (const Track& track : project.timeline.audioTracks)
            for (const Clip& clip : track.clips) {
                std::vector<float> samples(std::size_t(clip.timelineDuration() * 50));
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = float(0.3 + 0.5 * std::abs(std::sin(double(i) * 0.17)));
                waves[clip.id] = std::move(samples);
            }
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                harness.engine.setTrackHeight(30, track.id);
        view = std::make_unique<TimelineView>(harness.engine, harness.app);
        view->resize(1600, 1000);
        view->show();
        QApplication::processEvents();
        harness.engine.waveformCache = std::move(waves);
        QApplication::processEvents();
    }

    // The clips of the lanes that meet the viewport.
    int clipsInView() const {
        const Project& project = *harness.app.currentProject.get();
        const double from = view->scale().scrollX();
        const double to = from + view->lanes()->viewport()->width();
        const double zoom = view->scale().zoom();
        int count = 0;
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips)
                    if (geometry::xPosition(clip.timelineStart, zoom) < to && geometry::xPosition(clip.timelineEnd(), zoom) > from)
                        ++count;
        return count;
    }

    void paintVisibleArea(QImage& lanes, QImage& ruler, QImage& headers) {
        view->lanes()->viewport()->render(&lanes, QPoint(), QRegion(), kPaintOnly);
        view->ruler()->render(&ruler, QPoint(), QRegion(), kPaintOnly);
        view->headerColumn()->render(&headers, QPoint(), QRegion(), kPaintOnly);
    }
};

QImage canvasFor(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

void paintVisibleArea(benchmark::State& state) {
    Panel panel(int(state.range(0)), 0.7);
    panel.view->lanes()->scrollToX(panel.view->scale().contentX(40)); // the same stretch in both projects
    QApplication::processEvents();
    QImage lanes = canvasFor(panel.view->lanes()->viewport());
    QImage ruler = canvasFor(panel.view->ruler());
    QImage headers = canvasFor(panel.view->headerColumn());
    double laneMs = 0, rulerMs = 0, headerMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        panel.view->lanes()->viewport()->render(&lanes, QPoint(), QRegion(), kWithChildren);
        laneMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        panel.view->ruler()->render(&ruler, QPoint(), QRegion(), kPaintOnly);
        rulerMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        panel.view->headerColumn()->render(&headers, QPoint(), QRegion(), kWithChildren);
        headerMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["clips_in_view"] = panel.clipsInView();
    state.counters["lanes_ms"] = laneMs / n;
    state.counters["ruler_ms"] = rulerMs / n;
    state.counters["headers_ms"] = headerMs / n;
}
BENCHMARK(paintVisibleArea)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void playheadTick(benchmark::State& state) {
    Panel panel(int(state.range(0)), 0.7);
    panel.view->lanes()->scrollToX(panel.view->scale().contentX(40));
    panel.harness.app.isPlaying = true;
    double time = 40;
    panel.harness.app.setCurrentTime(time);
    QApplication::processEvents();
    for (auto _ : state) {
        time += 1.0 / 30;
        if (time > 60) time = 40;
        panel.harness.app.setCurrentTime(time);
        QApplication::processEvents(); // the playhead's two small repaints
    }
}
BENCHMARK(playheadTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void pinchStep(benchmark::State& state) {
    Panel panel(int(state.range(0)), 0.7);
    panel.view->lanes()->scrollToX(panel.view->scale().contentX(40));
    QApplication::processEvents();
    QImage lanes = canvasFor(panel.view->lanes()->viewport());
    panel.view->beginZoomGesture(800);
    double m = 1.0;
    for (auto _ : state) {
        m = m > 1.2 ? 1.0 : m * 1.02;
        panel.view->updateZoomGesture(m);
        panel.view->lanes()->viewport()->render(&lanes, QPoint(), QRegion(), kPaintOnly);
    }
    panel.view->endZoomGesture(m);
}
BENCHMARK(pinchStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A 3-hour timeline (10,000 clips of 25 s, 1 s apart) at zoom 10, 10.8 M px wide, scrolled from
// its start to its end in 300 steps, each repainted; reports the slowest and the mean paint.
void scrollThreeHours(benchmark::State& state) {
    Panel panel(10000, 10, 25.0, 1.0);
    QImage lanes = canvasFor(panel.view->lanes()->viewport());
    QImage ruler = canvasFor(panel.view->ruler());
    QImage headers = canvasFor(panel.view->headerColumn());
    const double width = panel.view->lanes()->contentWidth();
    double slowest = 0, total = 0;
    int paints = 0;
    for (auto _ : state) {
        for (int step = 0; step <= 300; ++step) {
            panel.view->lanes()->scrollToX(width * step / 300);
            QElapsedTimer timer;
            timer.start();
            panel.paintVisibleArea(lanes, ruler, headers);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            slowest = std::max(slowest, ms);
            total += ms;
            ++paints;
        }
    }
    state.counters["content_px"] = width;
    state.counters["slowest_paint_ms"] = slowest;
    state.counters["mean_paint_ms"] = total / std::max(paints, 1);
}
BENCHMARK(scrollThreeHours)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
} // namespace cutova::bench

int main(int argc, char** argv) {
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
