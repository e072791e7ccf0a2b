/*
 * Builds the table of factories that fill the editor window's slots. The factories capture
 * nothing: each takes what it needs from the EditorContext passed at the call, so the table can be
 * made before there is any view. State that has to outlast a view, such as the clip inspector's,
 * hangs on the timeline view model instead of being kept here.
 */
#include "editor/EditorPanels.h"

#include "app/KeyboardShortcutsView.h"
#include "app/OnboardingOverlayView.h"
#include "captions/AutoCaptionSheet.h"
#include "editor/EditorSettings.h"
#include "editor/EditorView.h"
#include "foundation/UserDefaults.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorView.h"
#include "playback/MediaThumbnailService.h"
#include "playback/PreviewViewModel.h"
#include "preview/AudioLevelMeterView.h"
#include "preview/FullScreenPreviewView.h"
#include "preview/OnCanvasOverlays.h"
#include "preview/PreviewOverlay.h"
#include "preview/ScopeViews.h"
#include "recording/RecordSheet.h"
#include "sidebar/LeftSidebarView.h"
#include "text/MultiTextInspectorView.h"
#include "text/TextInspectorView.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/CollaboratorPlayheads.h"
#include "timeline/frame/TimelineView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    // One inspector state per engine, living as long as it: the tab, the ducking settings and the
    // analyses under way carry over while the selection moves from clip to clip.
    panels.clipInspector = [](EditorContext& c, const Uuid& id, ClipInspectorCallbacks callbacks) {
        // The state is looked up among the direct children of the timeline view model. The first
        // call finds none and creates one; each later call for the same view model finds that
        // object again, whichever clip id it is given.
        auto* state = c.timelineVM.findChild<ClipInspectorState*>(QString(), Qt::FindDirectChildrenOnly);
        if (!state) state = new ClipInspectorState(engineClipAnalyses(c.timelineVM), &c.timelineVM);
        ClipInspectorOptions options;
        // The callbacks arrive by value, so their functions can be moved on instead of copied.
        options.onShowEffects = std::move(callbacks.onShowEffects);
        options.onShowTransitions = std::move(callbacks.onShowTransitions);
        options.colorTab = makeClipColorTab;
        return makeClipInspector(c.appState, c.timelineVM, id, *state, std::move(options));
    };
    panels.textInspector = [](EditorContext& c, const Uuid& id) { return new TextInspectorView(c.appState, c.timelineVM, id, Scheduler::main(), UserDefaults::standard()); };
    panels.multiTextInspector = [](EditorContext& c) { return new MultiTextInspectorView(c.appState, c.timelineVM, UserDefaults::standard()); };
    panels.timeline = [](EditorContext& c) {
        auto* view = new TimelineView(c.timelineVM, c.appState);
        // The playheads are added only when the editor has a collaborator presence; otherwise the
        // plain timeline is returned.
        if (CollaboratorPresence* presence = c.editor.collaborators()) new CollaboratorPlayheads(*presence, c.appState, *view);
        return view;
    };
    panels.sidebar = [](EditorContext& c) { return new LeftSidebarView(c.settings.leftPanelTab, c.appState, c.mediaLibraryVM, c.timelineVM, &MediaThumbnailService::shared()); };
    panels.audioMeter = [](EditorContext& c) { return new AudioLevelMeterView(c.previewVM.meter()); };
    // Returns nothing, because the layers are put into the overlay that is passed in and no slot
    // takes a widget from here.
    panels.overlayLayers = [](EditorContext& c, PreviewOverlay& overlay) {
        installOnCanvasOverlays(overlay, c.appState, c.timelineVM);
        new ScopeOverlayView(c.previewVM.scopeAnalysisService(), &overlay);
    };
    panels.fullScreenPreview = [](EditorContext& c) { return new FullScreenPreviewView(c.previewVM, c.frameFeed); };
    panels.onboarding = [](EditorContext& c, const OnboardingAnchors&) {
        // The anchors passed in go unused. The layer gets a function instead, so it can ask for
        // positions again, relative to whichever widget it names. The function captures the editor
        // itself and not the context, so it does not depend on how long the context lives.
        return new OnboardingOverlayView(c.appState, [&e = c.editor](QWidget* space) { return e.onboardingAnchors(space); },
                                         &c.editor);
    };
    panels.keyboardShortcutsSheet = [](EditorContext&, QWidget* host) { return new KeyboardShortcutsView(host); };
    panels.autoCaptionSheet = [](EditorContext& c, QWidget* host) { return new AutoCaptionSheet(c.timelineVM, c.appState, nullptr, host); };
    panels.recordSheet = [](EditorContext& c, QWidget* host) { return new RecordSheet(c.timelineVM, c.appState, {}, host); };
    return panels;
}

} // namespace cutova
