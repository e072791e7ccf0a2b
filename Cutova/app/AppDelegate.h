// The application's answers to what the desktop and the cloud hand it: files and links to open
// (from the command line, "Open With" or a second launch), notices of remote changes, links to
// shared projects, and the moment before it quits.
//
// A project document opens (a document of the projects folder as itself, any other as an
// imported copy); media files go into the open project's library, or start a new project from
// them on the start screen; anything else is refused in words. A share link is joined only after
// the user agreed, and a failure to join is said; without a way to join shares (no cloud sharing
// yet) a link is only logged. A remote-change notice that names a subscription starts an
// incremental sync. Before quitting, the open project's newest state is written.
//
// Owned by main(); main thread only.
#pragma once

#include "app/OpenedItems.h"
#include "foundation/Uuid.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace cutova {

class AppState;
class MediaFileImporter;
class ProjectStorageService;
class Scheduler;

// Joins a shared project from its link; `done` runs on the main thread with nothing on success
// or the reason it failed.
class ShareAcceptor {
  public:
    virtual ~ShareAcceptor() = default;
    virtual void acceptShare(const QUrl& link, std::function<void(std::optional<QString> error)> done) = 0;
};

struct AppDelegateServices {
    ProjectStorageService* storage = nullptr;
    Scheduler* scheduler = nullptr;
    MediaFileImporter* importer = nullptr; // media handed to an open project; refused without one
    std::function<void()> syncNow;         // the sync coordinator's incremental sync; none: sync is off
    ShareAcceptor* shares = nullptr;       // none: share links are only logged
    QString shareHost = defaultShareLinkHost;
    // Asks the user a yes/no question without waiting for the answer: `answer` runs later, once,
    // true for yes, or never when the question goes away unanswered.
    std::function<void(const QString& question, std::function<void(bool agreed)> answer)> confirm;
    // Tells the user something went wrong.
    std::function<void(const QString& message)> report;
};

class AppDelegate {
  public:
    // The user-info key of a remote-change notice that names its subscription.
    static inline const QString subscriptionIDKey = QStringLiteral("subscriptionID");

    AppDelegate(AppState& appState, AppDelegateServices services);

    // Opens what the arguments name; relative paths are taken against `workingDirectory`.
    void open(const QStringList& arguments, const QString& workingDirectory);
    void handleRemoteNotification(const QVariantMap& userInfo);
    void handleShareLink(const QUrl& link);
    // Writes the open project's pending changes before the application goes.
    void applicationWillTerminate();

  private:
    void openProjectDocument(const QUrl& url);
    void openMedia(const std::vector<QUrl>& urls);

    AppState& appState_;
    AppDelegateServices services_;
};

// Whether a file is referenced by any project stored in `projectsDirectory`, by its media library
// or its clips. The documents are read at the first question only (most launches have nothing
// left over to ask about).
std::function<bool(const QString& path)> referencedByStoredProjects(const QString& projectsDirectory);

} // namespace cutova
