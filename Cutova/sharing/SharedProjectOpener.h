// Opens shared projects in the running editor: a share link the shell hands over leads, once the
// user agreed, to the project it names, fetched from its owner's zone, kept as a local document
// and opened. While a shared project is open, the editor says in words when the server refuses
// this user's changes to it (a project shared with them to view only, or no longer shared).
// Main thread only.
#pragma once

#include "app/AppDelegate.h"
#include "foundation/Published.h"
#include "sync/ShareManager.h"

#include <QObject>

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
    // Fetches the project as it stands on the server, stores it and opens it; the reason when
    // it cannot.
    std::optional<QString> openSharedProject(const SharedProjectInfo& info);

  private:
    void syncStateChanged();

    ShareManager& shares_;
    AppState& app_;
    ProjectStorageService& storage_;
    CloudSyncCoordinator* coordinator_;
    Subscription syncSubscription_;
};

} // namespace cutova
