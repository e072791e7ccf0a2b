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

// What an export takes at an output size, in bytes, fitted to the peaks whole exports reached
// (bench_export_memory_bench: a 1080p clip with an effect, so every frame is drawn, exported by
// each codec and speed preset the sheets offer at 1280×720 to 7680×4320, held to 1 to 8 CPUs): at
// or above every measured peak and at most 1.25 times it (the table test holds the figures). A
// peak is
// - a fixed part: the process, its libraries, the source's decoder, the audio and the encoder's
//   own state;
// - a part per CPU: the decoder's and the encoder's threads each keep working memory whatever the
//   picture;
// - bytes per output pixel: the frame a drawing thread draws in float (16 bytes a pixel, with the
//   composite it draws into), the frames waiting for the encoder and the encoder's own pictures,
//   and for each further drawing thread its frames.
// The encoder's pictures depend on the codec, its speed preset and its threads:
// - x264 keeps the pictures it looks ahead over (the look-ahead, one per frame thread and the
//   B-frames' sync) and those it reconstructed (the references and one per frame thread);
// - x265 keeps its look-ahead's pictures and, per frame thread (one below 4 CPUs, two below 8,
//   three below 16 ...), the picture it codes with its analysis; its thread pool is held to the
//   CPUs the export may use;
// - ProRes codes one picture per frame thread, one per CPU: ProRes 4444's pictures (four 10-bit
//   planes) and slices weigh on the peak, ProRes 422's hardly (the drawing keeps its threads
//   waiting), and a second drawing thread keeps more frames waiting for it than for x264 or x265.
struct ExportMemoryPlan {
    // The memory the drawing threads' frames may take together. A 4K picture is drawn by one
    // thread: the encoder there is slower than the drawing, so a second thread only held its
    // frames (about 200 MB more at the same speed).
    static constexpr double kFrameBudget = double(int64_t(640) << 20);
    static constexpr double kBytesPerThreadPixel = 48;
    // x264's pictures, bytes a pixel: one it looks ahead over, one it reconstructed.
    static constexpr double kX264LookaheadBytesPerPixel = 3.4;
    static constexpr double kX264ReconstructedBytesPerPixel = 7;
    // x265's pictures, bytes a pixel: one in its look-ahead, and what a further frame thread holds.
    static constexpr double kX265LookaheadBytesPerPixel = 6;
    static constexpr double kX265FrameThreadBytesPerPixel = 12;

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
    // x265's frame threads for its pool of `cpus` threads at a picture height.
    static int x265FrameThreads(int height, int cpus);
    // The fixed part of an export through `encoder` and its part per CPU.
    static double fixedBytes(const Encoder& encoder);
    static double bytesPerCpu(const Encoder& encoder);
    // The bytes per output pixel at `size` of an export drawn by one thread: its frames and the
    // encoder's pictures.
    static double encoderBytesPerPixel(QSize size, const Encoder& encoder);
    // What the drawing threads past the first add per output pixel: their frames, and those they
    // keep waiting for a slower encoder.
    static double extraThreadsBytesPerPixel(const Encoder& encoder, int threads);
    // The peak of an export at `size` through `encoder` drawn by `threads` threads.
    static double peakBytes(QSize size, const Encoder& encoder, int threads);
    // The least memory an export at `size` needs: one drawing thread.
    static double leastBytes(QSize size, const Encoder& encoder);
    // The drawing threads, `wanted` at most, whose export fits in `available` bytes; none when
    // even one thread's does not (the export is refused).
    static std::optional<int> threadsFitting(QSize size, const Encoder& encoder, int wanted, double available);
    // Memory this process can still take: the smaller of the system's available memory and what
    // its control group allows beyond what it uses; none when neither can be read.
    static std::optional<double> availableBytes();
    // Makes availableBytes give `bytes` (none: read the system's figures again).
    static void setAvailableBytesForTesting(std::optional<double> bytes);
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
