// The one store of project documents (ProjectDocument.h) and their thumbnails, in one projects
// folder: immediate and debounced saves, loads that find media again through their bookmarks,
// the listing for the start screen, rename, duplicate and delete. Holds no project in memory
// apart from the one pending debounced save and the summaries of the documents it has listed.
// Main thread only (its timer runs on the scheduler); listings decode documents and autosaves
// write them on the thread pool, and report back through the scheduler.
//
// File names are always built from a parsed project UUID ("<UUID>.cutova.json",
// "<UUID>.thumb.jpg", upper case), never from text found in a document. A document placed in
// the folder by hand under another name is still listed, by the id inside it, and each summary
// says which file it came from; the operations given that file act on it: opening or renaming
// one moves it to its proper name (when that is free), deleting one removes that file alone.
//
// There is one pending debounced save for the whole store. A newer request supersedes it; the
// app state flushes it before another project becomes current, and deleting a project cancels a
// pending save of that project, so a late write can neither lose one project's edits nor bring a
// deleted project back.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Result.h"
#include "foundation/Scheduler.h"
#include "model/ProjectSummary.h"
#include "state/ProjectDocument.h"
#include "state/SharedProject.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// How one debounced save request ended.
struct AutoSaveOutcome {
    enum class Status { saved, failed, superseded };
    Status status = Status::saved;
    std::optional<Error> error; // set when failed
    bool succeeded() const { return status == Status::saved; }
};
using AutoSaveCompletion = std::function<void(const AutoSaveOutcome&)>;

class ProjectStorageService : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* fileExtension = "cutova.json";
    static constexpr Duration autoSaveDelay = 2s;

    // Creates the folder (and its parents) when missing; a failure is logged and the store is
    // created anyway (its saves then fail). The clock stamps renamed and duplicated projects.
    ProjectStorageService(QString projectsDirectory, Scheduler& scheduler,
                          const WallClock& clock = WallClock::system(), QObject* parent = nullptr);
    ~ProjectStorageService() override;

    // "<Application Support>/Cutova/Projects" on the main scheduler, created on first use.
    static ProjectStorageService& shared();

    const QString& projectsDirectory() const { return projectsDirectory_; }
    QString documentPath(const Uuid& id) const;
    QUrl thumbnailURL(const Uuid& id) const;
    std::optional<QString> existingThumbnailPath(const Uuid& id) const;
    // A document of this id is stored.
    bool containsProject(const Uuid& id) const;

    // Writes the document at once, atomically: a bookmark for every media reference that can have
    // one (the others are logged and written without), then the whole record. An encoding error
    // (a non-finite number) or a write error is returned and nothing is written.
    Result<void> saveProject(const Project& project, const std::vector<MediaReference>& mediaReferences);

    // Writes these values 2 s from now unless a newer request comes first. Exactly one outcome
    // reaches `completion`, on the main thread: saved, failed (logged "Auto-save failed: %s"),
    // or superseded (by a newer request or a cancellation, on the turn after, or by a save or
    // deletion of the same document made while its write waited). The document is put together,
    // encoded and written on a worker thread, so the main thread only hands over the project's
    // shared parts; writes of one document land in the order they were asked for. With a
    // virtual-time scheduler (tests drive the time by hand) the write runs on the calling thread.
    void scheduleAutoSave(Project project, std::vector<MediaReference> mediaReferences,
                          AutoSaveCompletion completion = {});
    // The same for a project held in shared parts: the request keeps the parts, and the project
    // is put together only when it is written.
    void scheduleAutoSave(SharedProject project, std::vector<MediaReference> mediaReferences,
                          AutoSaveCompletion completion = {});
    // Writes the project now, on the same worker as the debounced saves (so never on the calling
    // thread outside virtual time), superseding a pending save of the same project; a pending
    // save of another project is handed to the worker first. Exactly one outcome reaches
    // `completion`, on the main thread, as for `scheduleAutoSave`.
    void saveInBackground(SharedProject project, std::vector<MediaReference> mediaReferences,
                          AutoSaveCompletion completion = {});
    // Waits until every write handed to the worker has reached the disk (or failed). Their
    // completions still come on later turns of the scheduler.
    void waitForWrites();
    // The project the pending save will write, if one is pending.
    std::optional<Uuid> pendingSaveProjectID() const;
    // Writes the pending save now; its completion learns the outcome before this returns.
    void flushPendingSave();
    // Drops the pending save when it is for this project (its completion learns it was superseded).
    void cancelPendingSave(const Uuid& projectID);

    // Reads the document, resolves each stored bookmark (starting access to the file and pointing
    // the reference and its clips at where the file is now) and rewrites the document when stale
    // bookmarks were renewed. A reference whose bookmark does not resolve keeps its stored URL.
    // Fails when the document is missing or cannot be decoded; nothing changes then.
    Result<ProjectData> loadProject(const Uuid& id);
    // The same for the listed document: a document under another name than its id's is moved to
    // its proper name first when that is free (later saves write there), else read where it is.
    // Fails too when the file no longer holds the summary's project.
    Result<ProjectData> loadProject(const ProjectSummary& summary);
    // The file a listed summary came from (the id's own name for one that does not say).
    QString documentPathOf(const ProjectSummary& summary) const;

    // Lists every decodable document in the folder, one summary per project id (the document of
    // the id's own name, else the newest), newest `modifiedAt` first (ties by name, then id), each
    // with the file it came from, and hands the listing to `publish` on the scheduler's thread. Never decodes a document
    // on the calling thread: the listing made of the summaries already known (those of documents
    // this store wrote, or decoded earlier, and unchanged in size and modification time since) is
    // published before this returns; when documents are new or changed, they are decoded on the
    // thread pool and the full listing is published once more, on a later turn. A newer request
    // supersedes an older one that is still waiting: only the newest publishes its full listing,
    // and documents already being decoded are not decoded twice. A document that cannot be read or
    // decoded is listed as damaged, with the reason (`ProjectSummary::damage`), and not read again
    // until it changes; an unreadable folder gives an empty listing. The call is dropped when
    // `context` is destroyed first.
    using ListingHandler = std::function<void(std::vector<ProjectSummary>)>;
    void listProjects(ListingHandler publish, QObject* context = nullptr);
    // A listing is waiting for documents being decoded.
    bool isListingPending() const { return listing_.has_value(); }

    // Loads the project, sets its name (as given) and `modifiedAt` to now, and saves it. Returns
    // the modification date it stored.
    Result<QDateTime> renameProject(const Uuid& id, const QString& name);
    Result<QDateTime> renameProject(const ProjectSummary& summary, const QString& name);
    // Saves a copy named "<name> Copy" under a new id (created and modified now, local, not in the
    // cloud) and copies the thumbnail when there is one. Returns the copy's id.
    Result<Uuid> duplicateProject(const Uuid& id);
    Result<Uuid> duplicateProject(const ProjectSummary& summary);
    // Removes the document (an error when it is missing) and the thumbnail (ignored when missing).
    // A pending save of this project is cancelled first.
    Result<void> deleteProject(const Uuid& id);
    // Removes the listed document's own file; the thumbnail goes only when no document of that id
    // is left under the id's name.
    Result<void> deleteProject(const ProjectSummary& summary);

    // Writes the project's thumbnail as JPEG (quality 80), atomically.
    Result<void> saveThumbnail(const Uuid& id, const QImage& image);

    // The file a bookmark names now, with access started and recorded; failures are logged.
    std::optional<QUrl> resolveBookmark(const QByteArray& bookmark);
    // A bookmark of a media file; a failure is logged "Failed to create bookmark for %s: %s".
    std::optional<QByteArray> createBookmark(const QUrl& url);

    // Media whose access this store started and has not stopped, in the order started; one URL may
    // appear several times.
    const std::vector<QUrl>& accessedSecurityScopedURLs() const { return accessed_; }
    // Ends every recorded access.
    void stopAccessingSecurityScopedURLs();
    // Ends the `count` earliest recorded accesses, keeping the later ones (those of a project
    // loaded since).
    void stopAccessingSecurityScopedURLs(std::size_t count);

  private:
    struct PendingSave;
    struct WriteGate;
    struct Resolved {
        QUrl url;
        std::optional<QByteArray> renewed; // a fresh bookmark when the stored one was stale
    };
    std::optional<Resolved> resolve(const QByteArray& bookmark);
    Result<ProjectData> loadDocument(const Uuid& id, const QString& path);
    // Moves a document stored under another name to its id's name when that is free; returns
    // where the document is now.
    QString moveToProperName(const Uuid& id, const QString& path);
    static ProjectSummary summaryOfID(const Uuid& id);
    void finish(PendingSave& save, AutoSaveOutcome outcome);

    // A document's size and modification time: a listing trusts what it knew of a document while
    // both stay the same.
    struct FileStamp {
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const FileStamp&) const = default;
    };
    // What one write of a document gave: the error, or the summary and stamp of what it wrote.
    struct DocumentWrite {
        Result<void> result;
        std::optional<ProjectSummary> summary;
        FileStamp stamp;
    };
    struct InFlightWrite {
        std::shared_ptr<PendingSave> save;
        QFuture<void> worker;
    };
    // The document's modification time is `contentTime`, when the project was as written, however
    // late the write comes: a relaunch compares it with the sync's snapshot of the project.
    static DocumentWrite writeDocument(const Project& project,
                                       const std::vector<MediaReference>& mediaReferences,
                                       const QString& path, const QDateTime& contentTime);
    Result<void> writeAt(const Project& project, const std::vector<MediaReference>& mediaReferences,
                         const QDateTime& contentTime);
    void landWrite(const QString& path, const DocumentWrite& write);
    void writeInBackground(std::shared_ptr<PendingSave> save);
    void finishWrite(PendingSave& save, const QString& path, const std::optional<DocumentWrite>& write);

    struct CachedSummary {
        FileStamp stamp;
        std::optional<ProjectSummary> summary; // absent: a record no scan matches (see `forget`)
        std::uint64_t generation = 0;          // when it was recorded, see `generation_`
    };
    struct ScannedDocument {
        QString path;
        FileStamp stamp;
    };
    struct Decoded;
    // The newest listing that waits for decodes.
    struct PendingListing {
        ListingHandler publish;
        QPointer<QObject> context;
        bool hasContext = false;
        std::vector<ScannedDocument> documents;
    };

    std::vector<ScannedDocument> scanDocuments() const;
    std::vector<ProjectSummary> summariesOf(const std::vector<ScannedDocument>& documents) const;
    void forget(const QString& path);
    void decodeInBackground(std::vector<ScannedDocument> documents);
    void landDecoded(std::vector<Decoded> decoded, std::uint64_t startedAt);
    bool isDecoding(const ScannedDocument& document) const;

    // Guarded by nothing: main thread only. The decoders get copies and report back through the
    // scheduler.
    std::map<QString, CachedSummary> summaryCache_;
    // Bumped by every record in the cache, so a decode that started before the store wrote a
    // document does not replace what the write recorded.
    std::uint64_t generation_ = 0;
    std::vector<ScannedDocument> decoding_;
    std::optional<PendingListing> listing_;
    std::vector<QFuture<void>> decoders_; // waited for when the store goes

    const QString projectsDirectory_;
    Scheduler* scheduler_;
    const WallClock* clock_;
    std::shared_ptr<WriteGate> gate_;
    std::map<std::uint64_t, InFlightWrite> writing_; // autosaves being written, by ticket
    std::shared_ptr<PendingSave> pending_;
    TaskHandle pendingTask_;
    std::vector<QUrl> accessed_;
};

} // namespace cutova
