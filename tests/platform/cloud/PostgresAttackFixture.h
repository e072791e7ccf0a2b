// The test fixture of the attacks on the PostgreSQL store: the owner ("olga") with a zone holding
// one track, shared with a "Can view" participant ("vic") and a "Can edit" one ("edna"); a
// stranger ("stan") has nothing. Sessions are plain libpq ones signed in as those roles.
#pragma once

#include "support/CloudBackends.h"
#include "support/PostgresCluster.h"
#include "support/PostgresSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

const char* cutovaTestSourceRoot();

namespace cutova {
namespace {

using testing::PostgresSession;

const QString trackName = QStringLiteral("5E3F1C2A-0000-4000-8000-00000000A001");

// Inserts a record with every column given by the caller, as a hostile client would.
const QString insertRecord = QStringLiteral(
    "INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, modified_at, creator, modifier, "
    "change_seq) VALUES ($1, $2, $3, $4, convert_to($5, 'UTF8'), $6::bigint, $7::bigint, $7::bigint, $8, $8, $9::bigint)");

// The project a presence record of the tests belongs to; a presence is named "<project>_<device>".
const QString presenceProject = QStringLiteral("5E3F1C2A-0000-4000-8000-00000000B001");
inline QString presenceName(const QString& device) { return presenceProject + QLatin1Char('_') + device; }
// A presence record's fields as the editor writes them, with more fields given as JSON members.
inline QString presenceFields(const QString& zone, const QString& device, const QString& more = {}) {
    return QStringLiteral("{\"project\":{\"r\":{\"n\":\"%1\",\"z\":\"%2\",\"o\":\"olga\",\"x\":1}},"
                          "\"deviceID\":{\"s\":\"%3\"}%4}")
        .arg(presenceProject, zone, device, more.isEmpty() ? QString() : QLatin1Char(',') + more);
}

// Runs a PostgreSQL program (psql, pg_dump, pg_restore, or a script that passes its options to
// psql) as the test cluster's administrator against `database`; its output, and whether it ended
// well.
inline QString runAsAdministrator(const QString& program, const QStringList& arguments, const QString& database,
                                  bool* succeeded = nullptr) {
    const PostgresConnectionSettings admin = testing::postgresAdminSettings();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), admin.password);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList connection{QStringLiteral("-h"), admin.host, QStringLiteral("-p"), QString::number(admin.port),
                                 QStringLiteral("-U"), admin.user, QStringLiteral("-d"), database};
    if (program.endsWith(QLatin1String("cloud-setup")))
        process.start(QStringLiteral("bash"), QStringList{program} + arguments + connection);
    else
        process.start(program, arguments + connection);
    const bool finished = process.waitForFinished(120000);
    if (succeeded) *succeeded = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromLocal8Bit(process.readAll());
}

// Runs scripts/cloud-setup with the test cluster's administrator against `database`.
inline QString runCloudSetup(const QStringList& arguments, const QString& database) {
    bool ok = false;
    const QString output = runAsAdministrator(QString::fromUtf8(cutovaTestSourceRoot()) + QStringLiteral("/../scripts/cloud-setup"),
                                              arguments, database, &ok);
    EXPECT_TRUE(ok) << output.toStdString();
    return output;
}

class PostgresAttacks : public ::testing::Test {
  public:
    static testing::PostgresConnectionInfo adminInfo() { return infoOf(testing::postgresAdminSettings()); }

  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QStringLiteral("postgresql"));
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        // Each suite's file has a counter of its own: the zone is named for this process too.
        static int counter = 0;
        static const QString run = QUuid::createUuid().toString(QUuid::Id128).left(8);
        zone_ = RecordZoneID{QStringLiteral("film-%1-%2").arg(run).arg(++counter), {}};
        for (const char* user : {"vic", "edna", "stan"}) testing::postgresSettingsFor(QString::fromLatin1(user));
        owner_ = std::make_unique<PostgresCloudContainer>(testing::postgresSettingsFor(QStringLiteral("olga")));
        ASSERT_TRUE(db().saveZone(zone_));
        CloudRecord track(QStringLiteral("CutovaTrack"), RecordID{trackName, zone_});
        track.set(QStringLiteral("name"), QStringLiteral("Dialogue"));
        auto saved = db().saveRecord(track);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        ASSERT_TRUE(db().shareZone(zone_, QStringLiteral("vic"), ZonePermission::readOnly));
        ASSERT_TRUE(db().shareZone(zone_, QStringLiteral("edna"), ZonePermission::readWrite));
    }

    CloudDatabase& db() { return owner_->privateCloudDatabase(); }
    QString zone() const { return zone_.zoneName; }

    static testing::PostgresConnectionInfo infoOf(const PostgresConnectionSettings& s) {
        return {s.host, s.port, s.database, s.user, s.password};
    }
    static std::unique_ptr<PostgresSession> as(const QString& user) {
        auto session = std::make_unique<PostgresSession>(infoOf(testing::postgresSettingsFor(user)));
        EXPECT_TRUE(session->isConnected()) << session->connectError().toStdString();
        return session;
    }
    static std::unique_ptr<PostgresSession> asAdmin() {
        return std::make_unique<PostgresSession>(infoOf(testing::postgresAdminSettings()));
    }

    // A record of the owner's zone as the owner's own session reads it ("" when missing).
    QString column(const QString& column, const QString& name) {
        return as(QStringLiteral("olga"))
            ->run(QStringLiteral("SELECT %1::text FROM records WHERE owner = 'olga' AND zone = $1 AND name = $2").arg(column),
                  {zone(), name})
            .value();
    }
    // The owner's channel for wake-ups, as the administrator reads it (no other account can), once
    // her editor listens.
    static QString ownerChannel() {
        return asAdmin()->run(QStringLiteral("SELECT channel FROM push_channels WHERE account = 'olga'")).value();
    }
    QString serverNow() {
        return as(QStringLiteral("olga"))->run(QStringLiteral("SELECT (date_part('epoch', clock_timestamp()) * 1000)::bigint")).value();
    }

    // The owner's device, through the application's client: a change another device makes
    // reaches it, and its own saves go through.
    void expectOwnerStillSyncs() {
        auto before = db().fetchDatabaseChanges(std::nullopt);
        ASSERT_TRUE(before) << before.error().localizedDescription.toStdString();
        const QString name = QStringLiteral("after-%1").arg(++writes_);
        auto wrote = as(QStringLiteral("edna"))->run(insertRecord, {QStringLiteral("olga"), zone(), name, QStringLiteral("Thing"),
                                                                  QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"),
                                                                  QStringLiteral("edna"), QStringLiteral("0")});
        ASSERT_TRUE(wrote.ok) << wrote.message.toStdString();
        auto changes = db().fetchDatabaseChanges(before->token);
        ASSERT_TRUE(changes) << changes.error().localizedDescription.toStdString();
        ASSERT_EQ(changes->changedZones, std::vector<RecordZoneID>{zone_});
        auto records = db().fetchZoneChanges(zone_, before->token);
        ASSERT_TRUE(records);
        EXPECT_TRUE(std::any_of(records->changedRecords.begin(), records->changedRecords.end(),
                                [&](const CloudRecord& r) { return r.recordID.recordName == name; }));
        CloudRecord mine(QStringLiteral("Thing"), RecordID{name + QStringLiteral("-owner"), zone_});
        EXPECT_TRUE(db().saveRecord(mine));
    }

    std::unique_ptr<testing::CloudBackend> backend_;
    std::unique_ptr<PostgresCloudContainer> owner_;
    RecordZoneID zone_;
    int writes_ = 0;
};

} // namespace
} // namespace cutova
