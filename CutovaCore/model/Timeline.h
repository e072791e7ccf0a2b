// The arrangement of one project: video and audio tracks of clips, text tracks of overlays,
// adjustment tracks and markers, with the few operations every user of the timeline shares.
// Held by value in `Project`; plain value; the editing engine changes it on the main thread and
// renderers read copies.
#pragma once

#include "foundation/Json.h"
#include "model/AdjustmentTrack.h"
#include "model/Clip.h"
#include "model/Marker.h"
#include "model/TextTrack.h"
#include "model/Track.h"

#include <vector>

namespace cutova {

struct Timeline {
    std::vector<Track> videoTracks;
    std::vector<Track> audioTracks;
    std::vector<TextTrack> textTracks;
    std::vector<AdjustmentTrack> adjustmentTracks;
    std::vector<Marker> markers; // unordered

    // An empty timeline: no tracks of any kind (what decoding starts from).
    Timeline() = default;
    // The layout of a new project: empty tracks "Video 1", "Audio 1" and "Text 1" with fresh ids,
    // no adjustment tracks, no markers.
    static Timeline defaultLayout();

    // Append a new empty track named after the count before the append: "Video 3" when two video
    // tracks exist, whatever their names. The reference is valid until the list next changes.
    Track& addVideoTrack();
    Track& addAudioTrack();
    TextTrack& addTextTrack();
    AdjustmentTrack& addAdjustmentTrack();

    // The first clip with this id: video tracks first, in order, then audio tracks. Null if none.
    const Clip* findClip(const Uuid& clipID) const;
    Clip* findClip(const Uuid& clipID);

    // The overlays of every visible text track, track by track in list order.
    std::vector<TextOverlay> allTextOverlays() const;

    // Drops empty tracks from the ends of the lists, keeping at least one video and one audio
    // track; adjustment tracks may all go; text tracks and markers stay.
    //   video [clips, empty, empty] -> [clips];  [empty, empty] -> [empty];  [empty, clips] unchanged
    void removeTrailingEmptyTracks();

    // Seconds: the latest end of any clip (speed-aware), text overlay (hidden tracks included) or
    // adjustment layer (disabled ones included); markers do not count. 0 when empty.
    double duration() const;

    bool operator==(const Timeline&) const = default;
};

// Writes all five lists, never "textOverlays". Reading requires the video and audio tracks; with
// no "textTracks" (missing or null) a non-empty legacy "textOverlays" array becomes one text track
// "Text 1"; adjustment tracks and markers default to empty.
JsonValue toJson(const Timeline& timeline);
void fromJson(const JsonNode& node, Timeline& out);

} // namespace cutova
