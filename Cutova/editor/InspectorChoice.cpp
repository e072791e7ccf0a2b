/*
 * Turns the app state's selection into the inspector to show: one function copies the three
 * selection values out, the other tests them in a fixed order and the first match wins.
 */
#include "editor/InspectorChoice.h"

#include "state/AppState.h"

namespace cutova {

InspectorChoice chooseInspector(const InspectorSelection& s) {
    if (s.textOverlayIDs.size() >= 2) return {InspectorKind::multiText, std::nullopt, 180, 300, 400};
    if (s.textOverlayIDs.size() == 1)
        return {InspectorKind::text, *s.textOverlayIDs.begin(), 180, 300, 400};
    if (s.clipIDs.size() >= 2) return {InspectorKind::multiClip, std::nullopt, 240, 300, 400};
    if (s.clipIDs.size() == 1) return {InspectorKind::clip, *s.clipIDs.begin(), 240, 300, 400};
    // Reached only with no clip selected, so a selected clip outranks a selected transition.
    if (s.transitionClipID) return {InspectorKind::clip, s.transitionClipID, 240, 300, 400};
    return {};
}

InspectorSelection inspectorSelection(const AppState& appState) {
    return {appState.selectedTextOverlayIDs.get(), appState.selectedClipIDs.get(),
            appState.selectedTransitionClipID.get()};
}

} // namespace cutova
