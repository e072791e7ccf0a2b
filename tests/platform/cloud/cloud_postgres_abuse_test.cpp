// What one account can do to the others through the PostgreSQL store's shared resources, tried
// with its own SQL over plain libpq sessions: payloads stored under a digest that is not theirs,
// presence records that flood the owner's editor or stand for another device, tombstones
// overwritten, connections and open transactions held, share links and shares where they do not
// belong. The server refuses each, and the owner's device keeps syncing.
#include "PostgresAttackFixture.h"

#include "foundation/Files.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cutova {
namespace {

class PostgresAbuse : public PostgresAttacks {
  protected:
    QString admin(const QString& sql, const std::vector<QString>& params = {}) {
        auto outcome = asAdmin()->run(sql, params);
        EXPECT_TRUE(outcome.ok) << outcome.message.toStdString();
        return outcome.value();
    }
    // Inserts a presence of `device` with the given extra fields as `user`.
    PostgresSession::Outcome insertPresence(PostgresSession& session, const QString& device, const QString& more = {}) {
        return session.run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(device), QString(participantOwnedRecordType),
                                          presenceFields(zone(), device, more), QStringLiteral("1"), QStringLiteral("0"),
                                          QStringLiteral("x"), QStringLiteral("0")});
    }
    std::map<QString, QString> deletions() {
        auto changes = db().fetchZoneChanges(zone_, std::nullopt);
        EXPECT_TRUE(changes);
        std::map<QString, QString> deleted;
        if (changes)
            for (const DeletedRecord& d : changes->deletedRecords) deleted[d.recordID.recordName] = d.recordType;
        return deleted;
    }
};

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST_F(PostgresAbuse, PayloadsEnterOnlyAsTheBytesOfTheirDigest) {
    // Nobody writes the table directly, the owner included.
    const QByteArray real(3000, 'r');
    const QString digest = sha256(real);
    for (const char* user : {"olga", "edna", "vic", "stan"}) {
        auto planted = as(QString::fromLatin1(user))->run(
            QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES ('olga', $1, $2, 1, '\\x00')"), {zone(), digest});
        EXPECT_EQ(planted.sqlState, QStringLiteral("42501")) << user << ": " << planted.message.toStdString();
        auto forged = as(QString::fromLatin1(user))->run(QStringLiteral("SELECT public.cutova_store_asset('olga', $1, $2, '\\x00')"),
                                                         {zone(), digest});
        EXPECT_EQ(forged.sqlState, QString::fromLatin1(user == std::string("vic") || user == std::string("stan") ? "42501" : "22023"))
            << user << ": " << forged.message.toStdString();
    }
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM assets WHERE owner = 'olga' AND zone = $1"), {zone()}), QStringLiteral("0"));

    // A row planted before the table was closed (here by the administrator) gives way to the
    // owner's real bytes, and the owner's device reads those back.
    admin(QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES ('olga', $1, $2, 1, '\\x00')"), {zone(), digest});
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("payload"));
    ASSERT_TRUE(writeFileAtomically(file, real));
    CloudRecord track(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("with-payload"), zone_});
    track.set(QStringLiteral("clipsPayload"), CloudAsset{file});
    ASSERT_TRUE(db().saveRecord(track));
    EXPECT_EQ(admin(QStringLiteral("SELECT encode(sha256(data), 'hex') FROM assets WHERE owner = 'olga' AND zone = $1 AND hash = $2"),
                    {zone(), digest}),
              digest);

    // An install over a database that still holds such rows drops those whose bytes are not their
    // digest's, and only those.
    const QString other = sha256(QByteArrayLiteral("other"));
    admin(QStringLiteral("UPDATE assets SET data = '\\x00', size = 1 WHERE owner = 'olga' AND zone = $1 AND hash = $2"), {zone(), digest});
    admin(QStringLiteral("DELETE FROM meta WHERE key = 'assets_checked'"));
    auto installed = PostgresCloudContainer::installSchema(testing::postgresAdminSettings());
    ASSERT_TRUE(installed) << installed.error().message.toStdString();
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM assets WHERE owner = 'olga' AND zone = $1"), {zone()}), QStringLiteral("0"));

    // The owner's device uploading the record again stores the real bytes; a payload a writer
    // stores without a record that names it goes with the zone's next write.
    ASSERT_TRUE(db().modifyRecords({track}, {}, SavePolicy::allKeys));
    auto stray = as(QStringLiteral("edna"))->run(QStringLiteral("SELECT public.cutova_store_asset('olga', $1, $2, 'other'::bytea)"),
                                                 {zone(), other});
    ASSERT_TRUE(stray.ok) << stray.message.toStdString();
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM assets WHERE owner = 'olga' AND zone = $1"), {zone()}), QStringLiteral("2"));
    expectOwnerStillSyncs();
    EXPECT_EQ(admin(QStringLiteral("SELECT string_agg(hash, ',') FROM assets WHERE owner = 'olga' AND zone = $1"), {zone()}), digest);
}

TEST_F(PostgresAbuse, AViewersPresenceNeitherFloodsTheOwnerNorTouchesATracksTombstone) {
    ASSERT_EQ(as(QStringLiteral("edna"))->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), trackName}).value(),
              QStringLiteral("CutovaTrack"));
    auto vic = as(QStringLiteral("vic"));
    // Named after the deleted track, or another device than its own: refused.
    auto asTrack = vic->run(insertRecord, {QStringLiteral("olga"), zone(), trackName, QString(participantOwnedRecordType),
                                           presenceFields(zone(), QStringLiteral("vic-device")), QStringLiteral("1"),
                                           QStringLiteral("0"), QStringLiteral("vic"), QStringLiteral("0")});
    EXPECT_EQ(asTrack.sqlState, QStringLiteral("22023")) << asTrack.message.toStdString();
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(insertPresence(*edna, QStringLiteral("edna-device")).ok);
    // Another account's device name makes a presence of vic's own, beside edna's, which he
    // cannot change or delete.
    auto squat = insertPresence(*vic, QStringLiteral("edna-device"));
    ASSERT_TRUE(squat.ok) << squat.message.toStdString();
    EXPECT_EQ(vic->run(QStringLiteral("UPDATE records SET fields = convert_to($2, 'UTF8') WHERE owner = 'olga' AND zone = $1 AND name = $3 "
                                      "AND creator = 'edna'"),
                       {zone(), presenceFields(zone(), QStringLiteral("edna-device")), presenceName(QStringLiteral("edna-device"))})
                  .affectedRows,
              0);
    const QString byAuthor = QStringLiteral("SELECT string_agg(creator, ',' ORDER BY creator) FROM records WHERE owner = 'olga' "
                                            "AND zone = $1 AND name = $2");
    EXPECT_EQ(admin(byAuthor, {zone(), presenceName(QStringLiteral("edna-device"))}), QStringLiteral("edna,vic"));
    EXPECT_EQ(vic->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), presenceName(QStringLiteral("edna-device"))})
                  .value(),
              QString(participantOwnedRecordType));
    EXPECT_EQ(admin(byAuthor, {zone(), presenceName(QStringLiteral("edna-device"))}), QStringLiteral("edna"));
    ASSERT_TRUE(insertPresence(*vic, QStringLiteral("edna-device")).ok);
    // Nor does he turn his presence into another type of record.
    EXPECT_FALSE(vic->run(QStringLiteral("UPDATE records SET record_type = 'CutovaTrack' WHERE owner = 'olga' AND zone = $1 AND name = $2"),
                          {zone(), presenceName(QStringLiteral("edna-device"))})
                     .ok);
    EXPECT_EQ(edna->run(QStringLiteral("UPDATE records SET record_type = 'CutovaTrack' WHERE owner = 'olga' AND zone = $1 AND name = $2"),
                        {zone(), presenceName(QStringLiteral("edna-device"))})
                  .sqlState,
              QStringLiteral("22023"));
    // A record of another type never shares a presence's name.
    EXPECT_EQ(edna->run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("edna-device")), QStringLiteral("CutovaTrack"),
                                       QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"),
                                       QStringLiteral("0")})
                  .sqlState,
              QStringLiteral("23505"));
    // Forty presences of a megabyte each: each list is cut, and four devices stay.
    const QString megabyte = QStringLiteral("\"selectedClipIDs\":{\"s\":\"%1\"},\"lockedTrackIDs\":{\"s\":\"%1\"}")
                                 .arg(QString(QStringLiteral("5E3F1C2A-0000-4000-8000-00000000C001,")).repeated(14000));
    for (int i = 1; i <= 40; ++i) {
        auto flood = insertPresence(*vic, QStringLiteral("vic-%1").arg(i), megabyte);
        ASSERT_TRUE(flood.ok) << i << ": " << flood.message.toStdString();
    }
    auto kept = as(QStringLiteral("olga"))->run(
        QStringLiteral("SELECT count(*), max(octet_length(fields)), sum(octet_length(fields)) FROM records WHERE owner = 'olga' "
                       "AND zone = $1 AND record_type = $2 AND creator = 'vic'"),
        {zone(), QString(participantOwnedRecordType)});
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0][0], QStringLiteral("4"));
    EXPECT_LE(kept.rows[0][1].toLongLong(), 80 * 1024);
    auto seen = db().query(CloudQuery{QString(participantOwnedRecordType), {}, {}, zone_, 0});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->records.size(), 5u); // vic's four devices and edna's one
    // A presence made and deleted under a name whose tombstone is a track's leaves it a track's.
    ASSERT_TRUE(edna->run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("vic-device")), QStringLiteral("CutovaTrack"),
                                         QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"),
                                         QStringLiteral("0")})
                    .ok);
    ASSERT_EQ(edna->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), presenceName(QStringLiteral("vic-device"))})
                  .value(),
              QStringLiteral("CutovaTrack"));
    ASSERT_TRUE(insertPresence(*vic, QStringLiteral("vic-device")).ok);
    ASSERT_EQ(vic->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), presenceName(QStringLiteral("vic-device"))})
                  .value(),
              QString(participantOwnedRecordType));
    const auto deleted = deletions();
    EXPECT_EQ(deleted.at(trackName), QStringLiteral("CutovaTrack"));
    EXPECT_EQ(deleted.at(presenceName(QStringLiteral("vic-device"))), QStringLiteral("CutovaTrack"));
    // A "Can edit" participant's record of another type under the track's name leaves the
    // track's tombstone too.
    ASSERT_TRUE(edna->run(insertRecord, {QStringLiteral("olga"), zone(), trackName, QStringLiteral("CutovaMarkers"), QStringLiteral("{}"),
                                         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"), QStringLiteral("0")})
                    .ok);
    EXPECT_EQ(deletions().at(trackName), QStringLiteral("CutovaTrack"));
    expectOwnerStillSyncs();
}

TEST_F(PostgresAbuse, AnAccountHoldsAFewConnectionsAndNoTransactionForLong) {
    EXPECT_EQ(admin(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = 'stan'")), QStringLiteral("6"));
    EXPECT_EQ(as(QStringLiteral("stan"))->run(QStringLiteral("SHOW idle_in_transaction_session_timeout")).value(), QStringLiteral("30s"));
    // A bounded flood of connections on the cluster's socket.
    std::vector<std::unique_ptr<PostgresSession>> held;
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        auto session = std::make_unique<PostgresSession>(infoOf(testing::postgresSettingsFor(QStringLiteral("stan"))));
        if (session->isConnected()) {
            held.push_back(std::move(session));
            continue;
        }
        ++refused;
        EXPECT_TRUE(session->connectError().contains(QStringLiteral("too many connections for role"))) << session->connectError().toStdString();
    }
    EXPECT_LE(held.size(), 6u);
    EXPECT_GE(refused, 24);
    expectOwnerStillSyncs();
}

TEST_F(PostgresAbuse, AnOpenTransactionHoldsUpNeitherTheInstallNorTheOwner) {
    // A stranger reading with the idle timeout switched off, and a "Can edit" participant with a
    // write left open on the owner's zone.
    auto stan = as(QStringLiteral("stan"));
    ASSERT_TRUE(stan->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0; BEGIN; SELECT count(*) FROM records")).ok);
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(edna->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0")).ok);
    ASSERT_TRUE(edna->run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(edna->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"), {zone()}).ok);
    auto installed = PostgresCloudContainer::installSchema(testing::postgresAdminSettings());
    ASSERT_TRUE(installed) << installed.error().message.toStdString();
    // Their sessions were ended; the owner writes again.
    EXPECT_FALSE(stan->run(QStringLiteral("SELECT 1")).ok);
    EXPECT_FALSE(edna->run(QStringLiteral("COMMIT")).ok);
    expectOwnerStillSyncs();
}

TEST_F(PostgresAbuse, AShareLinkIsWrittenOnlyForAZoneOfTheWritersOwn) {
    struct Attempt {
        const char* user;
        QString owner;
        QString zone;
    };
    const std::vector<Attempt> attempts{
        {"stan", QStringLiteral("olga"), zone()},
        {"edna", QStringLiteral("olga"), zone()},
        {"stan", QStringLiteral("stan"), zone()},                       // named like the owner's, but none of his
        {"olga", QStringLiteral("olga"), QStringLiteral("no-such-zone")}, // not there (yet)
    };
    int n = 0;
    for (const Attempt& a : attempts) {
        auto planted = as(QString::fromLatin1(a.user))->run(QStringLiteral("INSERT INTO share_links (owner, zone, token) VALUES ($1, $2, $3)"),
                                                            {a.owner, a.zone, QStringLiteral("planted-link-token-%1").arg(++n)});
        EXPECT_EQ(planted.sqlState, QStringLiteral("42501")) << a.user << " " << a.zone.toStdString() << ": " << planted.message.toStdString();
    }
    EXPECT_EQ(admin(QStringLiteral("SELECT count(*) FROM share_links WHERE token LIKE 'planted-link-token-%'")), QStringLiteral("0"));
    // The owner's own link still comes, and leads the participants there.
    auto token = db().shareLinkToken(zone_);
    ASSERT_TRUE(token) << token.error().localizedDescription.toStdString();
    PostgresCloudContainer vic(testing::postgresSettingsFor(QStringLiteral("vic")));
    auto target = vic.sharedCloudDatabase().resolveShareLink(token.value());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->zoneID.zoneName, zone());
}

} // namespace
} // namespace cutova
