// Which inspector the editor's right-hand column shows for the app state's selection, and the
// column's width range for it. Text rules come before clip rules: several text overlays, one text
// overlay, several clips, then one clip (or the clip whose in-transition is selected); with none
// of these the column is absent. A pure function of the selection, so the window and its tests
// share it.
#pragma once

#include "foundation/Uuid.h"
#include "state/AppStateTypes.h"

#include <optional>

namespace cutova {

class AppState;

enum class InspectorKind { none, multiText, text, multiClip, clip };

struct InspectorChoice {
    InspectorKind kind = InspectorKind::none;
    std::optional<Uuid> id; // the text overlay's or the clip's, for the single inspectors
    int minimumWidth = 0;
    int idealWidth = 0;
    int maximumWidth = 0;
    bool operator==(const InspectorChoice&) const = default;
};

// The selection the choice is made from, as the app state holds it.
struct InspectorSelection {
    UuidSet textOverlayIDs;
    UuidSet clipIDs;
    std::optional<Uuid> transitionClipID;
};

InspectorChoice chooseInspector(const InspectorSelection& selection);
InspectorSelection inspectorSelection(const AppState& appState);

} // namespace cutova
