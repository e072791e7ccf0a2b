// An sRGB colour with straight (not premultiplied) components from 0 to 1, and the hex-text
// reader the palette and design-system colours are made from. Plain value; any thread.
#pragma once

#include <QString>

namespace cutova {

struct ColorValue {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const ColorValue&) const = default;
};

// Reads "RRGGBB" (opaque) or "AARRGGBB". Non-alphanumeric characters at both ends are dropped
// ("#EF4444" works); the leading hex digits of the rest form the number, and the length of the
// trimmed text picks the layout: 6 or 8 characters, anything else gives opaque black. Never fails.
//   parseHexColor("#F97356") == {249/255., 115/255., 86/255., 1}
ColorValue parseHexColor(QStringView text);

} // namespace cutova
