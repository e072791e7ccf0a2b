// The administrator's ordinary work on the cloud's database: a copy of it, restored from a dump
// (pg_dump, pg_restore) or made with CREATE DATABASE ... TEMPLATE, serves its accounts once the
// install has run in it, as the README says, as a store of its own that repeats no version or
// change number of the original's; and the install locks no role out of a database it
// could use before, an administrator's own role made a member of the accounts' group included.
#include "PostgresAttackFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using Maintenance = PostgresAttacks;

const QString serverPrograms() {
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    const QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    return versions.isEmpty() ? QString() : lib.filePath(versions.first() + QStringLiteral("/bin/"));
}

// The owner's settings for another database of the cluster.
PostgresConnectionSettings olgaIn(const QString& database) {
    PostgresConnectionSettings s = testing::postgresSettingsFor(QStringLiteral("olga"));
    s.database = database;
    return s;
}

// What the owner's editor reads of its zone in `database`: the track's name, or why it cannot.
QString trackNameIn(const QString& database, const RecordZoneID& zone) {
    PostgresCloudContainer editor(olgaIn(database));
    auto track = editor.privateCloudDatabase().fetchRecord(RecordID{trackName, zone});
    if (!track) return QStringLiteral("failed: ") + track.error().localizedDescription;
    return track->string(QStringLiteral("name")).value_or(QString());
}

// The store id of `database`, as its administrator reads it.
QString storeIDIn(const QString& database) {
    testing::PostgresConnectionInfo info = PostgresAttacks::adminInfo();
    info.database = database;
    PostgresSession admin(info);
    return admin.run(QStringLiteral("SELECT value FROM meta WHERE key = 'store_id'")).value();
}

TEST_F(Maintenance, ARestoredOrCopiedCloudDatabaseServesItsAccountsOnceTheInstallRanThere) {
    auto admin = asAdmin();
    const QString source = QStringLiteral("cutova_maintained"), restored = QStringLiteral("cutova_restored"),
                  copied = QStringLiteral("cutova_copied");
    for (const QString& db : {source, restored, copied})
        ASSERT_TRUE(admin->run(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(db)).ok);
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(source)).ok);
    runCloudSetup({QStringLiteral("install")}, source);
    {
        // The owner's project in the cloud's database.
        PostgresCloudContainer editor(olgaIn(source));
        ASSERT_TRUE(editor.privateCloudDatabase().saveZone(zone_));
        CloudRecord track(QStringLiteral("CutovaTrack"), RecordID{trackName, zone_});
        track.set(QStringLiteral("name"), QStringLiteral("Dialogue"));
        auto saved = editor.privateCloudDatabase().saveRecord(track);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    }
    ASSERT_EQ(trackNameIn(source, zone_), QStringLiteral("Dialogue"));

    // A dump restored into a new database, and a copy made from the database as a template.
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("cloud.dump"));
    bool ok = false;
    QString output = runAsAdministrator(serverPrograms() + QStringLiteral("pg_dump"), {QStringLiteral("-Fc"), QStringLiteral("-f"), dump},
                                        source, &ok);
    ASSERT_TRUE(ok) << output.toStdString();
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(restored)).ok);
    output = runAsAdministrator(serverPrograms() + QStringLiteral("pg_restore"), {QStringLiteral("--exit-on-error"), dump}, restored, &ok);
    ASSERT_TRUE(ok) << output.toStdString();
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(copied, source)).ok);

    // The original goes on after the dump and the copy: a device learns of a change made there.
    std::optional<ServerChangeToken> deviceToken;
    std::int64_t sourceVersion = 0;
    {
        PostgresCloudContainer editor(olgaIn(source));
        CloudRecord later(QStringLiteral("Thing"), RecordID{QStringLiteral("after-the-dump"), zone_});
        auto saved = editor.privateCloudDatabase().saveRecord(later);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        sourceVersion = saved->recordChangeTag.value_or(QString()).toLongLong();
        auto changes = editor.privateCloudDatabase().fetchDatabaseChanges(std::nullopt);
        ASSERT_TRUE(changes);
        deviceToken = changes->token;
    }
    const QString sourceStore = storeIDIn(source);
    ASSERT_FALSE(sourceStore.isEmpty());

    for (const QString& db : {restored, copied}) {
        SCOPED_TRACE(db.toStdString());
        // Until the install has run there, the accounts' sign-in is kept to the databases it knows.
        EXPECT_TRUE(trackNameIn(db, zone_).startsWith(QStringLiteral("failed: "))) << trackNameIn(db, zone_).toStdString();
        const QString said = runCloudSetup({QStringLiteral("install")}, db);
        EXPECT_TRUE(said.startsWith(QStringLiteral("Removed no rows.\n"))) << said.toStdString();
        EXPECT_EQ(trackNameIn(db, zone_), QStringLiteral("Dialogue"));
        // A store of its own: the device's change token from the original is refused, so the device
        // fetches again what it holds instead of taking the copy's older state for what it saw.
        EXPECT_NE(storeIDIn(db), sourceStore);
        PostgresCloudContainer editor(olgaIn(db));
        auto stale = editor.privateCloudDatabase().fetchDatabaseChanges(deviceToken);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().code, CloudErrorCode::changeTokenExpired);
        // No version the original issued, before the dump or after it, is issued again.
        CloudRecord more(QStringLiteral("Thing"), RecordID{QStringLiteral("after-the-copy"), zone_});
        auto saved = editor.privateCloudDatabase().saveRecord(more);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        EXPECT_GT(saved->recordChangeTag.value_or(QString()).toLongLong(), sourceVersion);
    }
    // The original keeps serving them, and keeps its store when the install runs there again.
    EXPECT_EQ(trackNameIn(source, zone_), QStringLiteral("Dialogue"));
    runCloudSetup({QStringLiteral("install")}, source);
    EXPECT_EQ(storeIDIn(source), sourceStore);
    for (const QString& db : {source, restored, copied}) (void)admin->run(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(db));
}

TEST_F(Maintenance, TheInstallLocksNoRoleOutOfADatabaseItCouldUse) {
    // The administrator's own role, made a member of the accounts' group to try the editor.
    auto admin = asAdmin();
    ASSERT_TRUE(admin->run(QStringLiteral("DROP ROLE IF EXISTS boss")).ok);
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE ROLE boss LOGIN PASSWORD 'boss secret'")).ok);
    ASSERT_TRUE(admin->run(QStringLiteral("GRANT cutova_users TO boss")).ok);
    auto bossIn = [](const QString& database) {
        const PostgresConnectionSettings a = testing::postgresAdminSettings();
        return std::make_unique<PostgresSession>(
            testing::PostgresConnectionInfo{a.host, a.port, database, QStringLiteral("boss"), QStringLiteral("boss secret")});
    };
    ASSERT_TRUE(bossIn(QStringLiteral("template1"))->isConnected());

    const QString said = runCloudSetup({QStringLiteral("install")}, testing::postgresAdminSettings().database);
    // It still signs in where it did, and the install says what it left as it was.
    auto elsewhere = bossIn(QStringLiteral("template1"));
    EXPECT_TRUE(elsewhere->isConnected()) << elsewhere->connectError().toStdString();
    EXPECT_TRUE(bossIn(testing::postgresAdminSettings().database)->isConnected());
    EXPECT_TRUE(said.contains(QStringLiteral("Left boss as it was"))) << said.toStdString();
    // The accounts made as accounts are still kept to the cloud's database.
    testing::PostgresConnectionInfo stan = infoOf(testing::postgresSettingsFor(QStringLiteral("stan")));
    stan.database = QStringLiteral("template1");
    EXPECT_FALSE(PostgresSession(stan).isConnected());
    ASSERT_TRUE(admin->run(QStringLiteral("DROP ROLE boss")).ok);
}

} // namespace
} // namespace cutova
