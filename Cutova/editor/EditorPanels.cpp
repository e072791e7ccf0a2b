#include "editor/EditorPanels.h"

#include "editor/EditorSettings.h"
#include "playback/MediaThumbnailService.h"
#include "sidebar/LeftSidebarView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    panels.sidebar = [](EditorContext& c) { return new LeftSidebarView(c.settings.leftPanelTab, c.appState, c.mediaLibraryVM, c.timelineVM, &MediaThumbnailService::shared()); };
    return panels;
}

} // namespace cutova
