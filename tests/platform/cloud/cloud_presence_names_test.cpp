// A presence record's name belongs to its author, on both stores: a participant who makes a
// presence under the name of another account's device first (as a "Can view" participant may,
// for the owner's device, a "Can edit" participant's or another viewer's)
// keeps neither that device nor any other from showing itself, changing its presence or ending
// it, and the record each device reads back is its own.
#include "support/CloudBackends.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cutova {
namespace {

const QString project = QStringLiteral("6A1F0C2E-0000-4000-8000-0000000000D1");

class PresenceNames : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(backend_);
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        static int counter = 0;
        zone_ = RecordZoneID{QStringLiteral("presence-%1").arg(++counter), {}};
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

    std::unique_ptr<testing::CloudBackend> backend_;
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
        // The server keeps each account's presences apart, so one made again later stands beside
        // the device's own; the embedded store (one person's, which protects nothing from its
        // user) lets the device writing last hold the name.
        if (backend_->name() == QLatin1String("postgresql")) {
            ASSERT_TRUE(announce(*viewer_, QString::fromLatin1(device), 42));
            EXPECT_TRUE(viewer_->sharedCloudDatabase().deleteRecord(id));
        }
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

INSTANTIATE_TEST_SUITE_P(Backends, PresenceNames, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace cutova
