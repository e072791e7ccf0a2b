/*
 * Creates a project's starting tracks, looks up clips by id, measures the timeline and converts it
 * to and from JSON. Track numbers, durations and lookups are worked out from the lists on each
 * call, with no cached total or index, so code that edits the public lists directly has nothing to
 * refresh. Reading replaces all five lists of the target and turns an older loose overlay list
 * into a text track.
 */
#include "model/Timeline.h"

#include <algorithm>
#include <utility>

namespace cutova {
namespace {

// The number is the count plus one, not the lowest free one: after "Video 2" of three is deleted,
// the next track is "Video 3" again. Tell tracks apart by id, not by name.
QString numbered(const char* word, std::size_t existing) {
    return QString::fromLatin1(word) + QLatin1Char(' ') + QString::number(existing + 1);
}

// Starting from 0 makes a list without tracks, or with empty ones alone, give 0.
double latestClipEnd(const std::vector<Track>& tracks) {
    double latest = 0;
    for (const auto& track : tracks)
        latest = std::max(latest, track.duration());
    return latest;
}

// The size test comes first, so back() is not reached on an empty list. An empty track in front of
// a filled one stays, which leaves the positions of the remaining tracks unchanged.
void trimEmptyTail(std::vector<Track>& tracks) {
    while (tracks.size() >= 2 && tracks.back().clips.empty()) tracks.pop_back();
}

} // namespace

Timeline Timeline::defaultLayout() {
    Timeline timeline;
    timeline.addVideoTrack();
    timeline.addAudioTrack();
    timeline.addTextTrack();
    return timeline;
}

Track& Timeline::addVideoTrack() {
    return videoTracks.emplace_back(numbered("Video", videoTracks.size()), TrackType::video);
}

Track& Timeline::addAudioTrack() {
    return audioTracks.emplace_back(numbered("Audio", audioTracks.size()), TrackType::audio);
}

TextTrack& Timeline::addTextTrack() {
    return textTracks.emplace_back(numbered("Text", textTracks.size()), std::vector<TextOverlay>{});
}

AdjustmentTrack& Timeline::addAdjustmentTrack() {
    return adjustmentTracks.emplace_back(numbered("Adjustment", adjustmentTracks.size()));
}

const Clip* Timeline::findClip(const Uuid& clipID) const {
    // The order of the two lists is the search order: an id present in both a video and an audio
    // track gives the video clip.
    for (const auto* tracks : {&videoTracks, &audioTracks})
        for (const auto& track : *tracks)
            if (const auto i = track.clips.firstPositionOf(clipID)) return &track.clips[*i];
    return nullptr;
}

Clip* Timeline::findClip(const Uuid& clipID) {
    // Looked for without writing, then taken for writing through its list, which then counts
    // only this clip as changed.
    for (auto* tracks : {&videoTracks, &audioTracks})
        for (auto& track : *tracks)
            if (const auto i = std::as_const(track.clips).firstPositionOf(clipID)) return &track.clips[*i];
    return nullptr;
}

std::vector<TextOverlay> Timeline::allTextOverlays() const {
    // The result holds copies, so changing them leaves the timeline as it was.
    std::vector<TextOverlay> overlays;
    for (const auto& track : textTracks)
        if (!track.isHidden) overlays.insert(overlays.end(), track.overlays.begin(), track.overlays.end());
    return overlays;
}

void Timeline::removeTrailingEmptyTracks() {
    trimEmptyTail(videoTracks);
    trimEmptyTail(audioTracks);
    while (!adjustmentTracks.empty() && adjustmentTracks.back().layers.empty()) adjustmentTracks.pop_back();
}

double Timeline::duration() const {
    double latest = std::max(latestClipEnd(videoTracks), latestClipEnd(audioTracks));
    for (const auto& track : textTracks)
        for (const auto& overlay : track.overlays) latest = std::max(latest, overlay.timelineEnd());
    for (const auto& track : adjustmentTracks)
        for (const auto& layer : track.layers) latest = std::max(latest, layer.timelineEnd());
    return latest;
}

JsonValue toJson(const Timeline& timeline) {
    return JsonObjectBuilder()
        .add("videoTracks", timeline.videoTracks)
        .add("audioTracks", timeline.audioTracks)
        .add("textTracks", timeline.textTracks)
        .add("adjustmentTracks", timeline.adjustmentTracks)
        .add("markers", timeline.markers);
}

void fromJson(const JsonNode& node, Timeline& out) {
    JsonObjectReader r(node);
    out.videoTracks = r.required<std::vector<Track>>("videoTracks");
    out.audioTracks = r.required<std::vector<Track>>("audioTracks");
    // Presence decides, not content: an empty "textTracks" array is taken as it is and the old
    // list is not looked at.
    if (auto textTracks = r.optional<std::vector<TextTrack>>("textTracks")) {
        out.textTracks = std::move(*textTracks);
    } else {
        // Documents from before text tracks kept their overlays in one loose list; they are
        // written back in the current form at the next save.
        out.textTracks.clear();
        auto legacy = r.optional<std::vector<TextOverlay>>("textOverlays");
        if (legacy && !legacy->empty()) out.textTracks.emplace_back(QStringLiteral("Text 1"), std::move(*legacy));
    }
    out.adjustmentTracks = r.withDefault("adjustmentTracks", std::vector<AdjustmentTrack>{});
    out.markers = r.withDefault("markers", std::vector<Marker>{});
}

} // namespace cutova
