// The editor's undo and redo history: whole-project snapshots, each with the clip selection of
// its moment and a user-visible action name ("Add Clip", "Split Clip"). Owned by `AppState` for
// its whole life; the history belongs to the open project and is emptied when a project is
// created, opened or closed. In memory only. Main thread only.
//
// A snapshot holds its project as immutable shared parts (SharedProject.h), sharing every part
// equal to the snapshot's below it on its stack: a history of edits that each touch a few clips
// holds one copy of the rest. Taking a snapshot of a project handed over by value copies none of
// its clips, and moving snapshots between the stacks (undo, redo, history jumps) copies nothing.
// The undo stack keeps the 50 newest snapshots; together the two stacks never hold more.
//
//   push A, push B         undo: [A B]      redo: []
//   undo (current C)       undo: [A]        redo: [C]        returns B
//   redo (current B)       undo: [A B]      redo: []         returns C
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"
#include "model/Project.h"
#include "state/RemoteChange.h"
#include "state/SharedProject.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cutova {

struct UndoSnapshot {
    SharedProject project; // `*project` is the project as it was
    UuidSet selectedClipIDs;
    QString actionName;
    UuidSet modifiedTrackIDs;
    // How many changes of other devices the history had noted when this state was current: the
    // ones noted after it are applied to it when it is restored.
    std::uint64_t remoteEpoch = 0;

    UndoSnapshot(SharedProject project, UuidSet selectedClipIDs, QString actionName,
                 UuidSet modifiedTrackIDs = {})
        : project(std::move(project)), selectedClipIDs(std::move(selectedClipIDs)),
          actionName(std::move(actionName)), modifiedTrackIDs(std::move(modifiedTrackIDs)) {}
};

// One row of the history panel. `id` indexes the snapshot in its own stack (0 = bottom), so an
// undo row and a redo row can share an id; `isRedo` says which jump to hand it to.
struct HistoryEntry {
    std::int64_t id = 0;
    QString actionName;
    bool isRedo = false;
    bool operator==(const HistoryEntry&) const = default;
};

class UndoRedoManager {
  public:
    static constexpr std::int64_t maxStackSize = 50;

    UndoRedoManager() = default;
    UndoRedoManager(const UndoRedoManager&) = delete;
    UndoRedoManager& operator=(const UndoRedoManager&) = delete;

    // Every operation that changes a stack sets both, notifying even when a value stays the same.
    ObjectWillChange objectWillChange;
    Published<bool> canUndo{objectWillChange, false};
    Published<bool> canRedo{objectWillChange, false};

    // Oldest first; the last element is the top.
    const std::vector<UndoSnapshot>& undoStack() const { return undoStack_; }
    const std::vector<UndoSnapshot>& redoStack() const { return redoStack_; }

    // Records the state before an edit. Drops the oldest snapshot beyond 50 and empties the redo
    // stack. Never merges: every call is one entry.
    // A project handed over is taken apart without copying its clips; one left with the caller is
    // compared with the snapshot below and only what differs is copied.
    void pushSnapshot(Project&& project, UuidSet selectedClipIDs, QString actionName);
    void pushSnapshot(const Project& project, UuidSet selectedClipIDs, QString actionName);
    // A project already in shared parts is kept as it is: nothing is compared or copied.
    void pushSnapshot(SharedProject project, UuidSet selectedClipIDs, QString actionName);

    // Takes the top undo snapshot and puts the current state, under `actionName`, on the redo
    // stack. Returns the snapshot and its own action name, or nothing (and changes nothing) when
    // the undo stack is empty.
    std::optional<std::pair<UndoSnapshot, QString>>
    undo(const Project& current, const UuidSet& selectedClipIDs, const QString& actionName);
    // The mirror of `undo` over the redo stack.
    std::optional<std::pair<UndoSnapshot, QString>>
    redo(const Project& current, const UuidSet& selectedClipIDs, const QString& actionName);
    // The same with the current project already in shared parts, kept as they are.
    std::optional<std::pair<UndoSnapshot, QString>>
    undo(const SharedProject& current, const UuidSet& selectedClipIDs, const QString& actionName);
    std::optional<std::pair<UndoSnapshot, QString>>
    redo(const SharedProject& current, const UuidSet& selectedClipIDs, const QString& actionName);

    void clearHistory();
    // Takes the top undo snapshot off the stack without putting anything on the redo stack: a
    // gesture that recorded its step and was then cancelled. Nothing when the stack is empty.
    std::optional<UndoSnapshot> withdrawTop();

    // Notes a change another device made to the open project. Every state on the stacks is
    // restored with it applied, so undo and redo take back this device's edits only.
    void noteRemoteChange(RemoteChange change);
    // Applies to a restored snapshot's project the other devices' changes noted after it was
    // current; false when there were none.
    bool applyRemoteChanges(const UndoSnapshot& snapshot, Project& project) const;

    // Oldest first, ids 0, 1, 2 ...
    std::vector<HistoryEntry> undoHistory() const;
    // The next state to redo first, so ids run downwards: count - 1 ... 0.
    std::vector<HistoryEntry> redoHistory() const;

    // Goes back to the undo snapshot at `index` in one step: the current state (under
    // `actionName`) and then the snapshots above the index, newest first, move to the redo stack;
    // the snapshot at the index is returned and leaves the stacks. Nothing for an index outside
    // 0 ... size - 1. With index = size - 1 this is exactly one `undo`.
    //   undo [S0 S1 S2 S3], undoToIndex(1): undo [S0], redo [.. current S3 S2], returns S1
    std::optional<UndoSnapshot> undoToIndex(std::int64_t index, const Project& current,
                                            const UuidSet& selectedClipIDs, const QString& actionName);
    // The mirror over the redo stack.
    std::optional<UndoSnapshot> redoToIndex(std::int64_t index, const Project& current,
                                            const UuidSet& selectedClipIDs, const QString& actionName);
    // The same with the current project already in shared parts.
    std::optional<UndoSnapshot> undoToIndex(std::int64_t index, const SharedProject& current,
                                            const UuidSet& selectedClipIDs, const QString& actionName);
    std::optional<UndoSnapshot> redoToIndex(std::int64_t index, const SharedProject& current,
                                            const UuidSet& selectedClipIDs, const QString& actionName);

  private:
    void publishFlags();
    void dropUnusedRemoteChanges();

    std::vector<UndoSnapshot> undoStack_;
    std::vector<UndoSnapshot> redoStack_;
    // The changes of other devices noted while some snapshot predates them; the first is number
    // `firstRemoteEpoch_`, and the next to come is number `remoteEpoch_`.
    std::deque<RemoteChange> remoteChanges_;
    std::uint64_t firstRemoteEpoch_ = 0;
    std::uint64_t remoteEpoch_ = 0;
};

} // namespace cutova
