#include "state/ProjectStorageService.h"

#include "foundation/Bookmark.h"
#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <mutex>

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

// A date as a document stores it, and a decode of it gives it back: UTC, whole seconds.
QDateTime asStored(const QDateTime& date) {
    return parseIso8601(formatIso8601(date)).value_or(date);
}

// A media file's bookmark; a failure is logged.
std::optional<QByteArray> bookmarkOf(const QUrl& url) {
    auto bookmark = cutova::createBookmark(url);
    if (!bookmark) {
        log().error("Failed to create bookmark for %s: %s", lastPathComponent(url), bookmark.error().message);
        return std::nullopt;
    }
    return bookmark.value();
}

// A document that cannot be read or decoded is listed as damaged, with the reason, rather than
// left out without a word. Its id and name are read from the document where they still can be,
// else taken from the file's name (a name that is no id gives one made from the path, the same
// at every listing).
ProjectSummary damagedSummary(const QString& path, const QDateTime& modified, const Error& error) {
    const QString fileName = lastPathComponent(path);
    const QString stem = fileName.chopped(documentSuffix.size());
    ProjectSummary summary;
    summary.name = stem.isEmpty() ? fileName : stem;
    std::optional<Uuid> id;
    if (auto bytes = readFile(path)) {
        const QJsonObject project = QJsonDocument::fromJson(bytes.value()).object().value(u"project").toObject();
        id = parseUuid(project.value(u"id").toString());
        if (const QJsonValue name = project.value(u"name"); name.isString() && !name.toString().isEmpty())
            summary.name = name.toString();
    }
    if (!id) id = parseUuid(stem);
    static const QUuid damagedNamespace = QUuid::fromString(u"{6F1C2A34-8D0B-4E57-9A6E-2B5D7C1E9F40}");
    summary.id = id.value_or(QUuid::createUuidV5(damagedNamespace, path));
    summary.modifiedAt = modified;
    summary.damage = error.message;
    return summary;
}

} // namespace

// Orders the writes and removals of each document: every one takes a ticket on the main thread
// when it is asked for, and runs under the one lock only while its ticket is the document's
// newest. So a write still waiting on a worker when a newer save or a deletion of the same
// document comes is dropped rather than landing over it, and a save on the main thread waits for
// a write in progress instead of racing it. Shared with the workers, which may finish after the
// store is gone.
struct ProjectStorageService::WriteGate {
    std::mutex mutex;
    std::map<QString, std::uint64_t> newest;
    std::uint64_t tickets = 0;

    std::uint64_t issue(const QString& path) {
        std::lock_guard lock(mutex);
        return newest[path] = ++tickets;
    }
    // Runs `work` under the lock when `ticket` is still the newest for `path`. Whether it ran.
    template <class Work> bool run(const QString& path, std::uint64_t ticket, Work&& work) {
        std::lock_guard lock(mutex);
        if (newest[path] != ticket) return false;
        work();
        return true;
    }
};

// One document write as any thread makes it: the bookmarks, the encoding and the atomic write.
ProjectStorageService::DocumentWrite
ProjectStorageService::writeDocument(const Project& project,
                                     const std::vector<MediaReference>& mediaReferences, const QString& path,
                                     const QDateTime& contentTime) {
    ProjectData data;
    data.project = project;
    data.mediaReferences = mediaReferences;
    // A file missing right now (renamed or moved while the project is open) cannot be bookmarked
    // again; its stored bookmark still finds it by identity, so it is kept rather than dropped.
    std::optional<std::map<QString, QByteArray>> stored;
    for (const MediaReference& reference : mediaReferences) {
        const QString key = uuidString(reference.id);
        if (auto bookmark = bookmarkOf(reference.url)) {
            data.mediaBookmarks[key] = *bookmark;
            continue;
        }
        if (!stored) {
            auto previous = readProjectDocument(path);
            stored = previous ? previous.value().mediaBookmarks : std::map<QString, QByteArray>{};
        }
        if (const auto kept = stored->find(key); kept != stored->end())
            data.mediaBookmarks[key] = kept->second;
    }
    DocumentWrite write;
    auto bytes = encodeJson(data);
    if (!bytes) {
        write.result = Failure{codingError(bytes.error())};
        return write;
    }
    write.result = writeFileAtomically(path, bytes.value(), contentTime);
    if (write.result) {
        const QFileInfo written(path);
        write.summary = ProjectSummary::of(data.project, std::nullopt);
        write.summary->modifiedAt = asStored(write.summary->modifiedAt);
        write.stamp = {written.size(), written.lastModified().toUTC()};
    }
    return write;
}

struct ProjectStorageService::PendingSave {
    SharedProject project;
    std::vector<MediaReference> mediaReferences;
    AutoSaveCompletion completion;
    bool finished = false;
    QDateTime requestedAt = QDateTime::currentDateTimeUtc(); // the project was as it holds it then
};

ProjectStorageService::ProjectStorageService(QString projectsDirectory, Scheduler& scheduler,
                                             const WallClock& clock, QObject* parent)
    : QObject(parent), projectsDirectory_(std::move(projectsDirectory)), scheduler_(&scheduler), clock_(&clock),
      gate_(std::make_shared<WriteGate>()) {
    if (auto created = createDirectory(projectsDirectory_); !created)
        log().error("Failed to create projects directory: %s", created.error().message);
}

ProjectStorageService::~ProjectStorageService() {
    pendingTask_.cancel();
    // Decoders report back to this store through the scheduler; none may outlive it.
    for (QFuture<void>& decoder : decoders_)
        decoder.waitForFinished();
    for (auto& [ticket, write] : writing_)
        write.worker.waitForFinished();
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
    return writeAt(project, mediaReferences, QDateTime::currentDateTimeUtc());
}

Result<void> ProjectStorageService::writeAt(const Project& project,
                                            const std::vector<MediaReference>& mediaReferences,
                                            const QDateTime& contentTime) {
    const QString path = documentPath(project.id);
    DocumentWrite write;
    // Waits for a write of the same document in progress; one still waiting is dropped.
    gate_->run(path, gate_->issue(path),
               [&] { write = writeDocument(project, mediaReferences, path, contentTime); });
    landWrite(path, write);
    return write.result;
}

// The store knows what it has just written, so its own writes never need a decode: the summary is
// the one a decode of the document gives (stored dates keep whole seconds).
void ProjectStorageService::landWrite(const QString& path, const DocumentWrite& write) {
    if (write.summary)
        summaryCache_[path] = {write.stamp, write.summary, ++generation_};
    else
        forget(path); // whatever is there now is not what the cache holds
}

void ProjectStorageService::writeInBackground(std::shared_ptr<PendingSave> save) {
    const QString path = documentPath(save->project.id());
    const std::uint64_t ticket = gate_->issue(path);
    if (scheduler_->mode() == Scheduler::Mode::virtualTime) {
        // Tests drive the time by hand and look at the file once they have moved it on.
        DocumentWrite write;
        const bool ran = gate_->run(path, ticket, [&] {
            write = writeDocument(save->project.value(), save->mediaReferences, path, save->requestedAt);
        });
        finishWrite(*save, path, ran ? std::optional<DocumentWrite>(std::move(write)) : std::nullopt);
        return;
    }
    // The worker gets values of its own: the parts of the project (immutable, shared), the
    // media list and the path. Its result comes back through the scheduler, on the main thread.
    QPointer<ProjectStorageService> self = this;
    Scheduler* scheduler = scheduler_;
    InFlightWrite& entry = writing_[ticket];
    entry.save = std::move(save);
    entry.worker = QtConcurrent::run([gate = gate_, project = entry.save->project,
                                      media = entry.save->mediaReferences,
                                      requestedAt = entry.save->requestedAt, path, ticket, self, scheduler] {
        DocumentWrite write;
        const bool ran = gate->run(path, ticket,
                                   [&] { write = writeDocument(project.value(), media, path, requestedAt); });
        scheduler->post(
            [self, path, ticket, ran, write = std::move(write)]() mutable {
                if (!self) return;
                const auto found = self->writing_.find(ticket);
                if (found == self->writing_.end()) return;
                const std::shared_ptr<PendingSave> save = std::move(found->second.save);
                self->writing_.erase(found);
                self->finishWrite(*save, path,
                                  ran ? std::optional<DocumentWrite>(std::move(write)) : std::nullopt);
            },
            self);
    });
}

void ProjectStorageService::finishWrite(PendingSave& save, const QString& path,
                                        const std::optional<DocumentWrite>& write) {
    if (!write) {
        // A newer save or a deletion of the document came while this one waited.
        finish(save, {AutoSaveOutcome::Status::superseded, std::nullopt});
        return;
    }
    landWrite(path, *write);
    if (!write->result) log().error("Auto-save failed: %s", write->result.error().message);
    finish(save, write->result ? AutoSaveOutcome{}
                               : AutoSaveOutcome{AutoSaveOutcome::Status::failed, write->result.error()});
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
            writeInBackground(save);
        },
        this);
    pending_ = std::move(save);
}

void ProjectStorageService::saveInBackground(SharedProject project, std::vector<MediaReference> mediaReferences,
                                             AutoSaveCompletion completion) {
    if (pending_) {
        auto waiting = std::exchange(pending_, nullptr);
        pendingTask_.cancel(); // its cancelled report comes later and finds the save finished
        if (waiting->project.id() == project.id())
            finish(*waiting, {AutoSaveOutcome::Status::superseded, std::nullopt});
        else
            writeInBackground(std::move(waiting));
    }
    writeInBackground(std::make_shared<PendingSave>(
        PendingSave{std::move(project), std::move(mediaReferences), std::move(completion)}));
}

void ProjectStorageService::waitForWrites() {
    for (auto& [ticket, write] : writing_)
        write.worker.waitForFinished();
}

std::optional<Uuid> ProjectStorageService::pendingSaveProjectID() const {
    if (!pending_) return std::nullopt;
    return pending_->project.id();
}

void ProjectStorageService::flushPendingSave() {
    if (!pending_) return;
    auto save = std::exchange(pending_, nullptr);
    pendingTask_.cancel(); // its cancelled report comes on a later turn and finds the save finished
    auto written = writeAt(*save->project, save->mediaReferences, save->requestedAt);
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

ProjectSummary ProjectStorageService::summaryOfID(const Uuid& id) {
    ProjectSummary summary;
    summary.id = id;
    return summary;
}

QString ProjectStorageService::documentPathOf(const ProjectSummary& summary) const {
    return summary.documentPath.value_or(documentPath(summary.id));
}

QString ProjectStorageService::moveToProperName(const Uuid& id, const QString& path) {
    const QString proper = documentPath(id);
    if (path == proper || fileExists(proper)) return path;
    if (!QFile::rename(path, proper)) {
        log().error("Could not move %s to its proper name", lastPathComponent(path));
        return path;
    }
    forget(path);
    forget(proper);
    return proper;
}

Result<ProjectData> ProjectStorageService::loadProject(const Uuid& id) {
    return loadDocument(id, documentPath(id));
}

Result<ProjectData> ProjectStorageService::loadProject(const ProjectSummary& summary) {
    const QString path = documentPathOf(summary);
    // Checked before it is moved: a file that now holds another project stays where it is.
    if (path != documentPath(summary.id)) {
        waitForWrites();
        auto read = readProjectDocument(path);
        if (!read) return Failure{read.error()};
        if (read->project.id != summary.id)
            return Failure{Error{QStringLiteral("project"), path,
                                 QStringLiteral("The file now holds another project.")}};
    }
    return loadDocument(summary.id, moveToProperName(summary.id, path));
}

Result<ProjectData> ProjectStorageService::loadDocument(const Uuid& id, const QString& path) {
    waitForWrites(); // a document is read as last saved
    auto read = readProjectDocument(path);
    if (!read) return Failure{read.error()};
    ProjectData data = std::move(read).value();
    if (data.project.id != id)
        return Failure{Error{QStringLiteral("project"), path, QStringLiteral("The file holds another project.")}};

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
            gate_->run(path, gate_->issue(path), [&] {
                (void)writeFileAtomically(path, bytes.value()); // the load stands either way
            });
            forget(path);
            log().info("Refreshed %ld stale bookmark(s)", long(renewed));
        }
    }
    return data;
}

// What a decoder learnt of one document: its summary, or that it could not be decoded.
struct ProjectStorageService::Decoded {
    ScannedDocument document;
    std::optional<ProjectSummary> summary;
};

std::vector<ProjectStorageService::ScannedDocument> ProjectStorageService::scanDocuments() const {
    std::vector<ScannedDocument> documents;
    for (const DirectoryEntry& entry : listDirectory(projectsDirectory_)) {
        if (!lastPathComponent(entry.path).endsWith(documentSuffix)) continue;
        documents.push_back({entry.path, {QFileInfo(entry.path).size(), entry.modified}});
    }
    return documents;
}

// The listing as far as the cache knows it: documents never decoded are left out, and a changed
// one shows what it held before until its decode lands.
std::vector<ProjectSummary>
ProjectStorageService::summariesOf(const std::vector<ScannedDocument>& documents) const {
    std::vector<ProjectSummary> summaries;
    summaries.reserve(documents.size());
    // One summary per id: two files of one project (a copy made by hand) are one project.
    std::map<Uuid, std::size_t> byID;
    for (const ScannedDocument& document : documents) {
        const auto cached = summaryCache_.find(document.path);
        if (cached == summaryCache_.end() || !cached->second.summary) continue;
        ProjectSummary summary = *cached->second.summary;
        summary.documentPath = document.path;
        const auto [slot, isNew] = byID.try_emplace(summary.id, summaries.size());
        if (!isNew) {
            ProjectSummary& kept = summaries[slot->second];
            // A document that opens is the project's over one that does not.
            if (kept.damage.has_value() != summary.damage.has_value()) {
                if (summary.damage) continue;
                kept = std::move(summary);
                continue;
            }
            const bool keptIsProper = kept.documentPath == documentPath(kept.id);
            const bool thisIsProper = document.path == documentPath(summary.id);
            if (keptIsProper || (!thisIsProper && kept.modifiedAt >= summary.modifiedAt)) continue;
            kept = std::move(summary);
            continue;
        }
        summaries.push_back(std::move(summary));
    }
    for (ProjectSummary& summary : summaries)
        summary.thumbnailPath = existingThumbnailPath(summary.id);
    std::sort(summaries.begin(), summaries.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
        if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return summaries;
}

// Left as a record no scan matches, so a decode that started before the removal cannot bring the
// document's summary back.
void ProjectStorageService::forget(const QString& path) {
    summaryCache_[path] = {{-1, {}}, std::nullopt, ++generation_};
}

bool ProjectStorageService::isDecoding(const ScannedDocument& document) const {
    return std::any_of(decoding_.begin(), decoding_.end(), [&](const ScannedDocument& d) {
        return d.path == document.path && d.stamp == document.stamp;
    });
}

void ProjectStorageService::listProjects(ListingHandler publish, QObject* context) {
    std::vector<ScannedDocument> documents = scanDocuments();
    std::vector<ScannedDocument> unknown;
    bool waiting = false;
    for (const ScannedDocument& document : documents) {
        const auto cached = summaryCache_.find(document.path);
        if (cached != summaryCache_.end() && cached->second.stamp == document.stamp) continue;
        waiting = true;
        if (!isDecoding(document)) unknown.push_back(document);
    }
    // A newer request replaces a waiting one, which then never publishes its full listing.
    listing_.reset();
    if (waiting) listing_ = PendingListing{publish, context, context != nullptr, documents};
    if (!unknown.empty()) decodeInBackground(std::move(unknown));
    publish(summariesOf(documents));
}

void ProjectStorageService::decodeInBackground(std::vector<ScannedDocument> documents) {
    decoding_.insert(decoding_.end(), documents.begin(), documents.end());
    std::erase_if(decoders_, [](const QFuture<void>& decoder) { return decoder.isFinished(); });
    const std::uint64_t startedAt = generation_;
    Scheduler* scheduler = scheduler_;
    QPointer<ProjectStorageService> self = this;
    // Decoding whole documents is the cost of a listing, and documents are independent: each is
    // its own task on the pool, and the last to end hands the lot to the main thread. No task
    // waits for another, so a pool of one thread lists as surely as a pool of many.
    auto decoded = std::make_shared<std::vector<Decoded>>(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i)
        (*decoded)[i].document = std::move(documents[i]);
    decoders_.push_back(QtConcurrent::map(*decoded,
                                          [](Decoded& entry) {
                                              auto data = readProjectDocument(entry.document.path);
                                              entry.summary =
                                                  data ? ProjectSummary::of(data->project, std::nullopt)
                                                       : damagedSummary(entry.document.path,
                                                                        entry.document.stamp.modified, data.error());
                                          })
                            .then([decoded, startedAt, scheduler, self] {
                                scheduler->post(
                                    [self, decoded = std::move(*decoded), startedAt]() mutable {
                                        if (self) self->landDecoded(std::move(decoded), startedAt);
                                    },
                                    self);
                            }));
}

void ProjectStorageService::landDecoded(std::vector<Decoded> decoded, std::uint64_t startedAt) {
    for (Decoded& entry : decoded) {
        std::erase_if(decoding_, [&](const ScannedDocument& d) {
            return d.path == entry.document.path && d.stamp == entry.document.stamp;
        });
        // What the store recorded after this decode started (its own write or removal) is newer.
        const auto cached = summaryCache_.find(entry.document.path);
        if (cached != summaryCache_.end() && cached->second.generation > startedAt) continue;
        summaryCache_[entry.document.path] = {entry.document.stamp, std::move(entry.summary), ++generation_};
    }
    if (!listing_ || std::any_of(listing_->documents.begin(), listing_->documents.end(),
                                 [this](const ScannedDocument& d) { return isDecoding(d); }))
        return;
    PendingListing listing = std::move(*listing_);
    listing_.reset();
    if (listing.hasContext && !listing.context) return;
    listing.publish(summariesOf(listing.documents));
}

// ---------------------------------------------------------------------------------------------
// Housekeeping

Result<QDateTime> ProjectStorageService::renameProject(const Uuid& id, const QString& name) {
    return renameProject(summaryOfID(id), name);
}

Result<QDateTime> ProjectStorageService::renameProject(const ProjectSummary& summary, const QString& name) {
    auto loaded = loadProject(summary);
    if (!loaded) return Failure{loaded.error()};
    Project project = loaded->project;
    project.name = name;
    project.modifiedAt = clock_->now();
    if (auto saved = saveProject(project, loaded->mediaReferences); !saved) return Failure{saved.error()};
    return asStored(project.modifiedAt);
}

Result<Uuid> ProjectStorageService::duplicateProject(const Uuid& id) {
    return duplicateProject(summaryOfID(id));
}

Result<Uuid> ProjectStorageService::duplicateProject(const ProjectSummary& summary) {
    const Uuid id = summary.id;
    auto loaded = loadDocument(id, documentPathOf(summary)); // a copy leaves the original where it is
    if (!loaded) return Failure{loaded.error()};
    const Project copy =
        Project::copy(loaded->project, loaded->project.name + QStringLiteral(" Copy"), *clock_);
    if (auto saved = saveProject(copy, loaded->mediaReferences); !saved) return Failure{saved.error()};
    if (auto thumbnail = existingThumbnailPath(id))
        (void)copyFile(*thumbnail, thumbnailURL(copy.id).toLocalFile()); // a copy without a thumbnail is fine
    return copy.id;
}

Result<void> ProjectStorageService::deleteProject(const Uuid& id) {
    return deleteProject(summaryOfID(id));
}

Result<void> ProjectStorageService::deleteProject(const ProjectSummary& summary) {
    const Uuid& id = summary.id;
    const QString path = documentPathOf(summary);
    const bool proper = path == documentPath(id);
    if (proper) cancelPendingSave(id);
    forget(path);
    // A write of it still waiting on a worker is dropped; one in progress is waited for.
    Result<void> removed;
    gate_->run(path, gate_->issue(path), [&] { removed = removeFile(path); });
    if (!removed) return removed;
    // The thumbnail belongs to the project, which lives on while its own document does.
    if (proper || !fileExists(documentPath(id))) (void)removeFile(thumbnailURL(id).toLocalFile());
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
    return bookmarkOf(url);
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
