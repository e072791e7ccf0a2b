// What the editing engine needs of the preview player model: its player and level meter, and
// the two ways a finished rebuild reaches it. The preview model implements it; the engine holds
// it weakly (a QPointer), so a closed preview simply stops receiving builds. Main thread only.
#pragma once

#include "media/Player.h"
#include "media/PlayerItem.h"

#include <QObject>
#include <QSize>
#include <QUrl>

#include <memory>
#include <optional>

namespace cutova {

class AudioMeterService;

class PreviewTarget : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~PreviewTarget() override = default;

    virtual Player* player() const = 0;
    virtual AudioMeterService* audioMeterService() const = 0;

    // Swaps the item into the player in place (or makes a player), seeks to the restore time and
    // resumes playback if it was playing.
    virtual void replacePlayerItem(std::shared_ptr<PlayerItem> item, double restoreTime) = 0;
    // Stops and clears the player, its time and duration: nothing is playable.
    virtual void tearDownPlayer() = 0;
    // Whether the player shows a file from the media library instead of the timeline.
    virtual bool showsLibraryItem() const { return false; }

    // --- scrubbing and trim-preview frames, driven by the engine's playhead navigation. The
    // defaults do nothing, as a preview without a player would.

    // Clamps into 0 ... duration, publishes the time and seeks with coalescing: while a seek is
    // in flight the newest target waits in `pendingScrubTime`.
    virtual void scrubTo(double time) { (void)time; }
    // An exact seek (zero tolerance) that also publishes the time.
    virtual void seekExact(double time) { (void)time; }
    // Makes a frame generator for the media file (replacing any earlier one) and forgets any
    // parked trim time.
    virtual void prepareTrimPreview(const QUrl& url) { (void)url; }
    virtual bool hasTrimImageGenerator() const { return false; }
    // Generates one frame at the media time off the main thread; when it arrives, a parked
    // `pendingTrimTime` is requested next.
    virtual void requestTrimFrame(double time) { (void)time; }
    virtual void endTrimPreview() {}

    // How large the preview shows its picture, in device pixels: the largest of the surfaces
    // showing it (the full-screen preview among them); empty while none does. The engine builds
    // the preview no larger than this, and builds it again when it changes.
    QSize displayPixelSize() const { return displayPixelSize_; }
    void setDisplayPixelSize(QSize size) {
        if (size == displayPixelSize_) return;
        displayPixelSize_ = size;
        emit displayPixelSizeChanged();
    }

    // State the engine reads and writes directly while scrubbing and trimming.
    bool isAudioScrubbing = false;
    bool isSeeking = false;
    std::optional<double> pendingScrubTime;
    bool isTrimGenerating = false;
    // Seconds of a monotonic clock at the last trim-frame request; none before the first.
    std::optional<double> lastTrimFrameTime;
    std::optional<double> pendingTrimTime;

  signals:
    void displayPixelSizeChanged();

  private:
    QSize displayPixelSize_;
};

} // namespace cutova
