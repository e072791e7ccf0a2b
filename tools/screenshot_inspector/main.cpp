// Pictures of the clip inspector's effects list for a person to check: a clip with five effects
// of different kinds (one from a preset, one disabled, one collapsed, one keyframed at the
// playhead), and the colour palette menu. Runs the real views over a real app state and engine on
// a private data folder; no media is decoded.
//
//   screenshot_inspector <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "design/ColorPaletteMenu.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>

using namespace cutova;

namespace cutova {
bool saveTextInspectorPictures(AppState& appState, TimelineViewModel& engine, const QString& output); // TextInspectorPictures.cpp
}

namespace {

void settle(int milliseconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget* widget, const QString& folder, const char* name) {
    settle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

// Nothing is played here: builds give no item.
class NoBuilds : public CompositionBuilder {
  public:
    void buildPlayerItem(const Timeline&, const ProjectSettings&, AudioMeterService*,
                         std::function<void(std::shared_ptr<PlayerItem>)> completion) override {
        completion(nullptr);
    }
    std::shared_ptr<const AudioMix> refreshAudioMix(const std::vector<Track>&, const std::vector<Track>&,
                                                    AudioMeterService*) override {
        return std::make_shared<AudioMix>();
    }
    std::shared_ptr<const VideoComposition> makeOverlayVideoComposition(const Composition&,
                                                                        const OverlayCompositionRequest&) override {
        return std::make_shared<VideoComposition>();
    }
};

// Every tab of the clip inspector for a video clip (with a transform, a mask, stabilisation and an
// in-transition), an audio clip and a still image.
bool saveClipInspectorTabs(AppState& appState, TimelineViewModel& engine, const QString& output) {
    const auto media = [](const char* name, MediaType type) {
        return MediaReference(QUrl::fromLocalFile(QStringLiteral("/nonexistent/") + QString::fromLatin1(name)),
                              QString::fromLatin1(name), 30, type, 1920, 1080);
    };
    Clip video(media("interview.mov", MediaType::video), 0);
    video.mediaDuration = 10;
    video.label = QStringLiteral("Interview, second take");
    Clip broll(media("city.mov", MediaType::video), 10);
    broll.mediaDuration = 8;
    broll.inTransition = Transition(TransitionType::crossDissolve, 0.8);
    broll.speed = 2;
    broll.effects = {Effect(EffectType::scale, {{QStringLiteral("x"), 1.25}, {QStringLiteral("y"), 1.25}}),
                     Effect(EffectType::opacity, {{QStringLiteral("value"), 0.8}}),
                     Effect(EffectType::shapeMask, {{QStringLiteral("maskShape"), 1.0}}),
                     Effect(EffectType::stabilization), Effect(EffectType::noiseReduction),
                     Effect(EffectType::pitchShift, {{QStringLiteral("semitones"), 6}})};
    Clip music(media("score.m4a", MediaType::audio), 0);
    music.mediaDuration = 18;
    Clip still(media("poster.png", MediaType::image), 18);
    still.mediaDuration = 5;
    Project project(QStringLiteral("Inspector"), ProjectSettings{});
    Track track(QStringLiteral("Video 1"), TrackType::video);
    track.clips = {video, broll, still};
    Track audio(QStringLiteral("Audio 1"), TrackType::audio);
    audio.clips = {music};
    project.timeline = Timeline();
    project.timeline.videoTracks = {track};
    project.timeline.audioTracks = {audio};
    appState.adoptNewProject(project);
    appState.setCurrentTime(11);

    ClipInspectorState state(engineClipAnalyses(engine));
    bool ok = true;
    for (const auto& [clip, kind] : std::vector<std::pair<Uuid, const char*>>{
             {broll.id, "video"}, {music.id, "audio"}, {still.id, "image"}}) {
        const Clip* shown = appState.currentProject.get()->timeline.findClip(clip);
        for (InspectorTab tab : availableTabs(shown)) {
            // As the editor builds it: the colour tab hosts the colour editors.
            ClipInspectorOptions options;
            options.colorTab = makeClipColorTab;
            ClipInspectorView view(appState, engine, clip, state, std::move(options));
            view.resize(320, 1100);
            view.show();
            view.selectTab(tab);
            const QString name = QStringLiteral("clip-inspector-%1-%2.png").arg(QString::fromLatin1(kind), rawValue(tab));
            ok = save(&view, output, name.toLatin1().constData()) && ok;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_inspector <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    AppState appState(AppStateServices::shared());
    NoBuilds builds;
    TimelineServices services;
    services.scheduler = &Scheduler::main();
    services.clock = &WallClock::system();
    services.compositionBuilder = &builds;
    TimelineViewModel engine(services);
    engine.setAppState(&appState);

    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/nonexistent/interview.mov")),
                             QStringLiteral("interview.mov"), 30, MediaType::video, 1920, 1080),
              0);
    clip.mediaDuration = 20;
    Effect brightness(EffectType::brightness, {{QStringLiteral("intensity"), 0.15}});
    brightness.presetID = EffectPresetRegistry::shared().presets().front().id;
    Effect vignette(EffectType::vignette, {{QStringLiteral("intensity"), 0.8}});
    vignette.keyframes[QStringLiteral("intensity")] = {PropertyKeyframe(0, 0, EasingMode::linear),
                                                       PropertyKeyframe(2, 0.8, EasingMode::linear),
                                                       PropertyKeyframe(6, 1.4, EasingMode::linear)};
    Effect blur(EffectType::gaussianBlur);
    blur.isEnabled = false;
    Effect echo(EffectType::echo);
    Effect removal(EffectType::backgroundRemoval, {{QStringLiteral("mode"), 1.0}});
    clip.effects = {Effect(EffectType::scale), brightness, vignette, blur, echo, removal};
    Project project(QStringLiteral("Effects"), ProjectSettings{});
    Track track(QStringLiteral("Video 1"), TrackType::video);
    track.clips = {clip};
    project.timeline = Timeline();
    project.timeline.videoTracks = {track};
    appState.adoptNewProject(project);
    appState.setCurrentTime(2);

    QWidget* inspector = makeClipEffectsInspector(appState, engine, clip.id, [] {});
    inspector->resize(320, 1180);
    inspector->show();
    settle();
    // One collapsed card among the expanded ones.
    auto* section = inspector->findChild<EffectsListSection*>();
    if (section && section->rows().size() > 3) section->rows()[3]->setExpanded(false);
    engine.copyEffect(vignette.id, clip.id);
    if (section) section->refresh();
    bool ok = save(inspector, output, "inspector-effects-list.png");

    QWidget* empty = makeClipEffectsInspector(appState, engine, makeUuid(), [] {});
    empty->resize(320, 160);
    empty->show();
    ok = save(empty, output, "inspector-effects-list-empty.png") && ok;

    QMenu menu;
    addColorPaletteItems(menu, TimelineColor::teal, [](std::optional<TimelineColor>) {});
    menu.popup(QPoint(100, 100));
    ok = save(&menu, output, "color-palette-menu.png") && ok;

    QMenu rowMenu;
    EffectRowView::fillMenu(rowMenu, engine, vignette.id, clip.id);
    rowMenu.popup(QPoint(100, 100));
    ok = save(&rowMenu, output, "effect-row-menu.png") && ok;
    delete inspector;
    delete empty;
    ok = saveClipInspectorTabs(appState, engine, output) && ok;
    ok = saveTextInspectorPictures(appState, engine, output) && ok;
    return ok ? 0 : 1;
}
