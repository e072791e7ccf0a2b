// The playback benchmark's timeline, also played by the playback screenshot harness: two 11 s
// 1080p30 H.264 clips with AAC tones, the second starting at 9.5 s on a track of its own, so the
// composition runs 20.5 s with a 1 s dissolve over the cut at 10 s. Outside the dissolve each
// instruction passes one track's frame through; inside it a small compositor lays B over A with
// a rising opacity (scaffolding for measuring the player, not the editor's transitions).
#pragma once

#include "MediaBenchSupport.h" // beside this file, so the harnesses in tools/ can include it too

#include "media/PlayerItem.h"

#include <QPainter>

namespace cutova::bench {

inline QString playbackClipA() {
    static const QString file = cachedBenchMedia(
        QStringLiteral("playback-a-1080p30-11s.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=11", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=11", "-ac", "2", "-c:v", "libx264", "-preset",
         "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    return file;
}

inline QString playbackClipB() {
    static const QString file = cachedBenchMedia(
        QStringLiteral("playback-b-1080p30-11s.mp4"),
        {"-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=30:duration=11", "-f", "lavfi", "-i",
         "sine=frequency=660:sample_rate=48000:duration=11", "-ac", "2", "-c:v", "libx264", "-preset",
         "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    return file;
}

// Lays the second required track over the first with opacity rising across the instruction.
class Dissolve : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        const auto& ids = *request.instruction().requiredSourceTrackIDs;
        const QImage a = request.sourceFrame(ids[0]);
        const QImage b = request.sourceFrame(ids[1]);
        const TimeRange range = request.instruction().timeRange;
        const double p = (request.compositionTime() - range.start).seconds() / range.duration.seconds();
        QImage out = request.newFrame();
        out.fill(Qt::black);
        {
            QPainter painter(&out);
            if (!a.isNull()) painter.drawImage(0, 0, a);
            painter.setOpacity(p);
            if (!b.isNull()) painter.drawImage(0, 0, b);
        }
        request.finish(std::move(out));
    }
};

struct PlaybackTimeline {
    static constexpr double transitionStart = 9.5;
    static constexpr double cut = 10.0;
    static constexpr double transitionEnd = 10.5;
    std::shared_ptr<PlayerItem> item;
};

// Null when a clip cannot be made or read.
inline PlaybackTimeline makePlaybackTimeline() {
    const QString a = playbackClipA(), b = playbackClipB();
    if (a.isEmpty() || b.isEmpty()) return {};
    auto composition = std::make_shared<Composition>();
    const MediaTime start = MediaTime(19, 2), aEnd = MediaTime(21, 2), bLength = MediaTime(11, 1);
    int32_t ids[2] = {0, 0};
    for (TrackMediaType type : {TrackMediaType::video, TrackMediaType::audio}) {
        for (int k = 0; k < 2; ++k) {
            auto tracks = Asset::open(QUrl::fromLocalFile(k == 0 ? a : b))->tracks(type);
            if (!tracks || tracks.value().empty()) return {};
            CompositionTrack* track = composition->addTrack(type);
            const AssetTrack& source = tracks.value().front();
            const bool ok =
                k == 0 ? track->insertTimeRange({MediaTime::zero(), aEnd}, source, MediaTime::zero()).ok()
                       : track->insertTimeRange({MediaTime::zero(), bLength}, source, start).ok();
            if (!ok) return {};
            if (type == TrackMediaType::video) ids[k] = track->trackID();
        }
    }
    auto video = std::make_shared<VideoComposition>();
    video->renderSize = QSizeF(1920, 1080);
    video->frameDuration = MediaTime(1, 30);
    auto add = [&](MediaTime from, MediaTime to, std::vector<int32_t> required, int32_t passthrough) {
        auto instruction = std::make_shared<VideoCompositionInstruction>();
        instruction->timeRange = {from, to - from};
        instruction->requiredSourceTrackIDs = std::move(required);
        instruction->passthroughTrackID = passthrough;
        video->instructions.push_back(instruction);
    };
    add(MediaTime::zero(), start, {ids[0]}, ids[0]);
    add(start, aEnd, {ids[0], ids[1]}, 0);
    add(aEnd, composition->duration(), {ids[1]}, ids[1]);
    video->customCompositor = [] { return std::make_shared<Dissolve>(); };
    PlaybackTimeline timeline;
    timeline.item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));
    timeline.item->setVideoComposition(video);
    return timeline;
}

} // namespace cutova::bench
