// A PostgreSQL server that runs out of a shared resource while an editor uploads: its lock table
// filled by a session that holds every lock it can get, every write fails "out of shared memory".
// The editor's upload of an edit made meanwhile stays queued (it is never judged not worth trying
// again), the editor says in its own words that the changes wait, and the edit reaches the server
// once the locks are given back.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "support/CloudBackends.h"
#include "support/PostgresSession.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

TEST(CloudServerResources, AnUploadTheServerHadNoMemoryForWaitsAndGoesOnceItHas) {
    auto backend = testing::makeBackend(QStringLiteral("postgresql"));
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    CloudEditorInstance editor(backend->open(QStringLiteral("starved")));
    editor.coordinator.setup();
    ASSERT_TRUE(editor.settle());
    ASSERT_TRUE(editor.coordinator.isAccountAvailable());
    editor.app.createNewProject(QStringLiteral("Starved"), ProjectSettings{});
    editor.coordinator.enableCloudSync(editor.project().id);
    ASSERT_TRUE(editor.settle());
    const RecordID trackRecord{uuidString(editor.project().timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(editor.project().id)};
    auto nameOnServer = [&] {
        auto record = editor.engine.privateDatabase().fetchRecord(trackRecord);
        return record ? record->string(CloudKitSchema::TrackField::name).value_or(QString()) : QString();
    };
    ASSERT_FALSE(nameOnServer().isEmpty());

    // A session holds locks until the server has no room for more.
    const PostgresConnectionSettings admin = testing::postgresAdminSettings();
    testing::PostgresSession hog({admin.host, admin.port, admin.database, admin.user, admin.password});
    ASSERT_TRUE(hog.isConnected());
    const auto filled = hog.run(QStringLiteral("SELECT count(pg_catalog.pg_advisory_lock(i)) FROM pg_catalog.generate_series(1, 10000000) i"));
    ASSERT_FALSE(filled.ok);
    ASSERT_EQ(filled.sqlState, QStringLiteral("53200")) << filled.message.toStdString();

    editor.edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Starved"); });
    ASSERT_TRUE(pumpUntil({&editor}, [&] { return editor.coordinator.syncState.get().kind == SyncState::Kind::error; }, 20000));
    ASSERT_TRUE(editor.settle());
    EXPECT_EQ(editor.coordinator.offlineUploadCount(), 1u) << "the upload was dropped";
    EXPECT_EQ(editor.coordinator.syncState.get().text, QString::fromLatin1(CloudSyncCoordinator::serverBusyText));
    EXPECT_FALSE(editor.coordinator.lastSyncError.get().value_or(QString()).contains(QLatin1String("shared memory")));
    // Tried again while the server stays full: still waiting, still queued.
    pumpUntil({&editor}, [] { return false; }, 1500);
    ASSERT_TRUE(editor.settle());
    EXPECT_EQ(editor.coordinator.offlineUploadCount(), 1u);

    ASSERT_TRUE(hog.run(QStringLiteral("SELECT pg_catalog.pg_advisory_unlock_all()")).ok);
    ASSERT_TRUE(pumpUntil({&editor}, [&] { return editor.coordinator.offlineUploadCount() == 0; }, 30000));
    ASSERT_TRUE(editor.settle());
    EXPECT_EQ(nameOnServer(), QStringLiteral("Starved"));
    EXPECT_EQ(editor.coordinator.syncState.get().kind, SyncState::Kind::synced);
}

} // namespace
} // namespace cutova
