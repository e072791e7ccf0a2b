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
    QPointer<PreviewFrameFeed> self(this);
    player->setVideoFrameSink([self](const QImage& frame, const MediaTime& time) {
        if (self) self->show(frame, time);
    });
}

void PreviewFrameFeed::show(const QImage& frame, const MediaTime& time) {
    frame_ = frame;
    frameTime_ = time.seconds();
    ++framesShown_;
    emit frameChanged();
}

} // namespace cutova
