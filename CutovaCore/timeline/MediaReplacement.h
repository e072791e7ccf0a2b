// Pointing clips at another media file. Every clip of the replaced media (the same library entry,
// or the same file) takes the new file's properties at once, so no clip of the old file is left
// pointing at media it does not have; each keeps its media reference's id, so the library entry
// still matches it. A file of another kind is refused: a movie's clips may sit on audio tracks
// (its detached sound), and a still or a sound cannot stand in for them. Values only; any thread.
//
//   before: clip plays 5...7 s of a 10 s movie       replaced by a 3 s movie
//   after:  clip plays 1...3 s of the new movie       (same length, slid back inside the file)
//   a 4 s clip and a 3 s movie: 0...3 s, the clip 1 s shorter on the timeline
#pragma once

#include "model/MediaReference.h"
#include "model/Project.h"
#include "timeline/TimelineEdit.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

// Why `replacement` cannot stand in for `current`, in words for the user; nothing when it can
// (same kind of media).
std::optional<QString> mediaReplacementRefusal(const MediaReference& current, const MediaReference& replacement);

// True when the clip plays the media: the same library entry or the same file.
bool playsMedia(const Clip& clip, const MediaReference& media);

// The clip's reference pointed at the new file: its id kept, everything else the new file's.
// Movies and sounds then keep their range inside the new file: as long as before when the file
// is long enough (slid back to end at the file's end when it would pass it), else the whole file;
// keyframes past the new length are dropped as a trim would. A still keeps its range (a still has
// no end).
void pointClipAtMedia(Clip& clip, const MediaReference& replacement);

struct MediaReplacement {
    Project project;
    std::vector<Uuid> clipIDs; // the clips pointed at the new file, video tracks first
};

// Points every clip that plays `current` at `replacement`. Refused with `wrongTrackKind` when
// the kinds differ and with `clipNotFound` when no clip plays `current`.
EditResult<MediaReplacement> replaceMedia(const Project& project, const MediaReference& current,
                                          const MediaReference& replacement);

} // namespace cutova
