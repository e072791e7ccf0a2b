/*
 * Shows the open project's cloud sync state as a toolbar button and presents its conflicts.
 * Changes of the coordinator's state, its conflict list, its offline queue and the current project
 * all end in refresh(), which maps them through syncStatusPresentation() and touches the widgets
 * only when the result differs. A conflict reaches showConflict() from a notification or from a
 * click on the button, and the version chosen in the sheet goes back to the coordinator.
 */
#include "editor/SyncStatusView.h"

#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "editor/EditorToolbar.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"

#include <QHBoxLayout>

namespace cutova {

namespace {

// Serves both as the alert's title and as the mark of a conflict: an error state counts as one
// only when its text equals this exactly, so the two have to change together.
constexpr const char* conflictTitle = "Conflict detected";

PlainButtonStyle statusStyle() {
    PlainButtonStyle s;
    s.symbolSize = 13;
    s.font = CutovaTypography::caption();
    s.foreground = CutovaColors::textSecondary();
    s.padding = QMargins(6, 2, 6, 2);
    return s;
}

} // namespace

SyncStatusPresentation syncStatusPresentation(const SyncState& state, std::size_t waiting, bool syncing) {
    // Without cloud sync neither the state nor the count is looked at, so the caller may pass any.
    if (!syncing) return {};
    switch (state.kind) {
    // Idle reads as synced too, so the caller has to pass a state that already accounts for unsent
    // changes, as refresh() does with projectState().
    case SyncState::Kind::idle:
    case SyncState::Kind::synced:
        return {true, QStringLiteral("checkmark.icloud"), QStringLiteral("Synced"), CutovaColors::textSecondary(),
                QStringLiteral("Every change of this project is in the cloud")};
    case SyncState::Kind::syncing:
        return {true, QStringLiteral("arrow.clockwise.icloud"), QStringLiteral("Syncing..."), CutovaColors::textSecondary(),
                QStringLiteral("Sending changes to the cloud")};
    case SyncState::Kind::offline: {
        // The count matters only while offline: 0 gives "Offline", 1 the singular and 3 "3 uploads
        // waiting" after the dot.
        const QString text = waiting == 0 ? QStringLiteral("Offline")
                             : waiting == 1 ? QStringLiteral("Offline \u00b7 1 upload waiting")
                                            : QStringLiteral("Offline \u00b7 %1 uploads waiting").arg(waiting);
        return {true, QStringLiteral("icloud.slash"), text, CutovaColors::warning(),
                QStringLiteral("The cloud cannot be reached; changes are kept here and sent when it can")};
    }
    case SyncState::Kind::unsent:
        return {true, QStringLiteral("exclamationmark.icloud"), state.text, CutovaColors::warning(),
                QStringLiteral("Not every change of this project is in the cloud: %1").arg(state.text)};
    case SyncState::Kind::error:
        if (state.text == QLatin1String(conflictTitle))
            return {true, QStringLiteral("exclamationmark.icloud"), state.text, CutovaColors::warning(),
                    QStringLiteral("Click to see the conflict")};
        return {true, QStringLiteral("exclamationmark.icloud"), state.text, CutovaColors::warning(), state.text};
    }
    return {};
}

QString conflictAlertMessage(const QString& trackName, const QString& description) {
    const QString track = trackName.isEmpty() ? QStringLiteral("A track") : QStringLiteral("The track '%1'").arg(trackName);
    // Both texts go into a single arg() call. With chained calls, a track named "Take %2" would
    // have the description put into its name.
    return QStringLiteral("%1 was changed on this device and on another, and the two changes cannot be combined. "
                          "Neither has been overwritten.\n\n%2")
        .arg(track, description);
}

SyncStatusView::SyncStatusView(CloudSyncCoordinator& coordinator, AppState& appState, NotificationCenter& notifications,
                               QWidget* parent)
    : PlainButton(statusStyle(), parent), coordinator_(coordinator), appState_(appState) {
    setObjectName(QStringLiteral("syncStatus"));
    coordinator_.syncState.subscribe(this, [this](const SyncState&) { refresh(); });
    coordinator_.conflicts.subscribe(this, [this](const std::vector<SyncConflict>&) { refresh(); });
    appState_.currentProject.subscribe(this, [this](const std::optional<Project>&) { refresh(); });
    // Fires before the queue changes: read it once it has.
    coordinator_.offlineQueue().objectWillChange.subscribe(
        this, [this] { QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection); });
    notifications.addObserver(SyncNotification::syncConflictDetected, this, [this](const Notification& n) {
        const auto& project = appState_.currentProject.get();
        // A conflict of another project, or one that arrives with no project open, is ignored
        // here.
        if (!project || n.userInfo.value(QStringLiteral("projectID")).toString() != uuidString(project->id)) return;
        showConflict(n.userInfo.value(QStringLiteral("recordName")).toString(), n.userInfo.value(QStringLiteral("error")).toString());
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        const SyncState& state = coordinator_.syncState.get();
        // A click in the other states does nothing. For unsent changes showConflict() opens a
        // sheet only if the open project has a conflict listed.
        if (state.text == QLatin1String(conflictTitle) || state.kind == SyncState::Kind::unsent) showConflict();
    });
    refresh();
}

void SyncStatusView::refresh() {
    const auto& project = appState_.currentProject.get();
    const bool syncing = project && project->isCloudEnabled;
    // "Synced" only when nothing of the open project is left to send.
    const SyncState state = syncing ? coordinator_.projectState(project->id) : coordinator_.syncState.get();
    // The test below uses isVisibleTo() because isVisible() is also false while the toolbar itself
    // is hidden, which would make an unchanged state look changed.
    SyncStatusPresentation now = syncStatusPresentation(state, coordinator_.offlineUploadCount(), syncing);
    // Every edit of the project comes here: only a change of what is shown costs a layout.
    if (now == presentation_ && isVisibleTo(parentWidget()) == now.visible) return;
    presentation_ = std::move(now);
    setVisible(presentation_.visible);
    if (!presentation_.visible) return;
    setSymbol(presentation_.symbol);
    setTitle(presentation_.text);
    setForeground(presentation_.color);
    setToolTip(presentation_.toolTip);
    // The new text may need another width, so the toolbar's layout is told to ask for the size
    // again.
    updateGeometry();
}

void SyncStatusView::showConflict(const QString& recordName, const QString& description) {
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    // The conflict the coordinator lists for that track (the oldest when none is named).
    std::optional<SyncConflict> listed;
    for (const SyncConflict& c : coordinator_.conflicts.get())
        if (c.projectID == project->id && (recordName.isEmpty() || c.recordName == recordName)) {
            listed = c;
            break;
        }
    // A description alone is still worth showing, but with nothing listed there is no conflict to
    // resolve, so that sheet gets just an OK button.
    if (!listed && description.isEmpty()) return;
    // A newer conflict takes the place of the sheet on screen, so two do not stack up.
    if (alert_) alert_->dismiss();
    QString trackName;
    if (listed) trackName = listed->trackName;
    std::vector<AlertSheet::Button> buttons;
    if (listed)
        buttons = {{QStringLiteral("Decide Later"), AlertSheet::Role::cancel},
                   {QStringLiteral("Use Other Version"), AlertSheet::Role::plain},
                   {QStringLiteral("Keep This Version"), AlertSheet::Role::plain}};
    else buttons = {{QStringLiteral("OK"), AlertSheet::Role::cancel}};
    alert_ = new AlertSheet({.symbol = QStringLiteral("exclamationmark.triangle.fill"),
                             .title = QString::fromLatin1(conflictTitle),
                             .message = conflictAlertMessage(trackName, listed ? listed->description : description)},
                            std::move(buttons), window());
    alert_->setObjectName(QStringLiteral("conflictAlert"));
    // The indexes follow the button order above. Decide Later is 0 and matches neither test, so
    // the conflict stays unresolved. The conflict is captured by copy because the coordinator's
    // list can change while the sheet is open.
    if (listed)
        connect(alert_, &AlertSheet::buttonChosen, this, [this, conflict = *listed](int index) {
            if (index == 1) coordinator_.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::useOtherVersion);
            if (index == 2) coordinator_.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::keepThisVersion);
        });
    alert_->open();
}

SyncStatusView* installSyncStatusView(EditorToolbar& toolbar, CloudSyncCoordinator& coordinator, AppState& appState,
                                      NotificationCenter& notifications) {
    auto* view = new SyncStatusView(coordinator, appState, notifications, &toolbar);
    // The cast is unchecked, so the toolbar's own layout must be a QHBoxLayout. The publish button
    // should sit directly in it: otherwise indexOf() gives -1 and the view is added at the end.
    auto* row = static_cast<QHBoxLayout*>(toolbar.layout());
    row->insertWidget(row->indexOf(toolbar.publishButton()), view);
    return view;
}

} // namespace cutova
