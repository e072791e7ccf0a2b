// The server's notification queue, which every session shares and anyone may fill: a stranger
// keeps a session listening without reading and floods notifications from three others until
// the queue takes no more. Every write of every account still goes through, and a device that
// gets no notice of a change still sees it. A cluster of the test's own, as the queue is the whole
// server's.
#include "support/CloudBackends.h"
#include "support/PostgresCluster.h"
#include "support/PostgresSession.h"
#include "support/RequiredServices.h"
#include "support/WaitFor.h"

#include "cloud/PostgresCloudContainer.h"

#include <QDir>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cutova {
namespace {

using testing::PostgresSession;

class FullNotificationQueue : public ::testing::Test {
  protected:
    static constexpr qint64 kRoomForAFullQueue = qint64(10) << 30;

    void SetUp() override {
        // The queue holds 8 GB on the cluster's disk before it is full (the size is fixed in this
        // server version); a disk with less room cannot show what a full queue does.
        // The cluster lives in the temporary folder, or in /tmp when the tests run as root.
        for (const QString& folder : {QDir::tempPath(), QStringLiteral("/tmp")}) {
            const qint64 room = QStorageInfo(folder).bytesAvailable();
            if (room >= 0 && room < kRoomForAFullQueue) {
                const QString reason = QStringLiteral("a full notification queue needs 10 GB free in %1, and %2 MB are")
                                           .arg(folder)
                                           .arg(room / (1 << 20));
                // Where every service must be there, a disk without that room is a fault of the
                // environment: the test fails instead of passing unrun.
                cutova::test::reportUnavailableService(reason);
                ASSERT_FALSE(HasFailure()) << "the test does not run"; // its body needs the cluster
                GTEST_SKIP() << reason.toStdString();
            }
        }
        cluster_ = testing::PostgresCluster::makePrivate({});
        if (!cluster_->isRunning()) {
            ASSERT_FALSE(testing::PostgresCluster::shared().isRunning()) << cluster_->unavailableReason().toStdString();
            GTEST_SKIP() << cluster_->unavailableReason().toStdString();
        }
        admin_ = {cluster_->socketDirectory(), cluster_->port(), cluster_->database(), cluster_->adminUser(), cluster_->adminPassword()};
        auto installed = PostgresCloudContainer::installSchema(admin_);
        ASSERT_TRUE(installed) << installed.error().message.toStdString();
        for (const char* user : {"olga", "edna", "stan"})
            ASSERT_TRUE(PostgresCloudContainer::createUser(admin_, QString::fromLatin1(user), secretOf(QString::fromLatin1(user))));
    }

    static QString secretOf(const QString& user) { return user + QStringLiteral("'s secret"); }
    PostgresConnectionSettings settingsFor(const QString& user) const {
        PostgresConnectionSettings s = admin_;
        s.user = user;
        s.password = secretOf(user);
        return s;
    }
    std::unique_ptr<PostgresSession> as(const QString& user) const {
        const PostgresConnectionSettings s = settingsFor(user);
        auto session = std::make_unique<PostgresSession>(testing::PostgresConnectionInfo{s.host, s.port, s.database, s.user, s.password});
        EXPECT_TRUE(session->isConnected()) << session->connectError().toStdString();
        return session;
    }

    std::unique_ptr<testing::PostgresCluster> cluster_;
    PostgresConnectionSettings admin_;
};

TEST_F(FullNotificationQueue, FailsNoWriteAndEveryChangeStillArrives) {
    // The owner's project, shared with an editing participant whose device watches for changes.
    PostgresCloudContainer olga(settingsFor(QStringLiteral("olga")));
    const RecordZoneID film{QStringLiteral("film"), {}};
    ASSERT_TRUE(olga.privateCloudDatabase().saveZone(film));
    ASSERT_TRUE(olga.privateCloudDatabase().saveRecord(CloudRecord(QStringLiteral("CutovaProject"), RecordID{QStringLiteral("project"), film})));
    ASSERT_TRUE(olga.privateCloudDatabase().shareZone(film, QStringLiteral("edna"), ZonePermission::readWrite));
    PostgresCloudContainer edna(settingsFor(QStringLiteral("edna")));
    int pushes = 0;
    edna.setPushHandler([&](const QString&) { ++pushes; });
    ASSERT_TRUE(edna.sharedCloudDatabase().saveSubscription(CloudSubscription{QStringLiteral("shared-changes"), true}));
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = edna.pushWatchCounts();
        return counts.looks >= 1 && !counts.lookPending;
    }));

    // The stranger's listener sits in a transaction, so it reads nothing and the queue keeps all.
    auto holder = as(QStringLiteral("stan"));
    ASSERT_TRUE(holder->run(QStringLiteral("LISTEN anything")).ok);
    ASSERT_TRUE(holder->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0; BEGIN; SELECT 1")).ok);
    // Three sessions flood until not even one more notification fits.
    std::atomic<int> full{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 3; ++i)
        flooders.emplace_back([&, i] {
            auto stan = as(QStringLiteral("stan"));
            for (int batch = 10000; batch >= 1;) {
                auto sent = stan->run(QStringLiteral("SELECT count(pg_notify('anything', repeat('x', 7900) || %1 || '-' || g)) "
                                                     "FROM generate_series(1, %2) g")
                                          .arg(i)
                                          .arg(batch));
                if (sent.ok) continue;
                ASSERT_TRUE(sent.message.contains(QStringLiteral("too many notifications"))) << sent.message.toStdString();
                batch /= 100;
            }
            ++full;
        });
    for (std::thread& t : flooders) t.join();
    ASSERT_EQ(full, 3);
    auto admin = std::make_unique<PostgresSession>(testing::PostgresConnectionInfo{admin_.host, admin_.port, admin_.database, admin_.user, admin_.password});
    EXPECT_FALSE(admin->run(QStringLiteral("NOTIFY anything")).ok) << "the queue still takes notifications";

    // Every write goes through: the owner's editor, and the participant with her own SQL.
    int failed = 0;
    const int pushesBefore = pushes;
    for (int i = 0; i < 10; ++i) {
        CloudRecord marker(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("markers-%1").arg(i), film});
        auto saved = olga.privateCloudDatabase().saveRecord(marker);
        if (!saved) {
            ++failed;
            ADD_FAILURE() << saved.error().localizedDescription.toStdString();
        }
        auto wrote = as(QStringLiteral("edna"))->run(
            QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, "
                           "modifier, change_seq) VALUES ('olga', 'film', $1, 'Thing', convert_to('{}', 'UTF8'), 1, 0, 0, '', '', 0)"),
            {QStringLiteral("edna-%1").arg(i)});
        if (!wrote.ok) {
            ++failed;
            ADD_FAILURE() << wrote.message.toStdString();
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(olga.privateCloudDatabase().shareZone(film, QStringLiteral("stan"), ZonePermission::readOnly));
    EXPECT_TRUE(olga.privateCloudDatabase().unshareZone(film, QStringLiteral("stan")));
    // No notice reached the participant's device; it sees the changes all the same.
    EXPECT_TRUE(testing::waitFor([&] { return pushes > pushesBefore; }, 30000));
    auto changes = edna.sharedCloudDatabase().fetchZoneChanges(RecordZoneID{QStringLiteral("film"), QStringLiteral("olga")}, std::nullopt);
    ASSERT_TRUE(changes);
    EXPECT_GE(changes->changedRecords.size(), 21u);
    edna.setPushHandler({});
}

} // namespace
} // namespace cutova
