// PlayerItem: what a player plays — a media file, or a composition with the video composition
// that draws it and the audio mix that mixes it. Lives on the main thread (a QObject, owned by
// whoever holds its std::shared_ptr). Setting the video composition or the audio mix is live:
// the player showing the item takes the new one for its next frame or audio buffer, without a
// rebuild and without moving the playhead (the editor refreshes effects and volumes this way).
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/VideoComposition.h"

#include <QFuture>
#include <QImage>
#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

// A tap on the frames a player shows (scopes). Called from the player; any thread.
class PlayerItemVideoOutput {
  public:
    virtual ~PlayerItemVideoOutput() = default;
    // The item time shown at a host time (seconds on the monotonic clock); invalid when unknown.
    virtual MediaTime itemTimeForHostTime(double hostSeconds) const = 0;
    virtual bool hasNewFrame(const MediaTime& itemTime) const = 0;
    // The frame for an item time (BGRA, QImage::Format_ARGB32), null when there is none.
    virtual QImage copyFrame(const MediaTime& itemTime, MediaTime* displayTime = nullptr) = 0;
    // The player calls this on the main thread with each frame it shows (BGRA), the item time
    // it shows and the host time (seconds on the player's clock) at which it went up.
    virtual void frameShown(const MediaTime& itemTime, const QImage& frame, double hostSeconds) {
        (void)itemTime;
        (void)frame;
        (void)hostSeconds;
    }
};

// The output a player feeds: it keeps the newest shown frame. Any thread.
class PlayerFrameOutput : public PlayerItemVideoOutput {
  public:
    // The item time of the frame on screen (the newest shown); invalid before the first frame.
    MediaTime itemTimeForHostTime(double hostSeconds) const override;
    // Whether a frame has been shown since the last copyFrame.
    bool hasNewFrame(const MediaTime& itemTime) const override;
    QImage copyFrame(const MediaTime& itemTime, MediaTime* displayTime = nullptr) override;
    void frameShown(const MediaTime& itemTime, const QImage& frame, double hostSeconds) override;

  private:
    mutable std::mutex mutex_;
    QImage frame_;
    MediaTime frameTime_;
    bool isNew_ = false;
};

class PlayerItem : public QObject {
    Q_OBJECT
  public:
    enum class Status { unknown, readyToPlay, failed };

    explicit PlayerItem(std::shared_ptr<const Composition> composition, QObject* parent = nullptr);
    explicit PlayerItem(std::shared_ptr<const Asset> asset, QObject* parent = nullptr);

    // Whether the item plays a composition (what the editor's rebuilds make) rather than a file.
    bool isComposition() const { return composition_ != nullptr; }
    const std::shared_ptr<const Composition>& composition() const { return composition_; }
    const std::shared_ptr<const Asset>& asset() const { return asset_; }
    // The composition's duration, or the file's once loaded.
    QFuture<Result<MediaTime>> loadDuration() const;

    const std::shared_ptr<const VideoComposition>& videoComposition() const { return videoComposition_; }
    void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition);
    const std::shared_ptr<const AudioMix>& audioMix() const { return audioMix_; }
    void setAudioMix(std::shared_ptr<const AudioMix> audioMix);

    void addOutput(std::shared_ptr<PlayerItemVideoOutput> output);
    void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    const std::vector<std::shared_ptr<PlayerItemVideoOutput>>& outputs() const { return outputs_; }

    Status status() const { return status_; }
    const std::optional<Error>& error() const { return error_; }
    // Set by the player that plays the item.
    void setStatus(Status status, std::optional<Error> error = std::nullopt);

  signals:
    void videoCompositionChanged();
    void audioMixChanged();
    void statusChanged();
    void didPlayToEndTime();
    void failedToPlayToEndTime(const cutova::Error& error);

  private:
    std::shared_ptr<const Composition> composition_;
    std::shared_ptr<const Asset> asset_;
    std::shared_ptr<const VideoComposition> videoComposition_;
    std::shared_ptr<const AudioMix> audioMix_;
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs_;
    Status status_ = Status::unknown;
    std::optional<Error> error_;
};

} // namespace cutova
