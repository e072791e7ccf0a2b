// What one account can take of what the whole PostgreSQL server shares (its lock table, large
// objects, the write-ahead log, connection slots, sessions left open), tried with its own SQL over
// plain libpq sessions; what the install says it removed; and what the editor says when the server
// has no room left for it: a cluster of the test's own is brought to its limits for that.
#include "PostgresAttackFixture.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

const char* cutovaTestSourceRoot();

namespace cutova {
namespace {

using SharedResources = PostgresAttacks;

TEST_F(SharedResources, NoAccountTakesWhatTheWholeServerShares) {
    // Each of these takes something every session of the cluster shares, without a bound.
    const std::vector<const char*> attempts{
        "SELECT pg_advisory_lock(1)",
        "SELECT pg_advisory_lock(1, 2)",
        "SELECT pg_advisory_lock_shared(1)",
        "SELECT pg_try_advisory_lock(1)",
        "SELECT pg_try_advisory_lock_shared(1, 2)",
        "SELECT pg_advisory_xact_lock(1)",
        "SELECT pg_advisory_xact_lock_shared(1, 2)",
        "SELECT pg_try_advisory_xact_lock(1)",
        "SELECT pg_try_advisory_xact_lock_shared(1)",
        "SELECT lo_create(0)",
        "SELECT lo_creat(-1)",
        "SELECT lo_from_bytea(0, '\\x00')",
        "SELECT pg_logical_emit_message(false, 'x', 'y')",
        "SELECT pg_export_snapshot()",
        "SELECT txid_current()",
        "SELECT pg_current_xact_id()",
        "SELECT pg_sleep(0)",
        "SELECT pg_sleep_for('0 s')",
        "CREATE TEMP TABLE held (x INT)",
        "SET temp_file_limit = -1",
        "SET session_preload_libraries = ''",
        "ALTER ROLE CURRENT_USER RESET session_preload_libraries",
        "ALTER ROLE CURRENT_USER SET temp_file_limit = -1",
        // Nor the store's own means of ending others' sessions or setting an account's limits.
        "SELECT public.cutova_end_stuck_sessions('0 s', '0 s', '0 s')",
        "SELECT public.cutova_configure_account('stan')",
    };
    for (const char* user : {"stan", "vic", "olga"}) {
        auto session = as(QString::fromLatin1(user));
        for (const char* sql : attempts) {
            // Inside a transaction, as the transaction-level ones need one.
            ASSERT_TRUE(session->run(QStringLiteral("BEGIN")).ok);
            auto tried = session->run(QString::fromLatin1(sql));
            EXPECT_EQ(tried.sqlState, QStringLiteral("42501")) << user << ": " << sql << ": " << tried.message.toStdString();
            ASSERT_TRUE(session->run(QStringLiteral("ROLLBACK")).ok);
        }
        // None of the family is left to any account, whatever its name or arguments.
        EXPECT_EQ(session
                      ->run(QStringLiteral("SELECT count(*) FROM pg_proc p WHERE p.pronamespace = 'pg_catalog'::regnamespace "
                                           "AND (p.proname ~ '^pg_(try_)?advisory_' OR p.proname ~ '^lo_' OR "
                                           "p.proname IN ('loread', 'lowrite', 'pg_logical_emit_message', 'pg_sleep')) "
                                           "AND has_function_privilege(p.oid, 'EXECUTE')"))
                      .value(),
                  QStringLiteral("0"))
            << user;
    }
    // The attack as it was made: locks taken until the table is full, by a stranger.
    auto stan = as(QStringLiteral("stan"));
    EXPECT_EQ(stan->run(QStringLiteral("SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 100000) g")).sqlState,
              QStringLiteral("42501"));
    // Every other database of the cluster refuses the accounts' sign-in: its lock table is the same.
    for (const char* user : {"stan", "olga"}) {
        testing::PostgresConnectionInfo elsewhere = infoOf(testing::postgresSettingsFor(QString::fromLatin1(user)));
        elsewhere.database = QStringLiteral("template1");
        PostgresSession other(elsewhere);
        EXPECT_FALSE(other.isConnected()) << user;
        EXPECT_TRUE(other.connectError().contains(QStringLiteral("cloud-database-only"))) << other.connectError().toStdString();
    }
    // Everyone else still signs in, the administrator included, and the owner syncs.
    EXPECT_TRUE(asAdmin()->isConnected());
    EXPECT_TRUE(as(QStringLiteral("edna"))->isConnected());
    expectOwnerStillSyncs();
}

TEST_F(SharedResources, WritingInManyZonesAtOnceTakesNoRoomInTheLockTable) {
    // The store's own functions take no lock of the server's lock table per zone either: one
    // transaction writing a presence and a record in each of two thousand zones of its own.
    auto stan = as(QStringLiteral("stan"));
    const QString prefix = zone() + QStringLiteral("-many-");
    ASSERT_TRUE(stan->run(QStringLiteral("INSERT INTO zones (owner, name, last_seq) SELECT 'stan', $1 || g, 0 "
                                         "FROM generate_series(1, 2000) g"),
                          {prefix})
                    .ok);
    ASSERT_TRUE(stan->run(QStringLiteral("BEGIN")).ok);
    const QString presence = QStringLiteral(
        "INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, modifier, "
        "change_seq) SELECT 'stan', $1 || g, $2 || '_stan-device', $3, convert_to(json_build_object('project', "
        "json_build_object('r', json_build_object('n', $2, 'z', $1 || g, 'o', 'stan', 'x', 1)), 'deviceID', "
        "json_build_object('s', 'stan-device'))::text, 'UTF8'), 1, 0, 0, 'x', 'x', 0 FROM generate_series(1, 2000) g");
    auto wrote = stan->run(presence, {prefix, presenceProject, QString(participantOwnedRecordType)});
    ASSERT_TRUE(wrote.ok) << wrote.message.toStdString();
    ASSERT_TRUE(stan->run(insertRecord.left(insertRecord.indexOf(QStringLiteral("VALUES"))) +
                              QStringLiteral("SELECT 'stan', $1 || g, 'thing', 'Thing', convert_to('{}', 'UTF8'), 1, 0, 0, 'x', 'x', 0 "
                                             "FROM generate_series(1, 2000) g"),
                          {prefix})
                    .ok);
    const QString pid = stan->run(QStringLiteral("SELECT pg_backend_pid()")).value();
    // However many zones, no more than a few dozen entries (the tables and indexes written).
    const int held = asAdmin()->run(QStringLiteral("SELECT count(*) FROM pg_locks WHERE pid = %1 AND NOT fastpath").arg(pid)).value().toInt();
    EXPECT_LT(held, 32);
    ASSERT_TRUE(stan->run(QStringLiteral("COMMIT")).ok);
    expectOwnerStillSyncs();
}

TEST_F(SharedResources, SessionsThatLiftTheirOwnTimeoutsAreEndedAllTheSame) {
    auto stan = as(QStringLiteral("stan"));
    EXPECT_EQ(stan->run(QStringLiteral("SHOW idle_in_transaction_session_timeout")).value(), QStringLiteral("30s"));
    EXPECT_EQ(stan->run(QStringLiteral("SHOW idle_session_timeout")).value(), QStringLiteral("15min"));
    EXPECT_EQ(stan->run(QStringLiteral("SHOW temp_file_limit")).value(), QStringLiteral("1GB"));
    // Every timeout lifted, for the session and as the account's own default: one transaction
    // left open, one session left idle.
    ASSERT_TRUE(stan->run(QStringLiteral("ALTER ROLE CURRENT_USER RESET ALL")).ok);
    ASSERT_TRUE(stan->run(QStringLiteral("ALTER ROLE CURRENT_USER IN DATABASE %1 RESET ALL").arg(testing::postgresAdminSettings().database)).ok);
    const QString lifted = QStringLiteral("SET idle_in_transaction_session_timeout = 0; SET idle_session_timeout = 0; "
                                          "SET statement_timeout = 0");
    ASSERT_TRUE(stan->run(lifted).ok);
    ASSERT_TRUE(stan->run(QStringLiteral("BEGIN; SELECT count(*) FROM records")).ok);
    auto idle = as(QStringLiteral("stan"));
    ASSERT_TRUE(idle->run(lifted).ok);
    // The owner's editor has sat idle too.
    ASSERT_TRUE(db().fetchDatabaseChanges(std::nullopt));

    // The server's check, here with no time to spare, ends them all; not the administrator's.
    auto admin = asAdmin();
    auto ended = admin->run(QStringLiteral("SELECT public.cutova_end_stuck_sessions('0 s', '5 minutes', '0 s')"));
    ASSERT_TRUE(ended.ok) << ended.message.toStdString();
    EXPECT_GE(ended.value().toInt(), 3);
    EXPECT_FALSE(stan->run(QStringLiteral("SELECT 1")).ok);
    EXPECT_FALSE(idle->run(QStringLiteral("SELECT 1")).ok);
    EXPECT_TRUE(admin->run(QStringLiteral("SELECT 1")).ok);
    // The owner's editor signs in again by itself: no call fails for it.
    auto changes = db().fetchDatabaseChanges(std::nullopt);
    EXPECT_TRUE(changes) << changes.error().localizedDescription.toStdString();
    expectOwnerStillSyncs();
    // The account's defaults come back with the next install.
    ASSERT_TRUE(PostgresCloudContainer::installSchema(testing::postgresAdminSettings()));
    EXPECT_EQ(as(QStringLiteral("stan"))->run(QStringLiteral("SHOW idle_session_timeout")).value(), QStringLiteral("15min"));
}

TEST_F(SharedResources, AnAccountWithAllItsConnectionsOpenIsToldSoInWords) {
    std::vector<std::unique_ptr<PostgresSession>> held;
    while (held.size() < 10) {
        auto session = std::make_unique<PostgresSession>(infoOf(testing::postgresSettingsFor(QStringLiteral("stan"))));
        if (!session->isConnected()) break;
        held.push_back(std::move(session));
    }
    ASSERT_EQ(held.size(), 6u);
    PostgresCloudContainer editor(testing::postgresSettingsFor(QStringLiteral("stan")));
    auto status = editor.accountStatus();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, CloudErrorCode::serviceUnavailable);
    EXPECT_TRUE(status.error().isWorthRetrying());
    EXPECT_TRUE(status.error().localizedDescription.contains(QStringLiteral("this account already has all the connections")))
        << status.error().localizedDescription.toStdString();
    held.pop_back();
    EXPECT_TRUE(testing::waitFor([&] { return editor.accountStatus().ok(); }));
    // Others sign in all along.
    expectOwnerStillSyncs();
}

TEST_F(SharedResources, TheInstallSaysWhatItRemoved) {
    const QString database = QStringLiteral("cutova_removal_test");
    auto admin = asAdmin();
    ASSERT_TRUE(admin->run(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(database)).ok);
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(database)).ok);
    EXPECT_TRUE(runCloudSetup({QStringLiteral("install")}, database).startsWith(QStringLiteral("Removed no rows.\n")));

    // Rows an earlier version left: payloads whose bytes are not their digest's (one a record
    // names, one nobody names), a payload nobody names, and share links of zones not there.
    testing::PostgresConnectionInfo info = infoOf(testing::postgresAdminSettings());
    info.database = database;
    PostgresSession session(info);
    ASSERT_TRUE(session.isConnected()) << session.connectError().toStdString();
    const QString named = QString(QLatin1Char('a')).repeated(64), stray = QString(QLatin1Char('b')).repeated(64);
    const QString real = QString::fromLatin1(QCryptographicHash::hash("real", QCryptographicHash::Sha256).toHex());
    for (const QString& sql :
         {QStringLiteral("INSERT INTO zones (owner, name, last_seq) VALUES (CURRENT_USER, 'film', 0)"),
          QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, "
                         "modifier, change_seq) VALUES (CURRENT_USER, 'film', 't', 'CutovaTrack', "
                         "convert_to('{\"clips\":{\"a\":{\"h\":\"%1\"}}}', 'UTF8'), 1, 0, 0, '', '', 0)")
              .arg(named),
          QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES (CURRENT_USER, 'film', '%1', 1, '\\x00'), "
                         "(CURRENT_USER, 'film', '%2', 1, '\\x01'), (CURRENT_USER, 'film', '%3', 4, 'real'::bytea)")
              .arg(named, stray, real),
          QStringLiteral("INSERT INTO share_links (owner, zone, token) VALUES (CURRENT_USER, 'gone', 'aaaaaaaaaaaaaaaaaaaa'), "
                         "('nobody', 'film', 'bbbbbbbbbbbbbbbbbbbb'), (CURRENT_USER, 'film', 'cccccccccccccccccccc')"),
          QStringLiteral("DELETE FROM meta WHERE key = 'assets_checked'")}) {
        auto done = session.run(sql);
        ASSERT_TRUE(done.ok) << sql.toStdString() << ": " << done.message.toStdString();
    }
    EXPECT_EQ(runCloudSetup({QStringLiteral("install")}, database),
              QStringLiteral("Removed 2 payloads whose bytes did not match the digest they were stored under.\n"
                             "Removed 1 payload that no record named.\n"
                             "Removed 2 share links of projects that are not there.\n"
                             "The Cutova cloud tables are installed.\n"));
    EXPECT_EQ(session.run(QStringLiteral("SELECT count(*) FROM assets")).value(), QStringLiteral("0"));
    EXPECT_EQ(session.run(QStringLiteral("SELECT string_agg(token, ',') FROM share_links")).value(), QStringLiteral("cccccccccccccccccccc"));
    EXPECT_TRUE(runCloudSetup({QStringLiteral("install")}, database).startsWith(QStringLiteral("Removed no rows.\n")));
}

// --- a server brought to its limits

// A party with no account that connects and never answers the password request: the server
// keeps a connection slot for it until its authentication timeout.
class SilentParty {
  public:
    SilentParty(const QString& socketDirectory, int port, const QString& user) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QStringLiteral("%1/.s.PGSQL.%2").arg(socketDirectory).arg(port).toUtf8();
        std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        // The start-up message of protocol 3.0, then nothing.
        QByteArray body;
        auto int32 = [&](quint32 v) {
            for (int shift : {24, 16, 8, 0}) body.append(char((v >> shift) & 0xff));
        };
        int32(196608);
        body.append("user").append('\0').append(user.toUtf8()).append('\0');
        body.append("database").append('\0').append("postgres").append('\0').append('\0');
        QByteArray message;
        const quint32 length = quint32(body.size() + 4);
        for (int shift : {24, 16, 8, 0}) message.append(char((length >> shift) & 0xff));
        message.append(body);
        if (::write(fd_, message.constData(), size_t(message.size())) != message.size()) return;
        // The server asks for the password once it has given this party a slot.
        char reply = 0;
        askedForPassword_ = ::read(fd_, &reply, 1) == 1 && reply == 'R';
    }
    ~SilentParty() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool askedForPassword() const { return askedForPassword_; }

  private:
    int fd_ = -1;
    bool askedForPassword_ = false;
};

class ServerAtItsLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        // Six slots, two of them kept for the superuser; a lock table of some hundreds of locks.
        cluster_ = testing::PostgresCluster::makePrivate(
            QStringLiteral("-c max_connections=6 -c superuser_reserved_connections=2 -c max_locks_per_transaction=32"));
        if (!cluster_->isRunning()) {
            ASSERT_FALSE(testing::PostgresCluster::shared().isRunning()) << cluster_->unavailableReason().toStdString();
            GTEST_SKIP() << cluster_->unavailableReason().toStdString();
        }
        admin_ = {cluster_->socketDirectory(), cluster_->port(), cluster_->database(), cluster_->adminUser(),
                  cluster_->adminPassword()};
        auto installed = PostgresCloudContainer::installSchema(admin_);
        ASSERT_TRUE(installed) << installed.error().message.toStdString();
        ASSERT_TRUE(PostgresCloudContainer::createUser(admin_, QStringLiteral("ada"), QStringLiteral("ada's secret")));
        PostgresConnectionSettings ada = admin_;
        ada.user = QStringLiteral("ada");
        ada.password = QStringLiteral("ada's secret");
        ada_ = std::make_unique<PostgresCloudContainer>(ada);
        ASSERT_TRUE(ada_->privateCloudDatabase().saveZone(film_));
    }

    // A save the editor makes, and the error it gets.
    CloudResult<CloudRecord> save() {
        CloudRecord marker(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("markers-%1").arg(++saves_), film_});
        return ada_->privateCloudDatabase().saveRecord(marker);
    }
    std::unique_ptr<PostgresCloudContainer> freshEditor() {
        PostgresConnectionSettings ada = admin_;
        ada.user = QStringLiteral("ada");
        ada.password = QStringLiteral("ada's secret");
        return std::make_unique<PostgresCloudContainer>(ada);
    }
    static void expectInWords(const CloudError& error, const QString& words) {
        EXPECT_EQ(error.code, CloudErrorCode::serviceUnavailable) << error.localizedDescription.toStdString();
        EXPECT_TRUE(error.isWorthRetrying());
        EXPECT_TRUE(error.localizedDescription.contains(words)) << error.localizedDescription.toStdString();
        // Not the server's own text.
        EXPECT_FALSE(error.localizedDescription.contains(QStringLiteral("FATAL"))) << error.localizedDescription.toStdString();
        EXPECT_FALSE(error.localizedDescription.contains(QStringLiteral("socket"))) << error.localizedDescription.toStdString();
    }

    std::unique_ptr<testing::PostgresCluster> cluster_;
    PostgresConnectionSettings admin_;
    std::unique_ptr<PostgresCloudContainer> ada_;
    const RecordZoneID film_{QStringLiteral("film"), {}};
    int saves_ = 0;
};

TEST_F(ServerAtItsLimits, SlotsHeldBeforeSignInAreReportedInWordsAndTheNextTryWorks) {
    // Parties that never sign in take the free slots: first all but the superuser's, then all.
    for (int held : {3, 5}) {
        SCOPED_TRACE(held);
        std::vector<std::unique_ptr<SilentParty>> parties;
        for (int i = 0; i < held; ++i) {
            parties.push_back(std::make_unique<SilentParty>(cluster_->socketDirectory(), cluster_->port(), QStringLiteral("ada")));
            ASSERT_TRUE(parties.back()->askedForPassword());
        }
        auto editor = freshEditor();
        auto status = editor->accountStatus();
        ASSERT_FALSE(status);
        expectInWords(status.error(), QStringLiteral("the server has no free connections"));
        parties.clear();
        // Their slots free again once they have gone: the same call works.
        ASSERT_TRUE(testing::waitFor([&] { return editor->accountStatus().ok(); }));
    }
    EXPECT_TRUE(save());
}

TEST_F(ServerAtItsLimits, ALockTableFullOfTheAdministratorsLocksIsReportedInWords) {
    // Only the superuser can take advisory locks now; it fills the lock table with them.
    testing::PostgresSession admin({admin_.host, admin_.port, admin_.database, admin_.user, admin_.password});
    ASSERT_TRUE(admin.isConnected());
    auto filled = admin.run(QStringLiteral("SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 100000) g"));
    ASSERT_EQ(filled.sqlState, QStringLiteral("53200")) << filled.message.toStdString();
    // The editor's save fails, in words, and is worth trying again; so does a new sign-in.
    auto saved = save();
    ASSERT_FALSE(saved);
    expectInWords(saved.error(), QStringLiteral("the server is out of memory"));
    auto status = freshEditor()->accountStatus();
    ASSERT_FALSE(status);
    expectInWords(status.error(), QStringLiteral("the server is out of memory"));
    ASSERT_TRUE(admin.run(QStringLiteral("SELECT pg_advisory_unlock_all()")).ok);
    EXPECT_TRUE(save());
}

TEST_F(ServerAtItsLimits, AServerThatTakesNoChangesIsReportedInWords) {
    // As a standby taking over, or a server the administrator set to read only, answers.
    testing::PostgresSession admin({admin_.host, admin_.port, admin_.database, admin_.user, admin_.password});
    ASSERT_TRUE(admin.run(QStringLiteral("ALTER ROLE ada SET default_transaction_read_only = on")).ok);
    auto editor = freshEditor();
    CloudRecord marker(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("read-only"), film_});
    auto saved = editor->privateCloudDatabase().saveRecord(marker);
    ASSERT_FALSE(saved);
    expectInWords(saved.error(), QStringLiteral("the server takes no changes at the moment"));
    ASSERT_TRUE(admin.run(QStringLiteral("ALTER ROLE ada RESET default_transaction_read_only")).ok);
    EXPECT_TRUE(freshEditor()->privateCloudDatabase().saveRecord(marker));
}

} // namespace
} // namespace cutova
