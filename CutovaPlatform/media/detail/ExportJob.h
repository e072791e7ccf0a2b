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
