#include "editor/EditorPanels.h"

#include "app/KeyboardShortcutsView.h"
#include "app/OnboardingOverlayView.h"
#include "captions/AutoCaptionSheet.h"
#include "editor/EditorSettings.h"
#include "editor/EditorView.h"
#include "inspector/EffectsListSection.h"
#include "playback/MediaThumbnailService.h"
#include "playback/PreviewViewModel.h"
#include "preview/AudioLevelMeterView.h"
#include "preview/FullScreenPreviewView.h"
#include "preview/PreviewOverlay.h"
#include "preview/ScopeViews.h"
#include "sidebar/LeftSidebarView.h"
#include "timeline/frame/TimelineView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    panels.clipInspector = [](EditorContext& c, const Uuid& id, ClipInspectorCallbacks callbacks) {
        return makeClipEffectsInspector(c.appState, c.timelineVM, id, std::move(callbacks.onShowEffects));
    };
    panels.timeline = [](EditorContext& c) { return new TimelineView(c.timelineVM, c.appState); };
    panels.sidebar = [](EditorContext& c) { return new LeftSidebarView(c.settings.leftPanelTab, c.appState, c.mediaLibraryVM, c.timelineVM, &MediaThumbnailService::shared()); };
    panels.audioMeter = [](EditorContext& c) { return new AudioLevelMeterView(c.previewVM.meter()); };
    panels.overlayLayers = [](EditorContext& c, PreviewOverlay& overlay) { new ScopeOverlayView(c.previewVM.scopeAnalysisService(), &overlay); };
    panels.fullScreenPreview = [](EditorContext& c) { return new FullScreenPreviewView(c.previewVM, c.frameFeed); };
    panels.onboarding = [](EditorContext& c, const OnboardingAnchors&) {
        return new OnboardingOverlayView(c.appState, [&e = c.editor](QWidget* space) { return e.onboardingAnchors(space); },
                                         &c.editor);
    };
    panels.keyboardShortcutsSheet = [](EditorContext&, QWidget* host) { return new KeyboardShortcutsView(host); };
    panels.autoCaptionSheet = [](EditorContext& c, QWidget* host) { return new AutoCaptionSheet(c.timelineVM, c.appState, nullptr, host); };
    return panels;
}

} // namespace cutova
