// AssetReader: reads one track of a media file from start to end as a sequence of sample
// buffers, for analysis (waveforms, beats, speech, scene and subject detection). An audio output
// gives 16-bit signed little-endian interleaved PCM, at the file's rate and channel count or at
// the ones asked (a mono down-mix averages the channels); a video output gives frames as BGRA
// (QImage::Format_ARGB32 on little-endian machines) at their stored size, or scaled down to fit
// a bound (an analysis that looks at reduced pictures then never converts full ones). Owned and
// used by one worker thread.
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/MediaTime.h"
#include "media/SampleBuffer.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>
#include <optional>

namespace cutova {

struct PcmOutputSettings {
    int sampleRate = 0; // 0: the track's own
    int channels = 0;   // 0: the track's own
};

class AssetReader {
  public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    static std::unique_ptr<AssetReader> forAudio(const AssetTrack& track, PcmOutputSettings settings = {});
    // `fitWithin`: frames larger than it are scaled down to fit inside it, aspect kept (stored
    // orientation); an empty size keeps the stored size.
    static std::unique_ptr<AssetReader> forVideo(const AssetTrack& track, QSize fitWithin = {});
    ~AssetReader();

    bool startReading();
    // The next buffer in order; nullopt at the end, after a failure or once cancelled.
    std::optional<SampleBuffer> copyNextSampleBuffer();
    void cancelReading();

    Status status() const;
    const std::optional<Error>& error() const;

  private:
    struct Impl;
    explicit AssetReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
