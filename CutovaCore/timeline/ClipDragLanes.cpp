/*
 * Works out lane positions by adding heights from the top: text lanes, video lanes, adjustment
 * lanes and a divider, then audio lanes. The centre search and the end sums have to add the same
 * parts in the same order, or a lane's middle and the end of its kind would disagree.
 */
#include "timeline/ClipDragLanes.h"

namespace cutova {
namespace {

double stackedLanes(const std::vector<Track>& tracks, const TrackHeights& heights) {
    double total = 0;
    for (const Track& track : tracks)
        total += geometry::laneHeight(heights, track.id) + geometry::laneGap;
    return total;
}

} // namespace

double laneCenterY(const Timeline& timeline, const TrackHeights& heights, const Uuid& trackID) {
    double y = geometry::textLanesBottom(timeline);
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            const double h = geometry::laneHeight(heights, track.id);
            if (track.id == trackID) return y + h / 2;
            y += h + geometry::laneGap;
        }
        // Added once, after the whole video list: video lanes ending at 188 with no adjustment
        // height put the first audio lane at 189.
        if (tracks == &timeline.videoTracks) y += geometry::adjustmentLanesHeight(timeline) + geometry::laneDivider;
    }
    return y;
}

double laneAreaEndY(const Timeline& timeline, const TrackHeights& heights, TrackType kind) {
    const double videoEnd = geometry::textLanesBottom(timeline) + stackedLanes(timeline.videoTracks, heights);
    if (kind == TrackType::video) return videoEnd;
    return videoEnd + geometry::adjustmentLanesHeight(timeline) + geometry::laneDivider +
           stackedLanes(timeline.audioTracks, heights);
}

// The end itself counts as below: with an end at 188, y 188 gives true and 187.9 false.
bool dragWillCreateTrack(const Timeline& timeline, const TrackHeights& heights, double y, TrackType kind) {
    return laneAreaEndY(timeline, heights, kind) <= y;
}

} // namespace cutova
