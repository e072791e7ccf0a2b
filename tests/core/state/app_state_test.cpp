/*
 * Checks the application state as its callers see it: the values it starts with, the settings it
 * reads and writes back, the notices it sends, and the toasts and marks it keeps. The state runs
 * on an environment of settings, project storage and a scheduler moved by hand, so a delay of 300
 * ms or 2 s is tested to the millisecond without waiting. Settings and stored projects meant for
 * start-up are put in place before the state is first used, since that is when it reads them.
 */
#include "state/AppState.h"

#include "StateTestSupport.h"

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

TEST_F(AppStateTest, FirstLaunchStartsOnTheProjectBrowserWithDefaults) {
    AppState& s = app();
    EXPECT_FALSE(s.currentProject.get());
    EXPECT_FALSE(s.hasProject());
    EXPECT_TRUE(s.isShowingProjectBrowser.get());
    EXPECT_EQ(s.zoomLevel.get(), 1.0);
    EXPECT_FALSE(s.hasCompletedOnboarding());
    EXPECT_TRUE(s.isSnappingEnabled.get());
    EXPECT_EQ(s.snapMode.get(), SnapMode::all);
    EXPECT_FALSE(s.isMagnetEnabled.get());
    EXPECT_EQ(s.currentTool.get(), TimelineTool::select);
    EXPECT_EQ(s.previewQuality.get(), PreviewQuality::full);
    EXPECT_EQ(s.toastStyle.get(), ToastStyle::info);
    EXPECT_EQ(s.currentTime(), 0.0);
    EXPECT_TRUE(s.recentProjects->empty());
    EXPECT_FALSE(s.undoRedoManager.canUndo.get());
    // Compares addresses: the state must hand out the environment's own identity object, not a
    // copy of it.
    EXPECT_EQ(&s.syncIdentity(), &env.identity);
}

TEST_F(AppStateTest, RecentProjectsAreTheStoredOnesNewestFirst) {
    const QDateTime base(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    ASSERT_TRUE(env.storage.saveProject(makeProject("Old", base), {}).ok());
    ASSERT_TRUE(env.storage.saveProject(makeProject("New", base.addDays(3)), {}).ok());
    ASSERT_EQ(app().recentProjects->size(), 2u);
    EXPECT_EQ(app().recentProjects->at(0).name, "New");
    EXPECT_EQ(app().recentProjects->at(1).name, "Old");
}

// Projects of an earlier run are unknown to this run's store: the state starts with the listing
// it has and takes the full one when the documents are decoded, without waiting for them.
TEST_F(AppStateTest, RecentProjectsOfAnEarlierRunArriveWhenDecoded) {
    const QDateTime base(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    {
        // A second store over the same folder writes the documents, so env.storage has not seen
        // them; the block ends its life before the state is used.
        ProjectStorageService earlier(env.storage.projectsDirectory(), env.scheduler, env.clock);
        ASSERT_TRUE(earlier.saveProject(makeProject("Old", base), {}).ok());
        ASSERT_TRUE(earlier.saveProject(makeProject("New", base.addDays(3)), {}).ok());
    }
    EXPECT_TRUE(app().recentProjects->empty());
    env.settleListing();
    ASSERT_EQ(app().recentProjects->size(), 2u);
    EXPECT_EQ(app().recentProjects->at(0).name, "New");
    // Reopening the last project needs no listing.
    app().closeProject();
    // Entry 1 is "Old", not the newest project, so the name checked below shows that the stored ID
    // chose the project and not the order of the list.
    env.defaults.set("lastOpenedProjectID", uuidString(app().recentProjects->at(1).id));
    app().reopenLastProject();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->name, "Old");
}

// One stored setting and the level it must lead to. An empty `stored` means the key is missing;
// `expected` is both the level at start and the value written back.
struct ZoomCase {
    const char* name;
    std::optional<QString> stored;
    double expected;
};

TEST_F(AppStateTest, StoredZoomLevelIsUsedOnlyWhenAboveZeroAndWrittenBackAfter300ms) {
    const ZoomCase cases[] = {
        {"absent", std::nullopt, 1.0},
        {"2.5", QStringLiteral("2.5"), 2.5},
        {"zero", QStringLiteral("0"), 1.0},
        {"negative", QStringLiteral("-3"), 1.0},
        {"not a number", QStringLiteral("wide"), 1.0},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateEnvironment local;
        // The setting has to be there before the state is built, because the state takes its first
        // zoom level from it.
        if (c.stored) local.defaults.set("timelineZoomLevel", *c.stored);
        AppState state(local.services());
        EXPECT_EQ(state.zoomLevel.get(), c.expected);
        local.scheduler.advance(299ms);
        // One millisecond early the setting is still untouched, as text: "wide" is still "wide"
        // and a missing key is still missing.
        EXPECT_EQ(local.defaults.string("timelineZoomLevel"), c.stored);
        local.scheduler.advance(1ms);
        EXPECT_EQ(local.defaults.doubleValue("timelineZoomLevel"), c.expected); // a stored -3 became 1.0
    }
}

TEST_F(AppStateTest, ABurstOfZoomChangesWritesOnlyTheLastValue) {
    AppState& s = app();
    // Lets the write that follows start-up land first, so 1.0 is the stored value the burst starts
    // from.
    env.scheduler.advance(1s);
    s.zoomLevel = 1.5;
    env.scheduler.advance(200ms);
    s.zoomLevel = 2.0;
    // With 1.5 set at 0 ms and 2.0 at 200 ms, this is 499 ms. A delay counted from the first
    // change would have ended at 300 ms; counted from the last it ends at 500 ms.
    env.scheduler.advance(299ms);
    EXPECT_EQ(env.defaults.doubleValue("timelineZoomLevel"), 1.0);
    env.scheduler.advance(1ms);
    EXPECT_EQ(env.defaults.doubleValue("timelineZoomLevel"), 2.0);
}

TEST_F(AppStateTest, ThePlayheadNotifiesOnlyTheClockAndStoresWhatItIsGiven) {
    watchState();
    std::vector<double> ticks;
    // Declared after `ticks` and so destroyed before it, while the vector the callback fills still
    // exists.
    QObject context;
    app().playheadClock.time.subscribe(&context, [&](double t) { ticks.push_back(t); });
    app().setCurrentTime(12.5);
    app().setCurrentTime(12.5);
    app().setCurrentTime(-2);
    EXPECT_EQ(ticks, (std::vector<double>{12.5, 12.5, -2})); // equal values notify too; no clamp
    EXPECT_EQ(app().currentTime(), -2);
    EXPECT_EQ(stateNotices, 0);
}

TEST_F(AppStateTest, OnboardingIsAStoredSettingThatNotifiesNobody) {
    watchState();
    app().setHasCompletedOnboarding(true);
    EXPECT_TRUE(env.defaults.boolValue("hasCompletedOnboarding"));
    EXPECT_TRUE(app().hasCompletedOnboarding());
    EXPECT_EQ(stateNotices, 0);
}

TEST_F(AppStateTest, AnInPlaceEditOfTheProjectIsOneNotice) {
    createProject();
    watchState();
    int fieldNotices = 0;
    QObject context;
    app().currentProject.subscribe(&context, [&](const auto&) { ++fieldNotices; });
    app().currentProject.modify([](std::optional<Project>& p) { p->timeline.addVideoTrack(); });
    EXPECT_EQ(stateNotices, 1);
    EXPECT_EQ(fieldNotices, 1);
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks.size(), 2u);
}

TEST_F(AppStateTest, AToastLasts2sAfterTheLatestAndKeepsItsStyle) {
    app().showToast("first", ToastStyle::success);
    env.scheduler.advance(1s);
    app().showToast("second", ToastStyle::error);
    EXPECT_EQ(app().toastMessage.get(), "second");
    // The first toast's 2 s are over at 2 s, the second's at 3 s. The message still standing shows
    // that the first one's expiry does not take down its successor.
    env.scheduler.advance(1999ms); // 2.999 s after the first
    EXPECT_EQ(app().toastMessage.get(), "second");
    env.scheduler.advance(1ms);
    EXPECT_FALSE(app().toastMessage.get());
    // Expiry clears the message only; the style stays at error instead of going back to info.
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
}

TEST_F(AppStateTest, ToastStylesHaveTheirSymbolsAndColours) {
    EXPECT_EQ(iconName(ToastStyle::info), "arrow.uturn.backward");
    EXPECT_EQ(iconName(ToastStyle::success), "checkmark.circle.fill");
    EXPECT_EQ(iconName(ToastStyle::error), "exclamationmark.triangle.fill");
    EXPECT_EQ(color(ToastStyle::info), (ColorValue{1, 1, 1, 1}));
    EXPECT_EQ(color(ToastStyle::success), parseHexColor(u"4ADE80"));
    EXPECT_EQ(color(ToastStyle::error), parseHexColor(u"F87171"));
}

TEST_F(AppStateTest, EnumerationsParseTheirExactRawValues) {
    EXPECT_EQ(enumFromRaw<SnapMode>(u"Markers"), SnapMode::markersOnly);
    EXPECT_EQ(enumFromRaw<SnapMode>(u"Beats"), SnapMode::beatsOnly);
    for (const char16_t* wrong : {u"markers", u"BEATS", u""})
        EXPECT_FALSE(enumFromRaw<SnapMode>(wrong));
    std::vector<QString> labels;
    for (const auto& entry : allCases<SnapMode>())
        labels.push_back(QString::fromLatin1(entry.raw));
    EXPECT_EQ(labels, (std::vector<QString>{"All", "Playhead", "Markers", "Edges", "Beats"}));
    EXPECT_EQ(enumFromRaw<TimelineTool>(u"razor"), TimelineTool::razor);
    EXPECT_FALSE(enumFromRaw<TimelineTool>(u"Razor"));
}

// A mark command with the marks before and after it. A refused command leaves both marks as they
// were and shows an error.
struct MarkCase {
    const char* name;
    std::optional<double> in, out; // before
    double playhead;
    bool setIn; // else set out
    std::optional<double> expectIn, expectOut;
    const char* toast;
    ToastStyle style;
};

TEST_F(AppStateTest, MarksRefuseEqualOrCrossedTimes) {
    // Frames run from 0 to 29 within a second: 65.5 s is 1 min 5 s and 0.5 × 30 = 15 frames, hence
    // 00:01:05:15.
    const MarkCase cases[] = {
        {"in before out", std::nullopt, 4.5, 4.0, true, 4.0, 4.5, "Mark In: 00:00:04:00", ToastStyle::info},
        {"in equal to out", std::nullopt, 4.0, 4.0, true, std::nullopt, 4.0,
         "Mark In must be before Mark Out", ToastStyle::error},
        {"in without out at 0", std::nullopt, std::nullopt, 0.0, true, 0.0, std::nullopt,
         "Mark In: 00:00:00:00", ToastStyle::info},
        {"out at 30 fps", 1.0, std::nullopt, 65.5, false, 1.0, 65.5, "Mark Out: 00:01:05:15",
         ToastStyle::info},
        {"out before in", 3.0, std::nullopt, 2.0, false, 3.0, std::nullopt, "Mark Out must be after Mark In",
         ToastStyle::error},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned directly, without setMarkIn() or setMarkOut(), and reset for each case because
        // one state serves them all.
        app().markInTime = c.in;
        app().markOutTime = c.out;
        app().setCurrentTime(c.playhead);
        c.setIn ? app().setMarkIn() : app().setMarkOut();
        EXPECT_EQ(app().markInTime.get(), c.expectIn);
        EXPECT_EQ(app().markOutTime.get(), c.expectOut);
        EXPECT_EQ(app().toastMessage.get(), QString::fromUtf8(c.toast));
        EXPECT_EQ(app().toastStyle.get(), c.style);
    }
}

TEST_F(AppStateTest, ClearingMarksAlwaysToasts) {
    app().clearMarkIn();
    EXPECT_EQ(app().toastMessage.get(), "Cleared Mark In");
    app().markOutTime = 3.0;
    app().clearMarkOut();
    EXPECT_EQ(app().toastMessage.get(), "Cleared Mark Out");
    app().markInTime = 1.0;
    app().markOutTime = 3.0;
    app().clearInOutPoints();
    EXPECT_FALSE(app().markInTime.get());
    EXPECT_FALSE(app().markOutTime.get());
    EXPECT_EQ(app().toastMessage.get(), "Cleared In/Out Points");
}

TEST(SyncIdentityTest, TheDeviceIdIsCreatedOnceAndAStoredUserNameReplacesUnknown) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("d.ini"));
    SyncIdentity first(defaults);
    EXPECT_TRUE(parseUuid(first.deviceID()));
    EXPECT_EQ(first.deviceID(), first.deviceID().toUpper());
    EXPECT_EQ(defaults.string("cutova_sync_device_id"), first.deviceID());
    EXPECT_EQ(first.userName.get(), "Unknown");
    EXPECT_EQ(first.accountStatus.get(), AccountStatus::couldNotDetermine);

    // Stored before the second identity is made, which stands for a later run: same settings, so
    // the same device ID, and now a name to find.
    defaults.set("cutova_sync_user_name", "Ada");
    SyncIdentity second(defaults);
    EXPECT_EQ(second.deviceID(), first.deviceID());
    EXPECT_EQ(second.userName.get(), "Ada");
}

} // namespace
