// Opens shared projects in the running editor: a share link the shell hands over leads, once the
// user agreed, to the project it names, fetched from its owner's zone, kept as a local document
// and opened. While a shared project is open, the editor says in words when the server refuses
// this user's changes to it (a project shared with them to view only, or no longer shared).
// The server is asked off the main thread (through the share manager's asynchronous forms); what
// it answers is acted on here. Main thread only.
#pragma once

#include "app/AppDelegate.h"
#include "foundation/Published.h"
#include "sync/ShareManager.h"

#include <QObject>

#include <functional>
#include <optional>

namespace cutova {

class AppState;
class CloudSyncCoordinator;
class ProjectStorageService;

// What a failed share operation means to the user.
QString sharedProjectErrorText(const CloudError& error);

class SharedProjectOpener : public QObject, public ShareAcceptor {
    Q_OBJECT
  public:
    // Without a coordinator, refusals of the server are not watched.
    SharedProjectOpener(ShareManager& shares, AppState& app, ProjectStorageService& storage,
                        CloudSyncCoordinator* coordinator = nullptr, QObject* parent = nullptr);

    void acceptShare(const QUrl& link, std::function<void(std::optional<QString> error)> done) override;
    // Fetches the project as it stands on the server, stores it and opens it; `done` gets the
    // reason when it cannot.
    void openSharedProject(const SharedProjectInfo& info, std::function<void(std::optional<QString> error)> done);

  private:
    std::optional<QString> openFetchedProject(const SharedProjectInfo& info, const Project& project);
    void syncStateChanged();
    void sayRefused(const Uuid& projectID);

    ShareManager& shares_;
    AppState& app_;
    ProjectStorageService& storage_;
    CloudSyncCoordinator* coordinator_;
    Subscription syncSubscription_;
};

} // namespace cutova
