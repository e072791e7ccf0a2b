// Pictures of the clip inspector's effects list for a person to check: a clip with five effects
// of different kinds (one from a preset, one disabled, one collapsed, one keyframed at the
// playhead), and the colour palette menu. Runs the real views over a real app state and engine on
// a private data folder; no media is decoded.
//
//   screenshot_inspector <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "design/ColorPaletteMenu.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QMenu>

using namespace cutova;

namespace cutova {
// Declared by hand instead of through a header, so the signature and the namespace must match the
// definition or the link fails.
bool saveTextInspectorPictures(const ScreenshotHarness& harness, AppState& appState, TimelineViewModel& engine); // TextInspectorPictures.cpp
}

namespace {

// Every tab of the clip inspector for a video clip (with a transform, a mask, stabilisation and an
// in-transition), an audio clip and a still image.
bool saveClipInspectorTabs(const ScreenshotHarness& harness, AppState& appState, TimelineViewModel& engine) {
    // Every call gives the same length and frame size, whatever the type; only the name and the
    // type vary.
    const auto media = [](const char* name, MediaType type) {
        return MediaReference(QUrl::fromLocalFile(QStringLiteral("/nonexistent/") + QString::fromLatin1(name)),
                              QString::fromLatin1(name), 30, type, 1920, 1080);
    };
    Clip video(media("interview.mov", MediaType::video), 0);
    video.mediaDuration = 10;
    video.label = QStringLiteral("Interview, second take");
    Clip broll(media("city.mov", MediaType::video), 10);
    broll.mediaDuration = 8;
    // The clip before it runs from 0 to 10, so this one starts exactly at the cut the transition
    // needs.
    broll.inTransition = Transition(TransitionType::crossDissolve, 0.8);
    broll.speed = 2;
    // Picture and sound effects sit together on one clip, so that its different tabs have
    // something to show.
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
    // Replaces the project of the effects pictures, so ids from that project no longer lead to a
    // clip in the current one.
    appState.adoptNewProject(project);
    appState.setCurrentTime(11);

    // One state is shared by every view below. It is declared outside the loops so that it
    // outlives each of them.
    ClipInspectorState state(engineClipAnalyses(engine));
    bool ok = true;
    // The second value goes only into the file name, where it keeps the same tab of two clips from
    // overwriting one picture.
    for (const auto& [clip, kind] : std::vector<std::pair<Uuid, const char*>>{
             {broll.id, "video"}, {music.id, "audio"}, {still.id, "image"}}) {
        // Looked up in the adopted project, which holds its own copies of the clips above. The tab
        // list is worked out once per clip, before its first view exists.
        const Clip* shown = appState.currentProject.get()->timeline.findClip(clip);
        for (InspectorTab tab : availableTabs(shown)) {
            // As the editor builds it: the colour tab hosts the colour editors.
            ClipInspectorOptions options;
            // The options are moved into the view, so each pass needs a fresh set.
            options.colorTab = makeClipColorTab;
            ClipInspectorView view(appState, engine, clip, state, std::move(options));
            view.resize(320, 1100);
            view.show();
            view.selectTab(tab);
            const QString name = QStringLiteral("clip-inspector-%1-%2.png").arg(QString::fromLatin1(kind), rawValue(tab));
            ok = harness.save(&view, name) && ok;
        }
    }
    return ok;
}

} // namespace

// Saves the effects list, its empty form and two menus from one project, then runs the two
// functions that each adopt a project of their own. A failed picture doesn't stop the later ones.
// The exit code is 2 if the harness isn't ready, 1 if any picture failed and 0 otherwise.
int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_inspector", 300);
    if (!harness.isReady()) return 2;
    // Owns the app state and the engine that the references below point to. It is declared before
    // the menus, so it is destroyed after them.
    ScreenshotEngine timelineEngine;
    AppState& appState = timelineEngine.appState;
    TimelineViewModel& engine = timelineEngine.engine;

    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/nonexistent/interview.mov")),
                             QStringLiteral("interview.mov"), 30, MediaType::video, 1920, 1080),
              0);
    clip.mediaDuration = 20;
    Effect brightness(EffectType::brightness, {{QStringLiteral("intensity"), 0.15}});
    // Only the preset's id is taken and the intensity stays 0.15. front() needs the registry to
    // hold at least one preset.
    brightness.presetID = EffectPresetRegistry::shared().presets().front().id;
    Effect vignette(EffectType::vignette, {{QStringLiteral("intensity"), 0.8}});
    // The middle keyframe is at 2 s. The clip starts at 0 and the playhead is set to 2, so the
    // playhead stands right on it.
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
    // Lets pending events run before the rows are looked up.
    settle(300);
    // One collapsed card among the expanded ones.
    auto* section = inspector->findChild<EffectsListSection*>();
    // The index counts the section's rows, not clip.effects, and the size check keeps it in range.
    if (section && section->rows().size() > 3) section->rows()[3]->setExpanded(false);
    // Copied before the refresh, and before the row menu is filled from the same engine further
    // down.
    engine.copyEffect(vignette.id, clip.id);
    if (section) section->refresh();
    bool ok = harness.save(inspector, "inspector-effects-list.png");

    // A newly made id matches no clip in the project, which gives the inspector's empty form.
    QWidget* empty = makeClipEffectsInspector(appState, engine, makeUuid(), [] {});
    empty->resize(320, 160);
    empty->show();
    ok = harness.save(empty, "inspector-effects-list-empty.png") && ok;

    QMenu menu;
    addColorPaletteItems(menu, TimelineColor::teal, [](std::optional<TimelineColor>) {});
    // popup() returns at once, whereas exec() would wait for the menu to close and the save would
    // not be reached.
    menu.popup(QPoint(100, 100));
    ok = harness.save(&menu, "color-palette-menu.png") && ok;

    QMenu rowMenu;
    // Needs the effect and its clip to be in the current project still, so it comes before the tab
    // pictures.
    EffectRowView::fillMenu(rowMenu, engine, vignette.id, clip.id);
    rowMenu.popup(QPoint(100, 100));
    ok = harness.save(&rowMenu, "effect-row-menu.png") && ok;
    // Both inspectors go before the next call swaps the project they were built on.
    delete inspector;
    delete empty;
    ok = saveClipInspectorTabs(harness, appState, engine) && ok;
    ok = saveTextInspectorPictures(harness, appState, engine) && ok;
    return ok ? 0 : 1;
}
