// Plays one sound file (or address) as a preview, one at a time: `play` stops what played before,
// `stop` pauses and forgets the player. `ended` is called on the main thread when the file has
// played to its end, never for a preview that was stopped or replaced; `failed`, with the reason,
// when the player gives up on the file instead. The player is made by an
// injectable factory: FFmpegPlayer with the output that `setDefaultSoundPreviewOutput` names
// (the application's sound device) by default. Main thread only.
#pragma once

#include "media/AudioOutput.h"
#include "media/Player.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace cutova {

using SoundPreviewPlayerFactory = std::function<std::unique_ptr<Player>(std::shared_ptr<PlayerItem>)>;

// The sound output the default preview players use (the application sets its device output);
// a silent output on the real clock until then.
void setDefaultSoundPreviewOutput(AudioOutputFactory factory);

class SoundPreviewPlayer : public QObject {
  public:
    explicit SoundPreviewPlayer(SoundPreviewPlayerFactory factory = {}, QObject* parent = nullptr);
    ~SoundPreviewPlayer() override;

    void play(const QUrl& url, std::function<void()> ended, std::function<void(const QString&)> failed = {});
    void stop();
    bool hasPlayer() const { return player_ != nullptr; }
    Player* player() const { return player_.get(); }

  private:
    SoundPreviewPlayerFactory factory_;
    std::shared_ptr<PlayerItem> item_;
    std::unique_ptr<Player> player_;
    QMetaObject::Connection endConnection_;
    QMetaObject::Connection failConnection_;
};

} // namespace cutova
