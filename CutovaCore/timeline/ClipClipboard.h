// The clip clipboard's values: what copying keeps of a clip and how a paste lays fresh copies out
// at the playhead. The engine owns the list of entries; it is neither the system pasteboard nor
// part of the project. Pure functions over a timeline; main thread in practice.
//
//   copied:  [4, 6) video, [7, 9) video        paste at 10
//   pasted:  [10, 12), [13, 15) on the first unlocked video track
#pragma once

#include "model/Timeline.h"

#include <vector>

namespace cutova {

struct ClipboardEntry {
    Clip clip;           // the clip as it was when copied, its id included
    TrackType trackType; // the kind of track it came from
    bool operator==(const ClipboardEntry&) const = default;
};

// Entries for the clips of `clipIDs`: video tracks then audio tracks, in stored order, locked
// tracks included. Empty when nothing matches.
std::vector<ClipboardEntry> clipboardEntriesFor(const Timeline& timeline, const UuidSet& clipIDs);

// Places a fresh copy (the copy rule of duplicating) of each entry at `pasteTime` plus its offset
// from the earliest entry (not before 0), appended to the first unlocked track of its kind.
// Entries whose kind has no unlocked track are left out. Returns the placed copies in entry order.
std::vector<Clip> pasteClipboardEntries(Timeline& timeline, const std::vector<ClipboardEntry>& entries,
                                        double pasteTime);

} // namespace cutova
