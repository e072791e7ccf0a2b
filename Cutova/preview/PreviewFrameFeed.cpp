#include "preview/PreviewFrameFeed.h"

#include "media/MediaTime.h"
#include "media/Player.h"
#include "playback/PreviewViewModel.h"

namespace cutova {

PreviewFrameFeed::PreviewFrameFeed(PreviewViewModel& previewVM, QObject* parent)
    : QObject(parent), previewVM_(&previewVM) {
    previewVM.publishedPlayer.subscribe(
        this, [this](Player* player) { attach(player); }, Delivery::currentThenChanges);
}

PreviewFrameFeed::~PreviewFrameFeed() {
    // Only the player still published is known to be alive; an earlier one was released by the
    // model, and its sink (which holds a guard on this feed) is gone with it.
    if (previewVM_ && attached_ && previewVM_->player() == attached_) attached_->setVideoFrameSink({});
}

void PreviewFrameFeed::attach(Player* player) {
    if (player == attached_) return;
    attached_ = player;
    if (!player) {
        frame_ = QImage();
        frameTime_ = 0;
        emit frameChanged();
        return;
    }
    player->setMaximumPictureSize(pictureSizeWanted());
    QPointer<PreviewFrameFeed> self(this);
    player->setVideoFrameSink([self](const QImage& frame, const MediaTime& time) {
        if (self) self->show(frame, time);
    });
}

void PreviewFrameFeed::setSurfaceSize(const QObject* surface, QSize devicePixels) {
    auto it = surfaces_.find(surface);
    if (devicePixels.isEmpty()) {
        if (it == surfaces_.end()) return;
        disconnect(it->second.second);
        surfaces_.erase(it);
    } else if (it != surfaces_.end()) {
        if (it->second.first == devicePixels) return;
        it->second.first = devicePixels;
    } else {
        auto gone = connect(surface, &QObject::destroyed, this, [this, surface] { surfaceGone(surface); });
        surfaces_.emplace(surface, std::make_pair(devicePixels, gone));
    }
    applyPictureSize();
}

void PreviewFrameFeed::surfaceGone(const QObject* surface) {
    if (surfaces_.erase(surface) == 0) return;
    applyPictureSize();
}

void PreviewFrameFeed::applyPictureSize() {
    // The timeline's preview is built no larger than it is shown (the engine follows this size).
    if (previewVM_) previewVM_->setDisplayPixelSize(pictureSizeWanted());
    // Only the player still published is known to be alive.
    if (previewVM_ && attached_ && previewVM_->player() == attached_)
        attached_->setMaximumPictureSize(pictureSizeWanted());
}

QSize PreviewFrameFeed::pictureSizeWanted() const {
    QSize box;
    for (const auto& [surface, entry] : surfaces_)
        box = box.expandedTo(entry.first);
    return box;
}

void PreviewFrameFeed::show(const QImage& frame, const MediaTime& time) {
    frame_ = frame;
    frameTime_ = time.seconds();
    ++framesShown_;
    emit frameChanged();
}

} // namespace cutova
