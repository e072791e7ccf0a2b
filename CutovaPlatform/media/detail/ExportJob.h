// ExportJob: one run of an export session on the session's thread — checks everything that can
// be refused before a file exists, then draws, mixes, encodes and writes the movie. Made and run
// once by ExportSession::run(); reads the cancel flag and writes progress, both shared with the
// session.
#pragma once

#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/ExportSessionPreset.h"
#include "media/MediaFileType.h"
#include "media/MediaTime.h"
#include "media/PlatformError.h"
#include "media/VideoComposition.h"

#include <QSize>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace cutova::detail {

struct ExportSettings {
    QUrl outputURL;
    std::optional<MediaFileType> fileType;
    bool fastStart = false;
    bool replacesExistingFile = false;
    std::shared_ptr<const VideoComposition> videoComposition;
    std::shared_ptr<const AudioMix> audioMix;
    TimeRange timeRange{MediaTime::zero(), MediaTime::makePositiveInfinity()};
    std::optional<int> audioBitRate; // AAC bits per second in place of the preset's
};

// What an export takes at an output size, in bytes, from measured peaks. Every frame in flight is
// drawn in float (16 bytes a pixel): a drawing thread holds its output frame, the composite it
// draws into and about one intermediate picture, and one frame waits for the encoder. The
// encoder keeps pictures of its own, which for x264 and x265 (reference frames and look-ahead)
// outweigh the rest: ffmpeg alone, encoding with the same settings, peaked at 283–295 bytes a
// pixel at 3840×2160 and 5760×3240. Peaks measured (whole process, a 1080p source, 8 CPUs, a
// loaded machine; the 6K and 8192² figures from earlier runs, whose waiting frames still kept
// float copies of their sources, so a little above today's):
//   H.264 1920×1080, 4 threads  1,075 MB     H.264 5760×3240, 1 thread  5,691 MB
//   H.264 3840×2160, 1 thread   2,620 MB     ProRes 8192×8192, 1 thread 8.8 GB
struct ExportMemoryPlan {
    // The memory the drawing threads' frames may take together. A 4K picture is drawn by one
    // thread: the encoder there is slower than the drawing, so a second thread only held its
    // frames (about 200 MB more at the same speed).
    static constexpr double kFrameBudget = double(int64_t(640) << 20);
    static constexpr double kBytesPerThreadPixel = 48;
    // One drawing thread and the frame waiting for the encoder.
    static constexpr double kLeastBytesPerPixel = 72;
    // What each further drawing thread added to the peak (3 threads against 1, at 4K and 6K).
    static constexpr double kPeakBytesPerExtraThreadPixel = 30;
    // The process, its libraries, the source decoders and the audio.
    static constexpr double kLeastFixedBytes = double(int64_t(320) << 20);

    // Drawing threads for `size`: `wanted`, fewer when their frames would exceed the budget, at
    // least one.
    static int renderThreads(QSize size, int wanted);
    // The encoder's own pictures per output pixel.
    static double encoderBytesPerPixel(ExportVideoCodec codec);
    // The peak of an export at `size` through `codec` drawn by `threads` threads.
    static double peakBytes(QSize size, ExportVideoCodec codec, int threads);
    // The least memory an export at `size` needs: one drawing thread.
    static double leastBytes(QSize size, ExportVideoCodec codec);
    // Memory this process can still take: the smaller of the system's available memory and what
    // its control group allows beyond what it uses; none when neither can be read.
    static std::optional<double> availableBytes();
};

struct ExportOutcome {
    enum Kind { completed, failed, cancelled };
    Kind kind = failed;
    PlatformError error;
};

class ExportJob {
  public:
    ExportJob(std::shared_ptr<const Composition> composition, const ExportSessionPreset& preset,
              ExportSettings settings, const std::atomic<bool>& cancelled, std::atomic<float>& progress);
    ~ExportJob();

    ExportOutcome run();

  private:
    struct Plan;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace cutova::detail
