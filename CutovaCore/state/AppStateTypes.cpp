/*
 * Gives each toast style its symbol name and its colour through two independent switches without
 * shared state; the empty result after each switch is reached only by a value outside the
 * enumeration.
 */
#include "state/AppStateTypes.h"

namespace cutova {

QString iconName(ToastStyle style) {
    switch (style) {
    case ToastStyle::info:
        return QStringLiteral("arrow.uturn.backward");
    case ToastStyle::success:
        return QStringLiteral("checkmark.circle.fill");
    case ToastStyle::error:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

ColorValue color(ToastStyle style) {
    switch (style) {
    case ToastStyle::info:
        return ColorValue{1, 1, 1, 1};
    case ToastStyle::success:
        return parseHexColor(u"#4ADE80");
    case ToastStyle::error:
        return parseHexColor(u"#F87171");
    }
    return {};
}

} // namespace cutova
