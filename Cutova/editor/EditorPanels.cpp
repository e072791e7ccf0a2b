#include "editor/EditorPanels.h"

#include "timeline/frame/TimelineView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    panels.timeline = [](EditorContext& c) { return new TimelineView(c.timelineVM, c.appState); };
    return panels;
}

} // namespace cutova
