// Joins the open project to the collaboration session: a session runs while a cloud-enabled
// project is open (and moves with the project when another opens), and this device's playhead,
// selection and track locks go into its presence record, at most a few times a second. Main
// thread only.
#pragma once

#include "foundation/Scheduler.h"
#include "foundation/Subscription.h"

#include <QObject>

namespace cutova {

class AppState;
class CollaborationSession;
class TrackLockManager;

class CollaborationLink : public QObject {
  public:
    // Changes of the playhead, the selection and the locks closer together than this become one
    // presence update of the latest.
    static constexpr Duration updateDelay = 500ms;

    // Without a lock manager no locks are announced.
    CollaborationLink(AppState& appState, CollaborationSession& session, TrackLockManager* locks, Scheduler& scheduler,
                      QObject* parent = nullptr);
    ~CollaborationLink() override;

  private:
    void followProject();
    void announce();

    AppState& appState_;
    CollaborationSession& session_;
    TrackLockManager* locks_;
    Debouncer updates_;
};

} // namespace cutova
