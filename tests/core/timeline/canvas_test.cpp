// The canvas ratio and background edits.
#include "TimelineTestSupport.h"

#include "timeline/CanvasSettings.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// The ratio is 16:9 whatever size is passed in, so a test that needs another starting ratio must
// set it afterwards.
Project canvas(std::int64_t width, std::int64_t height, std::vector<Clip> video = {}) {
    Project project = projectWith({trackOf("Video 1", TrackType::video, std::move(video))});
    project.settings.width = width;
    project.settings.height = height;
    project.settings.canvasRatio = CanvasRatio::r16_9;
    return project;
}

Clip clipOfSize(MediaType type, std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    Clip clip = clipSpan(0, 1, 1, type);
    clip.mediaReference.width = width;
    clip.mediaReference.height = height;
    return clip;
}

// The shorter side is kept and the other worked out from it: 1080 gives 1920 at 9:16 and 2538 at
// 2.35:1. The worked-out side is rounded to an even number but the kept one is left alone, so 1081
// at 1:1 gives 1082 by 1081.
TEST(CanvasSettings, ARatioKeepsTheShorterSide) {
    struct Case {
        const char* name;
        std::int64_t width, height;
        CanvasRatio ratio;
        std::int64_t newWidth, newHeight;
        // clang-format off
    } cases[] = {
        {"landscape to 9:16", 1920, 1080, CanvasRatio::r9_16, 1080, 1920},
        {"portrait to 1:1", 1080, 1920, CanvasRatio::r1_1, 1080, 1080},
        {"square to 16:9", 1080, 1080, CanvasRatio::r16_9, 1920, 1080},
        {"portrait to 2.35:1", 1080, 1920, CanvasRatio::r2_35_1, 2538, 1080},
        {"odd side to 1:1", 1081, 1920, CanvasRatio::r1_1, 1082, 1081},
        {"to 3:4", 1920, 1080, CanvasRatio::r3_4, 1080, 1440},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = canvas(c.width, c.height);
        // None of the cases asks for 4:3, so none is refused as already set.
        project.settings.canvasRatio = CanvasRatio::r4_3;
        const auto changed = setCanvasRatio(project, c.ratio);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->settings.canvasRatio, c.ratio);
        EXPECT_EQ(changed->settings.width, c.newWidth);
        EXPECT_EQ(changed->settings.height, c.newHeight);
    }
}

// The first video clip alone decides. If one of its sides is missing or zero the canvas becomes
// 1920x1080, even when a later video has a size. Images and audio clips are passed over.
TEST(CanvasSettings, OriginalTakesTheFirstVideoClipsSize) {
    struct Case {
        const char* name;
        std::vector<Clip> video;
        std::int64_t width, height;
        // clang-format off
    } cases[] = {
        {"first video clip after an image", {clipOfSize(MediaType::image, 640, 480), clipOfSize(MediaType::video, 3840, 2160)}, 3840, 2160},
        {"only audio and images", {clipOfSize(MediaType::image, 640, 480), clipOfSize(MediaType::audio, 1, 1)}, 1920, 1080},
        {"first video without a size, a later one with", {clipOfSize(MediaType::video, std::nullopt, 720), clipOfSize(MediaType::video, 1280, 720)}, 1920, 1080},
        {"zero height", {clipOfSize(MediaType::video, 1280, 0)}, 1920, 1080},
        {"no clips", {}, 1920, 1080},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 1080x1080 tells the 1920x1080 fallback apart from a canvas that was simply
        // left alone.
        const auto changed = setCanvasRatio(canvas(1080, 1080, c.video), CanvasRatio::original);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->settings.width, c.width);
        EXPECT_EQ(changed->settings.height, c.height);
    }
}

// Asking for the current value is reported as unchanged instead of returning an equal project.
// Nothing here sets dark gray: it is the background the project starts with.
TEST(CanvasSettings, SettingWhatIsAlreadySetIsRefused) {
    const Project project = canvas(1920, 1080);
    EXPECT_EQ(setCanvasRatio(project, CanvasRatio::r16_9).error(), EditRefusal::unchanged);
    EXPECT_EQ(setCanvasBackground(project, CanvasBackground::darkGray).error(), EditRefusal::unchanged);
    const auto changed = setCanvasBackground(project, CanvasBackground::green);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->settings.canvasBackground, CanvasBackground::green);
}

TEST_F(EngineTest, CanvasEditsAreUndoneTogetherAndRepeatsRecordNothing) {
    const Project before = open(canvas(1920, 1080));
    engine().setCanvasRatio(CanvasRatio::r16_9);
    engine().setCanvasBackground(CanvasBackground::darkGray);
    // Both calls asked for what was already set, so neither the project nor the undo history may
    // differ.
    expectNoStep(before);

    engine().setCanvasRatio(CanvasRatio::r9_16);
    EXPECT_EQ(current().settings.width, 1080);
    EXPECT_EQ(current().settings.height, 1920);
    // The ratio and both sides form one step, so a single undo brings back 16:9 together with
    // 1920x1080.
    expectUndoRestores(QStringLiteral("Change Canvas Ratio"), before);
    engine().setCanvasBackground(CanvasBackground::white);
    EXPECT_EQ(history().undoStack().back().actionName, "Change Canvas Background");
    EXPECT_EQ(current().settings.canvasBackground, CanvasBackground::white);
}

} // namespace
