// What either store keeps of what a client sends, through the application's own client on the
// embedded SQLite store and on a private PostgreSQL cluster alike: text values and presence
// records are bounded, a presence stands for one device of its author, and a deletion's tombstone
// outlives records of other types under its name.
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace cutova {
namespace {

const QString presenceType = participantOwnedRecordType;
const QString projectName = QStringLiteral("6A1F0C2E-0000-4000-8000-0000000000B1");

class StoreBounds : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        zone_ = freshZone(QStringLiteral("bounds-"));
        owner_ = backend_->open(QStringLiteral("bounds-owner"));
        ASSERT_TRUE(db().saveZone(zone_));
    }

    CloudDatabase& db() { return owner_->privateCloudDatabase(); }

    // Builds a presence that the store accepts: the record's name is the project's name, an
    // underscore and the device, and the two fields repeat those parts. The tests start from this
    // and alter one thing at a time, so a change to the naming rule has to be made here too.
    CloudRecord presence(const QString& device) {
        CloudRecord r(presenceType, RecordID{projectName + QLatin1Char('_') + device, zone_});
        r.set(QStringLiteral("project"), CloudReference{RecordID{projectName, zone_}, ReferenceAction::deleteSelf});
        r.set(QStringLiteral("deviceID"), device);
        r.set(QStringLiteral("isActive"), true);
        return r;
    }

    std::vector<QString> presenceNames() {
        auto found = db().query(CloudQuery{presenceType, {}, {}, zone_, 0});
        EXPECT_TRUE(found);
        std::vector<QString> names;
        if (found)
            for (const CloudRecord& r : found->records) names.push_back(r.recordID.recordName);
        // Sorted so that the tests do not depend on the order in which a backend returns the
        // query's records.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Maps the name of each tombstone in the zone to the type of the record that was deleted. It
    // reads from the beginning, without a change token, so old deletions are included.
    std::map<QString, QString> deletions() {
        auto changes = db().fetchZoneChanges(zone_, std::nullopt);
        EXPECT_TRUE(changes);
        std::map<QString, QString> deleted;
        if (changes)
            for (const DeletedRecord& d : changes->deletedRecords) deleted[d.recordID.recordName] = d.recordType;
        return deleted;
    }

    std::unique_ptr<CloudContainer> owner_;
    RecordZoneID zone_;
};

TEST_P(StoreBounds, ATextValueOverThirtyTwoKilobytesIsRefusedAndNothingIsStored) {
    struct Case {
        const char* what;
        QString type;
        QString key;
        QString value;
        bool stored;
    };
    // The bound counts UTF-8 bytes and not characters. The letter U+20AC takes three bytes, so
    // 11,000 of them make 33,000 bytes and exceed 32 × 1024 = 32,768, while 32,768 plain letters
    // are just accepted. The colour is refused at 1,000 bytes, so that field of a presence has a
    // much lower bound than a track's name.
    const std::vector<Case> cases{
        {"a 900 kB track name", QStringLiteral("CutovaTrack"), QStringLiteral("name"), QString(900 * 1000, QLatin1Char('n')), false},
        {"a name one byte over", QStringLiteral("CutovaTrack"), QStringLiteral("name"), QString(32 * 1024 + 1, QLatin1Char('n')), false},
        {"a name of 11,000 three-byte letters", QStringLiteral("CutovaTrack"), QStringLiteral("name"),
         QString(11000, QChar(0x20AC)), false},
        {"a name at the bound", QStringLiteral("CutovaTrack"), QStringLiteral("name"), QString(32 * 1024, QLatin1Char('n')), true},
        {"a presence colour of 1 kB", presenceType, QStringLiteral("cursorColor"), QString(1000, QLatin1Char('c')), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a record name of its own, so the fetch below cannot find what an earlier
        // case stored. The presence comes from the helper because one with a name that does not
        // match would be refused as invalid, not as too large.
        CloudRecord r = c.type == presenceType ? presence(QStringLiteral("device-%1").arg(++n))
                                               : CloudRecord(c.type, RecordID{QStringLiteral("track-%1").arg(++n), zone_});
        r.set(c.key, c.value);
        auto saved = db().saveRecord(r);
        EXPECT_EQ(bool(saved), c.stored);
        if (!saved) {
            EXPECT_EQ(saved.error().code, CloudErrorCode::limitExceeded);
        }
        // Asking the store again shows that a refused value was not stored in a shortened form,
        // and that an accepted one came back whole.
        auto fetched = db().fetchRecord(r.recordID);
        EXPECT_EQ(bool(fetched), c.stored);
        if (fetched) {
            EXPECT_EQ(fetched->string(c.key), c.value);
        }
    }
}

TEST_P(StoreBounds, APresenceIsNamedByItsProjectAndDevice) {
    struct Case {
        const char* what;
        std::function<void(CloudRecord&)> change;
    };
    // Each case breaks one rule of an otherwise valid presence. In the first, the name still ends
    // in "_mine" while the field says "other"; in the fourth, the name is the bare project name
    // without a device.
    const std::vector<Case> cases{
        {"another device's name", [](CloudRecord& r) { r.set(QStringLiteral("deviceID"), QStringLiteral("other")); }},
        {"no device", [](CloudRecord& r) { r.fields.erase(QStringLiteral("deviceID")); }},
        {"no project", [](CloudRecord& r) { r.fields.erase(QStringLiteral("project")); }},
        {"a track's name", [&](CloudRecord& r) { r.recordID.recordName = projectName; }},
        {"a device id with a comma", [&](CloudRecord& r) {
             // Field and name are changed together so that they still agree, which leaves the
             // comma as the only reason to refuse.
             r.set(QStringLiteral("deviceID"), QStringLiteral("a,b"));
             r.recordID.recordName = projectName + QStringLiteral("_a,b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudRecord r = presence(QStringLiteral("mine"));
        c.change(r);
        auto saved = db().saveRecord(r);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, CloudErrorCode::invalidArguments);
    }
    EXPECT_TRUE(presenceNames().empty());
    // The unaltered presence is accepted, so the refusals above were due to the changes and not to
    // the helper's record.
    EXPECT_TRUE(db().saveRecord(presence(QStringLiteral("mine"))));
}

TEST_P(StoreBounds, APresencesIdListsAreCutAtAnIdAndAnAccountKeepsFourDevices) {
    QStringList ids;
    // An id is 36 characters, 24 fixed and a number padded to 12. With the commas, 30,000 of them
    // make 30,000 × 37 − 1 = 1,109,999 bytes, far over the bound, yet the saves below succeed
    // because these lists are shortened and not refused.
    for (int i = 0; i < 30000; ++i) ids << QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    const QString everyClip = ids.join(QLatin1Char(','));
    for (int device = 1; device <= 12; ++device) {
        // The number is padded to two digits so that sorting by name gives the order of writing,
        // with "device-09" before "device-10".
        CloudRecord r = presence(QStringLiteral("device-%1").arg(device, 2, 10, QLatin1Char('0')));
        r.set(QStringLiteral("selectedClipIDs"), everyClip);
        r.set(QStringLiteral("lockedTrackIDs"), everyClip);
        auto saved = db().saveRecord(r);
        ASSERT_TRUE(saved) << device << ": " << saved.error().localizedDescription.toStdString();
    }
    // The devices heard from last stay.
    EXPECT_EQ(presenceNames(), (std::vector<QString>{projectName + QStringLiteral("_device-09"), projectName + QStringLiteral("_device-10"),
                                                     projectName + QStringLiteral("_device-11"), projectName + QStringLiteral("_device-12")}));
    auto kept = db().fetchRecord(RecordID{projectName + QStringLiteral("_device-12"), zone_});
    ASSERT_TRUE(kept);
    for (const char* key : {"selectedClipIDs", "lockedTrackIDs"}) {
        const QString list = kept->string(QString::fromLatin1(key)).value_or(QString());
        EXPECT_LE(list.toUtf8().size(), 32 * 1024) << key;
        // The lower limit catches a cut that throws away too much. For these ids the longest list
        // that fits is 885 of them, 885 × 37 − 1 = 32,744 bytes.
        EXPECT_GT(list.size(), 30 * 1024) << key;
        // The added comma makes this a test of where the cut falls. A list ending in the middle of
        // an id, or with a comma of its own, would no longer be a prefix of the full list.
        EXPECT_TRUE(everyClip.startsWith(list + QLatin1Char(','))) << key; // whole ids, from the first
    }
    // The device's own presence is written again in place, however often.
    for (int beat = 0; beat < 3; ++beat) {
        // Fetched anew in each round, so the save carries the change tag left by the previous one.
        // Device 09 is the oldest of the four kept, and writing it again must not count as a fifth
        // device.
        CloudRecord again = db().fetchRecord(RecordID{projectName + QStringLiteral("_device-09"), zone_}).value();
        again.set(QStringLiteral("isActive"), beat % 2 == 0);
        ASSERT_TRUE(db().saveRecord(again));
    }
    EXPECT_EQ(presenceNames().size(), 4u);
}

TEST_P(StoreBounds, ATombstoneOutlivesRecordsOfOtherTypesUnderItsName) {
    const QString track = QStringLiteral("6A1F0C2E-0000-4000-8000-0000000000C1");
    const QString again = QStringLiteral("6A1F0C2E-0000-4000-8000-0000000000C2");
    // Both names start out the same, as a track that was made and then deleted, so the different
    // results below come only from what is saved afterwards.
    for (const QString& name : {track, again}) {
        ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), RecordID{name, zone_})));
        ASSERT_TRUE(db().deleteRecord(RecordID{name, zone_}));
    }
    // A record of another type now lives under the deleted track's name, and the track's tombstone
    // must still be reported.
    ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaMarkers"), RecordID{track, zone_})));
    // Its own type made again ends it.
    ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), RecordID{again, zone_})));
    EXPECT_EQ(deletions(), (std::map<QString, QString>{{track, QStringLiteral("CutovaTrack")}}));
    // A presence made and deleted under the name of a deleted track leaves the track's tombstone.
    CloudRecord p = presence(QStringLiteral("device"));
    // The track takes the presence's own name, so that the presence saved next meets a tombstone
    // of another type.
    ASSERT_TRUE(db().saveRecord(CloudRecord(QStringLiteral("CutovaTrack"), p.recordID)));
    ASSERT_TRUE(db().deleteRecord(p.recordID));
    ASSERT_TRUE(db().saveRecord(p));
    ASSERT_TRUE(db().deleteRecord(p.recordID));
    // The second entry must still say CutovaTrack. Had the presence's deletion replaced the
    // tombstone, its own type would stand here.
    EXPECT_EQ(deletions(), (std::map<QString, QString>{{track, QStringLiteral("CutovaTrack")},
                                                       {p.recordID.recordName, QStringLiteral("CutovaTrack")}}));
}

// The tests above are parameterised and run only through this instantiation, once for each
// backend.
CUTOVA_ON_BOTH_CLOUD_BACKENDS(StoreBounds);

} // namespace
} // namespace cutova
