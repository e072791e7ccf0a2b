// A save that names a version of a record the store no longer holds (another device deleted it
// after this one read it) fails as "changed on the server", however the record went and whatever
// the save policy, and the record stays deleted: the store checks it in its own write. Run on the
// embedded SQLite store and on a private PostgreSQL cluster, one deletion at a time and with a
// deletion and a save racing on two connections.
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cutova {
namespace {

class DeletedRecordSave : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        zone_ = freshZone(QStringLiteral("deleted-save-"));
        mine_ = backend_->open(QStringLiteral("dora"));
        theirs_ = backend_->open(QStringLiteral("dora"));
        ASSERT_TRUE(mine_->privateCloudDatabase().saveZone(zone_));
    }

    CloudRecord record(const QString& name) const { return CloudRecord(QStringLiteral("Thing"), RecordID{name, zone_}); }
    CloudDatabase& mine() { return mine_->privateCloudDatabase(); }
    CloudDatabase& theirs() { return theirs_->privateCloudDatabase(); }

    // The save's own error: a single record's, or the one record's of a batch that failed.
    static std::optional<CloudError> recordError(const CloudError& error) {
        if (error.code != CloudErrorCode::partialFailure) return error;
        if (error.partialErrors.size() != 1) return std::nullopt;
        return error.partialErrors.begin()->second;
    }

    std::unique_ptr<CloudContainer> mine_, theirs_;
    RecordZoneID zone_;
};

TEST_P(DeletedRecordSave, ASaveNamingAVersionOfADeletedRecordFailsAndTheRecordStaysDeleted) {
    enum class Deletion { single, inAModify, throughItsParent };
    struct Case {
        const char* name;
        Deletion deletion;
        SavePolicy policy;
        bool inABatch;
    };
    const std::vector<Case> cases = {
        {"deleted alone, saved if unchanged", Deletion::single, SavePolicy::ifServerRecordUnchanged, false},
        {"deleted alone, changed keys", Deletion::single, SavePolicy::changedKeys, false},
        {"deleted alone, all keys", Deletion::single, SavePolicy::allKeys, false},
        {"deleted in a modify, saved in a batch", Deletion::inAModify, SavePolicy::ifServerRecordUnchanged, true},
        {"deleted in a modify, changed keys in a batch", Deletion::inAModify, SavePolicy::changedKeys, true},
        {"deleted with its parent, saved if unchanged", Deletion::throughItsParent, SavePolicy::ifServerRecordUnchanged, false},
        {"deleted with its parent, all keys in a batch", Deletion::throughItsParent, SavePolicy::allKeys, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("track-%1").arg(++n);
        const RecordID parent{QStringLiteral("project-%1").arg(n), zone_};
        ASSERT_TRUE(mine().saveRecord(CloudRecord(QStringLiteral("Project"), parent)));
        CloudRecord first = record(name);
        first.set(QStringLiteral("name"), QStringLiteral("Interview"));
        first.set(QStringLiteral("project"), CloudReference{parent, ReferenceAction::deleteSelf});
        auto saved = mine().saveRecord(first);
        ASSERT_TRUE(saved);
        auto token = mine().fetchZoneChanges(zone_, std::nullopt);
        ASSERT_TRUE(token);

        // The other device deletes it.
        switch (c.deletion) {
        case Deletion::single: ASSERT_TRUE(theirs().deleteRecord(first.recordID)); break;
        case Deletion::inAModify: ASSERT_TRUE(theirs().modifyRecords({}, {first.recordID}, SavePolicy::ifServerRecordUnchanged)); break;
        case Deletion::throughItsParent: ASSERT_TRUE(theirs().deleteRecord(parent)); break;
        }

        // This device saves its edit of the version it read.
        CloudRecord edit = saved.value();
        edit.set(QStringLiteral("name"), QStringLiteral("Renamed"));
        std::vector<CloudRecord> batch{edit};
        if (c.inABatch) batch.push_back(record(name + QStringLiteral("-new")));
        auto result = mine().modifyRecords(batch, {}, c.policy);
        ASSERT_FALSE(result) << "the deleted record was made again";
        const auto error = recordError(result.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CloudErrorCode::serverRecordChanged);
        EXPECT_FALSE(error->serverRecord) << "there is no server version";
        ASSERT_TRUE(error->clientRecord);
        EXPECT_EQ(error->clientRecord->recordID, edit.recordID);
        if (!c.inABatch) {
            auto single = mine().saveRecord(edit);
            ASSERT_FALSE(single);
            EXPECT_EQ(single.error().code, CloudErrorCode::serverRecordChanged);
        }

        // It stays deleted, for this device and the others, and nothing of the batch was saved.
        EXPECT_EQ(theirs().fetchRecord(first.recordID).error().code, CloudErrorCode::unknownItem);
        EXPECT_EQ(mine().fetchRecord(RecordID{name + QStringLiteral("-new"), zone_}).error().code, CloudErrorCode::unknownItem);
        auto since = theirs().fetchZoneChanges(zone_, token->token);
        ASSERT_TRUE(since);
        EXPECT_TRUE(std::none_of(since->changedRecords.begin(), since->changedRecords.end(),
                                 [&](const CloudRecord& r) { return r.recordID == first.recordID; }));
        EXPECT_TRUE(std::any_of(since->deletedRecords.begin(), since->deletedRecords.end(),
                                [&](const DeletedRecord& d) { return d.recordID == first.recordID; }));

        // A record saved without a tag is new to the store and is made: the user chose to keep it.
        CloudRecord again = record(name);
        again.set(QStringLiteral("name"), QStringLiteral("Kept"));
        ASSERT_TRUE(mine().modifyRecords({again}, {}, c.policy));
        EXPECT_TRUE(theirs().fetchRecord(first.recordID));
    }
}

// A record deleted and made again under its name never takes a change tag any earlier incarnation
// had: a device that read an earlier one (and was offline since) saves its edit with that tag,
// and the store refuses it as changed on the server, handing back the new incarnation, whichever
// way the record went and came back and whatever kind of record it is.
TEST_P(DeletedRecordSave, ARecordMadeAgainNeverTakesAnEarlierIncarnationsTag) {
    enum class Deletion { single, inAModify, throughItsParent, withItsZone };
    struct Case {
        const char* name;
        const char* recordType;
        Deletion deletion;
    };
    const std::vector<Case> cases = {
        {"a track deleted alone", "CutovaTrack", Deletion::single},
        {"a text track deleted in a modify", "CutovaTrack", Deletion::inAModify},
        {"the markers deleted with the project record", "CutovaMarkers", Deletion::throughItsParent},
        {"the project record deleted alone", "CutovaProject", Deletion::single},
        {"a track whose zone was deleted and made again", "CutovaTrack", Deletion::withItsZone},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("again-%1").arg(++n);
        const RecordID parent{QStringLiteral("project-again-%1").arg(n), zone_};
        auto make = [&](const QString& title) {
            CloudRecord r(QString::fromLatin1(c.recordType), RecordID{name, zone_});
            r.set(QStringLiteral("name"), title);
            if (c.deletion == Deletion::throughItsParent)
                r.set(QStringLiteral("project"), CloudReference{parent, ReferenceAction::deleteSelf});
            return r;
        };
        std::vector<QString> tags;
        std::vector<CloudRecord> readBefore; // every version some device read
        for (int incarnation = 0; incarnation < 3; ++incarnation) {
            if (c.deletion == Deletion::throughItsParent) {
                ASSERT_TRUE(mine().saveRecord(CloudRecord(QStringLiteral("CutovaProject"), parent)));
            }
            auto made = mine().saveRecord(make(QStringLiteral("Interview")));
            ASSERT_TRUE(made) << made.error().localizedDescription.toStdString();
            CloudRecord renamed = made.value();
            renamed.set(QStringLiteral("name"), QStringLiteral("Interview, take %1").arg(incarnation));
            auto second = theirs().saveRecord(renamed);
            ASSERT_TRUE(second) << second.error().localizedDescription.toStdString();
            for (const CloudRecord& version : {made.value(), second.value()}) {
                ASSERT_TRUE(version.recordChangeTag);
                EXPECT_EQ(std::count(tags.begin(), tags.end(), *version.recordChangeTag), 0)
                    << "the tag " << version.recordChangeTag->toStdString() << " came back";
                tags.push_back(*version.recordChangeTag);
                readBefore.push_back(version);
            }
            if (incarnation == 2) break;
            switch (c.deletion) {
            case Deletion::single: ASSERT_TRUE(theirs().deleteRecord(renamed.recordID)); break;
            case Deletion::inAModify: ASSERT_TRUE(theirs().modifyRecords({}, {renamed.recordID}, SavePolicy::ifServerRecordUnchanged)); break;
            case Deletion::throughItsParent: ASSERT_TRUE(theirs().deleteRecord(parent)); break;
            case Deletion::withItsZone:
                ASSERT_TRUE(theirs().deleteZone(zone_));
                ASSERT_TRUE(theirs().saveZone(zone_));
                break;
            }
        }
        // A save naming any version of the earlier incarnations, or the first of this one, meets
        // the newest as a change on the server; the newest stays as it is.
        const CloudRecord newest = readBefore.back();
        readBefore.pop_back();
        for (const CloudRecord& read : readBefore) {
            CloudRecord edit = read;
            edit.set(QStringLiteral("name"), QStringLiteral("Edited offline"));
            auto saved = mine().modifyRecords({edit}, {}, SavePolicy::ifServerRecordUnchanged);
            ASSERT_FALSE(saved) << "a save naming the version " << read.recordChangeTag->toStdString() << " was taken";
            const auto error = recordError(saved.error());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, CloudErrorCode::serverRecordChanged);
            ASSERT_TRUE(error->serverRecord);
            EXPECT_EQ(error->serverRecord->recordChangeTag, newest.recordChangeTag);
            EXPECT_EQ(error->serverRecord->string(QStringLiteral("name")), newest.string(QStringLiteral("name")));
        }
        auto kept = theirs().fetchRecord(newest.recordID);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->recordChangeTag, newest.recordChangeTag);
        EXPECT_EQ(kept->string(QStringLiteral("name")), QStringLiteral("Interview, take 2"));
    }
}

// A save and a deletion of one record at the same moment, on two connections, round after round:
// whichever the store takes first, the record ends deleted. A save that comes second fails as
// changed on the server; a deletion that comes second deletes the saved version.
TEST_P(DeletedRecordSave, ASaveRacingADeletionNeverMakesTheRecordAgain) {
    constexpr int rounds = 30;
    int savesRefused = 0, savesFirst = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        CloudRecord first = record(QStringLiteral("raced-%1").arg(round));
        first.set(QStringLiteral("n"), std::int64_t(0));
        auto saved = mine().saveRecord(first);
        ASSERT_TRUE(saved);
        CloudRecord edit = saved.value();
        edit.set(QStringLiteral("n"), std::int64_t(1));

        std::atomic<int> ready = 0;
        auto together = [&ready] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
        };
        // A store too busy to answer (two writers waiting for each other) is asked again.
        CloudResult<void> deleted = Failure{CloudError{}};
        std::thread deleter([&] {
            together();
            do deleted = theirs().deleteRecord(first.recordID);
            while (!deleted && deleted.error().code == CloudErrorCode::serviceUnavailable);
        });
        CloudResult<CloudRecord> saveResult = Failure{CloudError{}};
        together();
        do saveResult = mine().saveRecord(edit);
        while (!saveResult && saveResult.error().code == CloudErrorCode::serviceUnavailable);
        deleter.join();

        ASSERT_TRUE(deleted) << deleted.error().localizedDescription.toStdString();
        if (saveResult) {
            ++savesFirst;
        } else {
            EXPECT_EQ(saveResult.error().code, CloudErrorCode::serverRecordChanged) << saveResult.error().localizedDescription.toStdString();
            ++savesRefused;
        }
        auto after = theirs().fetchRecord(first.recordID);
        ASSERT_FALSE(after) << "the deletion was undone by the save";
        EXPECT_EQ(after.error().code, CloudErrorCode::unknownItem);
    }
    RecordProperty("savesRefused", savesRefused);
    RecordProperty("savesFirst", savesFirst);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(DeletedRecordSave);

} // namespace
} // namespace cutova
