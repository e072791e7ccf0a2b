// The readouts of the text inspectors, one function per format, shared by both inspectors and
// their tests. Pure; any thread.
#pragma once

#include <QString>

namespace cutova {

inline QString formatFontSize(double v) {
    return QString::asprintf("%.0f", v);
} // 36.6 -> "37"
inline QString formatOneDecimal(double v) {
    return QString::asprintf("%.1f", v);
} // 2 -> "2.0"
inline QString formatTwoDecimals(double v) {
    return QString::asprintf("%.2f", v);
} // 0.5 -> "0.50"
inline QString formatPercent(double v) {
    return QString::asprintf("%.0f%%", v * 100);
} // 0.5 -> "50%"
inline QString formatScale(double v) {
    return QString::asprintf("%.1fx", v);
} // 1 -> "1.0x"
inline QString formatDegrees(double v) {
    return QString::asprintf("%.0f", v) + QChar(0x00B0);
} // 359.6 -> "360°"
inline QString formatSeconds(double v) {
    return QString::asprintf("%.1fs", v);
} // 12.34 -> "12.3s"
// 0.853 -> "85% avg confidence"
inline QString formatConfidence(double average) {
    return QString::asprintf("%.0f%% avg confidence", average * 100);
}

} // namespace cutova
