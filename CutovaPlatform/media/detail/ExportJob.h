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

// What the frames of an export take at an output size, in bytes: every frame in flight is drawn
// in float (16 bytes a pixel). A drawing thread holds its output frame, the composite it draws
// into and about one intermediate picture; the least an export can run with is one such thread,
// one frame waiting for the encoder and the encoder's own pictures.
struct ExportMemoryPlan {
    // The memory the drawing threads' frames may take together.
    static constexpr double kFrameBudget = double(int64_t(1536) << 20);
    static constexpr double kBytesPerThreadPixel = 48;
    static constexpr double kLeastBytesPerPixel = 72;
    static constexpr double kLeastFixedBytes = double(int64_t(256) << 20);

    // Drawing threads for `size`: `wanted`, fewer when their frames would exceed the budget, at
    // least one.
    static int renderThreads(QSize size, int wanted);
    // The least memory an export at `size` needs.
    static double leastBytes(QSize size);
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
