// The one store of project documents (ProjectDocument.h) and their thumbnails, in one projects
// folder: immediate and debounced saves, loads that find media again through their bookmarks,
// the listing for the start screen, rename, duplicate and delete. Holds no project in memory
// apart from the one pending debounced save. Main thread only (its timer runs on the scheduler).
//
// File names are always built from a parsed project UUID ("<UUID>.cutova.json",
// "<UUID>.thumb.jpg", upper case), never from text found in a document.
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
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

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
    // or superseded (by a newer request or a cancellation, on the turn after).
    void scheduleAutoSave(Project project, std::vector<MediaReference> mediaReferences,
                          AutoSaveCompletion completion = {});
    // The same for a project held in shared parts: the request keeps the parts, and the project
    // is put together only when it is written.
    void scheduleAutoSave(SharedProject project, std::vector<MediaReference> mediaReferences,
                          AutoSaveCompletion completion = {});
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

    // Every decodable document in the folder, newest `modifiedAt` first (ties by name, then id).
    // Unreadable entries are skipped; an unreadable folder gives an empty list. A document whose
    // size and modification time are those of the last listing is not decoded again; the others
    // are decoded on the thread pool, side by side.
    std::vector<ProjectSummary> listProjects() const;

    // Loads the project, sets its name (as given) and `modifiedAt` to now, and saves it.
    Result<void> renameProject(const Uuid& id, const QString& name);
    // Saves a copy named "<name> Copy" under a new id (created and modified now, local, not in the
    // cloud) and copies the thumbnail when there is one. Returns the copy's id.
    Result<Uuid> duplicateProject(const Uuid& id);
    // Removes the document (an error when it is missing) and the thumbnail (ignored when missing).
    // A pending save of this project is cancelled first.
    Result<void> deleteProject(const Uuid& id);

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
    struct Resolved {
        QUrl url;
        std::optional<QByteArray> renewed; // a fresh bookmark when the stored one was stale
    };
    std::optional<Resolved> resolve(const QByteArray& bookmark);
    void finish(PendingSave& save, AutoSaveOutcome outcome);

    // The summary of each document as last decoded, with the file's size and modification time
    // then. The store's own writes and removals drop their entry.
    struct CachedSummary {
        qint64 size = 0;
        QDateTime modified;
        ProjectSummary summary;
    };
    mutable std::map<QString, CachedSummary> summaryCache_;

    const QString projectsDirectory_;
    Scheduler* scheduler_;
    const WallClock* clock_;
    std::shared_ptr<PendingSave> pending_;
    TaskHandle pendingTask_;
    std::vector<QUrl> accessed_;
};

} // namespace cutova
