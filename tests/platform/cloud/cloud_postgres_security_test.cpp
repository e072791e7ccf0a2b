// What the PostgreSQL server itself enforces, with the client's own checks turned off: a user
// reaches only their own zones and those shared with them, at the share's permission, and every
// value travels as a bound parameter.
#include "support/CloudBackends.h"

#include "support/PostgresCluster.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

// Sets up two accounts, ann and ben, and tests each access rule from both sides. For each test,
// ann saves three zones with one record "r" apiece, then shares two of them with ben, one
// read-only and one read-write. Ben acts through the shared database or with raw SQL, and the
// tests then read the record back as ann to see what the server really stored. Ann names her zones
// without an owner while ben must name ann as owner, so zone ids pass through asShared before ben
// uses them.
class PostgresSecurity : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QStringLiteral("postgresql"));
        // Skipping returns from here and the test body does not run, so ann_ and ben_ are only
        // created when a server is there to connect to.
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        ann_ = std::make_unique<PostgresCloudContainer>(testing::postgresSettingsFor(QStringLiteral("ann")));
        ben_ = std::make_unique<PostgresCloudContainer>(testing::postgresSettingsFor(QStringLiteral("ben")));
        // Both of ben's stores lose their client checks, so a refusal in these tests comes from
        // the server.
        ben_->privateStore().setClientChecksEnabled(false);
        ben_->sharedStore().setClientChecksEnabled(false);
        // The counter outlives the fixture, which is built anew for each test. The second test to
        // run in a process gets "private-2", "read-only-2" and "read-write-2", so a share or write
        // left by the first cannot affect it.
        static int counter = 0;
        ++counter;
        for (auto* zone : {&privateZone_, &readOnlyZone_, &readWriteZone_}) {
            zone->zoneName += QString::number(counter);
            ASSERT_TRUE(ann_->privateCloudDatabase().saveZone(*zone));
            CloudRecord r(QStringLiteral("Thing"), RecordID{QStringLiteral("r"), *zone});
            r.set(QStringLiteral("value"), QStringLiteral("ann's"));
            ASSERT_TRUE(ann_->privateCloudDatabase().saveRecord(r));
        }
        ASSERT_TRUE(ann_->privateCloudDatabase().shareZone(readOnlyZone_, QStringLiteral("ben"), ZonePermission::readOnly));
        ASSERT_TRUE(ann_->privateCloudDatabase().shareZone(readWriteZone_, QStringLiteral("ben"), ZonePermission::readWrite));
    }

    // A zone of ann's as ben's shared database names it.
    static RecordZoneID asShared(RecordZoneID zone) {
        // The zone was passed by value, so the fixture's own id keeps its empty owner for ann's
        // calls.
        zone.ownerName = QStringLiteral("ann");
        return zone;
    }
    QString annValue(const RecordZoneID& zone) {
        // A record without the field gives an empty string, which equals neither "ann's" nor
        // "ben's".
        return ann_->privateCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), zone})->string(QStringLiteral("value")).value_or(QString());
    }
    // Ben writing the record of one of ann's zones through the interface.
    CloudResult<CloudRecord> benWrites(const RecordZoneID& zone) {
        // A readable record is edited as fetched, so it goes back with its change tag. When the
        // fetch fails, the new record is sent anyway, so that the save itself is put to the test
        // and not just the read.
        auto existing = ben_->sharedCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), asShared(zone)});
        CloudRecord r(QStringLiteral("Thing"), RecordID{QStringLiteral("r"), asShared(zone)});
        if (existing) r = existing.value();
        r.set(QStringLiteral("value"), QStringLiteral("ben's"));
        return ben_->sharedCloudDatabase().saveRecord(r);
    }

    // Members are destroyed in reverse order, so both containers are gone before the backend.
    std::unique_ptr<testing::CloudBackend> backend_;
    std::unique_ptr<PostgresCloudContainer> ann_, ben_;
    RecordZoneID privateZone_{QStringLiteral("private-"), {}};
    RecordZoneID readOnlyZone_{QStringLiteral("read-only-"), {}};
    RecordZoneID readWriteZone_{QStringLiteral("read-write-"), {}};
};

TEST_F(PostgresSecurity, AnotherUsersPrivateZoneCanNeitherBeReadNorWritten) {
    const auto version = ann_->privateCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), privateZone_})->recordChangeTag;
    ASSERT_TRUE(version);
    EXPECT_FALSE(ben_->sharedCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), asShared(privateZone_)}));
    EXPECT_FALSE(benWrites(privateZone_));
    EXPECT_EQ(annValue(privateZone_), QStringLiteral("ann's"));
    // The server hides the rows and refuses the writes, whatever the client sends.
    auto rows = ben_->runAsUser(QStringLiteral("SELECT count(*) FROM records WHERE owner = $1 AND zone = $2"),
                                {QStringLiteral("ann"), privateZone_.zoneName});
    ASSERT_TRUE(rows);
    // Reading hidden rows is no error: the query succeeds and counts none.
    EXPECT_EQ(rows.value()[0][0], QStringLiteral("0"));
    EXPECT_FALSE(ben_->runAsUser(QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, "
                                                "modified_at, creator, modifier, change_seq) VALUES ($1, $2, 'x', 'T', '', 1, 0, 0, "
                                                "'ben', 'ben', 0)"),
                                 {QStringLiteral("ann"), privateZone_.zoneName}));
    auto updated = ben_->runAsUser(QStringLiteral("UPDATE records SET version = 99 WHERE owner = $1 AND zone = $2 RETURNING name"),
                                   {QStringLiteral("ann"), privateZone_.zoneName});
    ASSERT_TRUE(updated);
    // The update also succeeds but matches no row, so the empty RETURNING list is the sign of
    // refusal, unlike the INSERT above, which must fail.
    EXPECT_TRUE(updated->empty());
    // Ann's unchanged tag shows that the row was left alone, not merely hidden from ben.
    EXPECT_EQ(ann_->privateCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), privateZone_})->recordChangeTag, version);
    // Ben must not be able to grant himself a share, which would open the zone to him.
    EXPECT_FALSE(ben_->runAsUser(QStringLiteral("INSERT INTO zone_shares (owner, zone, participant, permission) "
                                                "VALUES ($1, $2, 'ben', 'readWrite')"),
                                 {QStringLiteral("ann"), privateZone_.zoneName}));
}

TEST_F(PostgresSecurity, AReadOnlyShareIsReadableButNotWritable) {
    auto read = ben_->sharedCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), asShared(readOnlyZone_)});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string(QStringLiteral("value")), QStringLiteral("ann's"));
    auto zones = ben_->sharedCloudDatabase().fetchAllZones();
    ASSERT_TRUE(zones);
    // Looking for particular zone ids keeps the check independent of whatever else is shared with
    // ben.
    EXPECT_NE(std::find(zones->begin(), zones->end(), asShared(readOnlyZone_)), zones->end());
    EXPECT_EQ(std::find(zones->begin(), zones->end(), asShared(privateZone_)), zones->end());

    auto written = benWrites(readOnlyZone_);
    ASSERT_FALSE(written);
    // Ben can read this record, so the code matters here: the save must fail for lack of
    // permission and not for some other reason.
    EXPECT_EQ(written.error().code, CloudErrorCode::permissionFailure);
    EXPECT_EQ(annValue(readOnlyZone_), QStringLiteral("ann's"));
    EXPECT_FALSE(ben_->sharedCloudDatabase().deleteRecord(RecordID{QStringLiteral("r"), asShared(readOnlyZone_)}));
    EXPECT_EQ(annValue(readOnlyZone_), QStringLiteral("ann's"));
}

TEST_F(PostgresSecurity, AReadWriteShareIsWritableAndOthersChangesReachTheOwner) {
    auto written = benWrites(readWriteZone_);
    ASSERT_TRUE(written) << written.error().localizedDescription.toStdString();
    EXPECT_EQ(annValue(readWriteZone_), QStringLiteral("ben's"));
    auto changes = ann_->privateCloudDatabase().fetchZoneChanges(readWriteZone_, std::nullopt);
    ASSERT_TRUE(changes);
    // Ann's first save and ben's later one touched the same record, so a fetch from the start
    // lists it once, not twice.
    ASSERT_EQ(changes->changedRecords.size(), 1u);
    // Removing the share takes the zone away again.
    ASSERT_TRUE(ann_->privateCloudDatabase().unshareZone(readWriteZone_, QStringLiteral("ben")));
    // Ben's container has been open all along, so the loss of access applies without a new
    // sign-in.
    EXPECT_FALSE(ben_->sharedCloudDatabase().fetchRecord(RecordID{QStringLiteral("r"), asShared(readWriteZone_)}));
    EXPECT_FALSE(benWrites(readWriteZone_));
}

TEST_F(PostgresSecurity, SqlTextInNamesAndValuesIsStoredAsText) {
    // The type, name, field key and value each contain a quote that would end a quoted string if
    // pasted into SQL.
    const QString hostile = QStringLiteral("r'); DROP TABLE records; --");
    CloudRecord r(QStringLiteral("Thing'; DELETE FROM zones; --"), RecordID{hostile, privateZone_});
    r.set(QStringLiteral("x\"); DROP TABLE assets; --"), QStringLiteral("'; UPDATE records SET version = 0; --"));
    ASSERT_TRUE(ann_->privateCloudDatabase().saveRecord(r));
    // Fetching by the same id sends the hostile name a second time, now as a search value.
    auto back = ann_->privateCloudDatabase().fetchRecord(r.recordID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recordType, r.recordType);
    EXPECT_EQ(back->fields, r.fields);
    EXPECT_EQ(annValue(privateZone_), QStringLiteral("ann's"));
    auto zones = ann_->privateCloudDatabase().fetchAllZones();
    ASSERT_TRUE(zones);
    // SetUp gave ann three zones, so fewer would mean that the DELETE in the record type had run.
    EXPECT_GE(zones->size(), 3u);
}

} // namespace
} // namespace cutova
