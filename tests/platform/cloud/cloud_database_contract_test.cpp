// One contract for every cloud backend: what the sync engine relies on of the database, run
// against the embedded SQLite store and a private PostgreSQL cluster alike.
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include "foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>
#include "support/WaitFor.h"

namespace cutova {
namespace {

using testing::CloudBackend;

// Runs the event loop until the condition holds or the time is up.
using cutova::testing::waitFor;

// Each test runs once per backend. The fixture's own container plays the account's first device;
// tests open more containers for "alice" on the same backend to play her other devices, or the
// same device with other limits.
class CloudContract : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        // Every test works in zones of its own, so tests may share one store.
        zone_ = freshZone(QStringLiteral("zone-"));
        // The zone is saved before the test body runs because saving a record into a zone that
        // doesn't exist fails with zoneNotFound.
        alice_ = backend_->open(QStringLiteral("alice"));
        ASSERT_TRUE(alice_->privateCloudDatabase().saveZone(zone_));
    }

    CloudDatabase& db() { return alice_->privateCloudDatabase(); }

    // Gives each call a file name of its own (f1, f2 and so on), so a later payload doesn't
    // overwrite one that an earlier record's asset still points to.
    QString writeFile(const QByteArray& bytes) {
        const QString path = files_.filePath(QStringLiteral("f%1").arg(++fileCount_));
        EXPECT_TRUE(writeFileAtomically(path, bytes));
        return path;
    }

    // The record carries no change tag, so a checked save of it succeeds just when no record of
    // that name exists in the zone yet.
    CloudRecord record(const QString& name, const QString& type = QStringLiteral("Thing")) {
        return CloudRecord(type, RecordID{name, zone_});
    }

    std::unique_ptr<CloudContainer> alice_;
    RecordZoneID zone_;
    QTemporaryDir files_;
    int fileCount_ = 0;
};

TEST_P(CloudContract, EveryFieldKindRoundTripsWithItsEdgeCases) {
    // The 123 milliseconds at the end matter: a backend that kept whole seconds would fail the
    // comparison.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714558830123, Qt::UTC);
    // The length is given because the data starts with a zero byte, at which the constructor would
    // otherwise stop and leave an empty array. The 14 bytes are three binary ones, ten of JSON and
    // the line feed; 0xff also makes it invalid as UTF-8, so it can't pass through a text column
    // unchanged.
    const QByteArray binary("\0\x01\xff{\"json\":1}\n", 14);
    struct Case {
        const char* key;
        CloudValue value;
    };
    // The integer limits catch a backend that carries numbers as doubles, since a double can't
    // hold 9223372036854775807 exactly. The quotes, backslash and SQL text catch values pasted
    // into a statement or into JSON without escaping.
    const std::vector<Case> cases = {
        {"emptyText", QString()},
        {"text", QStringLiteral("Ünïcødé ✂ \"quoted\" \\ back")},
        {"sqlText", QStringLiteral("x'); DROP TABLE records; --")},
        {"zero", std::int64_t(0)},
        {"maxInteger", std::numeric_limits<std::int64_t>::max()},
        {"minInteger", std::numeric_limits<std::int64_t>::min()},
        {"double", 29.97},
        {"negativeDouble", -1e-300},
        {"true", true},
        {"false", false},
        {"date", date},
        {"reference", CloudReference{RecordID{QStringLiteral("parent"), zone_}, ReferenceAction::deleteSelf}},
        {"plainReference", CloudReference{RecordID{QStringLiteral("other"), zone_}, ReferenceAction::none}},
    };
    CloudRecord saved = record(QStringLiteral("all-kinds"));
    for (const Case& c : cases) saved.set(QString::fromLatin1(c.key), c.value);
    // Assets stay out of the table because a CloudAsset holds a path, and the fetched one may
    // point elsewhere; what has to come back is the bytes, which are compared below.
    saved.set(QStringLiteral("asset"), CloudAsset{writeFile(binary)});
    saved.set(QStringLiteral("emptyAsset"), CloudAsset{writeFile({})});
    ASSERT_TRUE(db().saveRecord(saved));

    auto fetched = db().fetchRecord(saved.recordID);
    ASSERT_TRUE(fetched) << fetched.error().localizedDescription.toStdString();
    EXPECT_EQ(fetched->recordType, QStringLiteral("Thing"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(fetched->has(QString::fromLatin1(c.key)));
        EXPECT_TRUE(fetched->fields.at(QString::fromLatin1(c.key)) == c.value);
    }
    EXPECT_EQ(readFile(fetched->asset(QStringLiteral("asset"))->filePath).value(), binary);
    EXPECT_EQ(readFile(fetched->asset(QStringLiteral("emptyAsset"))->filePath).value(), QByteArray());
    // Readers tell an absent field from one of another kind; booleans read from 0 and 1.
    EXPECT_FALSE(fetched->string(QStringLiteral("missing")));
    EXPECT_FALSE(fetched->integer(QStringLiteral("text")));
    EXPECT_EQ(fetched->boolean(QStringLiteral("zero")), false);
    // System fields.
    ASSERT_TRUE(fetched->recordChangeTag);
    EXPECT_GT(fetched->recordChangeTag->toLongLong(), 0);
    EXPECT_EQ(fetched->creatorUserName, QStringLiteral("alice"));
    ASSERT_TRUE(fetched->creationDate && fetched->modificationDate);
    // Absolute and with a minute's tolerance, because the creation time may lie slightly to either
    // side of this process's clock reading.
    EXPECT_LE(qAbs(fetched->creationDate->secsTo(QDateTime::currentDateTimeUtc())), 60);
}

// Follows one record through the save policies: "a" is 1 at first, a refused save leaves it so, a
// tagged save makes it 2, changedKeys keeps it and allKeys drops it.
TEST_P(CloudContract, SavePoliciesCheckTheChangeTagInTheWrite) {
    CloudRecord first = record(QStringLiteral("r"));
    first.set(QStringLiteral("a"), std::int64_t(1));
    first.set(QStringLiteral("b"), QStringLiteral("kept"));
    auto saved = db().saveRecord(first);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->recordChangeTag);

    // A freshly built record carries no tag: saving it over an existing one is a conflict that
    // hands back the server's record.
    CloudRecord fresh = record(QStringLiteral("r"));
    fresh.set(QStringLiteral("a"), std::int64_t(2));
    auto conflict = db().saveRecord(fresh);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, CloudErrorCode::serverRecordChanged);
    ASSERT_TRUE(conflict.error().serverRecord);
    EXPECT_EQ(conflict.error().serverRecord->integer(QStringLiteral("a")), 1);
    EXPECT_EQ(conflict.error().serverRecord->recordChangeTag, saved->recordChangeTag);

    // With the server's tag the save goes through and gets a new tag; the old tag is stale.
    fresh.recordChangeTag = saved->recordChangeTag;
    auto second = db().saveRecord(fresh);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->recordChangeTag);
    // Tags are compared as numbers, since as text "10" would sort before "9". Each successful save
    // must raise the tag.
    EXPECT_GT(second->recordChangeTag->toLongLong(), saved->recordChangeTag->toLongLong());
    // A tagged save writes the whole record: "fresh" never had "b", so the value saved with the
    // first version is gone.
    EXPECT_FALSE(second->has(QStringLiteral("b")));
    // saveRecord returns the new tag in its result and leaves its argument alone, so "fresh" still
    // carries the first tag while the server has moved on to the second.
    auto stale = db().saveRecord(fresh);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, CloudErrorCode::serverRecordChanged);

    // changedKeys writes the given fields over the server's without a check; allKeys replaces.
    CloudRecord partial = record(QStringLiteral("r"));
    partial.set(QStringLiteral("c"), true);
    // "partial" has no tag and would be refused by the check above; under changedKeys it goes
    // through and adds "c" beside the existing "a" of 2.
    ASSERT_TRUE(db().modifyRecords({partial}, {}, SavePolicy::changedKeys));
    auto merged = db().fetchRecord(partial.recordID);
    EXPECT_EQ(merged->integer(QStringLiteral("a")), 2);
    EXPECT_EQ(merged->boolean(QStringLiteral("c")), true);
    ASSERT_TRUE(merged->recordChangeTag);
    EXPECT_GT(merged->recordChangeTag->toLongLong(), second->recordChangeTag->toLongLong());
    // The same record, holding nothing but "c", now replaces the server's, so "a" disappears.
    ASSERT_TRUE(db().modifyRecords({partial}, {}, SavePolicy::allKeys));
    auto replaced = db().fetchRecord(partial.recordID);
    EXPECT_FALSE(replaced->has(QStringLiteral("a")));
}

TEST_P(CloudContract, AModifyWithOneConflictSavesNothing) {
    ASSERT_TRUE(db().saveRecord(record(QStringLiteral("taken"))));
    // The record without a conflict comes first, so a backend that writes as it goes must undo
    // that write when it reaches "taken".
    auto result = db().modifyRecords({record(QStringLiteral("new")), record(QStringLiteral("taken"))}, {},
                                     SavePolicy::ifServerRecordUnchanged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, CloudErrorCode::partialFailure);
    // Just the record that caused the conflict is listed. "new" has no entry although it wasn't
    // saved either, so a caller can't take a missing entry as a sign of success.
    ASSERT_EQ(result.error().partialErrors.size(), 1u);
    const auto& [id, error] = *result.error().partialErrors.begin();
    EXPECT_EQ(id.recordName, QStringLiteral("taken"));
    EXPECT_EQ(error.code, CloudErrorCode::serverRecordChanged);
    auto missing = db().fetchRecord(RecordID{QStringLiteral("new"), zone_});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, CloudErrorCode::unknownItem);
}

// The two records point at the same parent and differ in the reference's action alone: "child"
// goes with the parent, while "loose" stays.
TEST_P(CloudContract, DeletingARecordDeletesWhatReferencesItWithDeleteSelf) {
    const RecordID project{QStringLiteral("project"), zone_};
    ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("P"), project)));
    CloudRecord child = record(QStringLiteral("child"));
    child.set(QStringLiteral("project"), CloudReference{project, ReferenceAction::deleteSelf});
    CloudRecord loose = record(QStringLiteral("loose"));
    loose.set(QStringLiteral("project"), CloudReference{project, ReferenceAction::none});
    ASSERT_TRUE(db().modifyRecords({child, loose}, {}, SavePolicy::ifServerRecordUnchanged));
    ASSERT_TRUE(db().deleteRecord(project));
    EXPECT_EQ(db().fetchRecord(child.recordID).error().code, CloudErrorCode::unknownItem);
    EXPECT_TRUE(db().fetchRecord(loose.recordID));
    // Deleting a record that is already gone is reported as unknownItem rather than passed over as
    // a success.
    EXPECT_EQ(db().deleteRecord(project).error().code, CloudErrorCode::unknownItem);
}

TEST_P(CloudContract, QueriesFilterSortAndCutTheFirstBatch) {
    // The same account and store with a batch of three, so the query that returns all five tracks
    // through db() is cut short through this container.
    auto limited = backend_->open(QStringLiteral("alice"), CloudStoreOptions{.queryBatchSize = 3});
    const RecordID project{QStringLiteral("p"), zone_};
    std::vector<CloudRecord> records;
    for (int i = 0; i < 5; ++i) {
        CloudRecord r = record(QStringLiteral("t%1").arg(i), QStringLiteral("Track"));
        r.set(QStringLiteral("project"), CloudReference{project, ReferenceAction::deleteSelf});
        // For i from 0 to 4 this gives 0, 2, 4, 1, 3, so neither the order of insertion nor that
        // of the names matches the sorted result.
        r.set(QStringLiteral("sortOrder"), std::int64_t((i * 7) % 5));
        // True for i = 0, 2 and 4, which makes the three matches expected once the second filter
        // is added.
        r.set(QStringLiteral("isActive"), i % 2 == 0);
        records.push_back(r);
    }
    // Same type and zone but another parent, so just the reference filter keeps it out. Neither
    // "p" nor "q" is ever saved: a reference may name a record that doesn't exist.
    CloudRecord other = record(QStringLiteral("elsewhere"), QStringLiteral("Track"));
    other.set(QStringLiteral("project"), CloudReference{RecordID{QStringLiteral("q"), zone_}, ReferenceAction::deleteSelf});
    records.push_back(other);
    ASSERT_TRUE(db().modifyRecords(records, {}, SavePolicy::ifServerRecordUnchanged));

    CloudQuery query{QStringLiteral("Track"),
                     {{QStringLiteral("project"), CloudReference{project, ReferenceAction::deleteSelf}}},
                     {{QStringLiteral("sortOrder"), true}},
                     zone_};
    auto all = db().query(query);
    ASSERT_TRUE(all);
    std::vector<std::int64_t> orders;
    for (const auto& r : all->records) orders.push_back(*r.integer(QStringLiteral("sortOrder")));
    EXPECT_EQ(orders, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(all->hasMore);

    query.predicate.push_back({QStringLiteral("isActive"), true});
    EXPECT_EQ(db().query(query)->records.size(), 3u);

    // Back to the five matches: with the isActive filter exactly three would fit the batch of
    // three, and hasMore would have nothing to report.
    query.predicate.pop_back();
    auto batch = limited->privateCloudDatabase().query(query);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->records.size(), 3u);
    EXPECT_TRUE(batch->hasMore);
}

// db() makes the changes and the second container reads them. Database tokens and zone tokens come
// from different calls and are followed separately, each fetch continuing from the token that the
// previous one of its kind returned.
TEST_P(CloudContract, ChangeFetchesFollowTokensPerDatabaseAndPerZone) {
    auto device2 = backend_->open(QStringLiteral("alice"));
    CloudDatabase& other = device2->privateCloudDatabase();
    const RecordZoneID second{zone_.zoneName + QStringLiteral("-b"), {}};
    ASSERT_TRUE(db().saveZone(second));
    ASSERT_TRUE(db().saveRecord(record(QStringLiteral("a"))));
    ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("Thing"), RecordID{QStringLiteral("b"), second})));

    // Without a token every zone with records is reported, and each zone gives all its records.
    auto all = other.fetchDatabaseChanges(std::nullopt);
    ASSERT_TRUE(all);
    // Searched for rather than compared with the whole list, because tests may share a store and
    // zones of other tests can be reported too. With a token, further down, the list has to match
    // exactly.
    EXPECT_NE(std::find(all->changedZones.begin(), all->changedZones.end(), zone_), all->changedZones.end());
    EXPECT_NE(std::find(all->changedZones.begin(), all->changedZones.end(), second), all->changedZones.end());
    auto zoneAll = other.fetchZoneChanges(zone_, std::nullopt);
    ASSERT_TRUE(zoneAll);
    ASSERT_EQ(zoneAll->changedRecords.size(), 1u);

    // Nothing changed: nothing reported, and the token stays usable.
    auto none = other.fetchDatabaseChanges(all->token);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->changedZones.empty());
    auto zoneNone = other.fetchZoneChanges(zone_, zoneAll->token);
    ASSERT_TRUE(zoneNone);
    EXPECT_TRUE(zoneNone->changedRecords.empty() && zoneNone->deletedRecords.empty());

    // One change and one deletion in the first zone: only that zone, only those records.
    auto a = db().fetchRecord(RecordID{QStringLiteral("a"), zone_});
    // The copy keeps the fetched change tag, which lets the checked save go through.
    CloudRecord changed = a.value();
    changed.set(QStringLiteral("x"), std::int64_t(1));
    ASSERT_TRUE(db().saveRecord(changed));
    // Created and deleted between two fetches: it must come back as a deletion alone, so
    // changedRecords below holds just "a".
    ASSERT_TRUE(db().saveRecord(record(QStringLiteral("c"))));
    ASSERT_TRUE(db().deleteRecord(RecordID{QStringLiteral("c"), zone_}));
    auto some = other.fetchDatabaseChanges(none->token);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->changedZones, std::vector<RecordZoneID>{zone_});
    auto zoneSome = other.fetchZoneChanges(zone_, zoneNone->token);
    ASSERT_TRUE(zoneSome);
    ASSERT_EQ(zoneSome->changedRecords.size(), 1u);
    EXPECT_EQ(zoneSome->changedRecords[0].integer(QStringLiteral("x")), 1);
    ASSERT_EQ(zoneSome->deletedRecords.size(), 1u);
    EXPECT_EQ(zoneSome->deletedRecords[0].recordID.recordName, QStringLiteral("c"));
    // The type has to outlive the record, since a reader that learns of the deletion can no longer
    // fetch the record to find it out.
    EXPECT_EQ(zoneSome->deletedRecords[0].recordType, QStringLiteral("Thing"));

    // A deleted zone is reported as deleted and can no longer be fetched.
    ASSERT_TRUE(db().deleteZone(second));
    auto deleted = other.fetchDatabaseChanges(some->token);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->deletedZones, std::vector<RecordZoneID>{second});
    // Asked without a token, so the error comes from the missing zone and not from a stale
    // position in it.
    EXPECT_EQ(other.fetchZoneChanges(second, std::nullopt).error().code, CloudErrorCode::zoneNotFound);

    // A token that is not one of this database's is refused, not misread.
    EXPECT_EQ(other.fetchDatabaseChanges(ServerChangeToken{"garbage"}).error().code, CloudErrorCode::changeTokenExpired);
}

TEST_P(CloudContract, SubscriptionsPushOtherDevicesChanges) {
    EXPECT_EQ(db().fetchSubscription(QStringLiteral("subs")).error().code, CloudErrorCode::unknownItem);
    ASSERT_TRUE(db().saveSubscription(CloudSubscription{QStringLiteral("subs"), true}));
    EXPECT_EQ(db().fetchSubscription(QStringLiteral("subs")).value(), (CloudSubscription{QStringLiteral("subs"), true}));

    std::vector<QString> pushes;
    // The handler refers to the local list, while the container belongs to the fixture and
    // outlives it; the handler is therefore removed at the end of the test.
    alice_->setPushHandler([&](const QString& id) { pushes.push_back(id); });
    auto device2 = backend_->open(QStringLiteral("alice"));
    // Saved through the second container, because the push has to tell this device of a change
    // that it didn't make itself.
    ASSERT_TRUE(device2->privateCloudDatabase().saveRecord(record(QStringLiteral("from-2"))));
    // The wait runs the event loop, for up to five seconds, so that a notification delivered
    // through it can reach the handler.
    ASSERT_TRUE(waitFor([&] { return !pushes.empty(); }, 5000));
    // Looks at the first push alone: the contract doesn't promise exactly one push per change.
    EXPECT_EQ(pushes.front(), QStringLiteral("subs"));

    ASSERT_TRUE(db().deleteSubscription(QStringLiteral("subs")));
    EXPECT_FALSE(db().fetchSubscription(QStringLiteral("subs")));
    alice_->setPushHandler({});
}

TEST_P(CloudContract, AssetsOverTheLimitAreRefusedAndNothingIsSaved) {
    // The limit belongs to the container's options, not to the store: db() opens the same data
    // with its default limit.
    auto small = backend_->open(QStringLiteral("alice"), CloudStoreOptions{.maximumAssetSize = 1024});
    CloudRecord big = record(QStringLiteral("big"));
    // One byte over the limit of 1024. The record of exactly 1024 bytes below is accepted, so the
    // limit itself is still allowed.
    big.set(QStringLiteral("payload"), CloudAsset{writeFile(QByteArray(1025, 'x'))});
    auto refused = small->privateCloudDatabase().saveRecord(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, CloudErrorCode::limitExceeded);
    // Read through the other container, to show that the refused save left no record without its
    // payload in the store.
    EXPECT_EQ(db().fetchRecord(big.recordID).error().code, CloudErrorCode::unknownItem);

    CloudRecord fits = record(QStringLiteral("fits"));
    fits.set(QStringLiteral("payload"), CloudAsset{writeFile(QByteArray(1024, 'y'))});
    EXPECT_TRUE(small->privateCloudDatabase().saveRecord(fits));
    CloudRecord unreadable = record(QStringLiteral("unreadable"));
    unreadable.set(QStringLiteral("payload"), CloudAsset{files_.filePath(QStringLiteral("nothing-here"))});
    // A payload file that can't be read refuses the save instead of storing an empty asset.
    EXPECT_EQ(db().saveRecord(unreadable).error().code, CloudErrorCode::invalidArguments);
}

TEST_P(CloudContract, ZonesMustExistExceptTheDefaultZone) {
    CloudRecord nowhere(QStringLiteral("Thing"), RecordID{QStringLiteral("r"), RecordZoneID{QStringLiteral("never-made"), {}}});
    EXPECT_EQ(db().saveRecord(nowhere).error().code, CloudErrorCode::zoneNotFound);
    // A query in a missing zone is an error too, so callers can tell it from a zone without
    // matching records.
    EXPECT_EQ(db().query(CloudQuery{QStringLiteral("Thing"), {}, {}, nowhere.recordID.zoneID}).error().code,
              CloudErrorCode::zoneNotFound);
    // An empty zone ID means the default zone, which needs no saveZone. Tests sharing a store
    // share that zone as well, so the record's name includes this test's own zone name.
    CloudRecord inDefault(QStringLiteral("Thing"), RecordID{QStringLiteral("default-%1").arg(zone_.zoneName), {}});
    EXPECT_TRUE(db().saveRecord(inDefault));
    auto zones = db().fetchAllZones();
    ASSERT_TRUE(zones);
    EXPECT_NE(std::find(zones->begin(), zones->end(), zone_), zones->end());
    EXPECT_EQ(alice_->accountStatus().value(), CloudAccountStatus::available);
}

// A record edited again and again keeps one payload in the store, not one per version: a
// payload goes once no record of its zone names it (by a change or a deletion), and one that
// another record still names stays. A second device's cache of fetched payloads follows the
// same rule, but for what it handed out too recently to take away.
TEST_P(CloudContract, OldPayloadsLeaveTheStoreAndTheCacheOnceNoRecordNamesThem) {
    QTemporaryDir cache, patientCache;
    // Two readers that differ in their grace period: this one may drop a cached payload at once,
    // the next keeps the default period. Both have a prune interval of zero, so pruning needn't
    // wait between fetches.
    auto device2 = backend_->open(QStringLiteral("alice"), CloudStoreOptions{.assetCacheDirectory = cache.path(),
                                                                             .assetCacheGraceSeconds = 0,
                                                                             .assetCachePruneIntervalSeconds = 0});
    auto device3 = backend_->open(QStringLiteral("alice"), CloudStoreOptions{.assetCacheDirectory = patientCache.path(),
                                                                             .assetCachePruneIntervalSeconds = 0});
    const qint64 payloadSize = 64 * 1024;
    // Version 0 is 64 KiB of "a", version 1 of "b" and so on. The letters repeat after 26
    // versions, so the number of edits has to stay at 26 or below for each payload to be distinct.
    auto payload = [&](int version) { return QByteArray(payloadSize, char('a' + version % 26)); };
    auto cachedFiles = [](const QTemporaryDir& dir) { return QDir(dir.path()).entryList(QDir::Files).size(); };

    CloudRecord track = record(QStringLiteral("track"));
    CloudRecord twin = record(QStringLiteral("twin")); // names the first version's payload throughout
    twin.set(QStringLiteral("payload"), CloudAsset{writeFile(payload(0))});
    ASSERT_TRUE(db().saveRecord(twin));
    // Each device follows the zone with a token of its own; both start empty, so the first pass
    // fetches everything.
    std::optional<ServerChangeToken> seen2, seen3;
    const int edits = 12;
    for (int version = 0; version < edits; ++version) {
        track.set(QStringLiteral("payload"), CloudAsset{writeFile(payload(version))});
        auto saved = db().saveRecord(track);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        // Takes over the new change tag; without it the next pass's save would be refused as a
        // conflict.
        track = saved.value();
        // Both devices fetch after every edit, so each sees all twelve versions instead of just
        // the last one. "seen" points at the device's own token, which is moved on for the next
        // pass.
        for (auto [device, seen] : {std::pair{device2.get(), &seen2}, std::pair{device3.get(), &seen3}}) {
            auto changes = device->privateCloudDatabase().fetchZoneChanges(zone_, *seen);
            ASSERT_TRUE(changes) << changes.error().localizedDescription.toStdString();
            *seen = changes->token;
            for (const CloudRecord& r : changes->changedRecords) {
                QFile file(std::get<CloudAsset>(r.fields.at(QStringLiteral("payload"))).filePath);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "a payload just handed out is there to read";
                // The first pass brings both records, each with the bytes of version 0; the later
                // ones bring the track alone.
                EXPECT_EQ(file.readAll(), r.recordID.recordName == QLatin1String("twin") ? payload(0) : payload(version));
            }
        }
    }
    // The store keeps the twin's payload and the track's newest.
    const auto stored = backend_->storedAssets(QStringLiteral("alice"), zone_.zoneName);
    // Two payloads are left after twelve edits: "a", named by the twin, and "l", the track's
    // version 11. At 65536 bytes each that makes 131072.
    EXPECT_EQ(stored.count, 2);
    EXPECT_EQ(stored.bytes, 2 * payloadSize);
    EXPECT_EQ(cachedFiles(cache), 2);
    // Version 0 has the same bytes as the twin's payload and shares its file, so the patient cache
    // holds twelve files and not thirteen.
    EXPECT_EQ(cachedFiles(patientCache), edits) << "what was handed out a moment ago stays for its reader";

    // Back to the twin's payload: the one the track named last goes.
    track.set(QStringLiteral("payload"), CloudAsset{writeFile(payload(0))});
    // The track now names "a" again, so "l" has no record left and the count drops from two to
    // one.
    ASSERT_TRUE(db().saveRecord(track));
    EXPECT_EQ(backend_->storedAssets(QStringLiteral("alice"), zone_.zoneName).count, 1);
    // Deleting one of the two records that name it keeps it; deleting the other removes it.
    ASSERT_TRUE(db().deleteRecord(track.recordID));
    EXPECT_EQ(backend_->storedAssets(QStringLiteral("alice"), zone_.zoneName).count, 1);
    EXPECT_TRUE(device2->privateCloudDatabase().fetchRecord(twin.recordID));
    // The twin was the last record to name "a". This deletion goes through modifyRecords, so the
    // cleanup is checked on that path as well as on deleteRecord.
    ASSERT_TRUE(db().modifyRecords({}, {twin.recordID}, SavePolicy::ifServerRecordUnchanged));
    EXPECT_EQ(backend_->storedAssets(QStringLiteral("alice"), zone_.zoneName).count, 0);
    // The device learns of both deletions by fetching on from its last token in the loop; its
    // cache is expected to be empty after that fetch, with no separate call to prune it.
    auto changes = device2->privateCloudDatabase().fetchZoneChanges(zone_, seen2);
    ASSERT_TRUE(changes);
    EXPECT_EQ(cachedFiles(cache), 0);
}

// Instantiates the suite for the backends; a parameterized test has no cases to run without this.
CUTOVA_ON_BOTH_CLOUD_BACKENDS(CloudContract);

} // namespace
} // namespace cutova
