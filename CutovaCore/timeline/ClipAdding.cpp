/*
 * Builds a whole-media clip and puts it on an existing or a new track, and works out where a drop
 * or an add command should land. Edits are made on a copy of the project once the refusals are
 * past. On an existing track the order is fixed: place the clip, let the magnet settle the main
 * track, adopt the canvas size, then resolve overlaps.
 */
#include "timeline/ClipAdding.h"

#include "timeline/ClipLookup.h"
#include "timeline/MainTrack.h"
#include "timeline/OverlapResolution.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cutova {

Clip makeClip(const MediaReference& media, double time, const Uuid& clipID) {
    // A NaN time also fails the comparison and gives 0.
    Clip clip(media, time >= 0 ? time : 0);
    clip.id = clipID;
    return clip;
}

EditResult<Project> addClipToTrack(const Project& project, const MediaReference& media, const Uuid& trackID,
                                   double time, const Uuid& clipID, bool magnetEnabled) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    const auto location = locateTrack(trackID, project.timeline);
    if (!location) return refuse(EditRefusal::trackNotFound);
    if (trackAt(project.timeline, *location).isLocked) return refuse(EditRefusal::trackLocked);

    Project edited = project;
    Clip clip = makeClip(media, time, clipID);
    if (magnetEnabled && !location->isAudio && location->trackIndex == 0) {
        // The main track under the magnet takes the clip between two of its clips: at the start
        // of the first clip whose middle lies after the drop, pushing it and those after it later.
        ClipList& clips = edited.timeline.videoTracks.front().clips;
        // With A over 0 to 4 s, B over 4 to 8 s and a drop at 5 s, A's middle (2) is passed and
        // B's (6) is not, so the clip goes in at 4 s.
        double at = 0;
        for (const Clip& other : std::as_const(clips))
            if (other.timelineStart + other.timelineDuration() / 2 <= clip.timelineStart)
                at = std::max(at, other.timelineEnd());
        const double length = clip.timelineDuration();
        // The tolerance also moves a clip that starts a hair before the insertion point. Reading
        // through the const list avoids marking clips that stay put as changed.
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (std::as_const(clips)[i].timelineStart + overlapTolerance >= at) clips[i].timelineStart += length;
        clip.timelineStart = at;
        clips.push_back(std::move(clip));
        applyMagnet(edited.timeline, true);
    } else {
        trackAt(edited.timeline, *location).clips.push_back(std::move(clip));
    }
    // The new clip is already in its track here, so its id is passed to keep it from counting as
    // an earlier video.
    adoptCanvasSize(edited, media, clipID);
    resolveOverlaps(edited.timeline, UuidSet{clipID});
    return edited;
}

EditResult<Project> addClipToNewTrack(const Project& project, const MediaReference& media, double time,
                                      const Uuid& clipID) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    Project edited = project;
    Track& track = trackTypeFor(media.mediaType) == TrackType::audio ? edited.timeline.addAudioTrack()
                                                                     : edited.timeline.addVideoTrack();
    track.clips.push_back(makeClip(media, time, clipID));
    return edited;
}

void adoptCanvasSize(Project& project, const MediaReference& media, const Uuid& newClipID) {
    if (project.settings.canvasRatio != CanvasRatio::original || media.mediaType != MediaType::video) return;
    if (!media.width || !media.height || *media.width < 1 || *media.height < 1) return;
    for (const Track& track : project.timeline.videoTracks)
        for (const Clip& clip : track.clips)
            if (clip.id != newClipID && clip.mediaReference.mediaType == MediaType::video) return;
    project.settings.width = *media.width;
    project.settings.height = *media.height;
}

std::optional<std::size_t> dropTrackIndex(double y, TrackType kind, const Timeline& timeline,
                                          const TrackHeights& heights) {
    double top = geometry::textLaneHeight * double(timeline.textTracks.size());
    if (kind == TrackType::audio) {
        // Audio lanes lie below the video lanes and the divider, so those heights come first: with
        // one text track and two 60-point video lanes, audio starts at 181.
        for (const Track& track : timeline.videoTracks)
            top += geometry::laneHeight(heights, track.id);
        top += geometry::laneDivider;
    }
    const auto& tracks = kind == TrackType::audio ? timeline.audioTracks : timeline.videoTracks;
    std::optional<std::size_t> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const double h = geometry::laneHeight(heights, tracks[i].id);
        if (top <= y && y < top + h) return i;
        const double distance = std::abs(y - (top + h / 2));
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = i;
        }
        top += h;
    }
    // Only drops outside the lanes get here. The limit counts from the middle, so just below a
    // last lane 150 points tall the distance is 75 and no track is returned.
    if (nearest && nearestDistance <= geometry::defaultTrackHeight) return nearest;
    return std::nullopt;
}

std::optional<ClipPlacement> placementAfterTrackEnd(const Timeline& timeline, const MediaReference& media,
                                                    double playhead) {
    const auto& tracks =
        trackTypeFor(media.mediaType) == TrackType::audio ? timeline.audioTracks : timeline.videoTracks;
    const auto track = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return !t.isLocked; });
    if (track == tracks.end()) return std::nullopt;
    // Stored order is not time order, so the whole list is scanned. Ends at 8 and 5 s with the
    // playhead at 6 give 8; a playhead at 12 gives 12.
    double end = 0;
    for (const Clip& clip : track->clips)
        end = std::max(end, clip.timelineEnd());
    return ClipPlacement{track->id, std::max(playhead, end)};
}

} // namespace cutova
