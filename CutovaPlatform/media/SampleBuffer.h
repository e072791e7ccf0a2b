// SampleBuffer: one buffer of media samples with its presentation time, as readers hand them out
// and capture sources hand them to a writer: a video frame as a QImage, or a block of
// interleaved audio samples. A plain value (the QImage and QByteArray share their data on copy);
// any thread.
#pragma once

#include "media/MediaTime.h"

#include <QByteArray>
#include <QImage>

namespace cutova {

enum class SampleFormat {
    int16,   // signed 16-bit little-endian
    float32, // 32-bit float, nominal range −1…1
};

struct SampleBuffer {
    MediaTime presentationTime;
    QByteArray data; // audio: interleaved samples in `sampleFormat`
    int frameCount = 0;
    int sampleRate = 0;
    int channels = 0;
    SampleFormat sampleFormat = SampleFormat::int16;
    QImage image; // video: BGRA frame (QImage::Format_ARGB32) or any other QImage format

    bool isValid() const { return presentationTime.isValid() && (!data.isEmpty() || !image.isNull()); }
};

} // namespace cutova
