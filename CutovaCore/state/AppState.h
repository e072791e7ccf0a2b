// The one application-wide state object: the open project and its media library, the sheet and
// overlay flags, tool, selection, playhead clock, playback, zoom and snapping settings, recent
// projects, undo history, marks, onboarding, load error, toast and save state. The application
// creates one and hands it to every view; the timeline engine and preview model hold it weakly
// (it is a QObject, so a QPointer does). Main thread only; every timing runs on the injected
// scheduler, so tests drive the 2 s autosave, 60 s periodic save, 2 s toast and 300 ms zoom
// persistence in virtual time.
//
// Published fields notify the object's `objectWillChange` before the store and their own
// subscribers after it; the playhead lives in its own clock so frame-rate writes reach only the
// clock's observers. Operations report no error to callers: failures are logged (category
// "AppState") and shown through `projectLoadError` or a toast, and leave the rest of the state
// as it was.
//
// The operations are spread over AppState*.cpp by concern: fields and set-up, selection, the
// project lifecycle, saving, media, and undo with marks and toasts.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Log.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "foundation/UserDefaults.h"
#include "model/PreviewQuality.h"
#include "model/Project.h"
#include "model/ProjectSummary.h"
#include "state/AppStateTypes.h"
#include "state/KeyboardFocus.h"
#include "state/MediaImporter.h"
#include "state/PanelProvider.h"
#include "state/PlayheadClock.h"
#include "state/ProjectStorageService.h"
#include "state/SyncCoordinator.h"
#include "state/SyncIdentity.h"
#include "state/ThumbnailService.h"
#include "state/UndoRedoManager.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace cutova {

// Everything `AppState` works with. The first five are required; a missing optional service
// means the feature is not available yet (no import, no thumbnails, no sync, no panels, no
// focus handling).
struct AppStateServices {
    Scheduler* scheduler = nullptr;
    UserDefaults* defaults = nullptr;
    const WallClock* clock = nullptr;
    ProjectStorageService* storage = nullptr;
    SyncIdentity* syncIdentity = nullptr;
    SyncCoordinator* syncCoordinator = nullptr;
    MediaImporter* mediaImporter = nullptr;
    ThumbnailService* thumbnails = nullptr;
    PanelProvider* panels = nullptr;
    KeyboardFocus* keyboardFocus = nullptr;

    // The application's: the main scheduler, the standard defaults, the system clock, the shared
    // project store and sync identity. The application adds the other services as they exist.
    static AppStateServices shared();
};

class AppState : public QObject {
    Q_OBJECT

    // Declared first: the field initialisers below read the services.
    AppStateServices services_;

  public:
    static constexpr Duration periodicSaveInterval = 60s;
    static constexpr Duration toastDuration = 2s;
    static constexpr Duration zoomPersistDelay = 300ms;
    // Consecutive failed writes from which every further failure is shown as an error toast.
    static constexpr int saveFailuresBeforeToast = 2;
    // After a failed write, the next try (the periodic save also keeps trying).
    static constexpr Duration saveRetryDelay = 10s;

    // The application creates one with the shared services; tests pass their own.
    explicit AppState(AppStateServices services = AppStateServices::shared(), QObject* parent = nullptr);
    ~AppState() override;

    ObjectWillChange objectWillChange;

    // --- published fields, in the order of the state table
    Published<std::optional<Project>> currentProject{objectWillChange};
    Published<bool> isShowingProjectBrowser{objectWillChange, true};
    Published<bool> isShowingNewProjectSheet{objectWillChange, false};
    Published<bool> isShowingExportSheet{objectWillChange, false};
    Published<bool> isShowingKeyboardShortcuts{objectWillChange, false};
    Published<bool> isShowingAutoCaptionSheet{objectWillChange, false};
    Published<bool> isShowingRecordSheet{objectWillChange, false};
    Published<bool> isShowingFeedbackSheet{objectWillChange, false};
    Published<bool> isShowingSocialPublishSheet{objectWillChange, false};
    Published<std::vector<MediaReference>> mediaReferences{objectWillChange};
    Published<std::optional<MediaReference>> selectedMediaReference{objectWillChange};
    Published<std::optional<MediaType>> draggingMediaType{objectWillChange};
    Published<std::optional<Uuid>> colorMatchReferenceClipID{objectWillChange};
    Published<bool> colorMatchSelectingReference{objectWillChange, false};
    Published<TimelineTool> currentTool{objectWillChange, TimelineTool::select};
    Published<UuidSet> selectedClipIDs{objectWillChange};
    Published<std::optional<Uuid>> selectedTransitionClipID{objectWillChange};
    Published<std::optional<Uuid>> pendingTransitionClipID{objectWillChange};
    Published<UuidSet> selectedTextOverlayIDs{objectWillChange};
    Published<std::optional<Uuid>> selectedMarkerID{objectWillChange};
    Published<std::optional<Uuid>> selectedAdjustmentLayerID{objectWillChange};
    Published<bool> isEditingTextOverlay{objectWillChange, false};
    PlayheadClock playheadClock; // constant for the state's life
    Published<bool> isPlaying{objectWillChange, false};
    Published<double> zoomLevel; // the stored "timelineZoomLevel" when above 0, else 1
    Published<bool> isMagnetEnabled{objectWillChange, false};
    Published<bool> isSnappingEnabled{objectWillChange, true};
    Published<SnapMode> snapMode{objectWillChange, SnapMode::all};
    Published<bool> isHighPerformanceTrimEnabled{objectWillChange, false};
    Published<UuidSet> soloedTrackIDs{objectWillChange};
    Published<PreviewQuality> previewQuality{objectWillChange, PreviewQuality::full};
    // The stored projects, newest first. Refreshed without decoding documents on this thread:
    // what the store knows is published at once, new or changed documents once decoded.
    Published<std::vector<ProjectSummary>> recentProjects{objectWillChange};
    UndoRedoManager undoRedoManager; // constant for the state's life
    Published<std::optional<Uuid>> undoRedoTrigger{objectWillChange};
    // A new value each time the open project is replaced other than by the editing engine, which
    // rebuilds the preview after its own edits: a project made or opened (also one of the id
    // already open: its file opened again), media placed into a project made for them, relinked
    // media, another device's version. Set once the project and its library, selection and
    // playhead are in place. Every view that draws the project shows it again from scratch:
    // what it keeps by clip or media id (pictures, strips, waveforms) may now stand for other
    // media.
    Published<std::optional<Uuid>> projectContentTrigger{objectWillChange};
    Published<std::optional<double>> markInTime{objectWillChange};
    Published<std::optional<double>> markOutTime{objectWillChange};
    Published<bool> isShowingOnboarding{objectWillChange, false};
    Published<std::int64_t> onboardingStep{objectWillChange, 0};
    Published<std::optional<QString>> projectLoadError{objectWillChange};
    Published<std::optional<QString>> toastMessage{objectWillChange};
    Published<ToastStyle> toastStyle{objectWillChange, ToastStyle::info};
    Published<std::optional<QDateTime>> lastSavedTime{objectWillChange};
    Published<bool> hasUnsavedChanges{objectWillChange, false};
    Published<bool> isSaving{objectWillChange, false};
    // Why the last write of the open project failed, in words ("Could not save: the disk is
    // full"), until a write succeeds; the saves keep being retried meanwhile.
    Published<std::optional<QString>> saveFailure{objectWillChange};
    Published<std::vector<QString>> inaccessibleMediaFileNames{objectWillChange};

    // --- plain and constant fields
    // True only while `applyRemoteProject` runs; a change then is not handed back to sync.
    bool isApplyingRemoteUpdate = false;
    SyncCoordinator* syncCoordinator() const { return services_.syncCoordinator; }
    // The open panels and the importer, for operations that ask for a file; null when absent.
    PanelProvider* panelProvider() const { return services_.panels; }
    MediaImporter* mediaImporter() const { return services_.mediaImporter; }
    SyncIdentity& syncIdentity() const { return *services_.syncIdentity; }

    // The playhead in seconds, through the clock: its observers are told, this object's are not.
    double currentTime() const { return playheadClock.time.get(); }
    void setCurrentTime(double seconds) { playheadClock.time = seconds; }

    // Stored under "hasCompletedOnboarding"; read and written straight through, notifying nobody.
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);

    bool hasProject() const { return currentProject->has_value(); }
    // The open project in the shared parts the undo history and the save requests keep
    // (SharedProject.h), sharing what it can with the newest undo snapshot. Made at most once per
    // change of the project, so an edit's save request and the undo step of the next edit take the
    // same one. Null without a project.
    const SharedProject* sharedCurrentProject();

    // --- selection (AppStateSelection.cpp)
    // The one selected clip (absent with none or several) and the clip itself in the open project.
    std::optional<Uuid> selectedClipID() const;
    std::optional<Clip> selectedClip() const;
    bool hasSelectedClipOnLockedTrack() const;
    std::optional<Uuid> selectedTextOverlayID() const;
    // Only overlays of visible text tracks are found.
    std::optional<TextOverlay> selectedTextOverlay() const;
    std::vector<TextOverlay> selectedTextOverlays() const;
    std::optional<Marker> selectedMarker() const;

    // Commands keep the kinds of selection apart: clips clear text, transition and marker
    // selection, and so on. In colour-match pick mode a clip command picks the reference instead.
    void selectTextOverlay(std::optional<Uuid> id, bool toggle = false, bool extend = false);
    void selectMarker(std::optional<Uuid> id);
    void selectClip(std::optional<Uuid> id);
    void deselectAll();
    // Ends text editing anywhere in the window, on a later turn of the main loop.
    void clearKeyboardFocus();
    void selectAll();
    // The clip and every clip sharing its group; `toggle` adds the group, or removes it when all
    // of it is selected.
    void selectClipGroup(const Uuid& id, bool toggle);

    // --- project lifecycle (AppStateLifecycle.cpp)
    void createNewProject(const QString& name, const ProjectSettings& settings);
    void createProjectFromTemplate(const Project& project) { adoptNewProject(project); }
    // Makes a newly built project the open one and stores it. The outgoing project is stored
    // first; a project holding a non-finite number is refused with an error toast.
    void adoptNewProject(const Project& project);
    // A project named after the first file, made once the importer answers and the files laid out
    // in it, if no other project was opened meanwhile. When none of the files can be imported no
    // project is made, and `projectLoadError` says why.
    void createProjectFromMedia(const std::vector<QUrl>& urls);
    // Loads first; only a successful load replaces the open project (its history, media access,
    // selection and marks). A failure sets `projectLoadError` and changes nothing else.
    void openProject(const ProjectSummary& summary);
    void closeProject();
    void refreshRecentProjects();
    void reopenLastProject();
    // Housekeeping of stored projects, by id (the document of the id's own name) or by a listed
    // summary (the very file it was listed from). A failure is logged and set as
    // `projectLoadError`, in words, for the start screen's alert.
    void renameProject(const Uuid& id, const QString& name);
    void renameProject(const ProjectSummary& summary, const QString& name);
    void duplicateProject(const Uuid& id);
    void duplicateProject(const ProjectSummary& summary);
    void deleteProject(const Uuid& id);
    void deleteProject(const ProjectSummary& summary);
    void showOpenProjectPanel();
    // Opens a project file chosen anywhere. One of the store's own documents simply opens, as
    // itself; any other file's project is stored under its own id, replacing a stored project of
    // that id (the list then holds it once), and opened.
    void importProjectFile(const QUrl& url);

    // --- saving (AppStateSaving.cpp)
    // Requests the debounced write of the open project as it is now.
    void saveProject();
    // Hands the open project to the store's worker to be written at once rather than after the
    // debounce: the write runs off this thread, its outcome is taken like an autosave's.
    void saveInBackground();
    void markProjectChanged();
    void applyRemoteProject(const Project& project);
    // Changes fields of the open project that no edit covers (its cloud sync state): no undo
    // step, nothing handed to sync, saved with the next save. The parts already taken of the
    // project stay, so that save costs what changed rather than the whole project.
    void changeProjectFields(const std::function<void(Project&)>& change);
    // Writes the open project at once rather than after the debounce; `landed` learns on the main
    // thread whether it reached the disk (a write replaced by a newer one of the same project
    // counts as written: the newer holds what it held). For the steps that must be on the disk
    // before the next one is taken, such as a change of the project's cloud sync.
    void writeProjectNow(std::function<void(bool written)> landed);
    void startPeriodicSave();
    void stopPeriodicSave();
    bool isPeriodicSaveRunning() const { return periodicSaveTask_.isActive(); }

    // --- media library and missing media (AppStateMedia.cpp)
    void checkMissingMedia();
    void locateMissingMedia();
    void relinkMissingMedia(const QUrl& folder);
    // The same for names the caller captured: the missing-media alert empties the list as it
    // closes, before the folder is chosen.
    void locateMissingMedia(std::vector<QString> names);
    void relinkMissingMedia(const QUrl& folder, const std::vector<QString>& names);
    // Adds the references whose URL is new to the library and writes the project at once.
    void importMediaURLs(const std::vector<MediaReference>& references);
    void removeMediaReferences(const Uuid& id);

    // --- undo, marks and toasts (AppStateUndo.cpp)
    void undoLastEdit();
    void redoLastEdit();
    // Puts the project back as the top undo step recorded it and forgets that step, with no redo
    // step and no toast: a live gesture cancelled after it recorded its step.
    void withdrawLastEdit();
    void jumpToUndoHistoryEntry(std::int64_t index);
    void jumpToRedoHistoryEntry(std::int64_t index);
    void setMarkIn();
    void setMarkOut();
    void clearMarkIn();
    void clearMarkOut();
    void clearInOutPoints();
    // Shows the message for 2 s; a newer toast replaces it at once and restarts the time.
    void showToast(const QString& message, ToastStyle style = ToastStyle::info);

    // --- support routines
    // Records ("lastOpenedProjectID") or forgets the project to reopen.
    void setLastOpenedProjectID(const std::optional<Uuid>& id);
    // Makes the project's thumbnail from its first video when there is no thumbnail file yet.
    void ensureProjectThumbnail(const Uuid& projectID, const std::vector<MediaReference>& references);

  private:
    // Logs a failed rename, duplicate or delete and says it in the start screen's alert.
    void reportHousekeepingFailure(const char* verb, const ProjectSummary& summary, const Error& error);
    // Tells the user what reading a project mended (`renewRepeatedIdentities`, Project.h).
    void reportRepairs(const QString& projectName, const QString& repairs);
    const Logger& log() const;
    QDateTime now() const { return services_.clock->now(); }

    // Saving
    void requestSave(const SharedProject& project, const std::vector<MediaReference>& references,
                     bool immediately = false);
    void saveFinished(const AutoSaveOutcome& outcome, const Uuid& projectID,
                      const std::optional<MediaReference>& firstVideo);
    // A save's completion that hands its outcome to `landed` on a later turn of the main thread,
    // while this state still exists.
    AutoSaveCompletion onMainThread(std::function<void(AppState&, const AutoSaveOutcome&)> landed);
    // Writes at once on the save worker, superseding a pending debounced save of the same project
    // (which holds older values), and keeps count of failures; `landed` learns the outcome on the
    // main thread (not a superseded one), while this state still exists.
    void writeNow(SharedProject project, const std::vector<MediaReference>& references,
                  std::function<void(AppState&, const AutoSaveOutcome&)> landed = {});
    void noteSaveOutcome(const std::optional<Error>& failure, const Uuid& projectID);
    // Stores what the outgoing project still holds before another one becomes current.
    void storeOutgoingProject();
    // Opens the document at `path` when it lies in the store's folder; false when it does not.
    bool openStoredDocument(const QString& path);
    void makeProjectThumbnail(const Uuid& projectID, const MediaReference& video);

    // Lifecycle
    bool refuseUnstorable(const Project& project, const char* purpose);
    void clearProjectScopedSelection();
    void placeImportedMedia(const Uuid& projectID, std::vector<MediaReference> references);
    void setRecentProjectsFromStore();

    // Undo
    void restore(const UndoSnapshot& snapshot);

    ScopedTask toastDismissTask_;
    ScopedTask periodicSaveTask_;
    ScopedTask saveRetryTask_;
    Subscription zoomCancellable_;
    int consecutiveSaveFailures_ = 0;
    // Dropped whenever the project changes, which is counted.
    std::optional<SharedProject> sharedCurrent_;
    std::uint64_t projectChanges_ = 0;
};

} // namespace cutova
