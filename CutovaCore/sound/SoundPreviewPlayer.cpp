#include "sound/SoundPreviewPlayer.h"

#include "media/Asset.h"
#include "media/FFmpegPlayer.h"
#include "media/PlayerItem.h"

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
            options.makeAudioOutput = soundPreviewOutputFactory();
            return std::make_unique<FFmpegPlayer>(std::move(item), options);
        };
    }
}

SoundPreviewPlayer::~SoundPreviewPlayer() { stop(); }

void SoundPreviewPlayer::play(const QUrl& url, std::function<void()> ended) {
    stop();
    item_ = std::make_shared<PlayerItem>(Asset::open(url));
    player_ = factory_(item_);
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
}

void SoundPreviewPlayer::stop() {
    if (player_) player_->pause();
    QObject::disconnect(endConnection_);
    player_.reset();
    item_.reset();
}

} // namespace cutova
