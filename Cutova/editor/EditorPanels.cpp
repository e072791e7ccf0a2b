#include "editor/EditorPanels.h"

#include "editor/EditorSettings.h"
#include "playback/MediaThumbnailService.h"
#include "playback/PreviewViewModel.h"
#include "preview/AudioLevelMeterView.h"
#include "preview/PreviewOverlay.h"
#include "preview/FullScreenPreviewView.h"
#include "preview/ScopeViews.h"
#include "sidebar/LeftSidebarView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    panels.sidebar = [](EditorContext& c) { return new LeftSidebarView(c.settings.leftPanelTab, c.appState, c.mediaLibraryVM, c.timelineVM, &MediaThumbnailService::shared()); };
    panels.audioMeter = [](EditorContext& c) { return new AudioLevelMeterView(c.previewVM.meter()); };
    panels.overlayLayers = [](EditorContext& c, PreviewOverlay& overlay) { new ScopeOverlayView(c.previewVM.scopeAnalysisService(), &overlay); };
    panels.fullScreenPreview = [](EditorContext& c) { return new FullScreenPreviewView(c.previewVM, c.frameFeed); };
    return panels;
}

} // namespace cutova
