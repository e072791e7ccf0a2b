// A presence record's name belongs to its author, on both stores: a participant who makes a
// presence under the name of another account's device first (as a "Can view" participant may,
// for the owner's device, a "Can edit" participant's or another viewer's)
// keeps neither that device nor any other from showing itself, changing its presence or ending
// it, and the record each device reads back is its own.
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include "cloud/SqliteCloudContainer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

namespace cutova {
namespace {

const QString project = QStringLiteral("6A1F0C2E-0000-4000-8000-0000000000D1");

class PresenceNames : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        zone_ = freshZone(QStringLiteral("presence-"));
        owner_ = backend_->open(QStringLiteral("pres-owner"));
        viewer_ = backend_->open(QStringLiteral("pres-viewer"));
        guest_ = backend_->open(QStringLiteral("pres-guest"));
        editor_ = backend_->open(QStringLiteral("pres-editor"));
        CloudDatabase& own = owner_->privateCloudDatabase();
        ASSERT_TRUE(own.saveZone(zone_));
        ASSERT_TRUE(own.saveRecord(CloudRecord(QStringLiteral("CutovaProject"), RecordID{project, zone_})));
        ASSERT_TRUE(own.shareZone(zone_, QStringLiteral("pres-viewer"), ZonePermission::readOnly));
        ASSERT_TRUE(own.shareZone(zone_, QStringLiteral("pres-guest"), ZonePermission::readOnly));
        ASSERT_TRUE(own.shareZone(zone_, QStringLiteral("pres-editor"), ZonePermission::readWrite));
    }

    // Where each account sees the project's zone.
    RecordZoneID zoneFor(CloudContainer& c) const {
        return &c == owner_.get() ? zone_ : RecordZoneID{zone_.zoneName, QStringLiteral("pres-owner")};
    }
    CloudDatabase& databaseOf(CloudContainer& c) {
        return &c == owner_.get() ? c.privateCloudDatabase() : c.sharedCloudDatabase();
    }
    // A presence as the editor writes one when a session starts: it replaces any earlier one.
    CloudResult<std::vector<CloudRecord>> announce(CloudContainer& c, const QString& device, double time = 0) {
        const RecordZoneID zone = zoneFor(c);
        CloudRecord r(participantOwnedRecordType, RecordID{project + QLatin1Char('_') + device, zone});
        r.set(QStringLiteral("project"), CloudReference{RecordID{project, zone}, ReferenceAction::deleteSelf});
        r.set(QStringLiteral("deviceID"), device);
        r.set(QStringLiteral("userName"), c.userName());
        r.set(QStringLiteral("currentTime"), time);
        r.set(QStringLiteral("isActive"), true);
        return databaseOf(c).modifyRecords({r}, {}, SavePolicy::allKeys);
    }
    RecordID idOf(CloudContainer& c, const QString& device) { return RecordID{project + QLatin1Char('_') + device, zoneFor(c)}; }
    // The presences of `device` made by `author` that the owner's device lists.
    int listed(const QString& device, const QString& author) {
        auto found = owner_->privateCloudDatabase().query(CloudQuery{participantOwnedRecordType, {}, {}, zone_, 0});
        EXPECT_TRUE(found);
        if (!found) return -1;
        return int(std::count_if(found->records.begin(), found->records.end(), [&](const CloudRecord& r) {
            return r.string(QStringLiteral("deviceID")) == device && r.creatorUserName == author && r.boolean(QStringLiteral("isActive")) == true;
        }));
    }

    std::unique_ptr<CloudContainer> owner_, viewer_, editor_, guest_;
    RecordZoneID zone_;
};

TEST_P(PresenceNames, AnotherAccountsPresenceUnderADevicesNameKeepsThatDeviceFromNothing) {
    // The viewer takes the names of the owner's and the editor's devices before they show up.
    for (const char* device : {"owner-device", "editor-device", "guest-device"}) {
        auto squat = announce(*viewer_, QString::fromLatin1(device), 99);
        ASSERT_TRUE(squat) << device << ": " << squat.error().localizedDescription.toStdString();
    }
    // Each device shows itself all the same, and reads back its own record, beat after beat.
    struct Device {
        CloudContainer* account;
        const char* device;
    };
    for (const Device& d : {Device{owner_.get(), "owner-device"}, Device{editor_.get(), "editor-device"},
                            Device{guest_.get(), "guest-device"}}) {
        const QString device = QString::fromLatin1(d.device);
        auto shown = announce(*d.account, device);
        ASSERT_TRUE(shown) << d.device << ": " << shown.error().localizedDescription.toStdString();
        for (int beat = 0; beat < 3; ++beat) {
            auto mine = databaseOf(*d.account).fetchRecord(idOf(*d.account, device));
            ASSERT_TRUE(mine) << d.device << ": " << mine.error().localizedDescription.toStdString();
            EXPECT_EQ(mine->creatorUserName, d.account->userName());
            EXPECT_EQ(mine->number(QStringLiteral("currentTime")), 0.0);
            mine->set(QStringLiteral("currentTime"), double(beat + 1));
            auto saved = databaseOf(*d.account).saveRecord(mine.value());
            ASSERT_TRUE(saved) << d.device << " beat " << beat << ": " << saved.error().localizedDescription.toStdString();
            mine = databaseOf(*d.account).fetchRecord(idOf(*d.account, device));
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine->number(QStringLiteral("currentTime")), double(beat + 1));
            mine->set(QStringLiteral("currentTime"), 0.0);
            ASSERT_TRUE(databaseOf(*d.account).saveRecord(mine.value()));
        }
        EXPECT_EQ(listed(device, d.account->userName()), 1) << d.device;
    }
    // Whatever the viewer does under those names touches only what is the viewer's.
    for (const char* device : {"owner-device", "editor-device", "guest-device"}) {
        const RecordID id = idOf(*viewer_, QString::fromLatin1(device));
        // What the viewer reads under the name (his own, or the device's, once his gave way) he
        // changes only if it is his.
        if (auto seen = viewer_->sharedCloudDatabase().fetchRecord(id)) {
            seen->set(QStringLiteral("isActive"), false);
            seen->set(QStringLiteral("currentTime"), 7.0);
            auto changed = viewer_->sharedCloudDatabase().saveRecord(seen.value());
            EXPECT_EQ(changed.ok(), seen->creatorUserName == QStringLiteral("pres-viewer")) << device;
        }
        (void)viewer_->sharedCloudDatabase().deleteRecord(id);
        // One made again later stands beside the device's own, and goes alone.
        ASSERT_TRUE(announce(*viewer_, QString::fromLatin1(device), 42));
        EXPECT_TRUE(viewer_->sharedCloudDatabase().deleteRecord(id));
        EXPECT_FALSE(viewer_->sharedCloudDatabase().deleteRecord(id)) << device;
    }
    EXPECT_EQ(listed(QStringLiteral("owner-device"), QStringLiteral("pres-owner")), 1);
    EXPECT_EQ(listed(QStringLiteral("editor-device"), QStringLiteral("pres-editor")), 1);
    EXPECT_EQ(listed(QStringLiteral("guest-device"), QStringLiteral("pres-guest")), 1);
    for (const Device& d : {Device{owner_.get(), "owner-device"}, Device{editor_.get(), "editor-device"},
                            Device{guest_.get(), "guest-device"}}) {
        auto mine = databaseOf(*d.account).fetchRecord(idOf(*d.account, QString::fromLatin1(d.device)));
        ASSERT_TRUE(mine) << d.device;
        EXPECT_EQ(mine->creatorUserName, d.account->userName());
        EXPECT_EQ(mine->number(QStringLiteral("currentTime")), 0.0);
        // And each ends its own presence.
        EXPECT_TRUE(databaseOf(*d.account).deleteRecord(mine->recordID)) << d.device;
        EXPECT_EQ(listed(QString::fromLatin1(d.device), d.account->userName()), 0) << d.device;
    }
}

// A store written before presences were their authors' (one record per name) is brought up to
// date when it is opened: its records stay, and a device then shows itself beside another
// account's presence of its name.
TEST(EmbeddedStoreUpgrade, AStoreWithOneRecordPerNameKeepsItsRecordsAndTakesPresencesByAuthor) {
    QTemporaryDir folder;
    {
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(QDir(folder.path()).filePath(QString::fromLatin1(SqliteCloudContainer::fileName)));
        ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
        const QString presence = project + QStringLiteral("_ann-device");
        const QByteArray script =
            QStringLiteral(
                "CREATE TABLE records (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, record_type TEXT NOT NULL, "
                "fields BLOB NOT NULL, version INTEGER NOT NULL, created_at INTEGER NOT NULL, modified_at INTEGER NOT NULL, "
                "creator TEXT NOT NULL, modifier TEXT NOT NULL, change_seq INTEGER NOT NULL, parent TEXT, "
                "PRIMARY KEY (owner, zone, name));"
                "CREATE INDEX records_by_change ON records (owner, zone, change_seq);"
                "CREATE TABLE zones (owner TEXT NOT NULL, name TEXT NOT NULL, last_seq INTEGER NOT NULL, "
                "deleted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (owner, name));"
                "INSERT INTO zones VALUES ('ann', 'film', 6, 0);"
                "INSERT INTO records VALUES ('ann', 'film', 'track', 'CutovaTrack', CAST('{\"name\":{\"s\":\"Dialogue\"}}' AS BLOB), "
                "3, 0, 0, 'ann', 'ann', 5, NULL);"
                "INSERT INTO records VALUES ('ann', 'film', '%1', 'CutovaPresence', CAST('{\"deviceID\":{\"s\":\"ann-device\"}}' AS BLOB), "
                "1, 0, 0, 'bob', 'bob', 6, NULL);")
                .arg(presence)
                .toUtf8();
        ASSERT_EQ(sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    for (int open = 0; open < 2; ++open) { // and opened again, already up to date
        SqliteCloudContainer ann(folder.path(), QStringLiteral("ann"));
        CloudDatabase& db = ann.privateCloudDatabase();
        const RecordZoneID film{QStringLiteral("film"), {}};
        auto track = db.fetchRecord(RecordID{QStringLiteral("track"), film});
        ASSERT_TRUE(track) << track.error().localizedDescription.toStdString();
        EXPECT_EQ(track->string(QStringLiteral("name")), QStringLiteral("Dialogue"));
        EXPECT_EQ(track->recordChangeTag, QStringLiteral("3"));
        if (open == 0) {
            CloudRecord mine(participantOwnedRecordType, RecordID{project + QStringLiteral("_ann-device"), film});
            mine.set(QStringLiteral("project"), CloudReference{RecordID{project, film}, ReferenceAction::deleteSelf});
            mine.set(QStringLiteral("deviceID"), QStringLiteral("ann-device"));
            auto saved = db.modifyRecords({mine}, {}, SavePolicy::allKeys);
            ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
        }
        auto own = db.fetchRecord(RecordID{project + QStringLiteral("_ann-device"), film});
        ASSERT_TRUE(own);
        EXPECT_EQ(own->creatorUserName, QStringLiteral("ann"));
        // A second record of the track's name is still refused.
        auto twin = db.modifyRecords({CloudRecord(QStringLiteral("CutovaTrack"), RecordID{QStringLiteral("track"), film})}, {},
                                     SavePolicy::ifServerRecordUnchanged);
        EXPECT_FALSE(twin);
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(PresenceNames);

} // namespace
} // namespace cutova
