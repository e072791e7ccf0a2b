// Pictures of the colour views for a person to check: the clip inspector's colour tab with colour
// wheels, RGB curves and two HSL corrections (one disabled, one with a band that wraps around
// red), the colour-match section picking a reference and after a match that failed, the LUT
// browser with imported files and an import error, its empty state, and the sidebar's effects
// panel with a favourite, the expanded "Individual Effects" group and a search. Runs the real
// views over a real app state and engine on a private data folder; nothing is decoded.
//
//   screenshot_color <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "design/PlainButton.h"
#include "foundation/UserDefaults.h"
#include "inspector/ClipColorTab.h"
#include "rendering/LUTService.h"
#include "sidebar/LUTBrowserView.h"
#include "sidebar/SidebarEffectsPanel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>

using namespace cutova;

namespace {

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
    ScreenshotHarness harness(argc, argv, "screenshot_color", 300, {"luts", "sources"});
    if (!harness.isReady()) return 2;
    ScreenshotEngine timelineEngine;
    AppState& appState = timelineEngine.appState;
    TimelineViewModel& engine = timelineEngine.engine;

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
    bool ok = harness.save(tab.get(), "inspector-color-tab.png");
    std::unique_ptr<QWidget> bare(inScroll(makeClipColorTab(appState, engine, other.id), {320, 560}));
    ok = harness.save(bare.get(), "inspector-color-tab-empty.png") && ok;

    // The match section picking a reference, then after a match whose frames cannot be read (the
    // clips' files do not exist here).
    std::unique_ptr<QWidget> matching(inScroll(makeClipColorTab(appState, engine, clip.id), {320, 300}));
    appState.colorMatchSelectingReference = true;
    ok = harness.save(matching.get(), "inspector-color-match-picking.png") && ok;
    appState.colorMatchSelectingReference = false;
    if (auto* section = matching->findChild<ColorMatchSectionView*>()) {
        section->match();
        waitUntil([&] { return !section->isMatching(); }, 10000);
    }
    ok = harness.save(matching.get(), "inspector-color-match-error.png") && ok;

    // The LUT browser over a library of its own.
    LUTService luts(harness.sandboxPath(QStringLiteral("luts")));
    const QString sources = harness.sandboxPath(QStringLiteral("sources"));
    std::vector<QUrl> files;
    for (const char* name : {"Teal Orange.cube", "Kodak 2383.cube", "bleach.CUBE", "broken.cube"})
        files.push_back(QUrl::fromLocalFile(writeCube(sources, QString::fromLatin1(name), std::string(name) != "broken.cube")));
    LUTBrowserView browser(engine, clip.id, luts, nullptr);
    ok = harness.save(&browser, "lut-browser-empty.png") && ok;
    browser.importFiles(files);
    settle(500);
    ok = harness.save(&browser, "lut-browser.png") && ok;

    // The effects panel with a favourite and the individual effects, then searching.
    UserDefaults defaults(harness.sandboxPath(QStringLiteral("defaults.ini")));
    toggleFavoritePreset(defaults, QStringLiteral("tealOrange"));
    appState.selectedClipIDs = UuidSet{clip.id};
    SidebarEffectsPanel panel(appState, engine, &defaults);
    panel.resize(300, 900);
    panel.show();
    panel.setShowCustomEffects(true);
    ok = harness.save(&panel, "sidebar-effects-browsing.png") && ok;
    panel.searchField()->setText(QStringLiteral("blur"));
    ok = harness.save(&panel, "sidebar-effects-search.png") && ok;
    panel.setZoomLevel(1.6);
    panel.searchField()->setText(QString());
    ok = harness.save(&panel, "sidebar-effects-zoomed.png") && ok;
    return ok ? 0 : 1;
}
