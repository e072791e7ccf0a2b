// The open project's cloud sync state in the editor's toolbar, before the collaborators' badges:
// a cloud with a check and "Synced", turning arrows and "Syncing...", a crossed-out cloud and
// "Offline" with the number of uploads waiting, and a warning with "Conflict detected" (or the
// words of another sync error), or what is left to send ("1 track not sent: a conflict waits")
// where "Synced" would not be true. Shown only while the open project syncs. A click on a conflict
// shows it again; every conflict the coordinator announces is shown at once, in the conflict
// alert, with its description and the choice of the version to keep (or none now). Owned by the
// toolbar; main thread only.
#pragma once

#include "design/PlainButton.h"
#include "sync/CloudSyncCoordinator.h"

#include <QColor>
#include <QPointer>
#include <QString>

namespace cutova {

class AlertSheet;
class AppState;
class EditorToolbar;
class NotificationCenter;

struct SyncStatusPresentation {
    bool visible = false;
    QString symbol;
    QString text;
    QColor color;
    QString toolTip;
    bool operator==(const SyncStatusPresentation&) const = default;
};

// What the toolbar shows for a state, with `waiting` uploads queued for the network, for a
// project whose sync is `syncing` (on).
SyncStatusPresentation syncStatusPresentation(const SyncState& state, std::size_t waiting, bool syncing);

// The words of the conflict alert for a conflict (its title is "Conflict detected").
QString conflictAlertMessage(const QString& trackName, const QString& description);

class SyncStatusView : public PlainButton {
    Q_OBJECT
  public:
    SyncStatusView(CloudSyncCoordinator& coordinator, AppState& appState, NotificationCenter& notifications,
                   QWidget* parent = nullptr);

    const SyncStatusPresentation& presentation() const { return presentation_; }
    // The conflict alert while it is shown.
    AlertSheet* conflictAlert() const { return alert_; }
    // Shows the open project's oldest conflict, or the description of one no choice can settle.
    void showConflict(const QString& recordName = {}, const QString& description = {});

  private:
    void refresh();

    CloudSyncCoordinator& coordinator_;
    AppState& appState_;
    SyncStatusPresentation presentation_;
    QPointer<AlertSheet> alert_;
};

// Puts the sync state into the toolbar, before the collaborators' badges and the Publish button.
SyncStatusView* installSyncStatusView(EditorToolbar& toolbar, CloudSyncCoordinator& coordinator, AppState& appState,
                                      NotificationCenter& notifications);

} // namespace cutova
