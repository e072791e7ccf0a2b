// Pictures of the colour views for a person to check: the clip inspector's colour tab with colour
// wheels, RGB curves and two HSL corrections (one disabled, one with a band that wraps around
// red), the colour-match section picking a reference and after a match that failed, the LUT
// browser with imported files and an import error, its empty state, and the sidebar's effects
// panel with a favourite, the expanded "Individual Effects" group and a search. Runs the real
// views over a real app state and engine on a private data folder; nothing is decoded.
//
//   screenshot_color <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "design/PlainButton.h"
#include "foundation/UserDefaults.h"
#include "inspector/ClipColorTab.h"
#include "rendering/LUTService.h"
#include "sidebar/LUTBrowserView.h"
#include "sidebar/SidebarEffectsPanel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>

#include <cstdio>

using namespace cutova;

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

QString writeCube(const QString& folder, const QString& name, bool valid) {
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    if (valid) {
        file.write("LUT_3D_SIZE 2\n");
        for (int i = 0; i < 8; ++i) file.write(QStringLiteral("%1 %2 %3\n").arg(i & 1).arg((i >> 1) & 1).arg(i >> 2).toLatin1());
    } else {
        file.write("not a cube\n");
    }
    return file.fileName();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_color <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache", "luts", "sources"})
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

    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/nonexistent/street.mov")),
                             QStringLiteral("street.mov"), 30, MediaType::video, 1920, 1080),
              0);
    clip.mediaDuration = 20;
    Effect wheels(EffectType::colorWheels, {{QStringLiteral("liftB"), 0.25}, {QStringLiteral("liftR"), -0.1},
                                            {QStringLiteral("gainR"), 0.3}, {QStringLiteral("gainG"), 0.1},
                                            {QStringLiteral("gammaMaster"), 0.2}});
    Effect curves(EffectType::rgbCurves, {{QStringLiteral("curveM_count"), 3}, {QStringLiteral("curveM_2_x"), 0.35},
                                          {QStringLiteral("curveM_2_y"), 0.25}, {QStringLiteral("curveR_count"), 3},
                                          {QStringLiteral("curveR_2_x"), 0.6}, {QStringLiteral("curveR_2_y"), 0.72}});
    Effect warmHues(EffectType::hslCorrection, {{QStringLiteral("targetHue"), 0.08}, {QStringLiteral("hueRange"), 0.12},
                                                {QStringLiteral("satShift"), 0.3}});
    Effect reds(EffectType::hslCorrection, {{QStringLiteral("targetHue"), 0.96}, {QStringLiteral("hueRange"), 0.06},
                                            {QStringLiteral("lumShift"), -0.2}});
    reds.isEnabled = false;
    clip.effects = {wheels, curves, warmHues, reds};
    Clip other = clip;
    other.id = makeUuid();
    other.timelineStart = 20;
    other.effects = {};
    Project project(QStringLiteral("Grade"), ProjectSettings{});
    Track track(QStringLiteral("Video 1"), TrackType::video);
    track.clips = {clip, other};
    project.timeline = Timeline();
    project.timeline.videoTracks = {track};
    appState.adoptNewProject(project);
    appState.colorMatchReferenceClipID = other.id;

    const auto inScroll = [](QWidget* content, QSize size) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: #242424; }"));
        content->setContentsMargins(12, 12, 12, 12);
        scroll->setWidget(content);
        scroll->resize(size);
        scroll->show();
        return scroll;
    };
    std::unique_ptr<QWidget> tab(inScroll(makeClipColorTab(appState, engine, clip.id), {320, 1500}));
    bool ok = save(tab.get(), output, "inspector-color-tab.png");
    std::unique_ptr<QWidget> bare(inScroll(makeClipColorTab(appState, engine, other.id), {320, 560}));
    ok = save(bare.get(), output, "inspector-color-tab-empty.png") && ok;

    // The match section picking a reference, then after a match whose frames cannot be read (the
    // clips' files do not exist here).
    std::unique_ptr<QWidget> matching(inScroll(makeClipColorTab(appState, engine, clip.id), {320, 300}));
    appState.colorMatchSelectingReference = true;
    ok = save(matching.get(), output, "inspector-color-match-picking.png") && ok;
    appState.colorMatchSelectingReference = false;
    if (auto* section = matching->findChild<ColorMatchSectionView*>()) {
        section->match();
        QElapsedTimer waited;
        waited.start();
        while (section->isMatching() && waited.elapsed() < 10000) settle(50);
    }
    ok = save(matching.get(), output, "inspector-color-match-error.png") && ok;

    // The LUT browser over a library of its own.
    LUTService luts(sandbox.filePath("luts"));
    const QString sources = sandbox.filePath("sources");
    std::vector<QUrl> files;
    for (const char* name : {"Teal Orange.cube", "Kodak 2383.cube", "bleach.CUBE", "broken.cube"})
        files.push_back(QUrl::fromLocalFile(writeCube(sources, QString::fromLatin1(name), std::string(name) != "broken.cube")));
    LUTBrowserView browser(engine, clip.id, luts, nullptr);
    ok = save(&browser, output, "lut-browser-empty.png") && ok;
    browser.importFiles(files);
    settle(500);
    ok = save(&browser, output, "lut-browser.png") && ok;

    // The effects panel with a favourite and the individual effects, then searching.
    UserDefaults defaults(sandbox.filePath("defaults.ini"));
    toggleFavoritePreset(defaults, QStringLiteral("tealOrange"));
    appState.selectedClipIDs = UuidSet{clip.id};
    SidebarEffectsPanel panel(appState, engine, &defaults);
    panel.resize(300, 900);
    panel.show();
    panel.setShowCustomEffects(true);
    ok = save(&panel, output, "sidebar-effects-browsing.png") && ok;
    panel.searchField()->setText(QStringLiteral("blur"));
    ok = save(&panel, output, "sidebar-effects-search.png") && ok;
    panel.setZoomLevel(1.6);
    panel.searchField()->setText(QString());
    ok = save(&panel, output, "sidebar-effects-zoomed.png") && ok;
    return ok ? 0 : 1;
}
