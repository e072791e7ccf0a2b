// Player: the interface through which the editor drives playback of a PlayerItem — swapping
// the item in place after a rebuild, transport (rate, play, pause), seeks with tolerances and
// periodic time observation. Main thread only; every callback arrives on the main thread.
// The FFmpeg-backed player implements it; tests stand in a scripted one.
#pragma once

#include "foundation/Result.h"
#include "media/MediaTime.h"
#include "media/PlayerItem.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cutova {

using TimeObserverToken = uint64_t;

class Player {
  public:
    enum class Status { unknown, readyToPlay, failed };
    enum class ActionAtItemEnd { pause, none };

    virtual ~Player() = default;

    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;
    // Shows `item` (null: nothing) in place of the current one. The rate is kept; the time
    // starts at the new item's zero unless the caller seeks afterwards.
    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;

    virtual Status status() const = 0;
    virtual std::optional<Error> error() const = 0;

    // 0 is paused; 1 plays forward at normal speed; 0.25–2 keep the pitch of the sound.
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual void play() { setRate(1.0f); }
    virtual void pause() { setRate(0.0f); }
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual ActionAtItemEnd actionAtItemEnd() const { return ActionAtItemEnd::pause; }

    virtual MediaTime currentTime() const = 0;
    // Moves to `time`, showing any frame within [time − before, time + after] (zero tolerances:
    // the exact frame). `completion(true)` once done; a newer seek interrupts this one, whose
    // completion then gets false.
    virtual void seek(const MediaTime& time, const MediaTime& toleranceBefore,
                      const MediaTime& toleranceAfter,
                      std::function<void(bool finished)> completion = {}) = 0;

    // Calls `observer` with the current time every `interval` of playback (and after seeks and
    // jumps). The token removes it.
    virtual TimeObserverToken addPeriodicTimeObserver(const MediaTime& interval,
                                                      std::function<void(const MediaTime&)> observer) = 0;
    virtual void removeTimeObserver(TimeObserverToken token) = 0;

    // Receives every picture the player puts up (BGRA) with its item time: the preview view
    // draws from it. Null stops it. A player that shows nothing ignores it.
    virtual void setVideoFrameSink(std::function<void(const QImage& frame, const MediaTime& time)> sink) {
        (void)sink;
    }
    // The largest picture the views showing the player need, in device pixels: a player may draw
    // its pictures no larger than fits in it, keeping their shape. Empty: as large as they are.
    virtual void setMaximumPictureSize(QSize size) { (void)size; }
};

} // namespace cutova
