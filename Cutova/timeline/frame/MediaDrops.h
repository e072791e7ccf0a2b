// Media files dropped on the timeline become clips: on the lane they were dropped on, on a new
// track from a "+ Video Track" / "+ Audio Track" zone, or on a new track of the media's kind from
// the empty area below the lanes. Every file is looked up in the media library first (by URL); a
// new one is made into a reference by the importer and joins the library (on a lane only when it
// fits the track). Once every file of the drop is resolved, they are placed in the order they were
// dragged, one after another from the drop time, none covering another, each its own engine call
// and "Add Clip" undo step. Web URLs, files no reference can be made from and media of the wrong
// kind change nothing; the files among them are named with the reason in one error toast ("Not
// imported: ..."). A drop whose project was closed meanwhile places nothing. Main thread (the
// importer answers there).
#pragma once

#include "model/MediaReference.h"
#include "model/Timeline.h"
#include "foundation/Result.h"
#include "timeline/TimelineGeometry.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

class AppState;
class TimelineViewModel;

// The reference's URL equals the URL.
bool mediaReferenceMatchesURL(const MediaReference& reference, const QUrl& url);
// A video track takes video and image media, an audio track audio media only.
bool isMediaCompatible(const MediaReference& reference, TrackType trackType);

// The y (in the engine's drop space: text lanes from 0, 60 each, then the video lanes, 1 px,
// the audio lanes) 90 px below the last lane of the kind, where the engine's add-clip makes a new
// track of that kind.
//   one text track, video 60 + 100, audio 60: video 310, audio 371
double newTrackDropY(const Timeline& timeline, const TrackHeights& heights, TrackType kind);

// Turns a file URL into a new reference, answering later on the main thread (a failure: why the
// file cannot be used, naming it).
using MediaReferenceMaker = std::function<void(const QUrl&, std::function<void(Result<MediaReference>)>)>;
// The application's importer.
MediaReferenceMaker defaultMediaReferenceMaker();

struct MediaDropTarget {
    enum class Kind { lane, newTrack, emptyArea };
    Kind kind = Kind::emptyArea;
    Uuid trackID;                        // lane: the lane's track
    TrackType trackType = TrackType::video; // lane: its kind; newTrack: the zone's kind
};

// Starts placing the dropped URLs at `time` (seconds, raised to 0). Returns whether the drop was
// taken (there was at least one URL).
bool placeDroppedMedia(AppState& appState, TimelineViewModel& viewModel, const MediaReferenceMaker& maker,
                       const std::vector<QUrl>& urls, double time, const MediaDropTarget& target);

} // namespace cutova
