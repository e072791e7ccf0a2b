// The timeline engine's filmstrips and waveforms of a clip, asked of the thumbnail and waveform
// services with the clip's stretch of its file: one 160 × 90 frame for every two seconds of the
// clip's timeline length (at least one), and 100 peaks per timeline second (at least 100).
// Main thread; both services must outlive the loader.
#pragma once

#include "playback/MediaThumbnailService.h"
#include "playback/WaveformService.h"
#include "timeline/TimelineServices.h"

#include <cstdint>
#include <optional>

namespace cutova {

class ClipMediaCacheLoader : public MediaCacheLoader {
  public:
    ClipMediaCacheLoader(MediaThumbnailService& thumbnails, WaveformService& waveforms)
        : thumbnails_(&thumbnails), waveforms_(&waveforms) {}

    // The application's loader over the shared services.
    static ClipMediaCacheLoader& shared();

    void thumbnails(const Clip& clip, std::function<void(std::vector<QImage>)> completion) override;
    void thumbnailsWhileWanted(const Clip& clip, std::function<void(std::vector<QImage>)> completion,
                               std::function<bool()> wanted) override;
    void filmstripWhileWanted(const Clip& clip, std::int64_t count, std::function<void(std::vector<QImage>)> completion,
                              std::function<bool()> wanted) override;
    void waveform(const Clip& clip, std::function<void(std::vector<float>)> completion) override;
    void clearWaveforms() override { waveforms_->clearCache(); }
    void forgetFile(const QUrl& url) override {
        waveforms_->removeWaveform(url);
        thumbnails_->removeThumbnail(url);
    }
    void setPreviewPlaying(bool playing) override { thumbnails_->setHeld(playing); }

    // max(trunc(timeline length × perSecond), minimum); nothing when the length is not a finite
    // number or the count would pass 2^31 (lengths from a broken project file).
    static std::optional<std::int64_t> countForLength(double timelineLength, double perSecond,
                                                      std::int64_t minimum);

  private:
    MediaThumbnailService* thumbnails_;
    WaveformService* waveforms_;
};

} // namespace cutova
