/*
 * Keeps a player item's sources, mixes, outputs and status, and signals when a mix or the status
 * is set. PlayerFrameOutput holds the latest frame the player showed: frameShown stores it, and
 * readers on other threads poll hasNewFrame and take it with copyFrame, all under one mutex.
 */
#include "media/PlayerItem.h"

#include <QPromise>

#include <algorithm>

namespace cutova {

PlayerItem::PlayerItem(std::shared_ptr<const Composition> composition, QObject* parent)
    : QObject(parent), composition_(std::move(composition)) {}

PlayerItem::PlayerItem(std::shared_ptr<const Asset> asset, QObject* parent)
    : QObject(parent), asset_(std::move(asset)) {}

QFuture<Result<MediaTime>> PlayerItem::loadDuration() const {
    if (asset_) return asset_->loadDuration();
    // A composition's duration is known already, so the future returned is finished; an item with
    // neither source gives zero.
    QPromise<Result<MediaTime>> promise;
    promise.start();
    promise.addResult(Result<MediaTime>(composition_ ? composition_->duration() : MediaTime::zero()));
    promise.finish();
    return promise.future();
}

void PlayerItem::setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
    // Stored before the signal, so a directly connected slot reads the new value. Setting the same
    // one again still signals.
    videoComposition_ = std::move(videoComposition);
    emit videoCompositionChanged();
}

void PlayerItem::setAudioMix(std::shared_ptr<const AudioMix> audioMix) {
    audioMix_ = std::move(audioMix);
    emit audioMixChanged();
}

void PlayerItem::addOutput(std::shared_ptr<PlayerItemVideoOutput> output) {
    // Null and repeated outputs are ignored, so each is held once.
    if (output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end())
        outputs_.push_back(std::move(output));
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

MediaTime PlayerFrameOutput::itemTimeForHostTime(double hostSeconds) const {
    std::lock_guard lock(mutex_);
    if (!frameTime_.isNumeric()) return MediaTime::invalid();
    (void)hostSeconds; // a tap samples what is on screen now

    return frameTime_;
}

bool PlayerFrameOutput::hasNewFrame(const MediaTime& itemTime) const {
    (void)itemTime;
    std::lock_guard lock(mutex_);
    return isNew_;
}

QImage PlayerFrameOutput::copyFrame(const MediaTime& itemTime, MediaTime* displayTime) {
    (void)itemTime;
    std::lock_guard lock(mutex_);
    if (displayTime) *displayTime = frameTime_;
    // The flag belongs to the output, not to the caller: one reader's copy clears it for all.
    isNew_ = false;
    return frame_;
}

void PlayerFrameOutput::frameShown(const MediaTime& itemTime, const QImage& frame, double hostSeconds) {
    (void)hostSeconds;
    std::lock_guard lock(mutex_);
    // Picture and time change under one lock, so copyFrame can't pair a frame with another's time.
    frame_ = frame;
    frameTime_ = itemTime;
    isNew_ = true;
}

void PlayerItem::setStatus(Status status, std::optional<Error> error) {
    status_ = status;
    // Leaving out the error clears an earlier one.
    error_ = std::move(error);
    emit statusChanged();
}

} // namespace cutova
