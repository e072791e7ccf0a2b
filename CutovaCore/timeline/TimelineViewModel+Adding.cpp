// TimelineViewModel: the four ways a media file becomes a clip, all committed as "Add Clip".
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipAdding.h"

namespace cutova {
namespace {

const QString addClipAction = QStringLiteral("Add Clip");
const QString noEditPermission = QStringLiteral("You don't have edit permission");

} // namespace

void TimelineViewModel::addClip(const MediaReference& media, const Uuid& trackID, double time) {
    // The id is made before the commit so that the new clip can be found again afterwards; when
    // the commit is refused, the id goes unused and nothing is loaded.
    const Uuid clipID = makeUuid();
    if (commit(addClipAction,
               [&](const Project& p) { return addClipToTrack(p, media, trackID, time, clipID, isMagnetEnabled()); }))
        loadMediaCaches(clipID);
}

void TimelineViewModel::addClip(const MediaReference& media, double time, double y) {
    const Project* current = project();
    if (!current) return;
    const TrackType kind = trackTypeFor(media.mediaType);
    if (const auto index = dropTrackIndex(y, kind)) {
        // The index counts within the list of the media's own kind, so the same kind must choose
        // the list here.
        const Track& track = trackList(current->timeline, kind == TrackType::audio)[*index];
        // A drop on a locked track ends here without a clip. It does not fall through to the new
        // track below, which is only for drops that hit no lane of the kind.
        if (!track.isLocked) addClip(media, track.id, time);
        return;
    }
    const Uuid clipID = makeUuid();
    if (commit(addClipAction, [&](const Project& p) { return addClipToNewTrack(p, media, time, clipID); }))
        loadMediaCaches(clipID);
}

void TimelineViewModel::addMediaToTimeline(const MediaReference& media) {
    if (!appState_) return;
    const Project* current = project();
    if (!current) {
        appState_->showToast(noEditPermission, ToastStyle::info);
        return;
    }
    // Without a placement nothing is added. With one, the clip goes through the track overload
    // above, so the magnet setting applies.
    if (const auto placement = placementAfterTrackEnd(current->timeline, media, appState_->currentTime()))
        addClip(media, placement->trackID, placement->time);
}

void TimelineViewModel::addClipAtPlayhead(const MediaReference& media) {
    if (!appState_) return;
    if (!project()) {
        appState_->showToast(noEditPermission, ToastStyle::info);
        return;
    }
    const Uuid clipID = makeUuid();
    const double playhead = appState_->currentTime();
    // Goes straight to a new track at the playhead, with no search for an existing one.
    if (commit(addClipAction,
               [&](const Project& p) { return addClipToNewTrack(p, media, playhead, clipID); }))
        loadMediaCaches(clipID);
}

std::optional<std::size_t> TimelineViewModel::dropTrackIndex(double y, TrackType kind) const {
    // The qualified name calls the free function; unqualified, this member would hide it.
    return cutova::dropTrackIndex(y, kind, timelineOrEmpty(), trackHeights.get());
}

void TimelineViewModel::loadMediaCaches(const Uuid& clipID) {
    const auto clip = findClip(clipID);
    if (!clip) return;
    // Filmstrips for video only: a still image shows its own picture, and sound has none.
    if (clip->mediaReference.mediaType == MediaType::video) loadThumbnails(*clip);
    loadWaveform(*clip);
}

} // namespace cutova
