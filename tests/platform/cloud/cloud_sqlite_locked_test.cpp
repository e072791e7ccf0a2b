// The embedded store while another program holds its write lock (another editor in a long write,
// or any process of the user's that opened the file and left a write open): every write gives up
// after the store's busy timeout with the busy error and changes nothing, reads go on, a second
// device opens the store without waiting, and once the lock is gone each write goes through.
#include "cloud/SqliteCloudContainer.h"

#include "foundation/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

namespace cutova {
namespace {

// Another connection to the store's file, holding its write lock until released.
class WriteLock {
  public:
    // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first
    // statement. In SQLite's WAL mode it keeps out other writers but not readers, which the reads
    // in these tests count on. A failed open or BEGIN only leaves held() false, so a test must
    // check it before relying on the lock.
    explicit WriteLock(const QString& folder) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(SqliteCloudContainer::fileName)));
        sqlite3_open(path.constData(), &db_);
        held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() { release(); }
    bool held() const { return held_; }
    // May be called more than once: the second test calls it by hand and the destructor calls it
    // again, and clearing both members makes the repeat do nothing. The handle is closed even if
    // the lock was not obtained, since sqlite3_open usually hands one out on failure too.
    void release() {
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        held_ = false;
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

class LockedSqliteStore : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = dir_.filePath(QStringLiteral("Cloud"));
        // Kept short because a refused write waits this long before it gives up, and the tests
        // refuse one write after another.
        options_.sqliteBusyTimeoutMilliseconds = 200;
        options_.assetCacheDirectory = dir_.filePath(QStringLiteral("Assets"));
        store_ = std::make_unique<SqliteCloudContainer>(folder_, QStringLiteral("ann"), options_);
        // The zone comes first because the record is saved into it. The record "kept" and the
        // subscription "changes" are what the deletions in the table below remove.
        ASSERT_TRUE(db().saveZone(zone_));
        ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("kept"), zone_})));
        ASSERT_TRUE(db().saveSubscription(CloudSubscription{QStringLiteral("changes"), true}));
        const QString file = dir_.filePath(QStringLiteral("payload"));
        ASSERT_TRUE(writeFileAtomically(file, QByteArray(512, 'p')));
        payload_ = CloudAsset{file};
    }

    CloudDatabase& db() { return store_->privateCloudDatabase(); }

    // What the store holds, as the owner's device reads it.
    struct Snapshot {
        std::vector<QString> zones;
        std::vector<QString> records;
        std::vector<QString> deleted;
        // The comparison covers the vectors in order, so two snapshots are equal only if the store
        // lists the same entries in the same sequence.
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        Snapshot s;
        auto zones = db().fetchAllZones();
        EXPECT_TRUE(zones);
        if (zones)
            for (const RecordZoneID& z : zones.value()) s.zones.push_back(z.zoneName);
        // No change token means from the beginning, so the answer covers the whole zone with its
        // tombstones and not just what is new.
        auto changes = db().fetchZoneChanges(zone_, std::nullopt);
        EXPECT_TRUE(changes);
        if (changes) {
            // The change tag is joined to the name, as in "kept@tag", so a record that was
            // rewritten under its old name also makes two snapshots differ.
            for (const CloudRecord& r : changes->changedRecords) s.records.push_back(r.recordID.recordName + QLatin1Char('@') + r.recordChangeTag.value_or(QString()));
            for (const DeletedRecord& d : changes->deletedRecords) s.deleted.push_back(d.recordID.recordName);
        }
        return s;
    }

    QTemporaryDir dir_;
    QString folder_;
    CloudStoreOptions options_;
    // Declared after dir_, so it is destroyed first and the store is closed before the temporary
    // directory under it is removed.
    std::unique_ptr<SqliteCloudContainer> store_;
    const RecordZoneID zone_{QStringLiteral("film"), {}};
    CloudAsset payload_;
};

TEST_F(LockedSqliteStore, EveryWriteGivesUpAsBusyChangesNothingAndGoesThroughOnceTheLockIsGone) {
    struct Write {
        const char* what;
        std::function<CloudResult<void>()> call;
    };
    // Drops the value of a result and keeps its error, so that writes returning a record, a batch
    // outcome or a token all fit the one signature in the table.
    auto done = [](auto result) -> CloudResult<void> {
        if (!result) return Failure{result.error()};
        return {};
    };
    const RecordID kept{QStringLiteral("kept"), zone_};
    // Each call runs twice, once under the lock and once after it, so the lambdas build their
    // records afresh and carry nothing over from the refused attempt.
    const std::vector<Write> writes{
        {"a new record", [&] { return done(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("new"), zone_}))); }},
        {"a record with a payload",
         [&] {
             CloudRecord r(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("with-payload"), zone_});
             r.set(QStringLiteral("clipsPayload"), payload_);
             return done(db().saveRecord(r));
         }},
        {"a change of a record",
         [&] {
             // The fetch runs under the lock as well and has to succeed there, otherwise its own
             // error would be returned in place of the save's. Fetching on each call also gives
             // the save the record's current change tag.
             auto r = db().fetchRecord(kept);
             if (!r) return done(r);
             r->set(QStringLiteral("name"), QStringLiteral("Renamed"));
             return done(db().saveRecord(r.value()));
         }},
        {"a batch", [&] { return done(db().modifyRecords({CloudRecord(QStringLiteral("Thing"), RecordID{QStringLiteral("batch"), zone_})}, {kept}, SavePolicy::allKeys)); }},
        {"a deletion", [&] { return db().deleteRecord(kept); }},
        {"a new zone", [&] { return db().saveZone(RecordZoneID{QStringLiteral("other"), {}}); }},
        {"a zone's deletion", [&] { return db().deleteZone(zone_); }},
        {"a share", [&] { return db().shareZone(zone_, QStringLiteral("bo"), ZonePermission::readOnly); }},
        {"a share link", [&] { return done(db().shareLinkToken(zone_)); }},
        {"a subscription", [&] { return db().saveSubscription(CloudSubscription{QStringLiteral("more"), true}); }},
        {"a subscription's deletion", [&] { return db().deleteSubscription(QStringLiteral("changes")); }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        // Taken inside the loop, after the previous write has gone through and its repairs are
        // done, so it describes the store this write starts from.
        const Snapshot before = snapshot();
        {
            // The inner block sets the lock's lifetime. It ends before the second comparison and
            // the repeated call, which both need the store unlocked.
            WriteLock lock(folder_);
            ASSERT_TRUE(lock.held());
            auto refused = w.call();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, CloudErrorCode::serviceUnavailable) << refused.error().localizedDescription.toStdString();
            EXPECT_TRUE(refused.error().localizedDescription.contains(QStringLiteral("busy"))) << refused.error().localizedDescription.toStdString();
            // Reads go on meanwhile, and see the store as it was.
            EXPECT_EQ(snapshot(), before);
        }
        // Compared once more without the lock, to show that the refused write was dropped and not
        // held back to be applied later.
        EXPECT_EQ(snapshot(), before);
        auto wrote = w.call();
        EXPECT_TRUE(wrote) << wrote.error().localizedDescription.toStdString();
        // Each write starts from the same store.
        if (std::string(w.what) == "a zone's deletion") {
            // The zone has to be back before the record below can be saved into it.
            ASSERT_TRUE(db().saveZone(zone_));
        }
        // The record is gone after the batch, after its own deletion and after the zone's
        // deletion. Testing for it directly covers all three without naming them.
        if (!db().fetchRecord(kept)) {
            ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), kept)));
        }
    }
}

TEST_F(LockedSqliteStore, ASecondDeviceOpensAndReadsTheStoreWhileItIsLockedAndWritesAfterwards) {
    // Locked before the second container exists, so that opening the store is itself tried under
    // the lock.
    WriteLock lock(folder_);
    ASSERT_TRUE(lock.held());
    SqliteCloudContainer second(folder_, QStringLiteral("ann"), options_);
    ASSERT_TRUE(second.accountStatus());
    auto fetched = second.privateCloudDatabase().fetchRecord(RecordID{QStringLiteral("kept"), zone_});
    ASSERT_TRUE(fetched) << fetched.error().localizedDescription.toStdString();
    auto changes = second.privateCloudDatabase().fetchDatabaseChanges(std::nullopt);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->changedZones, std::vector<RecordZoneID>{zone_});
    // The refused save leaves the fetched record as it was. Nobody else has written meanwhile, so
    // the same record with the same change tag can be saved once the lock is released.
    EXPECT_EQ(second.privateCloudDatabase().saveRecord(fetched.value()).error().code, CloudErrorCode::serviceUnavailable);
    lock.release();
    auto saved = second.privateCloudDatabase().saveRecord(fetched.value());
    ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    // The first device sees the second one's write.
    auto seen = db().fetchZoneChanges(zone_, std::nullopt);
    ASSERT_TRUE(seen);
    // "kept" is the only record in the zone, and saving it again changes it in place without
    // adding a second entry.
    ASSERT_EQ(seen->changedRecords.size(), 1u);
    EXPECT_EQ(seen->changedRecords[0].recordChangeTag, saved->recordChangeTag);
}

} // namespace
} // namespace cutova
