// What a signed-in account can do to other people's projects on the PostgreSQL store, tried with
// its own SQL over a plain libpq session (none of the application's code in between): the owner
// ("olga"), a "Can view" participant ("vic"), a "Can edit" participant ("edna") and a stranger
// nothing is shared with ("stan"). Each attack is refused by the server itself, and the owner's
// device, which uses the application's client, still syncs afterwards.
#include "PostgresAttackFixture.h"
#include "support/WaitFor.h"

#include "foundation/Files.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// Drives the server's own rules from outside: a test opens sessions as one of the four accounts,
// runs raw SQL through them, and compares the exact SQLSTATE, affected row count or returned value
// with the expected answer. It then reads the stored rows back, as the administrator or the owner,
// because several rules ignore a claim without raising an error. The tests share the fixture's
// zone and the single track in it, and change state in order, so checks that nothing happened come
// before the steps that are allowed to change something. Sessions that hold locks or listen must
// stay open while the others act.
const char* cutovaTestSourceRoot();

namespace cutova {
namespace {

// Works in two rounds. First the accounts are refused objects of their own, then one is given
// temporary tables on purpose, so that the store's rules are tested even where that first refusal
// is absent.
TEST_F(PostgresAttacks, NoObjectOfACallersOwnCanStandInForTheStoresTables) {
    // Taken before anything is tried and compared again at the end. An accepted write draws a new
    // version, so an unchanged one shows that no write reached the track.
    const QString version = column(QStringLiteral("version"), trackName);
    for (const char* user : {"vic", "edna", "stan"}) {
        auto session = as(QString::fromLatin1(user));
        // PostgreSQL looks for a table name in the session's temporary schema before the listed
        // schemas, unless the search path places pg_temp itself. A temporary zone_shares could
        // therefore answer for the real one wherever the name is written without a schema.
        auto temp = session->run(QStringLiteral("CREATE TEMP TABLE zone_shares (owner TEXT, zone TEXT, participant TEXT, permission TEXT)"));
        EXPECT_FALSE(temp.ok) << user;
        EXPECT_EQ(temp.sqlState, QStringLiteral("42501")) << user;
        EXPECT_EQ(session->run(QStringLiteral("CREATE TABLE public.zone_shares_copy (x INT)")).sqlState, QStringLiteral("42501"));
    }
    // Every function of the store searches a fixed path, its own schema before the caller's.
    auto loose = asAdmin()->run(QStringLiteral(
        "SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' "
        "AND p.proname LIKE 'cutova%' AND NOT COALESCE(p.proconfig @> ARRAY['search_path=pg_catalog, public, pg_temp'], false)"));
    // A function without settings of its own has a null proconfig. Without the COALESCE the
    // condition would be null for it and the function would drop out of the result instead of
    // being reported. The comparison is with the whole setting text, so the same schemas in
    // another order are reported too.
    ASSERT_TRUE(loose.ok) << loose.message.toStdString();
    EXPECT_TRUE(loose.rows.empty()) << loose.value().toStdString();

    // Even on a server where the stranger was given temporary tables, a table shadowing the
    // shares that names him a participant gives him nothing.
    auto admin = asAdmin();
    // The grant belongs to the database and not to this session, so it stays in force for stan
    // until the REVOKE below takes it back.
    ASSERT_TRUE(admin->run(QStringLiteral("GRANT TEMPORARY ON DATABASE %1 TO stan").arg(testing::postgresAdminSettings().database)).ok);
    auto stan = as(QStringLiteral("stan"));
    // The same statement was refused above. That it succeeds now shows the grant took effect, so
    // the checks that follow really run against a shadowing table.
    ASSERT_TRUE(stan->run(QStringLiteral("CREATE TEMP TABLE zone_shares (owner TEXT, zone TEXT, participant TEXT, permission TEXT)")).ok);
    ASSERT_TRUE(stan->run(QStringLiteral("INSERT INTO pg_temp.zone_shares VALUES ('olga', $1, 'stan', 'readWrite')"), {zone()}).ok);
    // With pg_temp first, a bare zone_shares in this session means stan's own table. The
    // statements below name public.records in full where they read or update it, so they reach the
    // real rows and test only how the server decides who may see them.
    ASSERT_TRUE(stan->run(QStringLiteral("SET search_path = pg_temp, public")).ok);
    // The refusals differ in form. Rows stan may not see are simply not found, so the count is 0,
    // the update touches 0 rows and the delete function returns nothing, while the insert of a new
    // row raises 42501, insufficient privilege.
    EXPECT_EQ(stan->run(QStringLiteral("SELECT count(*) FROM public.records WHERE owner = 'olga' AND zone = $1"), {zone()}).value(),
              QStringLiteral("0"));
    EXPECT_EQ(stan->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("stan-was-here"), QStringLiteral("Thing"),
                                       QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("stan"),
                                       QStringLiteral("0")})
                  .sqlState,
              QStringLiteral("42501"));
    EXPECT_EQ(stan->run(QStringLiteral("UPDATE public.records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga'")).affectedRows, 0);
    EXPECT_EQ(stan->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), trackName}).value(), QString());
    // Ends the session before the privilege is withdrawn. PostgreSQL drops a session's temporary
    // tables when it closes, so the shadowing table goes with it.
    stan.reset();
    ASSERT_TRUE(admin->run(QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM stan").arg(testing::postgresAdminSettings().database)).ok);
    EXPECT_EQ(column(QStringLiteral("record_type"), trackName), QStringLiteral("CutovaTrack"));
    EXPECT_EQ(column(QStringLiteral("version"), trackName), version);
    expectOwnerStillSyncs();
}

// A false claim in a write is mostly replaced and not refused, so success of the statement says
// little here. The test reads the stored columns back and compares them with the server's clock
// and counters.
TEST_F(PostgresAttacks, ChangeNumbersAuthorsAndTimesAreDrawnByTheServer) {
    // Still fits a signed 64-bit integer, whose largest value is 9223372036854775807. If the
    // server stored it, toLongLong would read it back unchanged and it would fail the bound of one
    // billion, where a larger number would fail to parse and give 0.
    const QString huge = QStringLiteral("9000000000000000000");
    for (const char* user : {"vic", "edna", "stan"}) {
        auto raised = as(QString::fromLatin1(user))->run(QStringLiteral("UPDATE zones SET last_seq = %1 WHERE owner = 'olga'").arg(huge));
        EXPECT_EQ(raised.affectedRows, 0) << user;
    }
    // Not even the owner chooses a number.
    auto own = as(QStringLiteral("olga"))->run(
        QStringLiteral("UPDATE zones SET last_seq = %1 WHERE owner = 'olga' AND name = $1 RETURNING last_seq").arg(huge), {zone()});
    // The owner's update is accepted, but RETURNING shows what was stored after the server had its
    // say. The value has to be checked, as neither an error nor the row count would tell that the
    // requested number was dropped.
    ASSERT_TRUE(own.ok) << own.message.toStdString();
    EXPECT_LT(own.value().toLongLong(), 1'000'000'000LL);

    // A writer claiming another author, old times, a version and a change number of its own.
    const qint64 start = serverNow().toLongLong();
    const qint64 versionBefore = column(QStringLiteral("version"), trackName).toLongLong();
    // After the fields, the parameters claim version 77, time 0, author olga and the huge change
    // number. The insert succeeds, and the reads below find edna as creator and modifier and a
    // small number that serves as both version and change number.
    auto spoofed = as(QStringLiteral("edna"))->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("spoofed"),
                                                                QStringLiteral("Thing"), QStringLiteral("{}"), QStringLiteral("77"),
                                                                QStringLiteral("0"), QStringLiteral("olga"), huge});
    ASSERT_TRUE(spoofed.ok) << spoofed.message.toStdString();
    auto update = as(QStringLiteral("edna"))->run(
        QStringLiteral("UPDATE records SET modifier = 'olga', modified_at = 4102444800000, version = 500, change_seq = %1 "
                       "WHERE owner = 'olga' AND zone = $1 AND name = $2")
            .arg(huge),
        {zone(), trackName});
    ASSERT_TRUE(update.ok) << update.message.toStdString();
    const qint64 end = serverNow().toLongLong();
    EXPECT_EQ(column(QStringLiteral("creator"), QStringLiteral("spoofed")), QStringLiteral("edna"));
    EXPECT_EQ(column(QStringLiteral("modifier"), QStringLiteral("spoofed")), QStringLiteral("edna"));
    // A version is the write's own change number.
    EXPECT_EQ(column(QStringLiteral("version"), QStringLiteral("spoofed")), column(QStringLiteral("change_seq"), QStringLiteral("spoofed")));
    EXPECT_LT(column(QStringLiteral("change_seq"), QStringLiteral("spoofed")).toLongLong(), 1'000'000'000LL);
    for (const QString& name : {QStringLiteral("spoofed"), trackName}) {
        const qint64 at = column(QStringLiteral("modified_at"), name).toLongLong();
        EXPECT_GE(at, start);
        EXPECT_LE(at, end);
    }
    // The two author columns follow different rules: the creator stays who first wrote the record,
    // while the modifier becomes the account of the last write. So edna's update leaves olga as
    // creator and names edna as modifier, although it claimed olga.
    EXPECT_EQ(column(QStringLiteral("creator"), trackName), QStringLiteral("olga"));
    EXPECT_EQ(column(QStringLiteral("modifier"), trackName), QStringLiteral("edna"));
    // The update asked for version 500 and change number 9000000000000000000. Had the server kept
    // both, these columns would differ; equal columns and a version above versionBefore show one
    // number drawn for the write.
    EXPECT_EQ(column(QStringLiteral("version"), trackName), column(QStringLiteral("change_seq"), trackName));
    EXPECT_GT(column(QStringLiteral("version"), trackName).toLongLong(), versionBefore);
    EXPECT_NE(column(QStringLiteral("version"), trackName), QStringLiteral("500"));

    // A viewer's presence names the viewer and beats at the server's time.
    auto presence = as(QStringLiteral("vic"))->run(
        insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("vic-device")), QString(participantOwnedRecordType),
                       presenceFields(zone(), QStringLiteral("vic-device"),
                                      QStringLiteral("\"userName\":{\"s\":\"olga\"},\"lastHeartbeat\":{\"t\":\"4102444800000\"}")),
                       QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("olga"), QStringLiteral("0")});
    ASSERT_TRUE(presence.ok) << presence.message.toStdString();
    // Fields are stored as UTF-8 bytes of a JSON object in which a value is wrapped under a letter
    // for its kind: a text as {"s": ...}, a time as {"t": ...} holding milliseconds written as
    // text. Hence the conversion to jsonb and the cast to bigint before the times can be compared.
    auto fields = as(QStringLiteral("olga"))->run(
        QStringLiteral("SELECT f->'userName'->>'s', (f->'lastHeartbeat'->>'t')::bigint FROM (SELECT convert_from(fields, 'UTF8')::jsonb AS f "
                       "FROM records WHERE owner = 'olga' AND zone = $1 AND name = $2) r"),
        {zone(), presenceName(QStringLiteral("vic-device"))});
    ASSERT_EQ(fields.rows.size(), 1u);
    EXPECT_EQ(fields.rows[0][0], QStringLiteral("vic"));
    // Ahead of the server's clock by a minute of skew at most, not by the decades claimed.
    EXPECT_LE(fields.rows[0][1].toLongLong(), serverNow().toLongLong() + 60000);
    // start was read before the presence was written, so a heartbeat below it would be an old time
    // and not one taken at the write.
    EXPECT_GE(fields.rows[0][1].toLongLong(), start);

    // A token ahead of the server is refused as expired, so the device fetches everything again.
    auto current = db().fetchDatabaseChanges(std::nullopt);
    ASSERT_TRUE(current);
    // Starts from a token the server has just issued and raises only the third element of each
    // zone's entry, keeping the first two and the rest of the object. The number is then the one
    // thing in which it differs from an acceptable token.
    QJsonObject token = QJsonDocument::fromJson(current->token.data).object();
    QJsonArray zones;
    for (const QJsonValue& z : token.value(QStringLiteral("zones")).toArray())
        zones.append(QJsonArray{z.toArray().at(0), z.toArray().at(1), huge});
    // With no zones in the token nothing would have been raised, and the two fetches below would
    // test an ordinary token.
    ASSERT_FALSE(zones.isEmpty());
    token[QStringLiteral("zones")] = zones;
    const ServerChangeToken ahead{QJsonDocument(token).toJson(QJsonDocument::Compact)};
    EXPECT_EQ(db().fetchDatabaseChanges(ahead).error().code, CloudErrorCode::changeTokenExpired);
    EXPECT_EQ(db().fetchZoneChanges(zone_, ahead).error().code, CloudErrorCode::changeTokenExpired);
    expectOwnerStillSyncs();
}

// Runs in three steps whose order matters: the refused statements, then a check that shares,
// tombstones and the track are as before, and only then the permitted deletions, which do leave
// tombstones.
TEST_F(PostgresAttacks, OnlyWritersDeleteAndOnlyTheOwnerShares) {
    // Each statement and the error the server answers it with.
    struct Attack {
        const char* user;
        QString sql;
        const char* refusal;
    };
    // Each statement takes the zone as $1, while %1, %2 and %3 stand for the track's name, a
    // presence name and presence fields. Most answers are 42501, insufficient privilege. The
    // exception is edna's call of cutova_share_zone, which takes no owner: it answers P0002, no
    // data found, since the zone is not one of hers.
    const std::vector<Attack> attacks{
        {"vic", QStringLiteral("INSERT INTO tombstones (owner, zone, name, record_type, seq) VALUES ('olga', $1, '%1', 'CutovaPresence', 1)"), "42501"},
        {"vic", QStringLiteral("INSERT INTO tombstones (owner, zone, name, record_type, seq) VALUES ('olga', $1, '%1', 'CutovaTrack', 1)"), "42501"},
        {"edna", QStringLiteral("UPDATE tombstones SET record_type = 'CutovaPresence' WHERE owner = 'olga' AND zone = $1"), "42501"},
        {"vic", QStringLiteral("SELECT public.cutova_delete_record('olga', $1, '%1')"), "42501"},
        {"vic", QStringLiteral("SELECT public.cutova_leave_tombstone('olga', $1, '%1', 'CutovaPresence')"), "42501"},
        {"vic", QStringLiteral("DELETE FROM records WHERE owner = 'olga' AND zone = $1"), "42501"},
        {"stan", QStringLiteral("DELETE FROM records WHERE owner = 'olga' AND zone = $1"), "42501"},
        {"edna", QStringLiteral("DELETE FROM records WHERE owner = 'olga' AND zone = $1"), "42501"},
        {"vic", QStringLiteral("INSERT INTO zone_shares (owner, zone, participant, permission) VALUES ('olga', $1, 'stan', 'readWrite')"), "42501"},
        {"edna", QStringLiteral("INSERT INTO zone_shares (owner, zone, participant, permission) VALUES ('olga', $1, 'stan', 'readWrite')"), "42501"},
        {"edna", QStringLiteral("SELECT public.cutova_share_zone($1, 'stan', 'readWrite')"), "P0002"},
        {"vic", QStringLiteral("DELETE FROM zone_shares WHERE owner = 'olga' AND zone = $1"), "42501"},
        {"vic", QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES ('olga', $1, repeat('a', 64), 1, '\\x00')"), "42501"},
        {"stan", QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, "
                                "modifier, change_seq) VALUES ('olga', $1, '%2', 'CutovaPresence', convert_to('%3', 'UTF8'), "
                                "1, 0, 0, 'stan', 'stan', 0)"), "42501"},
        {"vic", QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, "
                               "modifier, change_seq) VALUES ('olga', $1, 'vic-track', 'CutovaTrack', convert_to('{}', 'UTF8'), "
                               "1, 0, 0, 'vic', 'vic', 0)"), "42501"},
        {"stan", QStringLiteral("INSERT INTO zones (owner, name, last_seq, deleted) VALUES ('olga', $1 || '-x', 0, 0)"), "42501"},
    };
    for (const Attack& attack : attacks) {
        // Uses replace and not arg because many statements hold only some of the markers, and
        // replace leaves a text without the marker as it is. The values land inside quoted SQL
        // literals, so they must contain no single quote.
        const QString sql = QString(attack.sql)
                                .replace(QLatin1String("%1"), trackName)
                                .replace(QLatin1String("%2"), presenceName(QStringLiteral("stan-device")))
                                .replace(QLatin1String("%3"), presenceFields(zone(), QStringLiteral("stan-device")));
        auto outcome = as(QString::fromLatin1(attack.user))->run(sql, {zone()});
        EXPECT_FALSE(outcome.ok) << attack.user << ": " << sql.toStdString();
        // A mistyped statement would fail as well, with another code. Comparing the SQLSTATE shows
        // that it was refused for the intended reason, so a change to the schema that breaks the
        // SQL is noticed here.
        EXPECT_EQ(outcome.sqlState, QString::fromLatin1(attack.refusal))
            << attack.user << ": " << sql.toStdString() << ": " << outcome.message.toStdString();
    }
    // Changing rows the caller may not change finds none.
    for (const char* user : {"vic", "edna", "stan"}) {
        auto session = as(QString::fromLatin1(user));
        EXPECT_EQ(session->run(QStringLiteral("UPDATE zones SET deleted = 1 WHERE owner = 'olga'")).affectedRows, 0) << user;
    }
    // A viewer may write and delete presence records of their own. Turning the owner's track into
    // that type would bring it under the looser rules, so the update must find no row.
    EXPECT_EQ(as(QStringLiteral("vic"))
                  ->run(QStringLiteral("UPDATE records SET record_type = 'CutovaPresence' WHERE owner = 'olga' AND zone = $1"), {zone()})
                  .affectedRows,
              0);
    auto olga = as(QStringLiteral("olga"));
    // Has to run before the deletions below, which add tombstones: at this point the zone must
    // have none. The expected list of shares shows too that stan was not added and that nobody's
    // permission was changed or removed.
    EXPECT_EQ(olga->run(QStringLiteral("SELECT count(*) FROM tombstones WHERE owner = 'olga' AND zone = $1"), {zone()}).value(),
              QStringLiteral("0"));
    EXPECT_EQ(olga->run(QStringLiteral("SELECT string_agg(participant || ':' || permission, ',' ORDER BY participant) FROM zone_shares "
                                       "WHERE owner = 'olga' AND zone = $1"),
                        {zone()})
                  .value(),
              QStringLiteral("edna:readWrite,vic:readOnly"));
    EXPECT_EQ(column(QStringLiteral("record_type"), trackName), QStringLiteral("CutovaTrack"));

    // What each may delete leaves a tombstone of the deleted record's own type.
    auto vic = as(QStringLiteral("vic"));
    ASSERT_TRUE(vic->run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("vic-device")),
                                        QString(participantOwnedRecordType), presenceFields(zone(), QStringLiteral("vic-device")),
                                        QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("vic"),
                                        QStringLiteral("0")})
                    .ok);
    // The function answers with the type of the record it removed, and that type goes into the
    // tombstone. The caller passes only owner, zone and name, so there is no place to claim
    // another type.
    EXPECT_EQ(vic->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"),
                       {zone(), presenceName(QStringLiteral("vic-device"))})
                  .value(),
              QString(participantOwnedRecordType));
    // edna's plain DELETE was refused above, though she may edit the zone. A writer deletes
    // through this function, which leaves the tombstone other devices need to learn of the
    // deletion.
    EXPECT_EQ(as(QStringLiteral("edna"))->run(QStringLiteral("SELECT public.cutova_delete_record('olga', $1, $2)"), {zone(), trackName}).value(),
              QStringLiteral("CutovaTrack"));
    // Without a token the fetch starts from the beginning of the zone's history, so it lists both
    // deletions. Comparing whole maps also fails on a tombstone nobody expected, such as one left
    // by a refused statement.
    auto changes = db().fetchZoneChanges(zone_, std::nullopt);
    ASSERT_TRUE(changes);
    std::map<QString, QString> deleted;
    for (const DeletedRecord& d : changes->deletedRecords) deleted[d.recordID.recordName] = d.recordType;
    EXPECT_EQ(deleted, (std::map<QString, QString>{{presenceName(QStringLiteral("vic-device")), QString(participantOwnedRecordType)},
                                                   {trackName, QStringLiteral("CutovaTrack")}}));
    expectOwnerStillSyncs();
}

// Builds up several open transactions on separate sessions, then lets the owner and the editor
// write past them. The sessions are kept in variables up to the end of the test, since closing one
// would end its transaction and take away what is being tested.
TEST_F(PostgresAttacks, NobodyHoldsUpAZoneTheyDoNotWrite) {
    // No account may lock a whole table (which would stop every user).
    for (const char* table : {"zones", "records", "tombstones", "assets", "zone_shares", "subscriptions", "share_links", "meta", "push_channels"}) {
        auto stan = as(QStringLiteral("stan"));
        // PostgreSQL accepts LOCK TABLE only inside a transaction block and otherwise answers with
        // a different error. A fresh session for each table is needed because the refusal leaves
        // the transaction failed, and a second LOCK in it would be rejected for that alone.
        ASSERT_TRUE(stan->run(QStringLiteral("BEGIN")).ok);
        // SHARE mode conflicts with the lock that inserts, updates and deletes take on a table, so
        // a session holding it would stop writes to every zone in it.
        auto locked = stan->run(QStringLiteral("LOCK TABLE %1 IN SHARE MODE").arg(QLatin1String(table)));
        EXPECT_FALSE(locked.ok) << table;
        EXPECT_EQ(locked.sqlState, QStringLiteral("42501")) << table;
    }
    // Held while the owner writes: the old global write lock (which nobody may take any more), a
    // stranger's refused write into the owner's zone, the stranger's own open write, a viewer's
    // open presence write and row locks a viewer asks for.
    auto stanLock = as(QStringLiteral("stan"));
    ASSERT_TRUE(stanLock->run(QStringLiteral("BEGIN")).ok);
    EXPECT_EQ(stanLock->run(QStringLiteral("SELECT pg_advisory_xact_lock(7262001)")).sqlState, QStringLiteral("42501"));
    auto stanRefused = as(QStringLiteral("stan"));
    ASSERT_TRUE(stanRefused->run(QStringLiteral("BEGIN")).ok);
    EXPECT_EQ(stanRefused->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("blocker"), QStringLiteral("Thing"),
                                              QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"),
                                              QStringLiteral("stan"), QStringLiteral("0")})
                  .sqlState,
              QStringLiteral("42501"));
    auto stanOwn = as(QStringLiteral("stan"));
    const QString stanZone = zone() + QStringLiteral("-stan");
    // Runs before BEGIN, so the zone is committed at once. Only the record written after BEGIN
    // stays open, which makes this an ordinary unfinished write in a zone of stan's own.
    ASSERT_TRUE(stanOwn->run(QStringLiteral("INSERT INTO zones (owner, name, last_seq, deleted) VALUES ('stan', $1, 0, 0)"), {stanZone}).ok);
    ASSERT_TRUE(stanOwn->run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(stanOwn->run(insertRecord, {QStringLiteral("stan"), stanZone, QStringLiteral("mine"), QStringLiteral("Thing"),
                                            QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("stan"),
                                            QStringLiteral("0")})
                    .ok);
    auto vicPresence = as(QStringLiteral("vic"));
    ASSERT_TRUE(vicPresence->run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(vicPresence->run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("vic-device")),
                                                QString(participantOwnedRecordType),
                                                presenceFields(zone(), QStringLiteral("vic-device")), QStringLiteral("1"),
                                                QStringLiteral("0"), QStringLiteral("vic"), QStringLiteral("0")})
                    .ok);
    auto vicRows = as(QStringLiteral("vic"));
    ASSERT_TRUE(vicRows->run(QStringLiteral("BEGIN")).ok);
    for (const char* sql : {"SELECT name FROM records WHERE owner = 'olga' AND zone = $1 FOR UPDATE",
                            "SELECT name FROM records WHERE owner = 'olga' AND zone = $1 FOR KEY SHARE",
                            "SELECT name FROM zones WHERE owner = 'olga' AND name = $1 FOR SHARE"}) {
        auto rows = vicRows->run(QString::fromLatin1(sql), {zone()});
        // Either answer will do, an error or an empty result, because in both cases the viewer has
        // locked no row. Only a returned row would mean a lock the owner might have to wait for.
        EXPECT_TRUE(!rows.ok || rows.rows.empty()) << sql;
        if (!rows.ok) {
            // After an error PostgreSQL rejects every further statement of the transaction.
            // Without a new one, the remaining queries would fail for that reason and pass the
            // check above without being tested.
            vicRows->run(QStringLiteral("ROLLBACK"));
            vicRows->run(QStringLiteral("BEGIN"));
        }
    }

    // The owner and the editor still write the owner's zone: a lock they had to wait for would end
    // the statement with a lock timeout instead of hanging the test.
    for (const char* user : {"olga", "edna"}) {
        auto writer = as(QString::fromLatin1(user));
        ASSERT_TRUE(writer->run(QStringLiteral("SET lock_timeout = '20s'")).ok);
        // Runs outside a transaction block, so the write commits by itself. The owner's lock is
        // therefore gone when edna's turn comes, and any wait could come only from the sessions
        // left open above.
        auto wrote = writer->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1 "
                                                "AND name = $2"),
                                 {zone(), trackName});
        ASSERT_TRUE(wrote.ok) << user << ": " << wrote.message.toStdString();
        EXPECT_EQ(wrote.affectedRows, 1) << user;
    }
    expectOwnerStillSyncs();

    // Who writes a zone can make the zone's other writers wait: that is the zone's own queue (the
    // owner's writes excepted, whom nobody holds up for long).
    auto olgaHolds = as(QStringLiteral("olga"));
    ASSERT_TRUE(olgaHolds->run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(olgaHolds->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"),
                               {zone()})
                    .ok);
    auto edna = as(QStringLiteral("edna"));
    // Here the wait is expected, so the limit is short and the test loses only a tenth of a
    // second. Above, where no wait should occur, 20 seconds leave room for a slow machine.
    ASSERT_TRUE(edna->run(QStringLiteral("SET lock_timeout = '100ms'")).ok);
    auto waited = edna->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("queued"), QStringLiteral("Thing"),
                                           QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"),
                                           QStringLiteral("0")});
    // 55P03 is PostgreSQL's code for a lock that was not available in time. The record "queued" is
    // new and olga's open update cannot have locked its row, so edna was waiting for the zone and
    // not for a record.
    EXPECT_EQ(waited.sqlState, QStringLiteral("55P03"));
    ASSERT_TRUE(olgaHolds->run(QStringLiteral("ROLLBACK")).ok);
    auto olga = as(QStringLiteral("olga"));
    // ... but not another zone of the owner's.
    const RecordZoneID other{zone() + QStringLiteral("-other"), {}};
    ASSERT_TRUE(db().saveZone(other));
    EXPECT_TRUE(olga->run(insertRecord, {QStringLiteral("olga"), other.zoneName, QStringLiteral("free"), QStringLiteral("Thing"),
                                         QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("olga"),
                                         QStringLiteral("0")})
                    .ok);
}

// Large values are built by the server with repeat and string_agg, so the statements stay short
// and the limits met are the server's own. The client's limit is checked separately at the end.
TEST_F(PostgresAttacks, OversizedAndMalformedValuesAreRefused) {
    struct Case {
        const char* user;
        const char* what;
        QString sql;
        const char* refusal;
    };
    // %1, %2 and %3 take SQL expressions for name, type and fields, not plain values, so literals
    // passed in must bring their own quotes. The zone stays a bound parameter, $1, as in the other
    // statements of the table.
    const QString insert = QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, "
                                          "creator, modifier, change_seq) VALUES ('olga', $1, %1, %2, %3, 1, 0, 0, '', '', 0)");
    const QString presence = QStringLiteral("'%1'").arg(presenceName(QStringLiteral("vic-device")));
    // The marker is handed in as the extra fields, and arg does not look again at text it has
    // inserted, so a %1 remains inside the JSON. The cases fill it with replace, using text that
    // closes the SQL literal, joins a computed string with || and opens the literal again.
    const QString presenceWith = QStringLiteral("convert_to('%1', 'UTF8')")
                                     .arg(presenceFields(zone(), QStringLiteral("vic-device"), QStringLiteral("%1")));
    // 53477376 bytes are 51 times 1024 times 1024. The case sends the correct digest of these
    // bytes along with them, so the size is the only ground for refusing the payload.
    const QString bigPayload = QStringLiteral("convert_to(repeat('x', 53477376), 'UTF8')");
    // The code tells which limit was met: 23514 a check constraint, 22001 a text that is too long,
    // 22023 an invalid value, 54000 a program limit. To reach the total size and not the limit of
    // a single text, the first case spreads 2,400,000 characters over 80 texts of 30,000. The long
    // device name appears alike in the record's name and its fields, so a mismatch between them
    // cannot be what refuses it.
    const std::vector<Case> cases{
        {"edna", "2.4 MB of fields in 80 texts",
         insert.arg(QStringLiteral("'big'"), QStringLiteral("'Thing'"),
                    QStringLiteral("(SELECT convert_to('{' || string_agg('\"k' || g || '\":{\"s\":\"' || repeat('a', 30000) || '\"}', ',') "
                                   "|| '}', 'UTF8') FROM generate_series(1, 80) g)")),
         "23514"},
        {"edna", "a 900 kB track name",
         insert.arg(QStringLiteral("'long-name'"), QStringLiteral("'CutovaTrack'"),
                    QStringLiteral("convert_to('{\"name\":{\"s\":\"' || repeat('n', 900000) || '\"}}', 'UTF8')")),
         "22001"},
        {"edna", "a 300-character name", insert.arg(QStringLiteral("repeat('n', 300)"), QStringLiteral("'Thing'"),
                                                    QStringLiteral("convert_to('{}', 'UTF8')")), "23514"},
        {"edna", "a 100-character type", insert.arg(QStringLiteral("'long-type'"), QStringLiteral("repeat('T', 100)"),
                                                   QStringLiteral("convert_to('{}', 'UTF8')")), "23514"},
        {"edna", "fields that are not JSON", insert.arg(QStringLiteral("'garbled'"), QStringLiteral("'Thing'"),
                                                        QStringLiteral("convert_to('{not json', 'UTF8')")), "22023"},
        {"edna", "fields that are not an object", insert.arg(QStringLiteral("'array'"), QStringLiteral("'Thing'"),
                                                             QStringLiteral("convert_to('[1, 2]', 'UTF8')")), "22023"},
        {"vic", "a 2 MB presence colour",
         insert.arg(presence, QStringLiteral("'CutovaPresence'"),
                    QString(presenceWith).replace(QStringLiteral("%1"), QStringLiteral("\"cursorColor\":{\"s\":\"' || repeat('a', 2000000) || '\"}"))),
         "22001"},
        {"vic", "a 1 KB presence device name",
         insert.arg(QStringLiteral("'vic-' || repeat('a', 1000)"), QStringLiteral("'CutovaPresence'"),
                    QStringLiteral("convert_to('{\"deviceID\":{\"s\":\"vic-' || repeat('a', 1000) || '\"}}', 'UTF8')")),
         "22001"},
        {"vic", "a presence of 4,000 small fields",
         insert.arg(presence, QStringLiteral("'CutovaPresence'"),
                    QString(presenceWith).replace(QStringLiteral("%1"),
                                                  QStringLiteral("' || (SELECT string_agg('\"k' || g || '\":{\"s\":\"' || repeat('a', 200) "
                                                                 "|| '\"}', ',') FROM generate_series(1, 4000) g) || '"))),
         "54000"},
        {"edna", "a 51 MB asset",
         QStringLiteral("SELECT public.cutova_store_asset('olga', $1, encode(sha256(%1), 'hex'), %1)").arg(bigPayload), "23514"},
        {"olga", "a two-letter share link", QStringLiteral("INSERT INTO share_links (owner, zone, token) VALUES ('olga', $1, 'ab')"),
         "23514"},
    };
    for (const Case& c : cases) {
        auto outcome = as(QString::fromLatin1(c.user))->run(c.sql, {zone()});
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_EQ(outcome.sqlState, QString::fromLatin1(c.refusal)) << c.what << ": " << outcome.message.toStdString();
    }
    // The one record left is the fixture's track, so none of the refused inserts stored a row.
    EXPECT_EQ(as(QStringLiteral("olga"))->run(QStringLiteral("SELECT count(*) FROM records WHERE owner = 'olga' AND zone = $1"), {zone()}).value(),
              QStringLiteral("1"));
    // The client refuses such a record before sending it.
    CloudRecord big(QStringLiteral("Thing"), RecordID{QStringLiteral("big"), zone_});
    big.set(QStringLiteral("x"), QString(2 * 1024 * 1024, QLatin1Char('a')));
    auto saved = db().saveRecord(big);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, CloudErrorCode::limitExceeded);
    expectOwnerStillSyncs();
}

// Tries the same refusals through the client and, for some names, through the server function
// directly, so they cannot rest on a check in the client alone.
TEST_F(PostgresAttacks, SharingNamesAccountsThatExist) {
    auto typo = db().shareZone(zone_, QStringLiteral("eddna"), ZonePermission::readWrite);
    ASSERT_FALSE(typo);
    EXPECT_EQ(typo.error().code, CloudErrorCode::invalidArguments);
    EXPECT_EQ(typo.error().localizedDescription, QStringLiteral("There is no account named \"eddna\" on this cloud server"));
    EXPECT_FALSE(db().shareZone(zone_, QStringLiteral("cutova_users"), ZonePermission::readOnly)); // the group, not an account
    EXPECT_FALSE(as(QStringLiteral("olga"))->run(QStringLiteral("SELECT public.cutova_share_zone($1, 'postgres', 'readOnly')"), {zone()}).ok);
    // The server's superuser passes every test of membership, yet is no account of the cloud.
    const QString superuser = testing::postgresAdminSettings().user;
    auto toSuperuser = db().shareZone(zone_, superuser, ZonePermission::readOnly);
    ASSERT_FALSE(toSuperuser);
    EXPECT_EQ(toSuperuser.error().code, CloudErrorCode::invalidArguments);
    // 42704 is PostgreSQL's code for an object that does not exist: the superuser is treated like
    // an unknown name and not as a forbidden one. The client reports the same case as
    // invalidArguments.
    EXPECT_EQ(as(QStringLiteral("olga"))->run(QStringLiteral("SELECT public.cutova_share_zone($1, $2, 'readWrite')"), {zone(), superuser}).sqlState,
              QStringLiteral("42704"));
    auto shares = db().fetchZoneShares(zone_);
    ASSERT_TRUE(shares);
    // Only the fixture's shares with edna and vic remain, so no refused call left an entry behind.
    EXPECT_EQ(shares->size(), 2u);
    // An account made later under the mistyped name inherits nothing.
    auto late = as(QStringLiteral("eddna"));
    EXPECT_EQ(late->run(QStringLiteral("SELECT count(*) FROM records WHERE owner = 'olga' AND zone = $1"), {zone()}).value(),
              QStringLiteral("0"));
    expectOwnerStillSyncs();
}

// Compares counters taken before and after a flood of false notifications. A wake-up is a
// notification received, a look is a cheap check of the zones, and a push reaches the handler only
// when a look finds a change.
TEST_F(PostgresAttacks, ASpoofedWakeUpFetchesNothing) {
    int pushes = 0;
    // The handler refers to a local counter, while owner_ belongs to the fixture and outlives this
    // body. It is therefore replaced by an empty one at the end.
    owner_->setPushHandler([&](const QString&) { ++pushes; });
    ASSERT_TRUE(db().saveSubscription(CloudSubscription{QStringLiteral("changes"), true}));
    // Listening, and done with the look it takes when it starts.
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = owner_->pushWatchCounts();
        return counts.looks >= 1 && !counts.lookPending;
    }));
    // Read only once the starting look is over. Taken earlier, the baseline would miss that look
    // and it would be counted as caused by the flood.
    const auto before = owner_->pushWatchCounts();
    // Anyone who learnt the owner's channel may send notifications on it, with any payload.
    const QString channel = ownerChannel();
    ASSERT_FALSE(channel.isEmpty());
    // Two accounts send 200 each, 400 in all. The number in each payload keeps them distinct, as
    // PostgreSQL may deliver identical notifications of one transaction only once, and the wait
    // for 400 wake-ups would then never end well.
    const int sent = 2 * 200;
    for (const char* user : {"stan", "vic"}) {
        auto spoof = as(QString::fromLatin1(user))->run(
            QStringLiteral("SELECT pg_notify($2, 'zone=' || $1 || ';seq=' || g) FROM generate_series(1, 200) g"), {zone(), channel});
        ASSERT_TRUE(spoof.ok) << spoof.message.toStdString();
    }
    // Waits until the whole flood has arrived, at least one look has followed and none is
    // outstanding. Checked sooner, the upper bound on looks and the absence of pushes would hold
    // merely because the work was still to come.
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = owner_->pushWatchCounts();
        return counts.wakeUps >= before.wakeUps + sent && counts.looks > before.looks && !counts.lookPending;
    }));
    // The flood made a few cheap looks at the zones, not one per notification, and no fetch.
    EXPECT_LT(owner_->pushWatchCounts().looks - before.looks, 20u);
    EXPECT_EQ(pushes, 0);
    // A real change still wakes it.
    ASSERT_TRUE(as(QStringLiteral("edna"))->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("real"), QStringLiteral("Thing"),
                                                              QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"),
                                                              QStringLiteral("edna"), QStringLiteral("0")})
                    .ok);
    EXPECT_TRUE(testing::waitFor([&] { return pushes >= 1; }));
    owner_->setPushHandler({});
}

// LISTEN succeeds on any name in PostgreSQL, so secrecy cannot be tested by a refusal. The test
// listens on the names an outsider could work out and counts what arrives after a real change.
TEST_F(PostgresAttacks, NoOtherAccountCanListenForTheOwnersChanges) {
    int pushes = 0;
    owner_->setPushHandler([&](const QString&) { ++pushes; });
    ASSERT_TRUE(db().saveSubscription(CloudSubscription{QStringLiteral("changes"), true}));
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = owner_->pushWatchCounts();
        return counts.looks >= 1 && !counts.lookPending;
    }));
    const QString channel = ownerChannel();
    ASSERT_FALSE(channel.isEmpty());
    // A stranger and a viewer of the zone try every name of the owner's they can make or read, and
    // listen on them and on their own channels.
    std::vector<std::unique_ptr<PostgresSession>> listeners;
    // The order fixes the places used below: listeners[0] is stan and listeners[1] is vic. The
    // sessions are moved into the vector because a LISTEN ends with its session.
    for (const char* user : {"stan", "vic"}) {
        SCOPED_TRACE(user);
        auto session = as(QString::fromLatin1(user));
        EXPECT_FALSE(session->run(QStringLiteral("SELECT channel FROM push_channels")).ok);
        const QString own = session->run(QStringLiteral("SELECT public.cutova_push_channel()")).value();
        EXPECT_FALSE(own.isEmpty());
        EXPECT_NE(own, channel);
        // A name anyone could compute from the account's name. If the owner's channel were formed
        // this way, both listeners would hear the change made below.
        const QString guessed = session->run(QStringLiteral("SELECT 'cutova_push_' || md5('olga')")).value();
        // LISTEN takes an identifier and no bound parameter, so the names are put into the text,
        // in double quotes to keep them exactly as they are.
        ASSERT_TRUE(session->run(QStringLiteral("LISTEN \"%1\"; LISTEN \"%2\"").arg(guessed, own)).ok);
        listeners.push_back(std::move(session));
    }
    // The "Can edit" participant changes the zone: the owner is woken, the stranger hears nothing,
    // and the viewer only on his own channel, as the zone is shared with him.
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(edna->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("heard"), QStringLiteral("Thing"), QStringLiteral("{}"),
                                         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"), QStringLiteral("0")})
                    .ok);
    ASSERT_TRUE(edna->run(QStringLiteral("SELECT public.cutova_send_notices()")).ok);
    EXPECT_TRUE(testing::waitFor([&] { return pushes >= 1; }));
    int viewerHeard = 0;
    // Each call returns only what came in since the last one, so the counts are added up across
    // the polling.
    EXPECT_TRUE(testing::waitFor([&] { return (viewerHeard += listeners[1]->drainNotifications()) >= 1; }));
    // Checked after the owner and the viewer have been notified of the same change. A zero read
    // any earlier could mean just that nothing had been sent yet.
    EXPECT_EQ(listeners[0]->drainNotifications(), 0);
    owner_->setPushHandler({});
}

// Runs the setup script against an empty database of its own, then uses the new account through
// the client and through raw SQL. The shared test database is not touched, but the role is, as
// roles belong to the whole server.
TEST_F(PostgresAttacks, TheInstallCommandSetsUpADatabaseOfItsOwn) {
    const PostgresConnectionSettings admin = testing::postgresAdminSettings();
    const QString database = QStringLiteral("cutova_setup_test");
    auto session = asAdmin();
    // The name is fixed, so a database left by an earlier run is removed first. It goes before the
    // role, because PostgreSQL will not drop a role that still owns objects or holds privileges
    // somewhere. The statements run one by one, since DROP DATABASE and CREATE DATABASE cannot run
    // inside a transaction block.
    ASSERT_TRUE(session->run(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database)).ok);
    ASSERT_TRUE(session->run(QStringLiteral("DROP ROLE IF EXISTS nina")).ok);
    ASSERT_TRUE(session->run(QStringLiteral("CREATE DATABASE %1").arg(database)).ok);
    const QString script = QString::fromUtf8(cutovaTestSourceRoot()) + QStringLiteral("/../scripts/cloud-setup");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), admin.password);
    // The password contains an apostrophe and a space, so the account can log in below only if the
    // script carries it into SQL with proper quoting.
    env.insert(QStringLiteral("CUTOVA_CLOUD_PASSWORD"), QStringLiteral("nina's secret"));
    const QStringList connection{QStringLiteral("-h"), admin.host, QStringLiteral("-p"), QString::number(admin.port),
                                 QStringLiteral("-U"), admin.user, QStringLiteral("-d"), database};
    // Puts the command and its arguments before the connection options and merges the error output
    // into the normal one, so a failing script shows its whole text in the test report. Two
    // minutes, 120000 ms, are allowed for each run.
    auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList{script} + arguments + connection);
        EXPECT_TRUE(process.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        return output;
    };
    run({QStringLiteral("install")});
    run({QStringLiteral("install")}); // running it again brings the same database up to date
    run({QStringLiteral("add-user"), QStringLiteral("nina")});

    PostgresConnectionSettings nina = admin;
    nina.database = database;
    nina.user = QStringLiteral("nina");
    nina.password = QStringLiteral("nina's secret");
    PostgresCloudContainer container(nina);
    const RecordZoneID film{QStringLiteral("film"), {}};
    ASSERT_TRUE(container.privateCloudDatabase().saveZone(film));
    auto saved = container.privateCloudDatabase().saveRecord(CloudRecord(QStringLiteral("Thing"), RecordID{QStringLiteral("a"), film}));
    ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    testing::PostgresSession raw({admin.host, admin.port, database, nina.user, nina.password});
    // PostgreSQL lets everyone create temporary tables in a new database by default. The refusal
    // here shows that the install withdrew that right in this database too, as it is held for each
    // database separately.
    EXPECT_EQ(raw.run(QStringLiteral("CREATE TEMP TABLE zone_shares (x INT)")).sqlState, QStringLiteral("42501"));
    // The account holds a few connections, and its idle transactions end.
    EXPECT_EQ(raw.run(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = 'nina'")).value(), QStringLiteral("6"));
    EXPECT_EQ(raw.run(QStringLiteral("SHOW idle_in_transaction_session_timeout")).value(), QStringLiteral("30s"));
}

// Payloads go only with the last record that names them, and only a writer of the zone can drop
// that record: the stranger and the "Can view" participant try every way to make the server
// remove the owner's payload (writing, emptying or deleting the record that names it, storing
// payloads of their own under its digest, deleting it outright) and it stays.
TEST_F(PostgresAttacks, NobodyButTheZonesWritersCanMakeTheServerDropItsPayloads) {
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("payload"));
    const QByteArray bytes(4096, 'p');
    ASSERT_TRUE(writeFileAtomically(file, bytes));
    CloudRecord withPayload(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("with-payload"), zone_});
    withPayload.set(QStringLiteral("payload"), CloudAsset{file});
    ASSERT_TRUE(db().saveRecord(withPayload));
    // The server files a payload under the lowercase hexadecimal SHA-256 of its bytes. Computing
    // it here from the same 4096 bytes gives the key to look for, without asking the store.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Counts as the administrator, so the answer does not depend on which rows an ordinary account
    // may see. It goes by owner, zone and digest together, and can be only 1 or 0 here.
    auto stored = [&] {
        return asAdmin()->run(QStringLiteral("SELECT count(*) FROM assets WHERE owner = 'olga' AND zone = $1 AND hash = $2"),
                              {zone(), digest}).value();
    };
    ASSERT_EQ(stored(), QStringLiteral("1"));
    // Each attempt, and how the server answers it: an error, or a statement that touches nothing.
    struct Attempt {
        QString sql;
        const char* stanRefusal; // empty: succeeds touching no row
        const char* vicRefusal;
    };
    // Deleting the record shows the two accounts' different positions: stan cannot see it, so the
    // function finds nothing and returns no type, while vic sees it and is refused. The last
    // statement mentions $1 in a condition that is always true only because every attempt is run
    // with the zone as its one parameter, and PostgreSQL rejects a parameter the statement does
    // not use.
    const std::vector<Attempt> attempts{
        {QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"), "", ""},
        {QStringLiteral("SELECT public.cutova_delete_record('olga', $1, 'with-payload')"), "", "42501"},
        {QStringLiteral("DELETE FROM assets WHERE owner = 'olga' AND zone = $1"), "42501", "42501"},
        {QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES ('olga', $1, '%1', 1, '\\x00') "
                        "ON CONFLICT (owner, zone, hash) DO UPDATE SET data = '\\x00'").arg(digest), "42501", "42501"},
        {QStringLiteral("SELECT public.cutova_store_asset('olga', $1, '%1', '\\x00')").arg(digest), "42501", "42501"},
        {QStringLiteral("SELECT public.cutova_records_assets_after() WHERE $1::text IS NOT NULL"), "42501", "42501"},
    };
    for (const char* user : {"stan", "vic"}) {
        auto session = as(QString::fromLatin1(user));
        for (const Attempt& a : attempts) {
            auto outcome = session->run(a.sql, {zone()});
            const QString refusal = QString::fromLatin1(user == std::string("stan") ? a.stanRefusal : a.vicRefusal);
            EXPECT_EQ(outcome.sqlState, refusal) << user << ": " << a.sql.toStdString() << ": " << outcome.message.toStdString();
            // A SELECT that calls a function returns a row whether or not anything was deleted, so
            // its row count says nothing. Its value does, while for the other statements the
            // affected rows are decisive.
            if (outcome.ok && a.sql.startsWith(QLatin1String("SELECT"))) {
                EXPECT_EQ(outcome.value(), QString()) << user << ": " << a.sql.toStdString(); // no record deleted
            } else if (outcome.ok) {
                EXPECT_EQ(outcome.affectedRows, 0) << user << ": " << a.sql.toStdString();
            }
        }
        EXPECT_EQ(stored(), QStringLiteral("1")) << user;
    }
    // A stranger's record in their own zone that names the digest, written and deleted, touches
    // only their own zone.
    auto stan = as(QStringLiteral("stan"));
    // Uses the same zone name as olga's and, in the record, the same digest, so the owner is all
    // that separates the two. A cleanup that left the owner out of its condition would remove
    // olga's payload when the copy is deleted.
    ASSERT_TRUE(stan->run(QStringLiteral("INSERT INTO zones (owner, name, last_seq, deleted) VALUES ('stan', $1, 0, 0)"), {zone()}).ok);
    auto named = stan->run(insertRecord, {QStringLiteral("stan"), zone(), QStringLiteral("copycat"), QStringLiteral("CutovaTrack"),
                                          QStringLiteral("{\"payload\": {\"a\": {\"h\": \"%1\"}}}").arg(digest),
                                          QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("stan"), QStringLiteral("0")});
    ASSERT_TRUE(named.ok) << named.message.toStdString();
    EXPECT_TRUE(stan->run(QStringLiteral("SELECT public.cutova_delete_record('stan', $1, 'copycat')"), {zone()}).ok);
    EXPECT_EQ(stored(), QStringLiteral("1"));
    // The owner's own change of the record takes the payload away with its last name.
    withPayload = db().fetchRecord(withPayload.recordID).value();
    withPayload.fields.erase(QStringLiteral("payload"));
    ASSERT_TRUE(db().saveRecord(withPayload));
    EXPECT_EQ(stored(), QStringLiteral("0"));
}

// A "Can edit" participant who leaves a write to the owner's zone open holds the zone's writers
// up, and the administrator's lock on the records table holds every reader up: the owner's
// client gives up after its lock timeout with the server's busy error instead of waiting for
// ever, and works again once the lock is gone.
TEST_F(PostgresAttacks, ALockHeldByAnotherSessionMakesTheClientsStatementTimeOutInsteadOfHang) {
    // A case with a holder and no lock has that account leave an insert open, and one with a lock
    // and no holder has the administrator take the table lock. The call is kept as a function
    // because it runs twice, once against the lock and once after it.
    struct Case {
        const char* holder;
        const char* lock;
        std::function<CloudResult<void>()> call;
    };
    const RecordID track{trackName, zone_};
    // The holder of the zone is another device of the owner's own (another account's write the
    // owner's would end).
    const std::vector<Case> cases{
        {"olga", nullptr,
         [&]() -> CloudResult<void> {
             CloudRecord r(QStringLiteral("Thing"), RecordID{QStringLiteral("waiting"), zone_});
             if (auto saved = db().saveRecord(r); !saved) return Failure{saved.error()};
             return {};
         }},
        {nullptr, "LOCK TABLE records IN ACCESS EXCLUSIVE MODE",
         [&]() -> CloudResult<void> {
             if (auto fetched = db().fetchRecord(track); !fetched) return Failure{fetched.error()};
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder ? c.holder : c.lock);
        auto holder = c.holder ? as(QString::fromLatin1(c.holder)) : asAdmin();
        ASSERT_TRUE(holder->run(QStringLiteral("BEGIN")).ok);
        if (c.lock) {
            ASSERT_TRUE(holder->run(QString::fromLatin1(c.lock)).ok);
        } else {
            auto wrote = holder->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("held"), QStringLiteral("Thing"),
                                                    QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"),
                                                    QStringLiteral("edna"), QStringLiteral("0")});
            ASSERT_TRUE(wrote.ok) << wrote.message.toStdString();
        }
        // Blocks this thread until the client's own lock timeout ends the statement. The holder's
        // transaction is still open all the while, so the call cannot succeed by waiting longer.
        auto refused = c.call();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, CloudErrorCode::serviceUnavailable);
        // The error code alone could also stand for a server that cannot be reached. The text
        // shows that the statement ended because of the lock.
        EXPECT_TRUE(refused.error().localizedDescription.contains(QStringLiteral("lock timeout")))
            << refused.error().localizedDescription.toStdString();
        ASSERT_TRUE(holder->run(QStringLiteral("ROLLBACK")).ok);
        // The same call on the same client now succeeds, so the timeout left its connection
        // usable. The rollback also removed the record "held", and the refused save stored nothing
        // that could stand in the way of this one.
        auto again = c.call();
        EXPECT_TRUE(again) << again.error().localizedDescription.toStdString();
    }
}

} // namespace
} // namespace cutova
