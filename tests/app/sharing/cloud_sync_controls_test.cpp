// Cloud sync as a person steers and sees it in the editor: the File menu's "Sync with Cloud"
// switches sync of the open project on (its records appear in the cloud) and, once the person
// confirms, off again (they go); the toolbar's sync state follows the coordinator (synced,
// syncing, offline with the uploads waiting, a conflict); a conflict the coordinator announces
// is shown at once with its description and the choice of a version. Real widgets, a real
// coordinator over the embedded SQLite store.
#include "core/sync/CloudEditorInstance.h"
#include "support/CloudBackends.h"

#include "app/MenuCommands.h"
#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "editor/SyncStatusView.h"
#include "foundation/NotificationCenter.h"
#include "sync/CloudKitSchema.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

// Checks the mapping from state to toolbar words on its own, with no widget or coordinator. Each
// row feeds a state, a waiting count and the syncing flag to syncStatusPresentation and compares
// what comes back.
TEST(SyncStatusPresentation, SaysEachStateInWords) {
    struct Case {
        SyncState state;
        // Varied only in the offline rows: 0 leaves plain "Offline", 1 takes the singular "1
        // upload waiting" and 3 the plural "3 uploads waiting".
        std::size_t waiting;
        // Whether the project syncs at all. The first row shows that false hides the view and
        // empties its text and symbol even though the state is synced.
        bool syncing;
        bool visible;
        const char* text;
        const char* symbol;
    };
    // Idle reads the same as synced. The error and unsent kinds carry their own message, which has
    // to come through word for word under one shared symbol.
    const std::vector<Case> cases = {
        {{SyncState::Kind::synced, {}}, 0, false, false, "", ""},
        {{SyncState::Kind::synced, {}}, 0, true, true, "Synced", "checkmark.icloud"},
        {{SyncState::Kind::idle, {}}, 0, true, true, "Synced", "checkmark.icloud"},
        {{SyncState::Kind::syncing, {}}, 0, true, true, "Syncing...", "arrow.clockwise.icloud"},
        {{SyncState::Kind::offline, {}}, 0, true, true, "Offline", "icloud.slash"},
        {{SyncState::Kind::offline, {}}, 1, true, true, "Offline \u00b7 1 upload waiting", "icloud.slash"},
        {{SyncState::Kind::offline, {}}, 3, true, true, "Offline \u00b7 3 uploads waiting", "icloud.slash"},
        {{SyncState::Kind::error, QStringLiteral("Conflict detected")}, 0, true, true, "Conflict detected", "exclamationmark.icloud"},
        {{SyncState::Kind::error, QStringLiteral("Cloud storage full")}, 0, true, true, "Cloud storage full", "exclamationmark.icloud"},
        {{SyncState::Kind::unsent, QStringLiteral("1 track not sent: a conflict waits")}, 0, true, true,
         "1 track not sent: a conflict waits", "exclamationmark.icloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SyncStatusPresentation p = syncStatusPresentation(c.state, c.waiting, c.syncing);
        EXPECT_EQ(p.visible, c.visible);
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
        EXPECT_EQ(p.symbol, QString::fromUtf8(c.symbol));
        // The wording of the tooltip is left open; a visible state only has to have one.
        if (c.visible) { EXPECT_FALSE(p.toolTip.isEmpty()); }
    }
}

class CloudSyncControls : public ::testing::Test {
  protected:
    // The order matters: the menu commands and the status view are built on the editor's app and
    // coordinator, so the editor must exist, be set up and have settled first. A failed ASSERT
    // here skips the test body, but TearDown still runs.
    void SetUp() override {
        backend_ = testing::makeBackend(QStringLiteral("sqlite"));
        editor_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")));
        editor_->coordinator.setup();
        ASSERT_TRUE(editor_->settle());
        editor_->app.createNewProject(QStringLiteral("Harbour Film"), ProjectSettings{});
        MenuCommandServices services;
        // The status view below gets this same centre, which is how a notification posted by a
        // test reaches it.
        services.notifications = &notifications_;
        services.sync = &editor_->coordinator;
        window_.resize(900, 500);
        bar_ = new QMenuBar(&window_);
        menus_ = std::make_unique<MenuCommands>(*bar_, editor_->app, services, &window_);
        status_ = new SyncStatusView(editor_->coordinator, editor_->app, notifications_, &window_);
        window_.show();
    }
    // The menu commands refer to the app and coordinator inside the editor, so they go before it.
    // After a SetUp that stopped early menus_ is still null, and resetting it does nothing.
    void TearDown() override {
        menus_.reset();
        editor_.reset();
    }

    QAction* syncItem() { return menus_->action(QStringLiteral("Sync with Cloud")); }
    // Asks the private database itself for the project's record, so the answer does not lean on
    // the project's isCloudEnabled flag.
    bool projectInCloud() {
        return bool(editor_->engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(editor_->project().id)));
    }
    // Finds an open sheet by type, object name and visibility among the top-level widgets. One
    // that was closed but not yet deleted is passed over, and nullptr means none is open.
    template <class T> T* shown(const QString& name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<T*>(w); found && found->objectName() == name && found->isVisible()) return found;
        return nullptr;
    }

    std::unique_ptr<testing::CloudBackend> backend_;
    std::unique_ptr<CloudEditorInstance> editor_;
    NotificationCenter notifications_;
    QWidget window_;
    // Owned by window_ through Qt's parent link, as status_ is, so neither is deleted by hand.
    QMenuBar* bar_ = nullptr;
    std::unique_ptr<MenuCommands> menus_;
    SyncStatusView* status_ = nullptr;
};

TEST_F(CloudSyncControls, TheFileMenuSwitchesSyncOnAndAfterAskingOff) {
    QAction* item = syncItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(status_->isVisible()) << "nothing is said of sync while it is off";

    // Syncing runs on after the trigger, so the cloud is read only once settle() reports that the
    // work is done.
    item->trigger();
    ASSERT_TRUE(editor_->settle());
    EXPECT_TRUE(editor_->project().isCloudEnabled);
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(projectInCloud());
    EXPECT_TRUE(status_->isVisible());
    EXPECT_EQ(status_->presentation().text, QStringLiteral("Synced"));

    // Off asks first; Cancel keeps everything.
    item->trigger();
    auto* ask = shown<AlertSheet>(QStringLiteral("switchOffSyncAlert"));
    ASSERT_NE(ask, nullptr);
    // QAction::trigger flips a checkable action by itself, so a check mark still set here means
    // the menu keeps showing sync as on while the question is open.
    EXPECT_TRUE(item->isChecked());
    QTest::keyClick(ask, Qt::Key_Escape);
    QApplication::processEvents();
    // Settling again gives a wrongly started removal time to show before the record is looked for.
    ASSERT_TRUE(editor_->settle());
    EXPECT_TRUE(editor_->project().isCloudEnabled);
    EXPECT_TRUE(projectInCloud());

    item->trigger();
    // The first sheet was dismissed, so the new one is looked up afresh rather than reached
    // through the old pointer.
    ask = shown<AlertSheet>(QStringLiteral("switchOffSyncAlert"));
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask->button(1), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(editor_->settle());
    EXPECT_FALSE(editor_->project().isCloudEnabled);
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(projectInCloud());
    EXPECT_FALSE(status_->isVisible());
}

TEST_F(CloudSyncControls, TheToolbarFollowsTheCoordinatorAndAConflictIsShownWithItsDescription) {
    syncItem()->trigger();
    ASSERT_TRUE(editor_->settle());
    EXPECT_EQ(status_->presentation().text, QStringLiteral("Synced"));

    // Offline: an edit waits for the network, and the toolbar says how many uploads wait.
    editor_->coordinator.syncState = SyncState{SyncState::Kind::offline, {}};
    editor_->queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(editor_->project().id));
    QApplication::processEvents();
    EXPECT_EQ(status_->presentation().text, QStringLiteral("Offline \u00b7 1 upload waiting"));
    EXPECT_EQ(status_->presentation().color, CutovaColors::warning());

    // A conflict the coordinator announces is shown at once, with what it is about and a choice.
    const Project& project = editor_->project();
    // front() relies on a new project already having a video track.
    const Track& video = project.timeline.videoTracks.front();
    editor_->coordinator.conflicts =
        std::vector<SyncConflict>{{project.id, uuidString(video.id), video.name, QStringLiteral("Clip 'A' moved on both devices")}};
    editor_->coordinator.syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
    // Posted last, so that whoever reacts finds the conflict list and the state already in place.
    // The payload holds only the track's id, so the track name expected in the message below has
    // to be looked up elsewhere.
    notifications_.post(SyncNotification::syncConflictDetected,
                        {{QStringLiteral("error"), QStringLiteral("Clip 'A' moved on both devices")},
                         {QStringLiteral("projectID"), uuidString(project.id)},
                         {QStringLiteral("recordName"), uuidString(video.id)}});
    QApplication::processEvents();
    EXPECT_EQ(status_->presentation().text, QStringLiteral("Conflict detected"));
    AlertSheet* alert = status_->conflictAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), QStringLiteral("Conflict detected"));
    EXPECT_TRUE(alert->message().contains(QStringLiteral("Clip 'A' moved on both devices")));
    EXPECT_TRUE(alert->message().contains(video.name));
    // Fatal on a mismatch, because buttons 1 and 2 are used right after.
    ASSERT_EQ(alert->buttonCount(), 3);
    EXPECT_EQ(alert->button(1)->text(), QStringLiteral("Use Other Version"));
    EXPECT_EQ(alert->button(2)->text(), QStringLiteral("Keep This Version"));
    // Escape decides later: the conflict stays, and a click on the toolbar's state shows it again.
    QTest::keyClick(alert, Qt::Key_Escape);
    QApplication::processEvents();
    // Both outcomes count as closed: the view may have let go of the alert or may keep it hidden.
    EXPECT_FALSE(status_->conflictAlert() && status_->conflictAlert()->isVisible());
    QTest::mouseClick(status_, Qt::LeftButton);
    QApplication::processEvents();
    // Asked of the view again, since the sheet shown after the click need not be the one Escape
    // closed.
    ASSERT_NE(status_->conflictAlert(), nullptr);
    EXPECT_TRUE(status_->conflictAlert()->isVisible());
    status_->conflictAlert()->dismiss();
}

} // namespace
} // namespace cutova
