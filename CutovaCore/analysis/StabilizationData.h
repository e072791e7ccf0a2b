// Stabilisation data as the analysis stores it for one media file and mode, and the read-only
// source the stabilisation effect asks for it at render time. The effect never analyses: until
// an analysis has stored data for a file, the clip plays unsteadied. Plain values; a source is
// called from the render threads, so it guards its own state.
#pragma once

#include <QString>
#include <QUrl>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

// One analysed frame's correction: offsets, a turn in radians and a zoom.
//
// Sign convention, shared by the analysis and the renderer: offsets are pixels of the analysed
// frame as it is displayed (its display rotation applied) in a y-up plane, the renderer's image
// space. A measured motion between two frames is the transform that lays the newer frame onto the
// older (content that moves 3 px right and 2 px down gives (−3, +2)); a correction is what the
// renderer applies to its frame to bring it onto the smoothed camera path: +tx moves the picture
// right, +ty up, a positive rotation turns it clockwise on screen. The renderer scales offsets
// from the analysed size to the size the frame is drawn at.
struct FrameMotion {
    double tx = 0;
    double ty = 0;
    double rotation = 0;
    double scale = 1;
    bool operator==(const FrameMotion&) const = default;
};

struct StabilizationData {
    std::vector<FrameMotion> corrections; // one per analysed frame
    // The measured motion from each frame to the next, limited (one fewer than the frames): kept so
    // that another strength smooths them again without a new analysis. Empty in data stored before
    // they were kept: its corrections then stay as they were made.
    std::vector<FrameMotion> motions;
    double cropFactor = 0;
    double frameRate = 30; // analysed frames per second
    int frameCount = 0;
    // The displayed size the offsets are measured in; 0 when unknown (offsets are then taken as
    // pixels of the drawn frame).
    double frameWidth = 0;
    double frameHeight = 0;
    bool operator==(const StabilizationData&) const = default;
};

// `kept` with its corrections and crop made again from its motions for a smoothing span of
// `strength` seconds (0 or less: none, every correction the identity); `kept` itself when it has
// no motions.
StabilizationData stabilizationAtStrength(const StabilizationData& kept, double strength);

class StabilizationDataSource {
  public:
    virtual ~StabilizationDataSource() = default;
    // The data an earlier analysis stored for the file and mode, or none. Never analyses.
    virtual std::optional<StabilizationData> cachedData(const QUrl& mediaURL, int mode) const = 0;
    // That data smoothed at the strength the clip asks for, what the renderer draws.
    virtual std::optional<StabilizationData> dataAt(const QUrl& mediaURL, int mode, double strength) const {
        auto data = cachedData(mediaURL, mode);
        if (data) data = stabilizationAtStrength(*data, strength);
        return data;
    }
    // The lookup key of a file and mode: the URL's path, "_mode" and the mode's decimal text.
    static QString key(const QUrl& mediaURL, int mode) {
        return mediaURL.path() + QStringLiteral("_mode") + QString::number(mode);
    }
};

// A source that holds what it is given, for tests and until the analysis stores its results.
class StoredStabilizationData final : public StabilizationDataSource {
  public:
    void store(const QUrl& mediaURL, int mode, StabilizationData data) {
        std::lock_guard lock(mutex_);
        data_[key(mediaURL, mode)] = std::move(data);
    }
    std::optional<StabilizationData> cachedData(const QUrl& mediaURL, int mode) const override {
        std::lock_guard lock(mutex_);
        const auto it = data_.find(key(mediaURL, mode));
        if (it == data_.end()) return std::nullopt;
        return it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<QString, StabilizationData> data_;
};

} // namespace cutova
