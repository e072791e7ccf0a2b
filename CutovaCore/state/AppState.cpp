// AppState: set-up, stored settings and the support routines shared by the other parts.
#include "state/AppState.h"
#include "state/AppStateProjectScope.h"

#include "model/ClipIndex.h"

#include "playback/MediaFileImporter.h"
#include "playback/MediaThumbnailService.h"

namespace cutova {

namespace {

const QString zoomKey = QStringLiteral("timelineZoomLevel");
const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");

double storedZoomLevel(const UserDefaults& defaults) {
    const double stored = defaults.doubleValue(zoomKey);
    return stored > 0 ? stored : 1.0;
}

} // namespace

AppStateServices AppStateServices::shared() {
    AppStateServices services;
    services.scheduler = &Scheduler::main();
    services.defaults = &UserDefaults::standard();
    services.clock = &WallClock::system();
    services.storage = &ProjectStorageService::shared();
    services.syncIdentity = &SyncIdentity::shared();
    services.mediaImporter = &MediaFileImporter::shared();
    services.thumbnails = &MediaThumbnailService::shared();
    return services;
}

AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent), services_(services), zoomLevel(objectWillChange, storedZoomLevel(*services.defaults)) {
    Q_ASSERT(services_.scheduler && services_.defaults && services_.clock && services_.storage &&
             services_.syncIdentity);

    // The writer holds the defaults only, never this object; the current value is handed over once
    // as well, so a stored value not above 0 is replaced by the 1.0 it stood for.
    UserDefaults* defaults = services_.defaults;
    zoomCancellable_ = debounce<double>(zoomLevel, *services_.scheduler, zoomPersistDelay, this,
                                        [defaults](double zoom) { defaults->setLater(zoomKey, zoom); }); // off this thread

    setRecentProjectsFromStore();
    // Subscribed before anyone else, so no observer of a change reads the outdated parts.
    currentProject.subscribe(this, [this](const std::optional<Project>&) {
        sharedCurrent_.reset();
        ++projectChanges_;
    });
}

const SharedProject* AppState::sharedCurrentProject() {
    const auto& project = currentProject.get();
    if (!project) return nullptr;
    if (!sharedCurrent_) {
        const auto& history = undoRedoManager.undoStack();
        sharedCurrent_.emplace(*project, history.empty() ? nullptr : &history.back().project);
        // The open project's clip lists learn that they are these parts, so that the next edit's
        // parts are made next to them from what the edit changed alone. Only the lists'
        // bookkeeping changes, not the project's value: no one is told, and on the main thread,
        // where alone the open project is touched, no one reads it meanwhile.
        Timeline& timeline = const_cast<Project&>(*project).timeline;
        sharedCurrent_->markAsOriginOf(timeline);
        // They are indexed too, once after opening rather than on the next edit: an edit then
        // finds clips by id and their neighbours in time reading only what it changes.
        indexClipLists(timeline);
    }
    return &*sharedCurrent_;
}

AppState::~AppState() {
    zoomCancellable_.cancel();
}

const Logger& AppState::log() const {
    static const Logger logger(QStringLiteral("AppState"));
    return logger;
}

bool AppState::hasCompletedOnboarding() const {
    return services_.defaults->boolValue(onboardingKey);
}

void AppState::setHasCompletedOnboarding(bool completed) {
    services_.defaults->set(onboardingKey, completed);
}

void AppState::setLastOpenedProjectID(const std::optional<Uuid>& id) {
    if (id)
        services_.defaults->set(lastOpenedKey, uuidString(*id));
    else
        services_.defaults->remove(lastOpenedKey);
}

void AppState::ensureProjectThumbnail(const Uuid& projectID, const std::vector<MediaReference>& references) {
    if (services_.storage->existingThumbnailPath(projectID)) return;
    const auto video = std::find_if(references.begin(), references.end(),
                                    [](const MediaReference& r) { return r.mediaType == MediaType::video; });
    if (video == references.end()) return;
    makeProjectThumbnail(projectID, *video);
}

void AppState::makeProjectThumbnail(const Uuid& projectID, const MediaReference& video) {
    if (!services_.thumbnails) return;
    QPointer<ProjectStorageService> storage = services_.storage;
    services_.thumbnails->thumbnail(video, [storage, projectID](std::optional<QImage> image) {
        // A project deleted while its thumbnail was being made must not get its file back.
        if (!storage || !image || !storage->containsProject(projectID)) return;
        (void)storage->saveThumbnail(projectID, *image); // no file: the next open tries again
    });
}

} // namespace cutova
