#include "editor/EditorPanels.h"

namespace cutova {

EditorPanels defaultEditorPanels() {
    EditorPanels panels;
    // Each view of the editor joins here when it exists.
    return panels;
}

} // namespace cutova
