// Sharing in the editor: the share sheet's real controls add people at a permission, change a
// permission and remove someone, showing what the server answered; a share link opens the
// shared project in the running editor; an editor's change reaches the owner's open project,
// and a read-only participant's change is refused by the database itself and their editor says
// so in words. Run on the embedded SQLite store and on a private PostgreSQL server (there with
// the client's own checks turned off, so the refusal is the server's).
#include "core/sync/CloudEditorInstance.h"
#include "support/CloudBackends.h"
#include "support/PostgresSession.h"

#include "cloud/PostgresCloudContainer.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "sharing/ShareSheet.h"
#include "sharing/SharedProjectOpener.h"
#include "sync/CloudKitSchema.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

// One person's whole editor with sharing.
struct SharingEditor {
    SharingEditor(std::unique_ptr<CloudContainer> container, const QString& displayName)
        : editor(std::move(container)), shares(editor.engine, editor.identity, editor.scheduler),
          opener(shares, editor.app, editor.storage, &editor.coordinator) {
        editor.identity.userName = displayName;
        editor.identity.accountStatus = AccountStatus::available;
        if (auto* pg = dynamic_cast<PostgresCloudContainer*>(editor.container.get())) {
            pg->privateStore().setClientChecksEnabled(false);
            pg->sharedStore().setClientChecksEnabled(false);
        }
        editor.coordinator.setup();
        settled = editor.settle();
        editor.app.toastMessage.subscribe(&context, [this](const std::optional<QString>& text) {
            if (text) toasts << *text;
        });
    }
    QObject context;
    CloudEditorInstance editor;
    ShareManager shares;
    SharedProjectOpener opener;
    QStringList toasts;
    bool settled = false; // the coordinator's start reached the cloud
};

class SharedProjects : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QString::fromLatin1(GetParam()));
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        static int run = 0;
        suffix_ = QStringLiteral("_ui%1").arg(++run);
        // The server shares only with accounts that exist: the people Alice adds have theirs.
        if (QString::fromLatin1(GetParam()) == QLatin1String("postgresql"))
            for (const char* person : {"bob", "carol"}) testing::postgresSettingsFor(name(person));
        alice_ = std::make_unique<SharingEditor>(backend_->open(name("alice")), QStringLiteral("Alice Archer"));
        alice_->editor.app.createNewProject(QStringLiteral("Harbour Film"), ProjectSettings{});
        ASSERT_TRUE(alice_->settled);
        alice_->editor.coordinator.enableCloudSync(alice_->editor.project().id);
        ASSERT_TRUE(alice_->editor.settle());
        ASSERT_TRUE(alice_->editor.project().isCloudEnabled);
    }
    QString name(const char* base) const { return QString::fromLatin1(base) + suffix_; }
    // Turns the event loop until the sheet has the server's answer to what it asked.
    bool answered(ShareSheet& sheet) {
        return pumpUntil({&alice_->editor}, [&] { return !sheet.isWaiting(); }, 15000);
    }
    Uuid projectID() const { return alice_->editor.project().id; }

    std::unique_ptr<testing::CloudBackend> backend_;
    QString suffix_;
    std::unique_ptr<SharingEditor> alice_;
};

TEST_P(SharedProjects, TheShareSheetAddsChangesAndRemovesPeopleOnTheServer) {
    ShareSheet sheet(alice_->shares, projectID(), QStringLiteral("Harbour Film"), QStringLiteral("share.cutova.app"));
    sheet.show();
    EXPECT_TRUE(sheet.isWaiting()) << "the server is asked off the main thread";
    EXPECT_TRUE(sheet.progress()->isVisible());
    ASSERT_TRUE(answered(sheet));
    EXPECT_FALSE(sheet.progress()->isVisible());
    EXPECT_EQ(sheet.shownNames(), QStringList{QStringLiteral("Alice Archer")});
    EXPECT_TRUE(sheet.linkField()->text().isEmpty()) << "no link before anyone is added";
    if (QString::fromLatin1(GetParam()) == QLatin1String("postgresql")) {
        // A name without an account on the server is refused, saying so.
        QTest::keyClicks(sheet.nameField(), name("bobb"));
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        ASSERT_TRUE(answered(sheet));
        EXPECT_TRUE(sheet.message()->isVisible());
        EXPECT_EQ(sheet.message()->text(), QStringLiteral("%1 could not be added. There is no account named \"%1\" on this cloud server")
                                               .arg(name("bobb")));
        EXPECT_EQ(sheet.shownNames(), QStringList{QStringLiteral("Alice Archer")});
        sheet.nameField()->clear();
    }

    // Bob at "Can edit" (the first choice), Carol at "Can view", typed and clicked.
    QTest::keyClicks(sheet.nameField(), name("bob"));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.progress()->text(), QStringLiteral("Adding %1\u2026").arg(name("bob")));
    EXPECT_FALSE(sheet.addButton()->isEnabled()) << "the controls wait for the answer";
    ASSERT_TRUE(answered(sheet));
    EXPECT_TRUE(sheet.nameField()->text().isEmpty());
    QTest::keyClicks(sheet.nameField(), name("carol"));
    sheet.newPermission()->setCurrentIndex(1);
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    ASSERT_TRUE(answered(sheet));
    ASSERT_TRUE(pumpUntil({&alice_->editor}, [&] { return !sheet.linkField()->text().isEmpty(); }, 5000));
    EXPECT_EQ(sheet.shownNames(), (QStringList{QStringLiteral("Alice Archer"), name("bob"), name("carol")}));
    ASSERT_NE(sheet.permissionOf(name("bob")), nullptr);
    EXPECT_EQ(sheet.permissionOf(name("bob"))->currentText(), QStringLiteral("Can edit"));
    EXPECT_EQ(sheet.permissionOf(name("carol"))->currentText(), QStringLiteral("Can view"));
    EXPECT_TRUE(sheet.linkField()->text().startsWith(QStringLiteral("https://share.cutova.app/share/")));
    EXPECT_FALSE(sheet.message()->isVisible());
    auto server = alice_->editor.engine.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(projectID()));
    ASSERT_TRUE(server);
    ASSERT_EQ(server->size(), 2u);
    EXPECT_EQ(server->at(1), (ZoneShare{name("carol"), ZonePermission::readOnly}));

    // Carol's permission changes from the menu with the keyboard.
    sheet.permissionOf(name("carol"))->setFocus();
    QTest::keyClick(sheet.permissionOf(name("carol")), Qt::Key_Up);
    ASSERT_TRUE(testing::pumpUntil({&alice_->editor}, [&] {
        auto now = alice_->editor.engine.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(projectID()));
        return now && now->size() == 2 && now->at(1).permission == ZonePermission::readWrite;
    }, 3000));
    ASSERT_TRUE(answered(sheet));
    EXPECT_EQ(sheet.permissionOf(name("carol"))->currentText(), QStringLiteral("Can edit"));

    // Adding oneself is refused in words; the list stays.
    QTest::keyClicks(sheet.nameField(), name("alice"));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(answered(sheet));
    EXPECT_TRUE(sheet.message()->isVisible());
    EXPECT_EQ(sheet.message()->text(), name("alice") + QStringLiteral(" could not be added. You already own this project."));
    EXPECT_EQ(sheet.shownNames().size(), 3);

    // Removing Bob with his row's button.
    ASSERT_NE(sheet.removeButtonOf(name("bob")), nullptr);
    QTest::mouseClick(sheet.removeButtonOf(name("bob")), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil({&alice_->editor}, [&] { return sheet.shownNames().size() == 2; }, 3000));
    EXPECT_EQ(sheet.shownNames(), (QStringList{QStringLiteral("Alice Archer"), name("carol")}));
    server = alice_->editor.engine.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(projectID()));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->size(), 1u);

    // A participant's sheet shows the owner by name and their own permission, and no controls.
    SharingEditor carol(backend_->open(name("carol")), QStringLiteral("Carol Cole"));
    bool listed = false;
    carol.shares.fetchSharedProjects([&](const CloudResult<void>& r) { listed = r.ok(); });
    ASSERT_TRUE(pumpUntil({&carol.editor}, [&] { return listed; }, 15000));
    ShareSheet theirs(carol.shares, projectID(), QStringLiteral("Harbour Film"), QStringLiteral("share.cutova.app"));
    theirs.show();
    ASSERT_TRUE(pumpUntil({&carol.editor}, [&] { return !theirs.isWaiting(); }, 15000));
    EXPECT_EQ(theirs.shownNames(), (QStringList{QStringLiteral("Alice Archer"), name("carol")}));
    EXPECT_FALSE(theirs.nameField()->isVisible());
    EXPECT_EQ(theirs.permissionOf(name("carol")), nullptr);
}

// While the server waits for a lock another session holds, the sheet says what it waits for and
// the window goes on; once the server gives up, the sheet says so in words and nobody is added.
TEST_P(SharedProjects, TheSheetWaitsForABusyServerOffTheMainThreadAndSaysWhenItGivesUp) {
    if (QString::fromLatin1(GetParam()) != QLatin1String("postgresql"))
        GTEST_SKIP() << "the table lock is the PostgreSQL server's";
    ShareSheet sheet(alice_->shares, projectID(), QStringLiteral("Harbour Film"), QStringLiteral("share.cutova.app"));
    sheet.show();
    ASSERT_TRUE(answered(sheet));
    const PostgresConnectionSettings admin = testing::postgresAdminSettings();
    testing::PostgresSession locker({admin.host, admin.port, admin.database, admin.user, admin.password});
    ASSERT_TRUE(locker.run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(locker.run(QStringLiteral("LOCK TABLE zone_shares IN ACCESS EXCLUSIVE MODE")).ok);

    QTest::keyClicks(sheet.nameField(), name("bob"));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    int turns = 0;
    ASSERT_TRUE(pumpUntil({&alice_->editor}, [&] {
        ++turns;
        return !sheet.isWaiting();
    }, 20000));
    EXPECT_GT(turns, 20) << "the main thread kept turning while the server waited";
    EXPECT_EQ(sheet.message()->text(),
              QStringLiteral("%1 could not be added. The cloud is busy and did not answer in time. Try again in a moment.")
                  .arg(name("bob")));
    EXPECT_EQ(sheet.shownNames(), QStringList{QStringLiteral("Alice Archer")});

    // Once the lock is gone the same addition goes through.
    ASSERT_TRUE(locker.run(QStringLiteral("COMMIT")).ok);
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(answered(sheet));
    EXPECT_EQ(sheet.shownNames(), (QStringList{QStringLiteral("Alice Archer"), name("bob")}));
}

TEST_P(SharedProjects, ALinkOpensTheProjectAndTheServerDecidesWhoseChangesAreKept) {
    ASSERT_TRUE(alice_->shares.addParticipant(projectID(), name("bob"), ZonePermission::readWrite));
    ASSERT_TRUE(alice_->shares.addParticipant(projectID(), name("carol"), ZonePermission::readOnly));
    const QUrl link = alice_->shares.shareLink(projectID(), QStringLiteral("share.cutova.app")).value();

    SharingEditor bob(backend_->open(name("bob")), QStringLiteral("Bob Baker"));
    SharingEditor carol(backend_->open(name("carol")), QStringLiteral("Carol Cole"));
    for (SharingEditor* person : {&bob, &carol}) {
        std::optional<QString> failure = QStringLiteral("not called");
        bool called = false;
        person->opener.acceptShare(link, [&](std::optional<QString> error) {
            failure = error;
            called = true;
        });
        ASSERT_TRUE(pumpUntil({&person->editor}, [&] { return called; }, 15000));
        ASSERT_FALSE(failure) << failure->toStdString();
        ASSERT_TRUE(person->editor.app.hasProject());
        EXPECT_EQ(person->editor.project().id, projectID());
        EXPECT_EQ(person->editor.project().name, QStringLiteral("Harbour Film"));
        EXPECT_FALSE(person->editor.app.isShowingProjectBrowser.get());
    }
    EXPECT_TRUE(carol.toasts.contains(
        QStringLiteral("Alice Archer shared \u201CHarbour Film\u201D with you to view only: changes you make stay on this computer.")));

    // Bob renames the first video track: it reaches Alice's open project.
    bob.editor.edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Pier"); });
    ASSERT_TRUE(pumpUntil({&alice_->editor, &bob.editor}, [&] {
        alice_->editor.coordinator.performIncrementalSync();
        return alice_->editor.project().timeline.videoTracks[0].name == QStringLiteral("Pier");
    }, 8000));

    // Alice's own next change reaches Bob's open copy through his shared database.
    alice_->editor.edit(QStringLiteral("Add Marker"),
                        [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("Boat"), 3, MarkerColor::blue)); });
    ASSERT_TRUE(pumpUntil({&alice_->editor, &bob.editor}, [&] {
        bob.editor.coordinator.performIncrementalSync();
        return bob.editor.project().timeline.markers.size() == 1;
    }, 8000));
    EXPECT_EQ(bob.editor.project().timeline.videoTracks[0].name, QStringLiteral("Pier")) << "his own change stays";

    // Carol's rename is refused by the database, and her editor says so.
    carol.editor.edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Mine"); });
    const QString refusal =
        QStringLiteral("Your changes were not saved to \u201CHarbour Film\u201D: Alice Archer shared it with you to view only.");
    ASSERT_TRUE(pumpUntil({&carol.editor}, [&] { return carol.toasts.contains(refusal); }, 8000)) << carol.toasts.join('\n').toStdString();
    EXPECT_EQ(carol.editor.coordinator.syncState.get(),
              (SyncState{SyncState::Kind::error, QString::fromLatin1(CloudSyncCoordinator::permissionDeniedText)}));
    auto records = alice_->editor.engine.fetchTrackRecords(projectID());
    ASSERT_TRUE(records);
    for (const CloudRecord& r : records.value())
        EXPECT_NE(r.string(CloudKitSchema::TrackField::name), QStringLiteral("Mine"));
    EXPECT_EQ(alice_->editor.project().timeline.videoTracks[0].name, QStringLiteral("Pier"));

    // Once Alice removes her, Carol's link leads nowhere.
    ASSERT_TRUE(alice_->shares.removeParticipant(name("carol"), projectID()));
    std::optional<QString> failure;
    bool called = false;
    carol.opener.acceptShare(link, [&](std::optional<QString> error) {
        failure = error;
        called = true;
    });
    ASSERT_TRUE(pumpUntil({&carol.editor}, [&] { return called; }, 15000));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QStringLiteral("The link leads to no project shared with you. Ask the project's owner to add you."));
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedProjects, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace cutova
