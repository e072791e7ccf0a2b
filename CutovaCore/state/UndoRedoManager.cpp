/*
 * Keeps the edit history as two stacks of whole-project snapshots. A push records the state before
 * an edit and empties the redo stack; undo, redo and the index jumps take a snapshot off one stack
 * and leave the caller's current state on the other, all through `step` and `jump`, which are
 * handed the stacks in either order. Changes from other devices are numbered alongside, and each
 * snapshot carries the count at its moment. The caller replays the later ones on a returned
 * snapshot with `applyRemoteChanges`, before the next push, which may drop them.
 */
#include "state/UndoRedoManager.h"

#include "foundation/HeapMemory.h"

#include <algorithm>

namespace cutova {

namespace {

// What the history and the edits let go of is kept for the next copies rather than handed back
// to the system while the editor is at work (see heapSettingsInForce); naming it links the
// settings into every program that edits.
const bool keepsFreedMemory = heapSettingsInForce();

using Stack = std::vector<UndoSnapshot>;

// The current state, to leave on a stack: either already in shared parts, or taken apart next
// to `neighbour`, which is one edit away from it and so shares most of its parts.
struct Current {
    // The callers set exactly one of the two pointers; `parts` dereferences `project` whenever
    // `shared` is null.
    const Project* project = nullptr;
    const SharedProject* shared = nullptr;

    SharedProject parts(const SharedProject& neighbour) const {
        return shared ? *shared : SharedProject(*project, &neighbour);
    }
};

// Moves the top of `from` out and leaves the current state on `to`.
std::optional<UndoSnapshot> step(Stack& from, Stack& to, const Current& current, const UuidSet& selection,
                                 const QString& actionName, std::uint64_t epoch) {
    if (from.empty()) return std::nullopt;
    UndoSnapshot top = std::move(from.back());
    from.pop_back();
    // The old top is off `from` but still whole, so it can serve as the neighbour to share parts
    // with. The constructor takes no epoch, so it is set on the new element: the current state
    // already holds the remote changes counted so far.
    to.emplace_back(current.parts(top.project), selection, actionName).remoteEpoch = epoch;
    return top;
}

std::optional<UndoSnapshot> jump(Stack& from, Stack& to, std::int64_t index, const Current& current,
                                 const UuidSet& selection, const QString& actionName, std::uint64_t epoch) {
    if (index < 0 || index >= std::int64_t(from.size())) return std::nullopt;
    // Must come before the loop, which moves the contents of the top of `from` away while this
    // still needs them as the neighbour. The snapshots moved by the loop keep their own epochs;
    // only the current state gets the present one.
    to.emplace_back(current.parts(from.back().project), selection, actionName).remoteEpoch = epoch;
    for (std::int64_t i = std::int64_t(from.size()) - 1; i > index; --i)
        to.push_back(std::move(from[std::size_t(i)]));
    UndoSnapshot target = std::move(from[std::size_t(index)]);
    // Removes the target's slot and the moved-from ones above it. With 4 snapshots and index 1,
    // the loop moved 3 and 2 and this erases 1 to 3: `from` loses three entries and `to` has
    // gained three.
    from.erase(from.begin() + index, from.end());
    return target;
}

} // namespace

void UndoRedoManager::pushSnapshot(Project&& project, UuidSet selectedClipIDs, QString actionName) {
    pushSnapshot(SharedProject(std::move(project), undoStack_.empty() ? nullptr : &undoStack_.back().project),
                 std::move(selectedClipIDs), std::move(actionName));
}

void UndoRedoManager::pushSnapshot(const Project& project, UuidSet selectedClipIDs, QString actionName) {
    pushSnapshot(SharedProject(project, undoStack_.empty() ? nullptr : &undoStack_.back().project),
                 std::move(selectedClipIDs), std::move(actionName));
}

void UndoRedoManager::pushSnapshot(SharedProject project, UuidSet selectedClipIDs, QString actionName) {
    undoStack_.emplace_back(std::move(project), std::move(selectedClipIDs), std::move(actionName)).remoteEpoch = remoteEpoch_;
    // Removing one is enough, since a push adds one snapshot and undo, redo and jumps put back as
    // many as they take: the 51st push in a row drops the bottom entry.
    if (std::int64_t(undoStack_.size()) > maxStackSize) undoStack_.erase(undoStack_.begin());
    redoStack_.clear();
    // Runs after the redo stack is cleared, or its snapshots would still hold back changes that no
    // remaining state needs.
    dropUnusedRemoteChanges();
    publishFlags();
}

void UndoRedoManager::noteRemoteChange(RemoteChange change) {
    // With no snapshot there is nothing to restore later, so the change is not kept and the count
    // stays as it is.
    if (change.isEmpty() || (undoStack_.empty() && redoStack_.empty())) return;
    if (remoteChanges_.empty()) firstRemoteEpoch_ = remoteEpoch_;
    // The change's number is the count before the increment: a snapshot taken at count 3 predates
    // change 3, and one taken after it carries 4.
    remoteChanges_.push_back(std::move(change));
    ++remoteEpoch_;
}

bool UndoRedoManager::applyRemoteChanges(const UndoSnapshot& snapshot, Project& project) const {
    bool applied = false;
    // Replays in order of arrival. With the first kept change numbered 2, a count of 5 and a
    // snapshot from 3, changes 3 and 4 are applied, from positions 1 and 2. The maximum keeps the
    // unsigned subtraction from wrapping below zero.
    for (std::uint64_t n = std::max(snapshot.remoteEpoch, firstRemoteEpoch_); n < remoteEpoch_; ++n) {
        remoteChanges_[std::size_t(n - firstRemoteEpoch_)].applyTo(project);
        applied = true;
    }
    return applied;
}

// Keeps only the changes some snapshot on the stacks still predates.
void UndoRedoManager::dropUnusedRemoteChanges() {
    // Starting at the present count means that with both stacks empty every kept change is
    // dropped.
    std::uint64_t oldest = remoteEpoch_;
    for (const Stack* stack : {&undoStack_, &redoStack_})
        for (const UndoSnapshot& s : *stack) oldest = std::min(oldest, s.remoteEpoch);
    while (!remoteChanges_.empty() && firstRemoteEpoch_ < oldest) {
        remoteChanges_.pop_front();
        ++firstRemoteEpoch_;
    }
}

namespace {

template <class Stepped> std::optional<std::pair<UndoSnapshot, QString>> named(Stepped snapshot) {
    if (!snapshot) return std::nullopt;
    // Copied before the snapshot is moved into the pair, because the move would carry the name
    // off.
    QString name = snapshot->actionName;
    return std::pair{std::move(*snapshot), std::move(name)};
}

} // namespace

std::optional<std::pair<UndoSnapshot, QString>>
UndoRedoManager::undo(const Project& current, const UuidSet& selectedClipIDs, const QString& actionName) {
    auto snapshot = named(step(undoStack_, redoStack_, {&current, nullptr}, selectedClipIDs, actionName, remoteEpoch_));
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<std::pair<UndoSnapshot, QString>>
UndoRedoManager::redo(const Project& current, const UuidSet& selectedClipIDs, const QString& actionName) {
    auto snapshot = named(step(redoStack_, undoStack_, {&current, nullptr}, selectedClipIDs, actionName, remoteEpoch_));
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<std::pair<UndoSnapshot, QString>> UndoRedoManager::undo(const SharedProject& current,
                                                                      const UuidSet& selectedClipIDs,
                                                                      const QString& actionName) {
    auto snapshot = named(step(undoStack_, redoStack_, {nullptr, &current}, selectedClipIDs, actionName, remoteEpoch_));
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<std::pair<UndoSnapshot, QString>> UndoRedoManager::redo(const SharedProject& current,
                                                                      const UuidSet& selectedClipIDs,
                                                                      const QString& actionName) {
    auto snapshot = named(step(redoStack_, undoStack_, {nullptr, &current}, selectedClipIDs, actionName, remoteEpoch_));
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<UndoSnapshot> UndoRedoManager::withdrawTop() {
    if (undoStack_.empty()) return std::nullopt;
    UndoSnapshot top = std::move(undoStack_.back());
    undoStack_.pop_back();
    // Remote changes are not pruned here, so the withdrawn snapshot can still be given to
    // `applyRemoteChanges`.
    publishFlags();
    return top;
}

void UndoRedoManager::clearHistory() {
    undoStack_.clear();
    redoStack_.clear();
    remoteChanges_.clear();
    // The count itself is not reset; the first kept number catches up with it, which fits the
    // emptied list.
    firstRemoteEpoch_ = remoteEpoch_;
    publishFlags();
}

std::vector<HistoryEntry> UndoRedoManager::undoHistory() const {
    std::vector<HistoryEntry> entries;
    entries.reserve(undoStack_.size());
    for (std::size_t i = 0; i < undoStack_.size(); ++i)
        entries.push_back({std::int64_t(i), undoStack_[i].actionName, false});
    return entries;
}

std::vector<HistoryEntry> UndoRedoManager::redoHistory() const {
    std::vector<HistoryEntry> entries;
    entries.reserve(redoStack_.size());
    // The decrement sits in the condition because the index is unsigned: a size of 3 visits 2, 1,
    // 0, and a size of 0 visits nothing.
    for (std::size_t i = redoStack_.size(); i-- > 0;)
        entries.push_back({std::int64_t(i), redoStack_[i].actionName, true});
    return entries;
}

std::optional<UndoSnapshot> UndoRedoManager::undoToIndex(std::int64_t index, const Project& current,
                                                         const UuidSet& selectedClipIDs,
                                                         const QString& actionName) {
    auto snapshot = jump(undoStack_, redoStack_, index, {&current, nullptr}, selectedClipIDs, actionName, remoteEpoch_);
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<UndoSnapshot> UndoRedoManager::redoToIndex(std::int64_t index, const Project& current,
                                                         const UuidSet& selectedClipIDs,
                                                         const QString& actionName) {
    auto snapshot = jump(redoStack_, undoStack_, index, {&current, nullptr}, selectedClipIDs, actionName, remoteEpoch_);
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<UndoSnapshot> UndoRedoManager::undoToIndex(std::int64_t index, const SharedProject& current,
                                                         const UuidSet& selectedClipIDs,
                                                         const QString& actionName) {
    auto snapshot = jump(undoStack_, redoStack_, index, {nullptr, &current}, selectedClipIDs, actionName, remoteEpoch_);
    if (snapshot) publishFlags();
    return snapshot;
}

std::optional<UndoSnapshot> UndoRedoManager::redoToIndex(std::int64_t index, const SharedProject& current,
                                                         const UuidSet& selectedClipIDs,
                                                         const QString& actionName) {
    auto snapshot = jump(redoStack_, undoStack_, index, {nullptr, &current}, selectedClipIDs, actionName, remoteEpoch_);
    if (snapshot) publishFlags();
    return snapshot;
}

void UndoRedoManager::publishFlags() {
    canUndo = !undoStack_.empty();
    canRedo = !redoStack_.empty();
}

} // namespace cutova
