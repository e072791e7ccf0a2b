/*
 * Keeps one media item, the player made for it and the connections to the item's signals as a
 * single preview, replaced together on play and dropped together on stop. The end report runs
 * directly inside the item's signal, while a failure is passed on through the event loop.
 */
#include "sound/SoundPreviewPlayer.h"

#include "media/Asset.h"
#include "media/FFmpegPlayer.h"
#include "media/PlayerItem.h"

#include <QTimer>

namespace cutova {
namespace {

AudioOutputFactory& soundPreviewOutputFactory() {
    static AudioOutputFactory factory;
    return factory;
}

} // namespace

void setDefaultSoundPreviewOutput(AudioOutputFactory factory) { soundPreviewOutputFactory() = std::move(factory); }

SoundPreviewPlayer::SoundPreviewPlayer(SoundPreviewPlayerFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {
    if (!factory_) {
        factory_ = [](std::shared_ptr<PlayerItem> item) -> std::unique_ptr<Player> {
            FFmpegPlayerOptions options;
            // Read each time a player is made, so a newly set output applies from the next preview
            // on and a running one keeps its own.
            options.makeAudioOutput = soundPreviewOutputFactory();
            return std::make_unique<FFmpegPlayer>(std::move(item), options);
        };
    }
}

SoundPreviewPlayer::~SoundPreviewPlayer() { stop(); }

void SoundPreviewPlayer::play(const QUrl& url, std::function<void()> ended,
                              std::function<void(const QString&)> failed) {
    stop();
    item_ = std::make_shared<PlayerItem>(Asset::open(url));
    player_ = factory_(item_);
    // Without a player neither callback is called; the item is dropped so that both members are
    // empty again.
    if (!player_) {
        item_.reset();
        return;
    }
    player_->setVolume(1.0f);
    player_->play();
    // The handler stays connected after the end, as the player does, until the next stop.
    endConnection_ = connect(item_.get(), &PlayerItem::didPlayToEndTime, this, [ended = std::move(ended)] {
        if (ended) ended();
    });
    if (failed) {
        // Reported once the player's own signal has returned: the handler may stop this player.
        const std::weak_ptr<PlayerItem> item = item_;
        failConnection_ = connect(item_.get(), &PlayerItem::failedToPlayToEndTime, this,
                                  [this, failed = std::move(failed), item](const Error& error) {
                                      // The message is copied because the error reference need not
                                      // outlive the signal. The expiry test matters after a stop:
                                      // the weak pointer may then lock to null and equal the empty
                                      // `item_`.
                                      QTimer::singleShot(0, this, [this, failed, item, message = error.message] {
                                          // Not for a preview stopped or replaced meanwhile.
                                          if (!item.expired() && item.lock() == item_) failed(message);
                                      });
                                  });
    }
}

void SoundPreviewPlayer::stop() {
    // Pausing comes first, while player and item both still exist.
    if (player_) player_->pause();
    QObject::disconnect(endConnection_);
    QObject::disconnect(failConnection_);
    player_.reset();
    item_.reset();
}

} // namespace cutova
