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
// encoder keeps pictures of its own, which for x264 outweigh the rest and depend on its speed
// preset and thread count: the pictures it looks ahead over (the look-ahead, one per frame
// thread and the B-frames' sync) and the reconstructed ones it predicts from (the references and
// one per frame thread), each a fixed number of bytes a pixel. ffmpeg alone, encoding the same
// way with x264's own thread count on 8 CPUs (12 threads), peaked at (whole process):
//   3840×2160 medium 2,570 MB (4 threads: 1,895 MB)   veryfast 1,669 MB
//   8192×8192 medium 18,850 MB                          veryfast 11,830 MB
// that is 3.2 bytes a pixel for a picture looked ahead over and 7 for a reconstructed one. Our
// export peaked at 2,752 MB at 3840×2160 (medium, 8 CPUs) and at 7,904 MB at 8192×8192 (veryfast,
// held to 2 CPUs), each a few hundred MB above ffmpeg's (bench_export_memory_bench).
struct ExportMemoryPlan {
    // The memory the drawing threads' frames may take together. A 4K picture is drawn by one
    // thread: the encoder there is slower than the drawing, so a second thread only held its
    // frames (about 200 MB more at the same speed).
    static constexpr double kFrameBudget = double(int64_t(640) << 20);
    static constexpr double kBytesPerThreadPixel = 48;
    // One drawing thread and the frames waiting for the encoder, which a slow intra encoder
    // (ProRes) keeps queued; x264 takes each frame into its look-ahead at once, so fewer wait.
    static constexpr double kLeastBytesPerPixel = 72;
    static constexpr double kLeastBytesPerPixelBeforeX264 = 40;
    // What each further drawing thread added to the peak (3 threads against 1, at 4K and 6K).
    static constexpr double kPeakBytesPerExtraThreadPixel = 30;
    // The process, its libraries, the source decoders and the audio.
    static constexpr double kLeastFixedBytes = double(int64_t(320) << 20);
    // x264's pictures, bytes a pixel: one it looks ahead over, one it reconstructed.
    static constexpr double kX264LookaheadBytesPerPixel = 3.2;
    static constexpr double kX264ReconstructedBytesPerPixel = 7;

    // What the encoder is: the preset's codec and speed, and the CPUs its threads are counted for.
    struct Encoder {
        ExportVideoCodec codec = ExportVideoCodec::h264;
        QString speedPreset;
        int cpus = 1;
    };
    static Encoder encoderOf(const ExportSessionPreset& preset);

    // Drawing threads for `size`: `wanted`, fewer when their frames would exceed the budget, at
    // least one.
    static int renderThreads(QSize size, int wanted);
    // x264's own frame threads at a picture height: one and a half per CPU, at most one per two
    // rows of macroblocks.
    static int x264Threads(int height, int cpus);
    // The encoder's own pictures per output pixel at `size`.
    static double encoderBytesPerPixel(QSize size, const Encoder& encoder);
    // The peak of an export at `size` through `encoder` drawn by `threads` threads.
    static double peakBytes(QSize size, const Encoder& encoder, int threads);
    // The least memory an export at `size` needs: one drawing thread.
    static double leastBytes(QSize size, const Encoder& encoder);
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
