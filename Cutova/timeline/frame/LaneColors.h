// The colours the lanes and their headers share beyond the design system's: the platform purple
// of adjustment tracks and of text blocks without a colour tag, and a colour tag's display colour
// at an opacity. Pure; any thread.
#pragma once

#include "model/TimelineColor.h"

#include <QColor>

namespace cutova {

inline QColor systemPurple(double opacity = 1.0) {
    return QColor::fromRgbF(191 / 255.f, 90 / 255.f, 242 / 255.f, float(opacity));
}

inline QColor tagDisplayColor(TimelineColor tag, double opacity = 1.0) {
    const ColorValue c = color(tag);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(opacity));
}

} // namespace cutova
