// AppState: undo, redo and history jumps; the in and out marks; toasts.
#include "state/AppState.h"
#include "state/AppStateProjectScope.h"

#include "model/ClipIndex.h"
#include "model/TimeFormatter.h"

namespace cutova {

namespace {
// Marks are shown as timecode at 30 frames per second whatever the project's rate.
constexpr double markTimecodeRate = 30;
} // namespace

// The restored state is a change like any edit: it must be saved, and synced for a cloud project.
// It is put together over the open project, whose lists it keeps where they hold the very parts
// of the snapshot and changes in place elsewhere: what it costs follows what differs.
void AppState::restore(const UndoSnapshot& snapshot) {
    const SharedProject* currentParts = sharedCurrentProject();
    // Held apart: writing the open project drops the parts known for it.
    const std::optional<SharedProject> parts = currentParts ? std::optional(*currentParts) : std::nullopt;
    const std::uint64_t changes = projectChanges_;
    bool rebased = false;
    currentProject.modify([&](std::optional<Project>& stored) {
        Project restored = stored && parts ? snapshot.project.valueOver(std::move(*stored), *parts) : *snapshot.project;
        // Other devices' edits that came after this state stay: only this device's are taken back.
        rebased = undoRedoManager.applyRemoteChanges(snapshot, restored);
        stored = std::move(restored);
    });
    // The parts it was put together from, unless an observer changed it again meanwhile.
    if (!rebased && projectChanges_ == changes + 1) sharedCurrent_ = snapshot.project;
    // Lists taken whole from the snapshot, or changed past what their index follows, are indexed
    // as on opening, so the next edit reads only what it changes. Only the lists' bookkeeping
    // changes, on the main thread, where alone the open project is touched.
    if (const auto& project = currentProject.get()) indexClipLists(const_cast<Project&>(*project).timeline);
    selectedClipIDs = snapshot.selectedClipIDs;
    dropVanishedSoloTracks(*this);
    undoRedoTrigger = makeUuid();
    markProjectChanged();
}

void dropVanishedSoloTracks(AppState& state) {
    const UuidSet& soloed = state.soloedTrackIDs.get();
    if (soloed.empty()) return;
    const auto& project = state.currentProject.get();
    UuidSet kept;
    for (const Uuid& id : soloed) {
        bool exists = false;
        if (project) {
            for (const auto* tracks : {&project->timeline.videoTracks, &project->timeline.audioTracks})
                for (const Track& track : *tracks)
                    exists |= track.id == id;
        }
        if (exists) kept.insert(id);
    }
    if (kept.size() != soloed.size()) state.soloedTrackIDs = std::move(kept);
}

void AppState::undoLastEdit() {
    const SharedProject* project = sharedCurrentProject();
    if (!project) return;
    const auto& stack = undoRedoManager.undoStack();
    const QString name = stack.empty() ? QStringLiteral("Edit") : stack.back().actionName;
    auto result = undoRedoManager.undo(*project, selectedClipIDs.get(), name);
    if (!result) return;
    restore(result->first);
    showToast(QStringLiteral("Undid: ") + result->second, ToastStyle::info);
}

void AppState::withdrawLastEdit() {
    if (!sharedCurrentProject()) return;
    if (auto snapshot = undoRedoManager.withdrawTop()) restore(*snapshot);
}

void AppState::redoLastEdit() {
    const SharedProject* project = sharedCurrentProject();
    if (!project) return;
    const auto& stack = undoRedoManager.redoStack();
    const QString name = stack.empty() ? QStringLiteral("Edit") : stack.back().actionName;
    auto result = undoRedoManager.redo(*project, selectedClipIDs.get(), name);
    if (!result) return;
    restore(result->first);
    showToast(QStringLiteral("Redid: ") + result->second, ToastStyle::info);
}

void AppState::jumpToUndoHistoryEntry(std::int64_t index) {
    const SharedProject* project = sharedCurrentProject();
    if (!project) return;
    auto snapshot =
        undoRedoManager.undoToIndex(index, *project, selectedClipIDs.get(), QStringLiteral("Current State"));
    if (!snapshot) return;
    restore(*snapshot);
    showToast(QStringLiteral("Jumped to: ") + snapshot->actionName, ToastStyle::info);
}

void AppState::jumpToRedoHistoryEntry(std::int64_t index) {
    const SharedProject* project = sharedCurrentProject();
    if (!project) return;
    auto snapshot =
        undoRedoManager.redoToIndex(index, *project, selectedClipIDs.get(), QStringLiteral("Current State"));
    if (!snapshot) return;
    restore(*snapshot);
    showToast(QStringLiteral("Jumped to: ") + snapshot->actionName, ToastStyle::info);
}

void AppState::setMarkIn() {
    const double t = currentTime();
    if (markOutTime.get() && !(*markOutTime.get() > t)) {
        showToast(QStringLiteral("Mark In must be before Mark Out"), ToastStyle::error);
        return;
    }
    markInTime = t;
    showToast(QStringLiteral("Mark In: ") + TimeFormatter::formatTimecode(t, markTimecodeRate),
              ToastStyle::info);
}

void AppState::setMarkOut() {
    const double t = currentTime();
    if (markInTime.get() && !(t > *markInTime.get())) {
        showToast(QStringLiteral("Mark Out must be after Mark In"), ToastStyle::error);
        return;
    }
    markOutTime = t;
    showToast(QStringLiteral("Mark Out: ") + TimeFormatter::formatTimecode(t, markTimecodeRate),
              ToastStyle::info);
}

void AppState::clearMarkIn() {
    markInTime = std::nullopt;
    showToast(QStringLiteral("Cleared Mark In"), ToastStyle::info);
}

void AppState::clearMarkOut() {
    markOutTime = std::nullopt;
    showToast(QStringLiteral("Cleared Mark Out"), ToastStyle::info);
}

void AppState::clearInOutPoints() {
    markInTime = std::nullopt;
    markOutTime = std::nullopt;
    showToast(QStringLiteral("Cleared In/Out Points"), ToastStyle::info);
}

void AppState::showToast(const QString& message, ToastStyle style) {
    toastDismissTask_.cancel();
    toastStyle = style;
    toastMessage = message;
    // Only the message goes; the style stays until the next toast.
    toastDismissTask_ = services_.scheduler->after(
        toastDuration, [this] { toastMessage = std::nullopt; }, this);
}

} // namespace cutova
