// What drawing and editing clips on the lanes costs on the main thread, on a generated project of
// 1,000 clips (and 10,000) over 24 tracks (12 video, 12 audio) whose video clips carry a cached
// filmstrip and every clip waveform peaks, a tenth of them beat markers and volume keyframes:
//  - one paint of the lane area with about 200 clips in view, filmstrips and waveforms cached;
//  - one trim step: a pointer move of a trailing handle on the main track with the magnet on
//    (clamp, snap query, ripple preview published) and the repaint it causes (the trimmed lane and
//    the snap guide), as the window's backing store paints it.
// Offscreen Qt; run pinned to two CPUs:
//
//   taskset -c 0,1 build/bench/bench_timeline_view_clips_bench
#include "support/EngineHarness.h"

#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace cutova::bench {
namespace {

constexpr int kTracks = 12; // of each kind

Project clipsProject(int clips) {
    Project project(QStringLiteral("Clips"), ProjectSettings{});
    Timeline& t = project.timeline;
    t = Timeline();
    const MediaReference video(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")), QStringLiteral("take.mov"), 3600,
                               MediaType::video, 1920, 1080);
    const MediaReference sound(QUrl::fromLocalFile(QStringLiteral("/media/sound.m4a")), QStringLiteral("sound.m4a"),
                               3600, MediaType::audio);
    for (int i = 0; i < kTracks; ++i) {
        t.addVideoTrack();
        t.addAudioTrack();
    }
    const int perTrack = clips / (2 * kTracks);
    int n = 0;
    for (int k = 0; k < 2 * kTracks; ++k) {
        Track& track = k < kTracks ? t.videoTracks[std::size_t(k)] : t.audioTracks[std::size_t(k - kTracks)];
        for (int c = 0; c < perTrack; ++c, ++n) {
            Clip clip(k < kTracks ? video : sound, c * 2.5);
            clip.mediaStart = 10;
            clip.mediaDuration = 2;
            if (n % 10 == 0) {
                for (int b = 0; b < 8; ++b)
                    clip.beatMarkers.push_back(BeatMarker(10 + b * 0.25, b % 4 ? BeatStrength::weak : BeatStrength::strong));
                clip.volumeKeyframes = {VolumeKeyframe(0, 0.5, EasingMode::linear), VolumeKeyframe(1, 1.5, EasingMode::easeIn),
                                        VolumeKeyframe(2, 1, EasingMode::linear)};
            }
            track.clips.push_back(std::move(clip));
        }
    }
    return project;
}

QImage filmstripFrame(int i) {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
    return image;
}

struct Lanes {
    EngineHarness harness;
    std::unique_ptr<TimelineView> view;
    QImage canvas;

    Lanes(int clips, double zoom) {
        harness.app.adoptNewProject(clipsProject(clips));
        harness.app.zoomLevel = zoom;
        const Project& project = *harness.app.currentProject.get();
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                harness.engine.setTrackHeight(30, track.id);
        view = std::make_unique<TimelineView>(harness.engine, harness.app);
        view->resize(1600, 1000);
        view->show();
        QApplication::processEvents();
        // The caches as the media services leave them: one 160 x 90 frame per 2 s of video (the
        // loader's rate), 100 peaks per second of every clip.
        std::unordered_map<Uuid, std::vector<QImage>> thumbs;
        std::unordered_map<Uuid, std::vector<float>> waves;
        int i = 0;
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips) {
                    if (track.type == TrackType::video)
                        thumbs[clip.id] = std::vector<QImage>{filmstripFrame(i++)};
                    std::vector<float> samples(std::size_t(clip.timelineDuration() * 100));
                    for (std::size_t s = 0; s < samples.size(); ++s)
                        samples[s] = float(0.3 + 0.5 * std::abs(std::sin(double(s) * 0.17)));
                    waves[clip.id] = std::move(samples);
                }
        harness.engine.thumbnailCache = std::move(thumbs);
        harness.engine.waveformCache = std::move(waves);
        view->lanes()->scrollToX(view->scale().contentX(40));
        QApplication::processEvents();
        canvas = QImage(view->lanes()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }

    QWidget* viewport() const { return view->lanes()->viewport(); }
    void paint() { viewport()->render(&canvas, QPoint(), QRegion(), {}); }
    int clipsInView() const {
        const Project& project = *harness.app.currentProject.get();
        const double from = view->scale().scrollX();
        const double to = from + viewport()->width();
        int count = 0;
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips)
                    if (view->scale().contentX(clip.timelineStart) < to && view->scale().contentX(clip.timelineEnd()) > from)
                        ++count;
        return count;
    }
    void mouse(QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
    }
};

void paintClipsInView(benchmark::State& state) {
    Lanes lanes(int(state.range(0)), 0.7);
    // A selected clip shows its handles and volume line too.
    const Project& project = *lanes.harness.app.currentProject.get();
    lanes.harness.app.selectedClipIDs = UuidSet{project.timeline.videoTracks[0].clips[17].id};
    lanes.paint();
    for (auto _ : state)
        lanes.paint();
    state.counters["clips_in_view"] = lanes.clipsInView();
}
BENCHMARK(paintClipsInView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void trimStep(benchmark::State& state) {
    Lanes lanes(int(state.range(0)), 0.7);
    lanes.harness.app.isMagnetEnabled = true;
    const Project& project = *lanes.harness.app.currentProject.get();
    const Track& main = project.timeline.videoTracks[0];
    const Clip& clip = main.clips[17]; // 42.5 ... 44.5 s, in view
    const LaneRow* row = lanes.view->laneLayout().laneOf(main.id);
    const double y = row->y + row->height / 2 - lanes.view->lanes()->verticalOffset();
    const double edge = lanes.view->scale().viewX(clip.timelineEnd()) - 3;
    lanes.mouse(QEvent::MouseButtonPress, QPointF(edge, y));
    double travel = 0;
    QApplication::processEvents();
    for (auto _ : state) {
        travel = travel <= -60 ? 0 : travel - 3;
        lanes.mouse(QEvent::MouseMove, QPointF(edge + travel, y));
        QApplication::processEvents(); // the repaint the step asked for
    }
    lanes.view->lanes()->gestures().cancel();
    state.counters["clips"] = double(state.range(0));
}
BENCHMARK(trimStep)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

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
