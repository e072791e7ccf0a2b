/*
 * Maps each preview quality to its display label and its scale.
 */
#include "model/PreviewQuality.h"

namespace cutova {

QString displayName(PreviewQuality quality) {
    switch (quality) {
    case PreviewQuality::full: return QStringLiteral("Full");
    case PreviewQuality::half: return QStringLiteral("1/2");
    case PreviewQuality::quarter: return QStringLiteral("1/4");
    }
    return {};
}

double scaleFactor(PreviewQuality quality) {
    switch (quality) {
    case PreviewQuality::full: return 1.0;
    case PreviewQuality::half: return 0.5;
    case PreviewQuality::quarter: return 0.25;
    }
    // A value outside the three enumerators counts as full size; 0 would leave no picture.
    return 1.0;
}

} // namespace cutova
