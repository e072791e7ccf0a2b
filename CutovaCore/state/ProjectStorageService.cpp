#include "state/ProjectStorageService.h"

#include "foundation/Bookmark.h"
#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace cutova {

namespace {

const Logger& log() {
    static const Logger logger(QStringLiteral("ProjectStorage"));
    return logger;
}

const QString documentSuffix = QStringLiteral(".cutova.json");
const QString thumbnailSuffix = QStringLiteral(".thumb.jpg");

// Points every clip that plays a resolved media reference at the file's current URL.
void repointClips(std::vector<Track>& tracks, const std::map<Uuid, QUrl>& resolved) {
    for (Track& track : tracks)
        for (Clip& clip : track.clips)
            if (auto it = resolved.find(clip.mediaReference.id); it != resolved.end())
                clip.mediaReference.url = it->second;
}

} // namespace

struct ProjectStorageService::PendingSave {
    SharedProject project;
    std::vector<MediaReference> mediaReferences;
    AutoSaveCompletion completion;
    bool finished = false;
};

ProjectStorageService::ProjectStorageService(QString projectsDirectory, Scheduler& scheduler,
                                             const WallClock& clock, QObject* parent)
    : QObject(parent), projectsDirectory_(std::move(projectsDirectory)), scheduler_(&scheduler),
      clock_(&clock) {
    if (auto created = createDirectory(projectsDirectory_); !created)
        log().error("Failed to create projects directory: %s", created.error().message);
}

ProjectStorageService::~ProjectStorageService() {
    pendingTask_.cancel();
}

ProjectStorageService& ProjectStorageService::shared() {
    static ProjectStorageService* store = new ProjectStorageService(
        applicationSupportDirectory() + QStringLiteral("/Projects"), Scheduler::main());
    return *store;
}

QString ProjectStorageService::documentPath(const Uuid& id) const {
    return projectsDirectory_ + QLatin1Char('/') + uuidString(id) + documentSuffix;
}

QUrl ProjectStorageService::thumbnailURL(const Uuid& id) const {
    return fileUrl(projectsDirectory_ + QLatin1Char('/') + uuidString(id) + thumbnailSuffix);
}

std::optional<QString> ProjectStorageService::existingThumbnailPath(const Uuid& id) const {
    QString path = thumbnailURL(id).toLocalFile();
    if (!fileExists(path)) return std::nullopt;
    return path;
}

bool ProjectStorageService::containsProject(const Uuid& id) const {
    return fileExists(documentPath(id));
}

// ---------------------------------------------------------------------------------------------
// Saving

Result<void> ProjectStorageService::saveProject(const Project& project,
                                                const std::vector<MediaReference>& mediaReferences) {
    ProjectData data;
    data.project = project;
    data.mediaReferences = mediaReferences;
    // A file missing right now (renamed or moved while the project is open) cannot be bookmarked
    // again; its stored bookmark still finds it by identity, so it is kept rather than dropped.
    std::optional<std::map<QString, QByteArray>> stored;
    for (const MediaReference& reference : mediaReferences) {
        const QString key = uuidString(reference.id);
        if (auto bookmark = createBookmark(reference.url)) {
            data.mediaBookmarks[key] = *bookmark;
            continue;
        }
        if (!stored) {
            auto previous = readProjectDocument(documentPath(project.id));
            stored = previous ? previous.value().mediaBookmarks : std::map<QString, QByteArray>{};
        }
        if (const auto kept = stored->find(key); kept != stored->end())
            data.mediaBookmarks[key] = kept->second;
    }
    auto bytes = encodeJson(data);
    if (!bytes) return Failure{codingError(bytes.error())};
    summaryCache_.erase(documentPath(project.id));
    return writeFileAtomically(documentPath(project.id), bytes.value());
}

void ProjectStorageService::scheduleAutoSave(Project project, std::vector<MediaReference> mediaReferences,
                                             AutoSaveCompletion completion) {
    scheduleAutoSave(SharedProject(std::move(project)), std::move(mediaReferences), std::move(completion));
}

void ProjectStorageService::scheduleAutoSave(SharedProject project,
                                             std::vector<MediaReference> mediaReferences,
                                             AutoSaveCompletion completion) {
    pendingTask_.cancel(); // its completion hears "superseded" on the next turn
    auto save = std::make_shared<PendingSave>(
        PendingSave{std::move(project), std::move(mediaReferences), std::move(completion)});
    // The task keeps its save alive until it reports, also after a newer request, a flush or a
    // cancellation has taken it out of `pending_`.
    pendingTask_ = scheduler_->afterWithOutcome(
        autoSaveDelay,
        [this, save](TaskOutcome outcome) {
            if (save->finished) return;
            if (outcome == TaskOutcome::cancelled) {
                finish(*save, {AutoSaveOutcome::Status::superseded, std::nullopt});
                return;
            }
            if (pending_ == save) pending_.reset();
            auto written = saveProject(*save->project, save->mediaReferences);
            if (!written) log().error("Auto-save failed: %s", written.error().message);
            finish(*save, written ? AutoSaveOutcome{}
                                  : AutoSaveOutcome{AutoSaveOutcome::Status::failed, written.error()});
        },
        this);
    pending_ = std::move(save);
}

std::optional<Uuid> ProjectStorageService::pendingSaveProjectID() const {
    if (!pending_) return std::nullopt;
    return pending_->project.id();
}

void ProjectStorageService::flushPendingSave() {
    if (!pending_) return;
    auto save = std::exchange(pending_, nullptr);
    pendingTask_.cancel(); // its cancelled report comes on a later turn and finds the save finished
    auto written = saveProject(*save->project, save->mediaReferences);
    if (!written) log().error("Auto-save failed: %s", written.error().message);
    finish(*save,
           written ? AutoSaveOutcome{} : AutoSaveOutcome{AutoSaveOutcome::Status::failed, written.error()});
}

void ProjectStorageService::cancelPendingSave(const Uuid& projectID) {
    if (!pending_ || pending_->project.id() != projectID) return;
    pending_.reset();
    pendingTask_.cancel(); // the completion hears "superseded" on the next turn
}

void ProjectStorageService::finish(PendingSave& save, AutoSaveOutcome outcome) {
    if (save.finished) return;
    save.finished = true;
    static const SharedProject released{Project()};
    save.project = released; // lets go of the parts
    save.mediaReferences.clear();
    if (auto completion = std::move(save.completion)) completion(outcome);
}

// ---------------------------------------------------------------------------------------------
// Loading and listing

Result<ProjectData> ProjectStorageService::loadProject(const Uuid& id) {
    auto read = readProjectDocument(documentPath(id));
    if (!read) return Failure{read.error()};
    ProjectData data = std::move(read).value();

    auto bookmarks = data.mediaBookmarks;
    std::map<Uuid, QUrl> resolved;
    std::size_t renewed = 0;
    for (MediaReference& reference : data.mediaReferences) {
        const QString key = uuidString(reference.id);
        const auto stored = data.mediaBookmarks.find(key);
        if (stored == data.mediaBookmarks.end()) continue;
        auto file = resolve(stored->second);
        if (!file) continue;
        reference.url = file->url;
        resolved[reference.id] = file->url;
        if (file->renewed) {
            bookmarks[key] = *file->renewed;
            ++renewed;
        }
    }
    repointClips(data.project.timeline.videoTracks, resolved);
    repointClips(data.project.timeline.audioTracks, resolved);
    data.mediaBookmarks = std::move(bookmarks);
    data.version = 1;

    if (renewed > 0) {
        if (auto bytes = encodeJson(data)) {
            (void)writeFileAtomically(documentPath(id), bytes.value()); // the load stands either way
            log().info("Refreshed %ld stale bookmark(s)", long(renewed));
        }
    }
    return data;
}

std::vector<ProjectSummary> ProjectStorageService::listProjects() const {
    struct Entry {
        QString path;
        CachedSummary cached;
        bool decoded = false;
    };
    std::vector<Entry> fresh;
    std::map<QString, CachedSummary> listed;
    for (const DirectoryEntry& entry : listDirectory(projectsDirectory_)) {
        if (!lastPathComponent(entry.path).endsWith(documentSuffix)) continue;
        const qint64 size = QFileInfo(entry.path).size();
        const auto known = summaryCache_.find(entry.path);
        if (known != summaryCache_.end() && known->second.size == size &&
            known->second.modified == entry.modified)
            listed.insert(*known);
        else
            fresh.push_back({entry.path, {size, entry.modified, {}}});
    }
    // Decoding whole documents is the cost of a listing, and documents are independent.
    QtConcurrent::blockingMap(fresh, [](Entry& entry) {
        auto data = readProjectDocument(entry.path);
        if (!data) return;
        entry.cached.summary = ProjectSummary::of(data->project, std::nullopt);
        entry.decoded = true;
    });
    for (Entry& entry : fresh)
        if (entry.decoded) listed.emplace(entry.path, std::move(entry.cached));
    summaryCache_ = std::move(listed);

    std::vector<ProjectSummary> summaries;
    summaries.reserve(summaryCache_.size());
    for (const auto& [path, cached] : summaryCache_) {
        summaries.push_back(cached.summary);
        summaries.back().thumbnailPath = existingThumbnailPath(cached.summary.id);
    }
    std::sort(summaries.begin(), summaries.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
        if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return summaries;
}

// ---------------------------------------------------------------------------------------------
// Housekeeping

Result<void> ProjectStorageService::renameProject(const Uuid& id, const QString& name) {
    auto loaded = loadProject(id);
    if (!loaded) return Failure{loaded.error()};
    Project project = loaded->project;
    project.name = name;
    project.modifiedAt = clock_->now();
    return saveProject(project, loaded->mediaReferences);
}

Result<Uuid> ProjectStorageService::duplicateProject(const Uuid& id) {
    auto loaded = loadProject(id);
    if (!loaded) return Failure{loaded.error()};
    const Project copy =
        Project::copy(loaded->project, loaded->project.name + QStringLiteral(" Copy"), *clock_);
    if (auto saved = saveProject(copy, loaded->mediaReferences); !saved) return Failure{saved.error()};
    if (auto thumbnail = existingThumbnailPath(id))
        (void)copyFile(*thumbnail, thumbnailURL(copy.id).toLocalFile()); // a copy without a thumbnail is fine
    return copy.id;
}

Result<void> ProjectStorageService::deleteProject(const Uuid& id) {
    cancelPendingSave(id);
    summaryCache_.erase(documentPath(id));
    if (auto removed = removeFile(documentPath(id)); !removed) return removed;
    (void)removeFile(thumbnailURL(id).toLocalFile()); // a project may have no thumbnail
    return {};
}

Result<void> ProjectStorageService::saveThumbnail(const Uuid& id, const QImage& image) {
    const QString path = thumbnailURL(id).toLocalFile();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    if (image.isNull() || !writer.write(image))
        return Failure{Error{QStringLiteral("thumbnail"), path,
                             QStringLiteral("Could not encode the thumbnail: %1").arg(writer.errorString())}};
    return writeFileAtomically(path, bytes);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and access

std::optional<QByteArray> ProjectStorageService::createBookmark(const QUrl& url) {
    auto bookmark = cutova::createBookmark(url);
    if (!bookmark) {
        log().error("Failed to create bookmark for %s: %s", lastPathComponent(url), bookmark.error().message);
        return std::nullopt;
    }
    return bookmark.value();
}

std::optional<ProjectStorageService::Resolved> ProjectStorageService::resolve(const QByteArray& bookmark) {
    auto resolved = cutova::resolveBookmark(bookmark);
    if (!resolved) {
        log().error("Failed to resolve bookmark: %s", resolved.error().message);
        return std::nullopt;
    }
    const QUrl url = resolved->url;
    if (SecurityScope::shared().startAccessing(url)) accessed_.push_back(url);
    Resolved out{url, std::nullopt};
    if (resolved->isStale) out.renewed = createBookmark(url);
    return out;
}

std::optional<QUrl> ProjectStorageService::resolveBookmark(const QByteArray& bookmark) {
    auto resolved = resolve(bookmark);
    if (!resolved) return std::nullopt;
    return resolved->url;
}

void ProjectStorageService::stopAccessingSecurityScopedURLs() {
    stopAccessingSecurityScopedURLs(accessed_.size());
}

void ProjectStorageService::stopAccessingSecurityScopedURLs(std::size_t count) {
    count = std::min(count, accessed_.size());
    for (std::size_t i = 0; i < count; ++i)
        SecurityScope::shared().stopAccessing(accessed_[i]);
    accessed_.erase(accessed_.begin(), accessed_.begin() + std::ptrdiff_t(count));
}

} // namespace cutova
