/*
 * Checks a key-value settings store kept in an INI file, mostly by writing along one path and
 * reading along another. A fixture gives each test its own temporary directory and a store over
 * one file in it; the tests plant text with QSettings, reopen the file with a second store, or
 * read it raw to see what reached the disk. Immediate writes, delayed writes and removals meet in
 * that file, so the order of calls is part of what is tested. The last test leaves the fixture and
 * uses the shared standard store.
 */
#include "foundation/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cutova;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The order of these members matters: the directory must exist before `file` takes its path
    // from it, and `file` before `defaults` opens it. Destruction runs the other way, so the store
    // is gone before the directory is deleted.
    QTemporaryDir dir;
    QString file = dir.filePath("defaults.conf");
    UserDefaults defaults{file};

    // A value written by hand (or by another version) into the file.
    void putRaw(const QString& key, const QString& text) {
        // QSettings writes its pending changes when destroyed, so the text is out when this
        // returns. `defaults` was built earlier and must still pick it up.
        QSettings raw(file, QSettings::IniFormat);
        raw.setValue(key, text);
    }
};

TEST_F(UserDefaultsTest, ReadersFallBackWhenAbsentOrMalformed) {
    putRaw("timelineZoomLevel", "wide");
    // A NaN that got through the number reader would fail the comparison with 0 below, since NaN
    // equals nothing.
    putRaw("nanValue", "nan");
    putRaw("hasCompletedOnboarding", "perhaps");
    putRaw("numericText", " 2.5 ");
    putRaw("yesText", "YES");
    putRaw("zeroText", "0");
    const struct {
        QString key;
        double number;
        bool flag;
        std::optional<QString> text;
    } table[] = {
        {"absentKey", 0, false, std::nullopt},
        {"timelineZoomLevel", 0, false, "wide"},
        {"nanValue", 0, false, "nan"},
        {"hasCompletedOnboarding", 0, false, "perhaps"},
        {"numericText", 2.5, true, " 2.5 "},
        {"yesText", 0, true, "YES"},
        {"zeroText", 0, false, "0"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key.toStdString());
        EXPECT_EQ(defaults.doubleValue(row.key), row.number);
        EXPECT_EQ(defaults.boolValue(row.key), row.flag);
        EXPECT_EQ(defaults.string(row.key), row.text);
    }
}

TEST_F(UserDefaultsTest, TypedValuesRoundTripThroughTheFile) {
    // As a double this sum is 0.30000000000000004, not 0.3, so the exact comparison below passes
    // only if all 17 significant digits survive the file.
    defaults.set("timelineZoomLevel", 0.1 + 0.2);
    defaults.set("hasCompletedOnboarding", true);
    defaults.set("lastOpenedProjectID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    defaults.set("effectsPanelZoom", 3);
    // A single word in an INI file does not by itself show whether it was a list or a plain
    // string. This key must come back as a list, while the project ID must not.
    defaults.set("favoritePresetIDs", QStringList{"vhs"});
    defaults.set("recentFontFamilies", QStringList{"Georgia", "Impact"});
    defaults.set("emptyList", QStringList{});

    UserDefaults reopened(file); // another process reading the same file
    EXPECT_EQ(reopened.doubleValue("timelineZoomLevel"), 0.1 + 0.2);
    EXPECT_TRUE(reopened.boolValue("hasCompletedOnboarding"));
    EXPECT_EQ(reopened.doubleValue("hasCompletedOnboarding"), 1.0);
    EXPECT_EQ(reopened.string("lastOpenedProjectID"), QString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(reopened.doubleValue("effectsPanelZoom"), 3.0);
    EXPECT_EQ(reopened.stringList("favoritePresetIDs"), QStringList{"vhs"});
    EXPECT_EQ(reopened.stringList("recentFontFamilies"), (QStringList{"Georgia", "Impact"}));
    EXPECT_EQ(reopened.stringList("emptyList"), QStringList{});
    // The two kinds are not converted into each other: a mismatch reads as nullopt, the same
    // answer as for an absent key.
    EXPECT_EQ(reopened.stringList("lastOpenedProjectID"), std::nullopt);
    EXPECT_EQ(reopened.string("recentFontFamilies"), std::nullopt);
}

TEST_F(UserDefaultsTest, NonFiniteNumbersReadAsZero) {
    defaults.set("timelineZoomLevel", std::numeric_limits<double>::infinity());
    EXPECT_EQ(defaults.doubleValue("timelineZoomLevel"), 0.0);
}

TEST_F(UserDefaultsTest, RemoveMakesTheKeyAbsent) {
    defaults.set("lastOpenedProjectID", "A");
    defaults.set("cutova_sync_user_name", "Sam");
    defaults.remove("lastOpenedProjectID");
    defaults.remove("neverSet");
    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.contains("lastOpenedProjectID"));
    EXPECT_EQ(reopened.string("lastOpenedProjectID"), std::nullopt);
    EXPECT_EQ(reopened.string("cutova_sync_user_name"), QString("Sam"));
}

// A value whose write may wait (a change token) is read at once, by every store over the file in
// this process, and reaches the file by the time `flush` returns or the last store goes; a value
// written at once after it is never overwritten by it.
TEST_F(UserDefaultsTest, AValueWrittenLaterIsReadAtOnceAndReachesTheFile) {
    auto raw = [&](const QString& key) { return QSettings(file, QSettings::IniFormat).value(key).toString(); };
    for (int i = 0; i < 50; ++i) defaults.setLater("cutova_cloud_change_token", QStringLiteral("token %1").arg(i));
    EXPECT_EQ(defaults.string("cutova_cloud_change_token"), QString("token 49"));
    // Opened before the flush on purpose: after it, the file alone could supply the value and the
    // test would say nothing about waiting writes.
    UserDefaults other(file);
    EXPECT_EQ(other.string("cutova_cloud_change_token"), QString("token 49"));
    defaults.flush();
    EXPECT_EQ(raw("cutova_cloud_change_token"), QString("token 49"));

    // If the delayed "later" stayed queued behind the immediate write, the flush would put it over
    // "now" and the raw read would show it.
    defaults.setLater("cutova_cloud_zone_change_tokens", "later");
    defaults.set("cutova_cloud_zone_change_tokens", "now");
    defaults.setLater("timelineZoomLevel", 2.5);
    // The flush above put "token 49" on disk, so a lost removal would leave the key in the file.
    defaults.removeLater("cutova_cloud_change_token");
    defaults.flush();
    EXPECT_EQ(raw("cutova_cloud_zone_change_tokens"), QString("now"));
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains("cutova_cloud_change_token"));
    EXPECT_EQ(defaults.doubleValue("timelineZoomLevel"), 2.5);

    // A separate file, because `defaults` and `other` stay open over the first one until the test
    // ends; only here can the last store go away.
    QTemporaryDir other_dir;
    const QString other_file = other_dir.filePath("defaults.conf");
    {
        UserDefaults closing(other_file);
        closing.setLater("cutova_cloud_change_token", "kept");
    }
    EXPECT_EQ(QSettings(other_file, QSettings::IniFormat).value("cutova_cloud_change_token").toString(), QString("kept"));
}

TEST(UserDefaultsStandardTest, LivesInTheConfigFolder) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    standard.set("cutova_sync_device_id", "DEVICE");
    // The path is built from XDG_CONFIG_HOME, so the variable must be set where the tests run. The
    // write just before makes sure there is something to put in the file.
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Cutova/Cutova.conf"));
    standard.remove("cutova_sync_device_id");
}

} // namespace
