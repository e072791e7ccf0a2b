/*
 * Answers position questions by walking down the lanes with a running y: text lanes, then video
 * lanes, then the adjustment lanes and divider, then audio lanes. The marquee test and the drag
 * target each do this walk themselves, so a change to the lane layout has to be made in both.
 * Nothing is kept between calls.
 */
#include "timeline/HitTesting.h"

namespace cutova {
namespace {

inline constexpr double textDropBand = 30;

bool spansMeet(double lo, double hi, double rectLo, double rectHi) {
    // A rectangle of no width still hits when it lies strictly inside an item: 300 to 300 meets
    // 200 to 500.
    return lo < rectHi && rectLo < hi;
}

} // namespace

MarqueeHits marqueeHits(const Timeline& timeline, const TrackHeights& heights, const QRectF& rect,
                        double zoom) {
    // A marquee dragged up or to the left has negative sizes; normalizing puts left before right
    // and top before bottom, as spansMeet expects.
    const QRectF r = rect.normalized();
    const double p = geometry::pixelsPerSecond(zoom);
    MarqueeHits hits;
    double y = geometry::trackLanePadding;
    for (const TextTrack& track : timeline.textTracks) {
        if (spansMeet(y, y + geometry::textLaneHeight, r.top(), r.bottom()))
            for (const TextOverlay& overlay : track.overlays)
                if (spansMeet(p * overlay.timelineStart, p * overlay.timelineEnd(), r.left(), r.right()))
                    hits.textOverlayIDs.insert(overlay.id);
        // Lanes the rectangle misses advance y too, or every later lane would be tested too high.
        y += geometry::textLaneHeight;
    }
    // Captures y by reference, so the audio call carries on below the video lanes.
    auto clipLanes = [&](const std::vector<Track>& tracks) {
        for (const Track& track : tracks) {
            const double h = geometry::laneHeight(heights, track.id);
            if (spansMeet(y, y + h, r.top(), r.bottom()))
                for (const Clip& clip : track.clips)
                    if (spansMeet(p * clip.timelineStart, p * clip.timelineEnd(), r.left(), r.right()))
                        hits.clipIDs.insert(clip.id);
            y += h + geometry::laneGap;
        }
    };
    clipLanes(timeline.videoTracks);
    if (!timeline.audioTracks.empty()) {
        y += geometry::adjustmentLanesHeight(timeline) + geometry::laneDivider;
        clipLanes(timeline.audioTracks);
    }
    return hits;
}

std::optional<Uuid> dragTargetTrack(const Timeline& timeline, const TrackHeights& heights, double y,
                                    TrackType kind) {
    double top = geometry::textLanesBottom(timeline);
    auto laneAt = [&](const std::vector<Track>& tracks) -> std::optional<Uuid> {
        for (const Track& track : tracks) {
            const double h = geometry::laneHeight(heights, track.id);
            // The top edge belongs to the lane and the bottom edge does not.
            if (top <= y && y < top + h) return track.id;
            top += h + geometry::laneGap;
        }
        return std::nullopt;
    };
    if (kind == TrackType::video) return laneAt(timeline.videoTracks);
    // Steps over all video lanes first, since the audio lanes are stacked beneath them.
    for (const Track& track : timeline.videoTracks)
        top += geometry::laneHeight(heights, track.id) + geometry::laneGap;
    if (timeline.audioTracks.empty()) return std::nullopt;
    top += geometry::adjustmentLanesHeight(timeline) + geometry::laneDivider;
    return laneAt(timeline.audioTracks);
}

std::optional<Uuid> textTrackID(const Timeline& timeline, double y) {
    for (std::size_t i = 0; i < timeline.textTracks.size(); ++i) {
        const double top = geometry::trackLanePadding + geometry::textLaneHeight * double(i);
        if (top <= y && y < top + geometry::textLaneHeight) return timeline.textTracks[i].id;
    }
    return std::nullopt;
}

bool textDropWillCreateTrack(const Timeline& timeline, double y) {
    const double bottom = geometry::textLanesBottom(timeline);
    // The band includes its upper edge but not the point 30 below it.
    return bottom <= y && y < bottom + textDropBand;
}

double textLaneY(const Timeline& timeline, const Uuid& textTrackID) {
    // Half a lane is added to the lane's top: index 1 gives 20 + 60 * 1.5 = 110.
    for (std::size_t i = 0; i < timeline.textTracks.size(); ++i)
        if (timeline.textTracks[i].id == textTrackID)
            return geometry::trackLanePadding + geometry::textLaneHeight * (double(i) + 0.5);
    return geometry::textLanesBottom(timeline);
}

} // namespace cutova
