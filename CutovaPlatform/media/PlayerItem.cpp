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
    QPromise<Result<MediaTime>> promise;
    promise.start();
    promise.addResult(Result<MediaTime>(composition_ ? composition_->duration() : MediaTime::zero()));
    promise.finish();
    return promise.future();
}

void PlayerItem::setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
    videoComposition_ = std::move(videoComposition);
    emit videoCompositionChanged();
}

void PlayerItem::setAudioMix(std::shared_ptr<const AudioMix> audioMix) {
    audioMix_ = std::move(audioMix);
    emit audioMixChanged();
}

void PlayerItem::addOutput(std::shared_ptr<PlayerItemVideoOutput> output) {
    if (output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end())
        outputs_.push_back(std::move(output));
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

void PlayerItem::setStatus(Status status, std::optional<Error> error) {
    status_ = status;
    error_ = std::move(error);
    emit statusChanged();
}

} // namespace cutova
