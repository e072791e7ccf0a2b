// A project value held as immutable parts, for the undo history: the project's own fields, the
// timeline without its clips and text overlays, and each video and audio track's clips and each
// text track's overlays in short runs. Copies of a
// shared project share all its parts; a shared project built next to another (the snapshot below
// it on a stack) shares every part equal to that one's, so a history of edits that each touch a
// few clips holds one copy of the rest.
//
// Why: memory the process has not touched before is slow to touch (tens of microseconds a page
// on virtual machines). Kept whole, every snapshot taken while the history fills would be a full
// project in fresh memory; kept in shared parts, a snapshot takes the changed runs, and what it
// drops of the project it was given is reused by the next edit's copy.
//
// Runs end after a clip (or overlay) whose id hashes to a multiple of 16 (or after 64 of them), so
// their bounds follow the items rather than their positions: inserting or removing a clip changes
// one run, and the runs after it still match their neighbours'.
//
// A clip list made from these parts (by `value()`, or marked with `markAsOriginOf`) remembers
// them and records the stretches changed since (ClipList.h): a shared project made from it next
// to these parts takes every run outside those stretches as it is, by identity, without comparing
// a clip, so an edit costs what it changed rather than what the project holds. Lists from
// elsewhere are compared clip by clip, as above.
//
// The parts never change once built; a shared project is as immutable as the value it holds.
// Reading it gives a full copy of the project, put together from the parts. A track's runs are
// held together as one part of their own, shared as a whole with the neighbour when its list did
// not change, so copying a shared project, making one next to its neighbour after an edit to one
// track, and dropping one cost what changed and the number of tracks, not the number of runs.
#pragma once

#include "model/Project.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cutova {

class SharedProject {
  public:
    // Takes the project apart, moving its clips into the parts (copying none of them). A part equal
    // to the same part of `neighbour` is taken from it instead.
    explicit SharedProject(Project&& project, const SharedProject* neighbour = nullptr);
    // The same over a project that stays where it is: only the parts not found equal in
    // `neighbour` are copied, so taking one next to a similar project mostly compares.
    explicit SharedProject(const Project& project, const SharedProject* neighbour = nullptr);

    const Uuid& id() const { return header_->id; }

    // The project, put together: a full copy.
    Project value() const;
    // Its timeline alone, put together.
    Timeline timeline() const;
    Project operator*() const { return value(); }
    // The project, put together over `current`, which holds exactly the parts of `currentParts`
    // (as the open project does while its parts are known): a list whose runs are the very runs
    // of `currentParts` stays as it is, index and all, and the others are changed in place only
    // between the runs both share, so going back to a state one edit away costs that edit, not
    // the project.
    //   current: |a b c|d e|f g h|i j|     this: |a b c|d x e|f g h|i|
    //   kept:    |a b c|    |f g h|        changed in place: |d e| -> |d x e|, |i j| -> |i|
    Project valueOver(Project&& current, const SharedProject& currentParts) const;
    // Reads one field of the project, as in `snapshot.project->name`. It puts the whole project
    // together, so it suits checks and rare reads, not loops.
    struct Held {
        Project project;
        const Project* operator->() const { return &project; }
    };
    Held operator->() const { return {value()}; }

    // Tells the lists of `timeline`, which must hold exactly this project's clips (as it does
    // right after this was made from it), that they are these parts: a shared project made from
    // it after an edit, next to this one, then takes every run the edit left alone without
    // comparing it. Lists whose clips do not match in number are left as they are.
    void markAsOriginOf(Timeline& timeline) const;

    // How many parts this holds, and how many of them are the very same parts (same memory) as
    // parts of `other`.
    std::size_t partCount() const;
    std::size_t partsSharedWith(const SharedProject& other) const;
    // True when both hold only the very same parts, as copies of one shared project do.
    bool isSameAs(const SharedProject& other) const;

  private:
    // One list's runs, in order, and how many items they hold. Shared whole between shared
    // projects whose list is the same, so copying or dropping one costs its tracks, not its runs.
    template <class Item> struct ListRuns {
        std::vector<std::shared_ptr<const std::vector<Item>>> runs;
        std::size_t itemCount = 0;
    };
    using TrackRuns = std::shared_ptr<const ListRuns<Clip>>;
    using TextRuns = std::shared_ptr<const ListRuns<TextOverlay>>;

    template <class TimelineValue> void splitTracks(TimelineValue& timeline, const SharedProject* neighbour);

    std::shared_ptr<const Project> header_; // never null; its timeline is empty
    // Never null; its video and audio tracks hold no clips, its text tracks no overlays.
    std::shared_ptr<const Timeline> layout_;
    std::vector<TrackRuns> videoRuns_; // one per video track of the layout, in order
    std::vector<TrackRuns> audioRuns_;
    // One per video and audio track: the stamp its lists carry while they hold exactly its runs.
    std::vector<std::uint64_t> videoStamps_;
    std::vector<std::uint64_t> audioStamps_;
    std::vector<TextRuns> textRuns_;
};

} // namespace cutova
