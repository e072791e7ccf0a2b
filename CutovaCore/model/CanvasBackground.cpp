/*
 * Maps each canvas background to an English label and to a fill colour, through two separate
 * switches that both need a case when a background is added.
 */
#include "model/CanvasBackground.h"

namespace cutova {

QString displayName(CanvasBackground background) {
    switch (background) {
    case CanvasBackground::darkGray: return QStringLiteral("Dark Gray");
    case CanvasBackground::black: return QStringLiteral("Black");
    case CanvasBackground::white: return QStringLiteral("White");
    case CanvasBackground::midGray: return QStringLiteral("Mid Gray");
    case CanvasBackground::green: return QStringLiteral("Green");
    case CanvasBackground::blue: return QStringLiteral("Blue");
    }
    return {};
}

// Components are red, green, blue and alpha from 0 to 1, so `green` is 0.82 in the second place
// with full alpha.
ColorValue ciColor(CanvasBackground background) {
    switch (background) {
    case CanvasBackground::darkGray: return {0.14, 0.14, 0.14, 1};
    case CanvasBackground::black: return {0, 0, 0, 1};
    case CanvasBackground::white: return {1, 1, 1, 1};
    case CanvasBackground::midGray: return {0.5, 0.5, 0.5, 1};
    case CanvasBackground::green: return {0, 0.82, 0, 1};
    case CanvasBackground::blue: return {0, 0, 0.82, 1};
    }
    // A value outside the enum yields a default-constructed colour.
    return {};
}

} // namespace cutova
