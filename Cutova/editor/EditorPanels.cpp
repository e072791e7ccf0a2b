#include "editor/EditorPanels.h"

#include "inspector/EffectsListSection.h"
#include "timeline/frame/TimelineView.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    panels.clipInspector = [](EditorContext& c, const Uuid& id, ClipInspectorCallbacks callbacks) {
        return makeClipEffectsInspector(c.appState, c.timelineVM, id, std::move(callbacks.onShowEffects));
    };
    panels.timeline = [](EditorContext& c) { return new TimelineView(c.timelineVM, c.appState); };
    return panels;
}

} // namespace cutova
