// Row access to a float RGBA frame, taken once before a parallel loop: QImage::scanLine on a
// non-const image counts a detach on every call, which must not happen from several threads.
#pragma once

#include <QImage>

namespace cutova {

struct FloatRows {
    uchar* base;
    qsizetype bytesPerLine;
    float* operator()(int row) const { return reinterpret_cast<float*>(base + row * bytesPerLine); }
};

inline FloatRows floatRows(QImage& frame) {
    return {frame.bits(), frame.bytesPerLine()};
}

inline const float* floatRow(const QImage& frame, int row) {
    return reinterpret_cast<const float*>(frame.constScanLine(row));
}

} // namespace cutova
