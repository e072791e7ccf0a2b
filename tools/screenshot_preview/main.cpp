// Pictures of the on-canvas editing over the preview for a person to check: the selected clip
// scaled, turned and moved with its handles, moved and then scaled, and filling the canvas with
// its rotation handle inside the preview, the text overlay boxes (one selected), the inline
// text editor with its width grips, and a turned elliptical shape mask. Runs the real editor
// window over a real app state on a private data folder, with the real composition builder and
// player, so the handles are seen over the frames they edit.
//
//   screenshot_preview <output folder>      (scripts/screenshots runs it under Xvfb)
#include "../../bench/support/EditorProjects.h"
#include "ScreenshotHarness.h"

#include "editor/EditorView.h"
#include "preview/PreviewFrameFeed.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <cstdio>

using namespace cutova;

namespace {

// After the debounced rebuild, the frame at the playhead drawn again.
bool save(const ScreenshotHarness& harness, EditorView& editor, QWidget* widget, const char* name) {
    settle(1500);
    editor.previewVM().seekExact(1.0);
    return harness.save(widget, QString::fromLatin1(name), 800);
}

// The first clip's effects, written as a stored project would bring them, and the preview rebuilt.
void setEffects(EditorView& editor, std::vector<Effect> effects) {
    editor.appState().currentProject.modify(
        [&](std::optional<Project>& p) { p->timeline.videoTracks.front().clips.front().effects = std::move(effects); });
    editor.timelineVM().rebuildComposition();
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_preview", 600);
    if (!harness.isReady()) return 2;

    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("On-canvas editing"));
    if (!project) {
        std::printf("FAILED to make the media\n");
        return 1;
    }
    TextOverlay title(QStringLiteral("Summer in the hills"), 0, 8), caption(QStringLiteral("Filmed on location"), 0, 8);
    title.positionY = 0.2;
    title.fontSize = 72;
    caption.positionY = 0.86;
    caption.fontSize = 40;
    project->timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {title, caption})};
    AppState appState(AppStateServices::shared());
    appState.setHasCompletedOnboarding(true);
    appState.adoptNewProject(*project);
    EditorView editor(appState, EditorServices::application());
    editor.resize(1280, 800);
    editor.show();
    if (!waitUntil([&] { return !editor.frameFeed().frame().isNull(); }, 10000, 20)) {
        std::printf("FAILED to show a preview frame\n");
        return 1;
    }
    appState.setCurrentTime(1);
    editor.previewVM().seekExact(1.0);
    QWidget* preview = editor.canvas();
    const Uuid clipID = project->timeline.videoTracks.front().clips.front().id;

    // The clip scaled down, turned and moved, with its handles.
    setEffects(editor, {Effect(EffectType::scale, {{QStringLiteral("x"), 0.6}, {QStringLiteral("y"), 0.6}}),
                          Effect(EffectType::rotation, {{QStringLiteral("degrees"), 12.0}}),
                          Effect(EffectType::position, {{QStringLiteral("translateX"), 0.08},
                                                        {QStringLiteral("translateY"), -0.04}})});
    appState.selectClip(clipID);
    bool ok = save(harness, editor, preview, "preview-clip-handles.png");
    ok = save(harness, editor, &editor, "preview-clip-handles-window.png") && ok;

    // Dragged to the lower right and then scaled down from a corner, as the handles store it
    // (the move first): the whole picture inside its handles.
    setEffects(editor, {Effect(EffectType::position, {{QStringLiteral("translateX"), 0.3},
                                                      {QStringLiteral("translateY"), 0.2}}),
                        Effect(EffectType::scale, {{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}})});
    ok = save(harness, editor, preview, "preview-clip-moved-then-scaled.png") && ok;

    // The clip filling the canvas: its rotation handle inside the preview, below the top edge.
    setEffects(editor, {});
    ok = save(harness, editor, preview, "preview-clip-filling-canvas.png") && ok;

    // The text boxes, the title selected.
    appState.selectTextOverlay(title.id);
    ok = save(harness, editor, preview, "preview-text-boxes.png") && ok;

    // Typing the title in place.
    appState.isEditingTextOverlay = true;
    ok = save(harness, editor, preview, "preview-inline-text-editor.png") && ok;
    appState.isEditingTextOverlay = false;

    // A turned elliptical mask scoping an inverted picture.
    setEffects(editor, {Effect(EffectType::shapeMask, {{QStringLiteral("maskShape"), 1.0},
                                                         {QStringLiteral("maskCenterX"), 0.55},
                                                         {QStringLiteral("maskCenterY"), 0.5},
                                                         {QStringLiteral("maskWidth"), 0.45},
                                                         {QStringLiteral("maskHeight"), 0.5},
                                                         {QStringLiteral("maskRotation"), -15.0},
                                                         {QStringLiteral("maskFeather"), 0.0}}),
                          Effect(EffectType::colorInvert)});
    appState.selectClip(clipID);
    ok = save(harness, editor, preview, "preview-shape-mask.png") && ok;
    return ok ? 0 : 1;
}
