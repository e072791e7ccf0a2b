// AppState: creating, opening, importing and closing projects, and housekeeping of stored ones.
#include "state/AppState.h"
#include "state/AppStateProjectScope.h"

#include "foundation/FileUrl.h"
#include "state/MediaFiles.h"
#include "state/ProjectDocument.h"

#include <QDir>
#include <QFileInfo>

namespace cutova {

namespace {

const MediaReference* firstOfType(const std::vector<MediaReference>& references, MediaType type) {
    for (const MediaReference& reference : references)
        if (reference.mediaType == type) return &reference;
    return nullptr;
}

} // namespace

// A project that cannot be encoded (a non-finite number somewhere) could never be saved: every
// later write would fail. It is refused where it enters instead.
bool AppState::refuseUnstorable(const Project& project, const char* purpose) {
    auto encoded = encodeJson(project);
    if (encoded) return false;
    log().error("Refused a project holding an invalid value: %s", encoded.error().message());
    showToast(
        QStringLiteral("Could not %1: the project holds an invalid number.").arg(QLatin1String(purpose)),
        ToastStyle::error);
    return true;
}

// Selections, marks and the solo set name items of one project; none of them may outlive it (a
// solo set naming the old project's tracks would mute every track of the next one). Every project
// switch and the close run this.
void AppState::clearProjectScopedSelection() {
    soloedTrackIDs.set({});
    selectedMediaReference = std::nullopt;
    selectedClipIDs.set({});
    selectedTransitionClipID = std::nullopt;
    pendingTransitionClipID = std::nullopt;
    selectedTextOverlayIDs.set({});
    selectedMarkerID = std::nullopt;
    selectedAdjustmentLayerID = std::nullopt;
    isEditingTextOverlay = false;
    colorMatchReferenceClipID = std::nullopt;
    colorMatchSelectingReference = false;
    markInTime = std::nullopt;
    markOutTime = std::nullopt;
}

// The store publishes what it already knows at once and the rest once decoded off this thread;
// a later refresh supersedes one still waiting.
void AppState::setRecentProjectsFromStore() {
    services_.storage->listProjects(
        [this](std::vector<ProjectSummary> summaries) { recentProjects = std::move(summaries); }, this);
}

void AppState::createNewProject(const QString& name, const ProjectSettings& settings) {
    adoptNewProject(Project(name, settings, *services_.clock));
}

void AppState::adoptNewProject(const Project& project) {
    if (refuseUnstorable(project, "create the project")) return;
    storeOutgoingProject();
    undoRedoManager.clearHistory();
    currentProject = project;
    saveRetryTask_.cancel();
    saveFailure = std::nullopt;
    mediaReferences.set({});
    clearProjectScopedSelection();
    inaccessibleMediaFileNames.set({});
    playheadClock.time = 0.0;
    lastSavedTime = now();
    hasUnsavedChanges = false;
    // Said once the project is whole (library, selection, playhead), and before the editor comes
    // up for it: an editor already showing another project shows this one.
    projectContentTrigger = makeUuid();
    isShowingProjectBrowser = false;
    isShowingNewProjectSheet = false;
    setLastOpenedProjectID(project.id);
    startPeriodicSave();
    // Taken apart for the history and indexed while it opens, rather than by its first edit, and
    // written from those parts on the save worker. Once it is stored, every list of stored
    // projects shows it.
    if (const SharedProject* parts = sharedCurrentProject())
        services_.storage->saveInBackground(
            *parts, {}, onMainThread([](AppState& state, const AutoSaveOutcome& outcome) {
                if (outcome.status == AutoSaveOutcome::Status::failed && outcome.error) {
                    state.log().error("Failed to save new project: %s", outcome.error->message);
                    state.hasUnsavedChanges = true; // the periodic save tries again
                }
                state.setRecentProjectsFromStore();
            }));
}

void AppState::createProjectFromMedia(const std::vector<QUrl>& urls) {
    if (urls.empty()) return;
    QString name = lastPathComponent(deletingPathExtension(urls.front()));
    if (name.isEmpty()) name = QStringLiteral("Untitled");
    if (!services_.mediaImporter) {
        adoptNewProject(Project(name, ProjectSettings{}, *services_.clock));
        return;
    }
    // The files are examined first: when none of them can be imported, no project is made and
    // the reasons are shown instead.
    QPointer<AppState> self = this;
    const std::optional<Uuid> openBefore =
        currentProject.get() ? std::optional(currentProject.get()->id) : std::nullopt;
    services_.mediaImporter->importMediaExplaining(
        urls, [self, name, openBefore](std::vector<MediaReference> references, std::vector<QString> refusals) {
            if (!self) return;
            std::erase_if(references, [](const MediaReference& r) { return !isUsableMediaReference(r); });
            const std::optional<Uuid> openNow =
                self->currentProject.get() ? std::optional(self->currentProject.get()->id) : std::nullopt;
            if (openNow != openBefore) {
                // Another project was opened or made while the files were examined.
                self->log().notice("Dropped media skipped: another project was opened meanwhile");
                return;
            }
            if (references.empty()) {
                QString message = QStringLiteral("No project was created: none of the files can be imported.");
                if (!refusals.empty()) message += QStringLiteral("\n\n") + QStringList(refusals.begin(), refusals.end()).join(QLatin1Char('\n'));
                self->projectLoadError = message;
                return;
            }
            const Project project(name, ProjectSettings{}, *self->services_.clock);
            self->adoptNewProject(project);
            self->placeImportedMedia(project.id, std::move(references));
            if (!refusals.empty())
                self->showToast(QStringLiteral("Not imported: ") +
                                    QStringList(refusals.begin(), refusals.end()).join(QLatin1Char(' ')),
                                ToastStyle::error);
        });
}

void AppState::placeImportedMedia(const Uuid& projectID, std::vector<MediaReference> references) {
    std::erase_if(references, [](const MediaReference& r) { return !isUsableMediaReference(r); });
    if (references.empty()) return;
    // Another project may have been opened or created while the files were imported; the media
    // belong to the project made for them, not to whichever is open now.
    if (!currentProject.get() || currentProject.get()->id != projectID) {
        log().notice("Imported media skipped: their new project is no longer open");
        return;
    }
    Project project = *currentProject.get();
    importMediaURLs(references);

    if (const MediaReference* video = firstOfType(references, MediaType::video)) {
        if (video->width && video->height && *video->width >= 1 && *video->height >= 1) {
            project.settings.width = *video->width;
            project.settings.height = *video->height;
        }
    }
    double videoPosition = 0;
    double audioPosition = 0;
    Timeline& timeline = project.timeline;
    for (const MediaReference& reference : references) {
        if (reference.mediaType == MediaType::audio) {
            if (timeline.audioTracks.empty()) timeline.addAudioTrack();
            timeline.audioTracks.front().clips.emplace_back(reference, audioPosition);
            audioPosition += reference.duration;
        } else {
            if (timeline.videoTracks.empty()) timeline.addVideoTrack();
            timeline.videoTracks.front().clips.emplace_back(reference, videoPosition);
            videoPosition += reference.duration;
        }
    }
    currentProject = std::move(project);
    markProjectChanged();
    projectContentTrigger = makeUuid();
}

void AppState::openProject(const ProjectSummary& summary) {
    // The outgoing project is stored first, which also makes sure a pending save of the project
    // being opened is on disk before it is read.
    storeOutgoingProject();
    const std::size_t previousAccess = services_.storage->accessedSecurityScopedURLs().size();
    auto loaded = services_.storage->loadProject(summary);
    if (!loaded) {
        projectLoadError = QStringLiteral("Could not open \"%1\". The project file may be corrupted.\n\n%2")
                               .arg(summary.name, loaded.error().message);
        setRecentProjectsFromStore(); // the card may show a file that has changed or gone
        return;
    }
    // Only now, with the new project in hand, does the old one let go of its media and history.
    services_.storage->stopAccessingSecurityScopedURLs(previousAccess);
    undoRedoManager.clearHistory();
    inaccessibleMediaFileNames.set({});

    ProjectData data = std::move(loaded).value();
    const Uuid id = data.project.id;
    currentProject = std::move(data.project);
    mediaReferences = data.mediaReferences;
    clearProjectScopedSelection();
    playheadClock.time = 0.0;
    lastSavedTime = now();
    hasUnsavedChanges = false;
    saveRetryTask_.cancel();
    saveFailure = std::nullopt;
    // Said once the project is whole, before the editor comes up for it. An editor already
    // showing a project shows this one, also when it has the same id (its file opened again, a
    // version of it from elsewhere): another picture, other media behind the same ids.
    projectContentTrigger = makeUuid();
    isShowingProjectBrowser = false;
    setLastOpenedProjectID(id);
    startPeriodicSave();
    checkMissingMedia();
    ensureProjectThumbnail(id, data.mediaReferences);
    // Taken apart for the history and indexed while it opens, rather than by its first edit.
    sharedCurrentProject();
    // Mended while read: the user hears what changed. The file is left as it is until the first
    // edit stores the mended project with it, so a project only looked at keeps its bytes and date.
    if (!data.repairs.isEmpty()) reportRepairs(currentProject.get()->name, data.repairs);
}

void AppState::reportRepairs(const QString& projectName, const QString& repairs) {
    log().notice("Mended project on opening: %s", repairs);
    showToast(QStringLiteral("\u201C%1\u201D was mended while opening: %2").arg(projectName, repairs),
              ToastStyle::error);
}

void AppState::closeProject() {
    stopPeriodicSave();
    if (const auto& project = currentProject.get()) {
        // Close writes the newest state itself when there is something to write; a pending save
        // of this project would only carry older values, so it must not land afterwards. A project
        // only looked at is left as it is on disk, modification date included.
        // The write runs on the save worker; the start screen's list is made again once it has
        // landed, with the stored date.
        if (hasUnsavedChanges.get() || services_.storage->pendingSaveProjectID() == project->id) {
            services_.storage->saveInBackground(
                *sharedCurrentProject(), mediaReferences.get(),
                onMainThread([](AppState& state, const AutoSaveOutcome& outcome) {
                    if (outcome.status == AutoSaveOutcome::Status::failed && outcome.error) {
                        state.log().error("Failed to save project on close: %s", outcome.error->message);
                        reportUnsavedOnLeaving(state, *outcome.error);
                    }
                    state.setRecentProjectsFromStore();
                }));
        }
        services_.storage->flushPendingSave();
        setRecentProjectsFromStore();
    }
    setLastOpenedProjectID(std::nullopt);
    services_.storage->stopAccessingSecurityScopedURLs();
    undoRedoManager.clearHistory();

    currentProject = std::nullopt;
    mediaReferences.set({});
    clearProjectScopedSelection();
    playheadClock.time = 0.0;
    isPlaying = false;
    isShowingProjectBrowser = true;
    lastSavedTime = std::nullopt;
    hasUnsavedChanges = false;
    isSaving = false;
    saveRetryTask_.cancel();
    saveFailure = std::nullopt;
}

void AppState::refreshRecentProjects() {
    setRecentProjectsFromStore();
}

void AppState::reopenLastProject() {
    if (hasProject()) return;
    const auto stored = services_.defaults->string(lastOpenedKey);
    if (!stored) return;
    const auto id = parseUuid(*stored);
    if (!id) return;
    if (!services_.storage->containsProject(*id)) return;
    ProjectSummary remembered;
    remembered.id = *id;
    for (const ProjectSummary& summary : recentProjects.get())
        if (summary.id == *id) remembered = summary;
    openProject(remembered);
}

namespace {
ProjectSummary summaryOfID(const Uuid& id) {
    ProjectSummary summary;
    summary.id = id;
    return summary;
}
} // namespace

void AppState::reportHousekeepingFailure(const char* verb, const ProjectSummary& summary, const Error& error) {
    log().error("Failed to %s project: %s", verb, error.message);
    const QString name = summary.name.isEmpty() ? QStringLiteral("the project") : QStringLiteral("\"%1\"").arg(summary.name);
    projectLoadError = QStringLiteral("Could not %1 %2.\n\n%3").arg(QLatin1String(verb), name, error.message);
    setRecentProjectsFromStore(); // the card may show a file that has changed or gone
}

void AppState::renameProject(const Uuid& id, const QString& name) {
    renameProject(summaryOfID(id), name);
}

void AppState::renameProject(const ProjectSummary& summary, const QString& name) {
    const Uuid id = summary.id;
    // The rename reads the stored document: a pending save must reach it first, or it would
    // either be missing from the renamed file or land later carrying the old name.
    services_.storage->flushPendingSave();
    const auto renamed = services_.storage->renameProject(summary, name);
    if (!renamed) {
        reportHousekeepingFailure("rename", summary, renamed.error());
        return;
    }
    setRecentProjectsFromStore();
    if (currentProject.get() && currentProject.get()->id == id) {
        // The open project takes the stored modification date too: the next write of it (a close,
        // a save) would otherwise put the date from before the rename back.
        currentProject.modify([&](std::optional<Project>& project) {
            project->name = name;
            project->modifiedAt = renamed.value();
        });
    }
}

void AppState::duplicateProject(const Uuid& id) {
    duplicateProject(summaryOfID(id));
}

void AppState::duplicateProject(const ProjectSummary& summary) {
    services_.storage->flushPendingSave(); // the copy includes the latest edits
    if (auto copied = services_.storage->duplicateProject(summary); !copied) {
        reportHousekeepingFailure("duplicate", summary, copied.error());
        return;
    }
    setRecentProjectsFromStore();
}

void AppState::deleteProject(const Uuid& id) {
    deleteProject(summaryOfID(id));
}

void AppState::deleteProject(const ProjectSummary& summary) {
    if (auto deleted = services_.storage->deleteProject(summary); !deleted) {
        reportHousekeepingFailure("delete", summary, deleted.error());
        return;
    }
    setRecentProjectsFromStore();
}

void AppState::showOpenProjectPanel() {
    if (!services_.panels) return;
    OpenPanelRequest request;
    request.title = QStringLiteral("Open Cutova Project");
    request.prompt = QStringLiteral("Open");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    request.allowedExtensions = {QStringLiteral("json")};
    QPointer<AppState> self = this;
    Scheduler* scheduler = services_.scheduler;
    services_.panels->presentOpenPanel(request, [self, scheduler](std::optional<QUrl> url) {
        if (!url || !self) return;
        scheduler->post(
            [self, url = *url] {
                if (self) self->importProjectFile(url);
            },
            self);
    });
}

bool AppState::openStoredDocument(const QString& path) {
    ProjectStorageService& storage = *services_.storage;
    const QFileInfo file(path);
    if (QDir(file.absolutePath()).canonicalPath() != QDir(storage.projectsDirectory()).canonicalPath())
        return false;
    ProjectSummary summary;
    summary.documentPath = file.absoluteFilePath();
    summary.name = file.fileName();
    // Under the name the store gives it, the id is known without reading it (opening reads it
    // once, and checks the id inside): a project of ten thousand clips takes most of a second.
    const std::optional<Uuid> named = parseUuid(file.fileName().section(QLatin1Char('.'), 0, 0));
    if (named && QFileInfo(storage.documentPath(*named)).fileName() == file.fileName()) {
        summary.id = *named;
    } else {
        // Under another name: the id inside says which project it is.
        auto read = readProjectDocument(path);
        if (!read) return false; // told as a file that cannot be imported
        summary.id = read->project.id;
        summary.name = read->project.name;
        summary.modifiedAt = read->project.modifiedAt;
    }
    openProject(summary);
    return true;
}

void AppState::importProjectFile(const QUrl& url) {
    const auto fail = [](AppState& state, const QString& description) {
        state.log().error("Failed to import project: %s", description);
        state.projectLoadError =
            QStringLiteral("Could not import the selected file. It may not be a valid Cutova project.\n\n%1")
                .arg(description);
    };
    const auto path = filePath(url);
    if (!path) {
        fail(*this, QStringLiteral("Only local files can be imported."));
        return;
    }
    // The store's own document is the stored project itself: it opens, and nothing is written.
    if (openStoredDocument(*path)) return;
    auto read = readProjectDocument(*path);
    if (!read) {
        fail(*this, read.error().message);
        return;
    }
    ProjectData data = std::move(read).value();
    ProjectStorageService& storage = *services_.storage;
    const Uuid id = data.project.id;
    // A file of a stored project (a copy kept elsewhere, or the same project edited elsewhere)
    // replaces the stored one under the same id, so the list holds it once. When that project is
    // open, what it still holds is written first, so that it cannot land over the import later.
    if (currentProject.get() && currentProject.get()->id == id) storeOutgoingProject();
    storage.cancelPendingSave(id);
    ProjectSummary summary;
    summary.id = id;
    summary.name = data.project.name;
    summary.modifiedAt = data.project.modifiedAt;
    // Stored (already mended) on the save worker, then opened from the store (the store calls
    // back on the main thread); opening it finds nothing more to mend, so the repairs are told here.
    QPointer<AppState> self = this;
    const QString name = data.project.name;
    auto repairs = data.repairs;
    storage.saveInBackground(SharedProject(std::move(data.project)), data.mediaReferences,
                             [self, summary, fail, name, repairs](const AutoSaveOutcome& outcome) {
                                 if (!self || outcome.status == AutoSaveOutcome::Status::superseded) return;
                                 if (!outcome.succeeded()) {
                                     fail(*self, outcome.error ? outcome.error->message : QString());
                                     return;
                                 }
                                 AppState& state = *self;
                                 // Edits of the replaced version made while the file was written
                                 // give way to it, as the version chosen to open.
                                 if (state.currentProject.get() &&
                                     state.currentProject.get()->id == summary.id) {
                                     state.services_.storage->cancelPendingSave(summary.id);
                                     state.hasUnsavedChanges = false;
                                 }
                                 state.setRecentProjectsFromStore();
                                 state.openProject(summary);
                                 if (!repairs.isEmpty() && state.currentProject.get() &&
                                     state.currentProject.get()->id == summary.id)
                                     state.reportRepairs(name, repairs);
                             });
}

} // namespace cutova
