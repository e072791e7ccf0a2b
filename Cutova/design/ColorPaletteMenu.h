// The label colours of the colour menus of tracks, clips and text overlays, as menu content:
// "Default" (no colour), a divider, then one item per TimelineColor in declaration order with a
// 12-pixel round swatch of its colour. The item of the current colour ("Default" when none) ends
// with a check mark. Choosing an item calls `onSelectColor` once with its colour (nothing for
// "Default"), also when it is the current one; the menu itself changes nothing. Main thread only.
#pragma once

#include "model/TimelineColor.h"

#include <QPixmap>

#include <functional>
#include <optional>

class QMenu;

namespace cutova {

using ColorSelection = std::function<void(std::optional<TimelineColor>)>;

// Adds the items to `menu` (the caller's colour submenu).
void addColorPaletteItems(QMenu& menu, std::optional<TimelineColor> currentColor, ColorSelection onSelectColor);

// A filled circle of the colour, 12 logical pixels, drawn in colour (not a template).
QPixmap colorSwatch(TimelineColor color);

} // namespace cutova
