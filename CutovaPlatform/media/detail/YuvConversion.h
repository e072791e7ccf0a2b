// Premultiplied float RGBA frames (the render pipeline's format) → the planar YUV that video
// encoders take, BT.709 with limited ("video") range, which the encoders then tag. Transparent
// areas come out black unless the format keeps alpha, in which case colours are un-premultiplied
// and alpha is stored at full range. Pure functions writing into caller-owned planes; any
// thread; no allocation.
#pragma once

#include <QImage>

#include <cstdint>

namespace cutova::detail {

enum class YuvLayout {
    yuv420p,    // 8-bit, chroma halved both ways (H.264, HEVC)
    yuv422p10,  // 10-bit in 16-bit words, chroma halved across (ProRes 422)
    yuva444p10, // 10-bit in 16-bit words, full chroma and an alpha plane (ProRes 4444)
};

// The FFmpeg pixel format (AVPixelFormat) of a layout.
int ffmpegPixelFormat(YuvLayout layout);

// `frame` is kFloatFrameFormat of exactly the planes' size (width × height); planes and
// strides (in bytes) follow FFmpeg's layout for the format: Y, Cb, Cr[, A].
void convertFloatToYuv(const QImage& frame, YuvLayout layout, uint8_t* const planes[4], const int strides[4]);

} // namespace cutova::detail
