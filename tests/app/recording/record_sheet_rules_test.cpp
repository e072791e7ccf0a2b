// The record sheet's rules read from tables: the start checks (which access is asked, in which
// order, and the texts), the enable rule, the time and source texts, the level meter's zones, the
// region picker's drawing, resizing and confirming, and the floating preview's frame.
#include "recording/RecordSheetRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cutova {
namespace {

// The id fills the first two fields, and it is also the string a selection uses to name the
// device. The last two fields stay empty.
CaptureDevice recordRulesDevice(const QString& id, CaptureMediaType type) {
    return {id, id, type, QStringLiteral("lavfi"), {}, {}};
}

// Only the id and the two names vary between the tests. The names are optional so that a missing
// one and an empty one can be told apart.
RecordableWindow recordRulesWindow(uint32_t id, std::optional<QString> application, std::optional<QString> title) {
    RecordableWindow window;
    window.windowID = id;
    window.applicationName = std::move(application);
    window.title = std::move(title);
    window.frame = QRect(0, 0, 640, 480);
    window.isOnScreen = true;
    return window;
}

// Two displays with the ids 1 and 2, one camera and one microphone. The window list stays empty,
// so window mode is refused unless a test adds windows itself.
RecordSources recordRulesSources() {
    RecordSources s;
    s.displays = {{1, QStringLiteral(":0"), QRect(0, 0, 1512, 982)}, {2, QStringLiteral(":0"), QRect(0, 0, 1920, 1080)}};
    s.cameras = {recordRulesDevice(QStringLiteral("cam"), CaptureMediaType::video)};
    s.microphones = {recordRulesDevice(QStringLiteral("mic"), CaptureMediaType::audio)};
    return s;
}

// One row of the start table, filled by position. The flags stand side by side as plain bools, so
// two of them swapped would still compile: keep the order when adding a row. A false `display`
// does not mean that none is chosen, but that the chosen one is no longer listed.
struct StartCase {
    const char* name;
    RecordingSourceType type;
    QString screenMode;
    bool display, region, includeMicrophone, camera, microphone;
    bool cameraAnswer, microphoneAnswer;
    QString expected;          // the failure text; empty: the start goes ahead
    const char* asked;         // the access questions in order: "c" camera, "m" microphone
    bool startsWithMicrophone; // the start carries a microphone device
};

// planRecordingStart gives back either a failure text or the start itself. Each row checks two
// things: which access questions were asked, in order, and which of the two results came out.
TEST(RecordStartChecks, accessAnswersAndSourceKindsGiveTheTextsInOrder) {
    using T = RecordingSourceType;
    const QString disp = QStringLiteral("display"), reg = QStringLiteral("region"), win = QStringLiteral("window");
    // Some rows carry two faults at once to fix the order of the checks. The first has a refused
    // microphone and a display that is gone: it expects the microphone's text, so the access
    // question comes before the source. The unknown mode has both a display and a rectangle and is
    // still refused, so the mode itself is what fails. A screen recording with the flag set but no
    // microphone chosen asks for access and then starts without a device.
    const StartCase cases[] = {
        // screen: the microphone's access comes before the source is looked at
        {"screen mic refused, no source", T::screen, disp, false, false, true, false, true, true, false,
         "Microphone access denied.", "m", false},
        {"screen without mic asks nothing", T::screen, disp, true, false, false, false, true, false, false, "", "", false},
        {"screen, display gone", T::screen, disp, false, false, false, false, true, true, true, "No screen source selected.", "", false},
        {"region without rectangle", T::screen, reg, true, false, false, false, true, true, true, "No screen source selected.", "", false},
        {"region, display gone", T::screen, reg, false, true, false, false, true, true, true, "No screen source selected.", "", false},
        {"region", T::screen, reg, true, true, false, false, true, true, true, "", "", false},
        {"window mode lists no windows", T::screen, win, true, false, false, false, true, true, true, "No screen source selected.", "", false},
        {"unknown mode", T::screen, QStringLiteral("tv"), true, true, false, false, true, true, true, "No screen source selected.", "", false},
        {"screen with mic", T::screen, disp, true, false, true, false, true, true, true, "", "m", true},
        {"screen with mic flag, none chosen", T::screen, disp, true, false, true, false, false, true, true, "", "m", false},
        // camera: the camera first; the microphone is asked about only when one is chosen
        {"no camera asks nothing", T::camera, disp, true, false, false, false, true, true, true, "No camera selected.", "", false},
        {"camera refused", T::camera, disp, true, false, false, true, true, false, true, "Camera access denied.", "c", false},
        {"camera, mic refused", T::camera, disp, true, false, false, true, true, true, false, "Microphone access denied.", "cm", false},
        {"camera without mic never asks for one", T::camera, disp, true, false, false, true, false, true, false, "", "c", false},
        {"camera with mic", T::camera, disp, true, false, true, true, true, true, true, "", "cm", true},
        // audio: the microphone, then its access
        {"no microphone asks nothing", T::audio, disp, true, false, false, false, false, true, true, "No microphone selected.", "", false},
        {"audio refused", T::audio, disp, true, false, false, false, true, true, false, "Microphone access denied.", "m", false},
        {"audio", T::audio, disp, true, false, false, false, true, true, true, "", "m", true},
    };
    const RecordSources sources = recordRulesSources();
    for (const StartCase& c : cases) {
        RecordSelection s;
        s.sourceType = c.type;
        s.screenMode = c.screenMode;
        if (c.display) s.selectedDisplayID = 2;
        else s.selectedDisplayID = 7; // chosen once, no longer listed
        // The rectangle is set whatever the mode is, so a row can show that one left over in
        // another mode does not count.
        if (c.region) s.selectedRegion = QRectF(10, 20, 300, 200);
        s.includeMicrophone = c.includeMicrophone;
        if (c.camera) s.selectedCameraID = QStringLiteral("cam");
        if (c.microphone) s.selectedMicrophoneID = QStringLiteral("mic");
        QString asked;
        // The letter is added before the answer is given, so a refused question is recorded too.
        // In "camera refused" the string ends at "c": the microphone is not asked about after a
        // refusal.
        const RecordingAccess access{[&] { asked += 'c'; return c.cameraAnswer; },
                                     [&] { asked += 'm'; return c.microphoneAnswer; }};
        const auto plan = planRecordingStart(s, sources, access);
        // Compared as a whole string, this catches a question too many and a wrong order as well
        // as a missing one.
        EXPECT_EQ(asked, QString::fromLatin1(c.asked)) << c.name;
        if (!c.expected.isEmpty()) {
            // std::get throws on the wrong alternative, so the kind of result is asserted first. A
            // failed ASSERT leaves the whole test, and the rows after it do not run.
            ASSERT_TRUE(std::holds_alternative<QString>(plan)) << c.name;
            EXPECT_EQ(std::get<QString>(plan), c.expected) << c.name;
            continue;
        }
        // The text after << is evaluated only when the assertion fails, and then the plan does
        // hold a QString, so the std::get in the message does not throw on a passing row.
        ASSERT_TRUE(std::holds_alternative<RecordingStart>(plan)) << c.name << ": " << std::get<QString>(plan).toStdString();
        const RecordingStart& start = std::get<RecordingStart>(plan);
        EXPECT_EQ(start.microphone.has_value(), c.startsWithMicrophone) << c.name;
        // The flag is passed on for a screen recording only. "camera with mic" has it set and
        // still expects false here, although its start carries the microphone device.
        EXPECT_EQ(start.includeMicrophone, c.type == T::screen && c.includeMicrophone) << c.name;
        if (c.type == T::screen) {
            EXPECT_EQ(start.screenMode.display.displayID, 2u) << c.name;
            if (c.screenMode == reg) { EXPECT_EQ(start.screenMode.rect, QRectF(10, 20, 300, 200)) << c.name; }
        }
    }
}

// A listed window is recorded on its own; one that is no longer listed is refused.
TEST(RecordStartChecks, windowModeRecordsTheChosenListedWindow) {
    // The source type is left at its default, which has to be the screen for this test to reach
    // the window branch.
    RecordSources sources = recordRulesSources();
    sources.windows = {recordRulesWindow(5, QStringLiteral("Editor"), QStringLiteral("Notes"))};
    RecordSelection s;
    s.screenMode = QStringLiteral("window");
    s.selectedWindowID = 5;
    const RecordingAccess access{[] { return true; }, [] { return true; }};
    EXPECT_TRUE(canStartRecording(s, sources));
    const auto plan = planRecordingStart(s, sources, access);
    ASSERT_TRUE(std::holds_alternative<RecordingStart>(plan)) << std::get<QString>(plan).toStdString();
    EXPECT_EQ(std::get<RecordingStart>(plan).screenMode.kind, ScreenCaptureMode::Kind::window);
    EXPECT_EQ(std::get<RecordingStart>(plan).screenMode.window.windowID, 5u);
    // Window 6 is not in the list. The enable rule and the start check are asked separately and
    // must agree, or the button would be enabled for a start that is then refused.
    s.selectedWindowID = 6;
    EXPECT_FALSE(canStartRecording(s, sources));
    EXPECT_EQ(std::get<QString>(planRecordingStart(s, sources, access)), QStringLiteral("No screen source selected."));
}

TEST(RecordStartChecks, enableRuleNamesAListedSource) {
    const RecordSources sources = recordRulesSources();
    // One selection is carried through the whole test and changed a field at a time, so earlier
    // choices stay in place. When the display becomes 9 the rectangle is still set, and the
    // unlisted display alone makes the answer false.
    RecordSelection s;
    s.selectedDisplayID = 1;
    EXPECT_TRUE(canStartRecording(s, sources));
    s.screenMode = QStringLiteral("region");
    EXPECT_FALSE(canStartRecording(s, sources)) << "no rectangle";
    s.selectedRegion = QRectF(0, 0, 100, 100);
    EXPECT_TRUE(canStartRecording(s, sources));
    s.selectedDisplayID = 9;
    EXPECT_FALSE(canStartRecording(s, sources)) << "display no longer listed";
    s.screenMode = QStringLiteral("window");
    EXPECT_FALSE(canStartRecording(s, sources));
    s.sourceType = RecordingSourceType::camera;
    EXPECT_FALSE(canStartRecording(s, sources));
    s.selectedCameraID = QStringLiteral("cam");
    EXPECT_TRUE(canStartRecording(s, sources));
    s.sourceType = RecordingSourceType::audio;
    EXPECT_FALSE(canStartRecording(s, sources));
    s.selectedMicrophoneID = QStringLiteral("mic");
    EXPECT_TRUE(canStartRecording(s, sources));
    // The microphone chosen above is still set here: a choice enables nothing unless it is also in
    // the list.
    EXPECT_FALSE(canStartRecording(s, RecordSources{})) << "nothing listed";
}

TEST(RecordSheetTexts, recordingTimesCutTenthsAndShowHoursFromAnHour) {
    // Tenths are cut, not rounded: 59.96 stays at 00:59.9, where rounding would show 01:00.0. The
    // row 75.3 guards the arithmetic, because 75.3 − 75 is slightly below 0.3 in a double and
    // cutting the tenths from that remainder would show .2. From 3600 on the hours come first,
    // without a leading zero.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00.0"},      {59.96, "00:59.9"},    {61.25, "01:01.2"},     {75.3, "01:15.3"},
        {3599.99, "59:59.9"}, {3600, "1:00:00.0"}, {3725.5, "1:02:05.5"}, {36000, "10:00:00.0"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatRecordingTime(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(RecordSheetTexts, sourceDescriptionsWindowLabelsAndListEntries) {
    RecordSources sources = recordRulesSources();
    // One window with both names, one with an empty title and one without an application. The
    // empty title drops the dash as well, and the missing application reads "Unknown".
    sources.windows = {recordRulesWindow(5, QStringLiteral("Editor"), QStringLiteral("Notes")),
                       recordRulesWindow(6, QStringLiteral("Editor"), QString()),
                       recordRulesWindow(8, std::nullopt, QStringLiteral("Notes"))};
    struct Case {
        QString mode;
        std::optional<uint32_t> display, window;
        std::optional<QRectF> region;
        const char* text;
    };
    // Anything that cannot be named falls back to "screen": a display no longer listed, a region
    // without a rectangle, an unknown mode. Region sizes are cut to whole numbers, so 1280.6 reads
    // 1280.
    const Case cases[] = {
        {QStringLiteral("display"), 2, {}, {}, "Display 2"},
        {QStringLiteral("display"), 9, {}, {}, "screen"},
        {QStringLiteral("window"), {}, 5, {}, "Editor \u2014 Notes"},
        {QStringLiteral("window"), {}, 6, {}, "Editor"},
        {QStringLiteral("window"), {}, 8, {}, "Unknown \u2014 Notes"},
        {QStringLiteral("region"), 1, {}, QRectF(0, 0, 1280.6, 720.2), "Region 1280\u00D7720"},
        {QStringLiteral("region"), 1, {}, {}, "screen"},
        {QStringLiteral("tv"), 1, {}, {}, "screen"},
    };
    for (const Case& c : cases) {
        RecordSelection s;
        s.screenMode = c.mode;
        s.selectedDisplayID = c.display;
        s.selectedWindowID = c.window;
        s.selectedRegion = c.region;
        EXPECT_EQ(recordingSourceDescription(s, sources), QString::fromUtf8(c.text)) << c.text;
    }
    EXPECT_EQ(recordingDisplayEntry(sources.displays[0]), QString::fromUtf8("Display 1 (1512\u00D7982)"));
    EXPECT_EQ(recordingDisplayEntry(sources.displays[1]), QString::fromUtf8("Display 2 (1920\u00D71080)"));
    // This line has spaces around the ×, unlike the source description for the same region, so the
    // two texts cannot share one format.
    EXPECT_EQ(recordingRegionLine(QRectF(3, 4, 1280.9, 720.2)), QString::fromUtf8("1280 \u00D7 720 region selected"));
}

TEST(RecordingLevelMeter, fillAndZoneWidthsFollowTheLevel) {
    const double W = 300;
    // The zones end at 76 % and 94 % of the width. The factors are written as floats on purpose:
    // 0.76f differs from 0.76 by about 1e-8, which times 300 is far more than the 1e-9 allowed
    // below.
    const double g = W * double(0.76f), w = W * double(0.94f);
    struct Case {
        float db;
        double fill, green, warning, error;
    };
    // The scale runs from −50 dB (empty) to 0 dB (full), so the fill is (dB + 50) / 50 of the
    // width. At −6 dB that is 0.88 × 300 = 264: 228 green, 36 warning and no error zone. Levels
    // outside the scale are held at its ends, and a level that is not a number fills the meter
    // instead of emptying it.
    const Case cases[] = {
        {-60, 0, 0, 0, 0},
        {-50, 0, 0, 0, 0},
        {-25, 150, 150, 0, 0},
        {-12, W * double((-12.0f + 50.0f) / 50.0f), W * double((-12.0f + 50.0f) / 50.0f), 0, 0},
        {-6, W * double(44.0f / 50.0f), g, W * double(44.0f / 50.0f) - g, 0},
        {0, W, g, w - g, W - w},
        {6, W, g, w - g, W - w},
        {std::numeric_limits<float>::quiet_NaN(), W, g, w - g, W - w},
    };
    for (const Case& c : cases) {
        const LevelMeterZones z = levelMeterZones(c.db, W);
        EXPECT_NEAR(z.fill, c.fill, 1e-9) << c.db;
        EXPECT_NEAR(z.green, c.green, 1e-9) << c.db;
        EXPECT_NEAR(z.warning, c.warning, 1e-9) << c.db;
        EXPECT_NEAR(z.error, c.error, 1e-9) << c.db;
    }
    // −12 dB ends exactly where the green zone does (228 of 300, 76 %); −6 dB reaches 88 %.
    EXPECT_NEAR(levelMeterZones(-12, W).fill, 228, 1e-4);
    EXPECT_NEAR(levelMeterZones(-6, W).fill, 264, 1e-4);
    // These are the starts of the zones, 0.76 × 300 and 0.94 × 300. The tolerance is wider than in
    // the table because the expected values are decimals, while the zones come from float factors.
    EXPECT_NEAR(levelMeterZones(-6, W).warningStart, 228, 1e-4);
    EXPECT_NEAR(levelMeterZones(0, W).errorStart, 282, 1e-4);
}

TEST(RegionPickerGeometry, drawingNormalisesRaisesToTheMinimumAndStaysOnTheDisplay) {
    const QSizeF display(1440, 900);
    struct Case {
        QPointF from, to;
        QRectF rect;
    };
    // The minimum of 100 is applied before the cut at the display's edge, so a result may be
    // smaller than the minimum. From (1400, 10) to (1420, 50) is 20 × 40, raised to 100 × 100 and
    // then cut at x 1440 to 40 × 100. A negative origin is moved to 0 while the size stays: −20 to
    // 200 gives 220 wide, not 200.
    const Case cases[] = {
        {{300, 200}, {310, 210}, {300, 200, 100, 100}},
        {{500, 400}, {200, 100}, {200, 100, 300, 300}},
        {{1400, 10}, {1420, 50}, {1400, 10, 40, 100}},
        {{100, 880}, {300, 890}, {100, 880, 200, 20}},
        {{-20, -30}, {200, 150}, {0, 0, 220, 180}},
    };
    for (const Case& c : cases) EXPECT_EQ(regionDrawnRect(c.from, c.to, display), c.rect) << c.from.x() << "," << c.from.y();
}

TEST(RegionPickerGeometry, handlesMoveTheirEdgesAndKeepTheFarEdgeAtTheMinimum) {
    const QSizeF display(1440, 900);
    const QRectF sel(200, 100, 150, 150);
    using H = RegionResizeHandle;
    struct Case {
        H handle;
        QPointF delta;
        QRectF rect;
    };
    // The selection spans x 200 to 350 and y 100 to 250. Leading moved by 70 would leave 80, so
    // the left edge goes back to 250 to keep 100. In the last row the left edge would land at −300
    // with a width of 650; x is held at 0 and the width is kept, so there the right edge does
    // move, to 650.
    const Case cases[] = {
        {H::leading, {70, 0}, {250, 100, 100, 150}},   // right edge stays at 350
        {H::trailing, {-70, 0}, {200, 100, 100, 150}}, // left edge stays at 200
        {H::top, {0, 70}, {200, 150, 150, 100}},       // bottom stays at 250
        {H::bottom, {0, 30}, {200, 100, 150, 180}},
        {H::topLeft, {-20, -10}, {180, 90, 170, 160}},
        {H::topRight, {20, -10}, {200, 90, 170, 160}},
        {H::bottomLeft, {-20, 10}, {180, 100, 170, 160}},
        {H::bottomRight, {2000, 2000}, {200, 100, 1240, 800}}, // cut at the display's edges
        {H::leading, {-500, 0}, {0, 100, 650, 150}},           // x held at 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(regionResizedRect(c.handle, sel, c.delta, display), c.rect) << int(c.handle);
    // Dragged far past the opposite edge the selection turns inside out; Confirm hands it back
    // standardised and on the display.
    const QRectF inverted = regionResizedRect(H::trailing, sel, {-400, 0}, display);
    // 150 − 400 gives a width of −250, which is not raised to the minimum. The rectangle then
    // covers x −50 to 200, and confirming turns it round and cuts it at 0, which leaves 200 wide.
    EXPECT_LT(inverted.width(), 0);
    EXPECT_EQ(regionToConfirm(inverted, display), QRectF(0, 100, 200, 150));
    EXPECT_EQ(regionToConfirm(QRectF(500, 400, -300, -300), display), QRectF(200, 100, 300, 300));
    EXPECT_EQ(regionToConfirm(std::nullopt, display), std::nullopt) << "nothing to confirm before a selection";
    EXPECT_EQ(regionToConfirm(QRectF(2000, 10, 100, 100), display), std::nullopt) << "nothing left on the display";

    EXPECT_EQ(regionHandlePosition(H::topRight, sel), QPointF(350, 100));
    EXPECT_EQ(regionHandlePosition(H::leading, sel), QPointF(200, 175));
    // The rectangle is inverted: it covers x 200 to 350 and y 100 to 250. Its bottom handle must
    // sit at the larger y, 250, and not at origin plus height, which would be 100.
    EXPECT_EQ(regionHandlePosition(H::bottom, QRectF(350, 250, -150, -150)), QPointF(275, 250));
}

TEST(RegionPickerGeometry, sizeLabelAndButtonsStayOnTheDisplay) {
    EXPECT_EQ(regionSizeLabel(QRectF(0, 0, 640.7, 480.2)), QString::fromUtf8("640 \u00D7 480"));
    // The label is centred 20 above the top edge. Here that would be 5 − 20 = −15, so it is held
    // at 20; the next case has room and gets 300 − 20 = 280.
    EXPECT_EQ(regionSizeLabelCentre(QRectF(100, 5, 200, 100)), QPointF(200, 20)) << "never above y 20";
    EXPECT_EQ(regionSizeLabelCentre(QRectF(100, 300, 200, 100)), QPointF(200, 280));
    // The buttons are centred 36 below the selection: 300 + 100 + 36 = 436. In the next case 900 +
    // 36 would lie below the display, so the row is held at 900 − 20 = 880 and overlaps the
    // selection.
    EXPECT_EQ(regionButtonRowCentre(QRectF(100, 300, 200, 100), 900), QPointF(200, 436));
    EXPECT_EQ(regionButtonRowCentre(QRectF(100, 700, 200, 200), 900), QPointF(200, 880)) << "20 above the bottom";
}

TEST(FloatingPreviewFrame, sitsTwentyPointsInFromTheBottomRightCorner) {
    // A screen whose visible area is 1512 × 944 at the origin: x 1252, 240 × 160, its bottom edge
    // 20 above the area's bottom (y grows downwards here: 944 − 20 − 160).
    EXPECT_EQ(floatingPreviewFrame(QRect(0, 0, 1512, 944)), QRect(1252, 764, 240, 160));
    // An area that does not start at the origin, as on a second screen, shows that its own x and y
    // are added: 1512 + 1920 − 260 = 3172 and 25 + 1055 − 180 = 900, where 260 and 180 are the
    // panel's size plus the margin of 20.
    EXPECT_EQ(floatingPreviewFrame(QRect(1512, 25, 1920, 1055)), QRect(1512 + 1920 - 260, 25 + 1055 - 180, 240, 160));
}

} // namespace
} // namespace cutova
