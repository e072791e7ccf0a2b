// What one account can do, with its own SQL over plain libpq sessions, to hold up another's writes
// through what the PostgreSQL server shares: rows and locks of the store's tables, the
// notification queue, and the check that ends stuck sessions. No write of another account fails
// for it or waits more than a few seconds, and a device still sees every change.
#include "PostgresAttackFixture.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace cutova {
namespace {

using Holdups = PostgresAttacks;

// Whether the server process `pid` is still there, as the administrator sees it.
bool sessionAlive(PostgresSession& admin, int pid) {
    return admin.run(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(pid)).value() == QStringLiteral("1");
}

// How long the owner may wait for what another account holds: a few seconds, however the wait
// ends (the client's lock timeout bounds only waits for a lock, not a server that ends the holder
// and tries again).
constexpr qint64 longestWaitMs = 5000;

// Runs `action`, and says how long it took, in milliseconds of the wall clock.
template <class Action> auto timed(qint64& ms, Action action) {
    QElapsedTimer timer;
    timer.start();
    auto result = action();
    ms = timer.elapsed();
    return result;
}

// A statement that keeps its session busy until it is ended (its timeout lifted first), on the
// processor alone (a set function in FROM would fill temporary files, and end at their limit).
const QString busyForever = QStringLiteral("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r");

TEST_F(Holdups, AParticipantsOpenTransactionHoldsUpNoActionOfTheOwner) {
    // The "Can view" participant leaves the insert of his presence open; the "Can edit" one leaves
    // a write of the owner's zone open in one session and keeps another such write busy.
    auto vic = as(QStringLiteral("vic"));
    ASSERT_TRUE(vic->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0; BEGIN")).ok);
    auto presence = vic->run(insertRecord, {QStringLiteral("olga"), zone(), presenceName(QStringLiteral("vic-device")),
                                            QString(participantOwnedRecordType), presenceFields(zone(), QStringLiteral("vic-device")),
                                            QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("vic"), QStringLiteral("0")});
    ASSERT_TRUE(presence.ok) << presence.message.toStdString();
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(edna->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0; BEGIN")).ok);
    ASSERT_TRUE(edna->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"),
                          {zone()})
                    .ok);

    // The owner removes the viewer and writes: neither waits more than a few seconds.
    qint64 waited = 0;
    auto removed = timed(waited, [&] { return db().unshareZone(zone_, QStringLiteral("vic")); });
    EXPECT_TRUE(removed) << removed.error().localizedDescription.toStdString();
    EXPECT_LE(waited, longestWaitMs) << "removing the viewer";
    CloudRecord marker(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("markers-held"), zone_});
    auto saved = timed(waited, [&] { return db().saveRecord(marker); });
    EXPECT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    EXPECT_LE(waited, longestWaitMs) << "the write past the open transaction";
    // The write left open was ended for it; the viewer's presence, which held nothing, was not.
    EXPECT_FALSE(edna->run(QStringLiteral("COMMIT")).ok);
    EXPECT_TRUE(vic->run(QStringLiteral("SELECT 1")).ok);

    // A write kept busy rather than idle.
    auto busy = as(QStringLiteral("edna"));
    ASSERT_TRUE(busy->run(QStringLiteral("SET statement_timeout = 0; BEGIN")).ok);
    ASSERT_TRUE(busy->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"),
                          {zone()})
                    .ok);
    PostgresSession::Outcome spun;
    std::thread spinner([&] { spun = busy->run(busyForever); });
    auto admin = asAdmin();
    ASSERT_TRUE(testing::waitFor([&] {
        return admin->run(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(busy->backendPid())).value() ==
               QStringLiteral("active");
    }));
    CloudRecord again(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("markers-held-busy"), zone_});
    saved = timed(waited, [&] { return db().saveRecord(again); });
    EXPECT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    EXPECT_LE(waited, longestWaitMs) << "the write past the busy transaction";
    if (!saved) (void)admin->run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(busy->backendPid()));
    spinner.join();
    EXPECT_FALSE(spun.ok);
    ASSERT_TRUE(vic->run(QStringLiteral("ROLLBACK")).ok);
    expectOwnerStillSyncs();
}

TEST_F(Holdups, AnotherAccountsOpenTransactionIsNotEndedForAParticipantsWrite) {
    // Only the owner's actions end what holds her zone: a participant waits his turn.
    auto olga = as(QStringLiteral("olga"));
    ASSERT_TRUE(olga->run(QStringLiteral("BEGIN")).ok);
    ASSERT_TRUE(olga->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"),
                          {zone()})
                    .ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(edna->run(QStringLiteral("SET lock_timeout = '1s'")).ok);
    auto waited = edna->run(insertRecord, {QStringLiteral("olga"), zone(), QStringLiteral("edna-waits"), QStringLiteral("Thing"),
                                           QStringLiteral("{}"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"),
                                           QStringLiteral("0")});
    EXPECT_EQ(waited.sqlState, QStringLiteral("55P03")) << waited.message.toStdString();
    EXPECT_TRUE(olga->run(QStringLiteral("COMMIT")).ok);
}

TEST_F(Holdups, AParticipantsOpenTransactionHoldsUpNoWriteOfAnotherParticipant) {
    // A second "Can edit" participant, writing the owner's zone through his editor, while the first
    // one holds the zone with a write of her own SQL: left open, or kept busy.
    PostgresCloudContainer pam(testing::postgresSettingsFor(QStringLiteral("pam")));
    ASSERT_TRUE(db().shareZone(zone_, QStringLiteral("pam"), ZonePermission::readWrite));
    auto admin = asAdmin();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "kept busy" : "left open");
        auto edna = as(QStringLiteral("edna"));
        ASSERT_TRUE(edna->run(QStringLiteral("SET idle_in_transaction_session_timeout = 0; SET statement_timeout = 0; BEGIN")).ok);
        ASSERT_TRUE(edna->run(QStringLiteral("UPDATE records SET fields = convert_to('{}', 'UTF8') WHERE owner = 'olga' AND zone = $1"),
                              {zone()})
                        .ok);
        PostgresSession::Outcome spun;
        std::thread spinner;
        if (busy) {
            spinner = std::thread([&] { spun = edna->run(busyForever); });
            ASSERT_TRUE(testing::waitFor([&] {
                return admin->run(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(edna->backendPid())).value() ==
                       QStringLiteral("active");
            }));
        }
        CloudRecord marker(QStringLiteral("CutovaMarkers"), RecordID{QStringLiteral("pam-%1").arg(busy), RecordZoneID{zone(), QStringLiteral("olga")}});
        const auto started = std::chrono::steady_clock::now();
        auto saved = pam.sharedCloudDatabase().saveRecord(marker);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        // The holder is ended once it has held the zone for two seconds; the write is not left to
        // its lock timeout.
        EXPECT_LT(waited, std::chrono::seconds(5)) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        if (busy) {
            if (!saved) (void)admin->run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(edna->backendPid()));
            spinner.join();
            EXPECT_FALSE(spun.ok);
        } else {
            EXPECT_FALSE(edna->run(QStringLiteral("COMMIT")).ok);
        }
    }
    expectOwnerStillSyncs();
}

TEST_F(Holdups, OnlyItsAuthorChangesAPresenceNotEvenAWriterOfTheZone) {
    // The viewer's presence; the "Can edit" participant, who writes every other record of the
    // zone, tries to change it with her own SQL.
    const QString name = presenceName(QStringLiteral("vic-device"));
    auto made = as(QStringLiteral("vic"))->run(insertRecord, {QStringLiteral("olga"), zone(), name, QString(participantOwnedRecordType),
                                                             presenceFields(zone(), QStringLiteral("vic-device"),
                                                                            QStringLiteral("\"currentTime\":{\"d\":1}")),
                                                             QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("vic"),
                                                             QStringLiteral("0")});
    ASSERT_TRUE(made.ok) << made.message.toStdString();
    // Vic's presence as the owner reads it.
    auto vicsPresence = [&] {
        return as(QStringLiteral("olga"))
            ->run(QStringLiteral("SELECT convert_from(fields, 'UTF8') || record_type || version || modifier FROM records "
                                 "WHERE owner = 'olga' AND zone = $1 AND name = $2 AND creator = 'vic'"),
                  {zone(), name})
            .value();
    };
    const QString before = vicsPresence();
    ASSERT_FALSE(before.isEmpty());
    auto edna = as(QStringLiteral("edna"));
    const QString changedFields = presenceFields(zone(), QStringLiteral("vic-device"), QStringLiteral("\"currentTime\":{\"d\":99}"));
    const std::vector<QString> attempts{
        QStringLiteral("UPDATE records SET fields = convert_to($3, 'UTF8') WHERE owner = 'olga' AND zone = $1 AND name = $2"),
        QStringLiteral("UPDATE records SET record_type = 'CutovaTrack' WHERE owner = 'olga' AND zone = $1 AND name = $2 AND $3 <> ''"),
        QStringLiteral("UPDATE records SET modifier = 'edna', version = version + 1 WHERE owner = 'olga' AND zone = $1 AND name = $2 "
                       "AND $3 <> ''"),
        QStringLiteral("UPDATE records SET fields = convert_to($3, 'UTF8') WHERE owner = 'olga' AND zone = $1 AND name LIKE $2 || '%'"),
    };
    for (const QString& sql : attempts) {
        auto tried = edna->run(sql, {zone(), name, changedFields});
        EXPECT_TRUE(!tried.ok || tried.affectedRows == 0) << sql.toStdString() << ": " << tried.affectedRows;
    }
    // Writing "over" it makes a presence of her own beside it, and a record of another type under
    // its name is refused.
    auto over = edna->run(insertRecord, {QStringLiteral("olga"), zone(), name, QString(participantOwnedRecordType), changedFields,
                                         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("vic"), QStringLiteral("0")});
    if (over.ok) {
        EXPECT_EQ(as(QStringLiteral("olga"))
                      ->run(QStringLiteral("SELECT count(*) FROM records WHERE owner = 'olga' AND zone = $1 AND name = $2 AND creator = 'edna'"),
                            {zone(), name})
                      .value(),
                  QStringLiteral("1"));
    }
    auto typed = edna->run(insertRecord, {QStringLiteral("olga"), zone(), name, QStringLiteral("CutovaTrack"), QStringLiteral("{}"),
                                          QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("edna"), QStringLiteral("0")});
    EXPECT_FALSE(typed.ok);
    EXPECT_EQ(vicsPresence(), before);
    expectOwnerStillSyncs();
}

TEST_F(Holdups, TheSweepEndsOnlySessionsThatHoldOthersBack) {
    auto admin = asAdmin();
    // A stranger listens and keeps the session busy, so it reads nothing it is sent; the "Can
    // edit" participant listens and never reads; the viewer is only slow to read a large result.
    auto stan = as(QStringLiteral("stan"));
    ASSERT_TRUE(stan->run(QStringLiteral("LISTEN flood; SET statement_timeout = 0")).ok);
    PostgresSession::Outcome spun;
    std::thread spinner([&] { spun = stan->run(busyForever); });
    // However the test ends, the busy session is ended and its thread joined.
    struct EndSpinner {
        std::function<void()> end;
        ~EndSpinner() { end(); }
    } endSpinner{[&] {
        if (!spinner.joinable()) return;
        (void)asAdmin()->run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(stan->backendPid()));
        spinner.join();
    }};
    auto edna = as(QStringLiteral("edna"));
    ASSERT_TRUE(edna->run(QStringLiteral("LISTEN flood")).ok);
    auto vic = as(QStringLiteral("vic"));
    ASSERT_TRUE(vic->run(QStringLiteral("SET statement_timeout = 0")).ok);
    ASSERT_TRUE(vic->sendWithoutReading(QStringLiteral("SELECT repeat('x', 100000) FROM generate_series(1, 3000)")));
    // The queue fills past a few per cent.
    for (int batch = 0; batch < 4; ++batch)
        ASSERT_TRUE(admin->run(QStringLiteral("SELECT count(pg_notify('flood', repeat('x', 7900) || g)) FROM generate_series(1, 8000) g")).ok);
    ASSERT_GT(admin->run(QStringLiteral("SELECT pg_notification_queue_usage()")).value().toDouble(), 0.01);
    auto stateOf = [&](int pid) {
        return admin->run(QStringLiteral("SELECT state || '/' || coalesce(wait_event, '') FROM pg_stat_activity WHERE pid = %1").arg(pid)).value();
    };
    ASSERT_TRUE(testing::waitFor([&] { return stateOf(vic->backendPid()) == QStringLiteral("active/ClientWrite"); }))
        << stateOf(vic->backendPid()).toStdString();
    ASSERT_TRUE(testing::waitFor([&] { return stateOf(edna->backendPid()) == QStringLiteral("idle/ClientWrite"); }))
        << stateOf(edna->backendPid()).toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    auto ended = admin->run(QStringLiteral("SELECT public.cutova_end_stuck_sessions(holding => '1 second')"));
    ASSERT_TRUE(ended.ok) << ended.message.toStdString();
    ASSERT_TRUE(testing::waitFor([&] { return !sessionAlive(*admin, stan->backendPid()) && !sessionAlive(*admin, edna->backendPid()); },
                                 20000))
        << "ended " << ended.value().toStdString() << "; the busy listener " << stateOf(stan->backendPid()).toStdString()
        << ", the listener that does not read " << stateOf(edna->backendPid()).toStdString() << ", the queue "
        << admin->run(QStringLiteral("SELECT pg_notification_queue_usage()")).value().toStdString();
    spinner.join();
    EXPECT_FALSE(spun.ok);
    EXPECT_TRUE(sessionAlive(*admin, vic->backendPid())) << "a session only slow to read was ended";
    (void)admin->run(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(vic->backendPid()));
    // With its holders gone, the queue empties again.
    EXPECT_TRUE(testing::waitFor([&] {
        return admin->run(QStringLiteral("SELECT pg_notification_queue_usage()")).value().toDouble() < 0.01;
    }));
    expectOwnerStillSyncs();
}

TEST_F(Holdups, NoticesAreReadOffTheContainersThreadAndHandedOverCoalesced) {
    int pushes = 0;
    owner_->setPushHandler([&](const QString&) { ++pushes; });
    ASSERT_TRUE(db().saveSubscription(CloudSubscription{QStringLiteral("changes"), true}));
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = owner_->pushWatchCounts();
        return counts.looks >= 1 && !counts.lookPending;
    }));
    const auto before = owner_->pushWatchCounts();
    // Three sessions flood the owner's channel (as if its name had leaked) while this thread is busy
    // elsewhere.
    const QString channel = ownerChannel();
    ASSERT_FALSE(channel.isEmpty());
    std::vector<std::thread> flooders;
    for (int i = 0; i < 3; ++i)
        flooders.emplace_back([channel] {
            auto stan = as(QStringLiteral("stan"));
            for (int batch = 0; batch < 20; ++batch)
                (void)stan->run(QStringLiteral("SELECT count(pg_notify($1, repeat('x', 4000) || g)) FROM generate_series(1, 100) g"),
                                {channel});
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto whileBusy = owner_->pushWatchCounts();
    for (std::thread& t : flooders) t.join();
    // The notices were read while this thread did not run its events.
    EXPECT_GT(whileBusy.wakeUps, before.wakeUps);
    ASSERT_TRUE(testing::waitFor([&] {
        const auto counts = owner_->pushWatchCounts();
        return counts.wakeUps >= before.wakeUps + 6000 && !counts.lookPending;
    }));
    // Six thousand notices reached this thread as a handful of wake-ups, and made no fetch.
    const auto after = owner_->pushWatchCounts();
    EXPECT_LT(after.handedOver - before.handedOver, 200u);
    EXPECT_EQ(pushes, 0);
    owner_->setPushHandler({});
}

} // namespace
} // namespace cutova
