// AppState: the debounced and periodic saves, immediate writes, and the hand-off to cloud sync.
#include "state/AppState.h"
#include "state/AppStateProjectScope.h"

namespace cutova {

namespace {

std::optional<MediaReference> firstVideo(const std::vector<MediaReference>& references) {
    for (const MediaReference& reference : references)
        if (reference.mediaType == MediaType::video) return reference;
    return std::nullopt;
}

} // namespace

void reportUnsavedOnLeaving(AppState& state, const Error& failure) {
    state.showToast(QStringLiteral("Could not save the project. %1").arg(failure.message), ToastStyle::error);
}

void AppState::saveProject() {
    // The request keeps the project in parts shared with the newest undo snapshot, which is
    // usually one edit away: only what the edit changed is copied, the rest is compared.
    if (const SharedProject* project = sharedCurrentProject()) requestSave(*project, mediaReferences.get());
}

void AppState::saveInBackground() {
    if (const SharedProject* project = sharedCurrentProject()) requestSave(*project, mediaReferences.get(), true);
}

void AppState::requestSave(const SharedProject& project, const std::vector<MediaReference>& references,
                           bool immediately) {
    isSaving = true;
    const Uuid projectID = project.id();
    auto completion = onMainThread([projectID, video = firstVideo(references)](AppState& state,
                                                                               const AutoSaveOutcome& outcome) {
        state.saveFinished(outcome, projectID, video);
    });
    if (immediately)
        services_.storage->saveInBackground(project, references, std::move(completion));
    else
        services_.storage->scheduleAutoSave(project, references, std::move(completion));
}

AutoSaveCompletion AppState::onMainThread(std::function<void(AppState&, const AutoSaveOutcome&)> landed) {
    QPointer<AppState> self = this;
    Scheduler* scheduler = services_.scheduler;
    return [self, scheduler, landed = std::move(landed)](const AutoSaveOutcome& outcome) {
        if (!self) return;
        scheduler->post(
            [self, outcome, landed] {
                if (self) landed(*self, outcome);
            },
            self);
    };
}

void AppState::saveFinished(const AutoSaveOutcome& outcome, const Uuid& projectID,
                            const std::optional<MediaReference>& video) {
    isSaving = false;
    if (outcome.status == AutoSaveOutcome::Status::superseded) return;
    noteSaveOutcome(outcome.error, projectID);
    if (!outcome.succeeded()) {
        // What did not reach the disk stays to be saved (and is tried again).
        if (currentProject.get() && currentProject.get()->id == projectID) hasUnsavedChanges = true;
        return;
    }
    // A save of a project that is no longer open (flushed while switching) says nothing about
    // the open one's save state.
    if (currentProject.get() && currentProject.get()->id == projectID) {
        lastSavedTime = now();
        hasUnsavedChanges = false;
    }
    if (video) makeProjectThumbnail(projectID, *video);
}

void AppState::writeNow(SharedProject project, const std::vector<MediaReference>& references,
                        std::function<void(AppState&, const AutoSaveOutcome&)> landed) {
    const Uuid projectID = project.id();
    QPointer<AppState> self = this;
    // The store calls back on the main thread (at once in virtual time).
    services_.storage->saveInBackground(
        std::move(project), references, [self, projectID, landed = std::move(landed)](const AutoSaveOutcome& outcome) {
            if (!self || outcome.status == AutoSaveOutcome::Status::superseded) return;
            self->noteSaveOutcome(outcome.error, projectID);
            if (landed) landed(*self, outcome);
        });
}

// One failed write may be passing; from the second in a row on the user is told, since their
// edits are not reaching the disk.
void AppState::noteSaveOutcome(const std::optional<Error>& failure, const Uuid& projectID) {
    // The save state in words belongs to the open project; a write of the one being left says
    // nothing about it.
    const bool open = currentProject.get() && currentProject.get()->id == projectID;
    if (!failure) {
        consecutiveSaveFailures_ = 0;
        if (open && saveFailure.get()) {
            saveRetryTask_.cancel();
            saveFailure = std::nullopt;
            showToast(QStringLiteral("The project is saved again."), ToastStyle::success);
        }
        return;
    }
    if (++consecutiveSaveFailures_ >= saveFailuresBeforeToast)
        showToast(QStringLiteral("Could not save the project. %1").arg(failure->message), ToastStyle::error);
    if (!open) return;
    saveFailure = failure->cause.isEmpty() ? QStringLiteral("Could not save the project")
                                           : QStringLiteral("Could not save: %1").arg(failure->cause);
    // Tried again soon, in case the cause was passing or the user has mended it.
    saveRetryTask_ = services_.scheduler->after(
        saveRetryDelay,
        [this] {
            if (hasUnsavedChanges.get() && !isSaving.get()) saveProject();
        },
        this);
}

void AppState::storeOutgoingProject() {
    const auto& project = currentProject.get();
    if (project && (hasUnsavedChanges.get() || services_.storage->pendingSaveProjectID() == project->id)) {
        // Written on the worker: the project that replaces it does not wait for the disk. A
        // failure is told once it is known, the outgoing project being gone by then.
        QPointer<AppState> self = this;
        Scheduler* scheduler = services_.scheduler;
        services_.storage->saveInBackground(
            *sharedCurrentProject(), mediaReferences.get(), [self, scheduler](const AutoSaveOutcome& outcome) {
                if (!self || outcome.status != AutoSaveOutcome::Status::failed || !outcome.error) return;
                scheduler->post(
                    [self, error = *outcome.error] {
                        if (!self) return;
                        self->log().error("Failed to save project: %s", error.message);
                        reportUnsavedOnLeaving(*self, error);
                    },
                    self);
            });
        hasUnsavedChanges = false;
    }
    services_.storage->flushPendingSave();
}

void AppState::markProjectChanged() {
    hasUnsavedChanges = true;
    saveProject();
    const auto& project = currentProject.get();
    if (!isApplyingRemoteUpdate && project && project->isCloudEnabled && services_.syncCoordinator) {
        // The parts the save just took: handed on, the project is not copied here.
        if (const SharedProject* parts = sharedCurrentProject()) services_.syncCoordinator->projectDidSave(*project, *parts);
        else services_.syncCoordinator->projectDidSave(*project);
    }
}

void AppState::startPeriodicSave() {
    periodicSaveTask_ = services_.scheduler->every(
        periodicSaveInterval,
        [this] {
            const auto& project = currentProject.get();
            if (!hasUnsavedChanges.get() || !project) return;
            // Written at once: a debounced request would be pushed back by every edit that follows
            // within 2 s, so during steady editing nothing would reach the disk until it paused.
            // On the worker, like every save.
            saveInBackground();
        },
        this);
}

void AppState::stopPeriodicSave() {
    periodicSaveTask_.cancel();
}

void AppState::changeProjectFields(const std::function<void(Project&)>& change) {
    if (!currentProject.get()) return;
    const std::optional<SharedProject> parts = sharedCurrent_; // writing the project drops them
    currentProject.modify([&](std::optional<Project>& project) { change(*project); });
    hasUnsavedChanges = true;
    if (!parts) return; // taken, and saved, with the next save
    sharedCurrent_.emplace(*currentProject.get(), &*parts);
    sharedCurrent_->markAsOriginOf(const_cast<Project&>(*currentProject.get()).timeline);
    saveProject();
}

void AppState::writeProjectNow(std::function<void(bool)> landed) {
    const SharedProject* parts = sharedCurrentProject();
    if (!parts) {
        if (landed) landed(false);
        return;
    }
    const Uuid id = parts->id();
    QPointer<AppState> self = this;
    // The store calls back on the main thread.
    services_.storage->saveInBackground(*parts, mediaReferences.get(), [self, id, landed](const AutoSaveOutcome& outcome) {
        if (!self) return;
        const bool superseded = outcome.status == AutoSaveOutcome::Status::superseded;
        if (!superseded) self->noteSaveOutcome(outcome.error, id);
        const bool open = self->currentProject.get() && self->currentProject.get()->id == id;
        if (outcome.succeeded() && open && self->services_.storage->pendingSaveProjectID() != id) {
            self->lastSavedTime = self->now();
            self->hasUnsavedChanges = false;
        }
        if (!outcome.succeeded() && !superseded && open) self->hasUnsavedChanges = true;
        if (landed) landed(superseded || outcome.succeeded());
    });
}

void AppState::applyRemoteProject(const Project& project) {
    if (refuseUnstorable(project, "apply the remote changes")) return;
    isApplyingRemoteUpdate = true;
    // Another device's edit: undo and redo keep it, whichever of this device's edits they revert.
    if (const auto& before = currentProject.get()) undoRedoManager.noteRemoteChange(RemoteChange::between(*before, project));
    const double time = playheadClock.time.get();
    const UuidSet clips = selectedClipIDs.get();
    const UuidSet overlays = selectedTextOverlayIDs.get();
    currentProject = project;
    playheadClock.time = time;
    selectedClipIDs = clips;
    selectedTextOverlayIDs = overlays;
    dropVanishedSoloTracks(*this);
    const Uuid id = project.id;
    writeNow(*sharedCurrentProject(), mediaReferences.get(), [id](AppState& state, const AutoSaveOutcome& outcome) {
        // An edit made since it was asked for is still to be saved.
        if (!outcome.succeeded() || state.services_.storage->pendingSaveProjectID() == id) return;
        state.lastSavedTime = state.now();
        if (state.currentProject.get() && state.currentProject.get()->id == id) state.hasUnsavedChanges = false;
    });
    isApplyingRemoteUpdate = false;
    projectContentTrigger = makeUuid();
}

} // namespace cutova
