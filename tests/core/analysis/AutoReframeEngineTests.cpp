// The engine's automatic reframing on real video: one "Auto-Reframe" step that fills the canvas
// and keys the position at the clip's keyframe times, the clip marked while the analysis runs,
// the refusals that leave no trace, and an unreadable file told in words.
#include "VisionFixtures.h"

#include "analysis/AutoReframeService.h"
#include "core/timeline/TimelineTestSupport.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace cutova;
using namespace cutova::testing;

namespace {

class AutoReframeEngine : public EngineTest {
  protected:
    Uuid openClip(const QString& path, CanvasRatio ratio, double mediaStart = 0, std::vector<Effect> effects = {}) {
        Clip clip = clipSpan(0, 1.5);
        clip.mediaReference.url = QUrl::fromLocalFile(path);
        clip.mediaReference.width = 320;
        clip.mediaReference.height = 180;
        clip.mediaStart = mediaStart;
        clip.effects = std::move(effects);
        Project project = projectWith({trackOf("V1", TrackType::video, {clip})});
        project.settings.canvasRatio = ratio;
        open(project);
        engine();
        return clip.id;
    }
    bool settled(const Uuid& id) {
        return waitFor([&] { return engine().autoReframeInProgress->count(id) == 0; });
    }
};

TEST_F(AutoReframeEngine, AWideClipFillsATallCanvasAndFollowsItsSubject) {
    // A keyframed scale effect beforehand: its keyframes go, its place in the list stays.
    Effect scale(EffectType::scale, {{"x", 2.0}, {"y", 2.0}});
    scale.keyframes["x"] = {PropertyKeyframe(0, 1, EasingMode::linear)};
    const Effect bright(EffectType::brightness);
    const Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0.5, {bright, scale});
    engine().autoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 1u);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});

    const Clip& clip = currentClip(id);
    ASSERT_EQ(clip.effects.size(), 3u);
    EXPECT_EQ(clip.effects[0].type, EffectType::brightness);
    const Effect& filled = clip.effects[1];
    EXPECT_EQ(filled.id, scale.id);
    const double fill = (16.0 / 9.0) / (9.0 / 16.0);
    EXPECT_NEAR(filled.parameters.at("x"), fill, 1e-9);
    EXPECT_NEAR(filled.parameters.at("y"), fill, 1e-9);
    EXPECT_EQ(filled.parameters.size(), 2u);
    EXPECT_FALSE(filled.hasKeyframes());

    const Effect& moved = clip.effects[2];
    EXPECT_EQ(moved.type, EffectType::position);
    EXPECT_EQ(moved.parameters.at("translateX"), 0);
    EXPECT_EQ(moved.parameters.at("translateY"), 0);
    // Keyframe times count from the clip's media start (0.5 s): the first sample, at source time
    // 0, lands at −0.5 (a sample is the first frame at most 0.05 s before its time); the box moves
    // right, so the clip moves left.
    const auto& xs = moved.keyframes.at("translateX");
    ASSERT_EQ(xs.size(), 4u);
    const double times[] = {-0.5, 0, 0.5, 1.0};
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_NEAR(xs[i].time, times[i], 0.05) << i;
        EXPECT_EQ(xs[i].easing, EasingMode::easeInOut);
        if (i > 0) {
            EXPECT_LT(xs[i].value, xs[i - 1].value) << i;
        }
    }
    EXPECT_GT(xs.front().value, 0.5); // the box starts at an eighth of the width
    ASSERT_FALSE(moved.keyframes.at("translateY").empty());
    for (const auto& k : moved.keyframes.at("translateY"))
        EXPECT_EQ(k.value, 0);
    EXPECT_FALSE(app().toastMessage.get());
}

TEST_F(AutoReframeEngine, ThePositionJoinsTheScaleWhereAnotherEffectSeparatedThem) {
    // A look between the two would crop the filled picture before the offset moves it.
    const Effect scale(EffectType::scale), bright(EffectType::brightness), position(EffectType::position);
    Effect off(EffectType::contrast);
    off.isEnabled = false;
    const Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0, {scale, bright, position});
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    std::vector<Uuid> order;
    for (const Effect& e : currentClip(id).effects) order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<Uuid>{scale.id, position.id, bright.id}));

    // Only transforms, or what the chain passes over, between them: the order stays.
    const Uuid kept = openClip(test::movingBoxClip(), CanvasRatio::r9_16, 0,
                               {scale, Effect(EffectType::rotation), off, position});
    engine().autoReframe(kept);
    ASSERT_TRUE(settled(kept));
    EXPECT_EQ(currentClip(kept).effects.size(), 4u);
    EXPECT_EQ(currentClip(kept).effects[3].id, position.id);
}

// The bright pixels of each frame of a movie, read through ffmpeg as grey: per frame, how many
// are brighter than `threshold`. Empty when the movie cannot be read.
std::vector<int> brightPixelsPerFrame(const QString& path, int width, int height, int threshold) {
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("frames.gray"));
    if (test::runTool(QStringLiteral("ffmpeg"), {"-y", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                                 "gray", raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const qsizetype size = qsizetype(width) * height;
    std::vector<int> counts;
    for (qsizetype at = 0; at + size <= bytes.size(); at += size)
        counts.push_back(int(std::count_if(bytes.begin() + at, bytes.begin() + at + size,
                                           [&](char v) { return int(uchar(v)) > threshold; })));
    return counts;
}

// 4 s of 640 x 360 at 30 fps: a 60 px white box on near-black, its centre at y = 180 and moving
// steadily from x = 96 to x = 288 (0.15 to 0.45 of the width), off the frame's middle third
// all the way, where a subject walks on one side of a wide shot.
QString sideSubjectClip() {
    return test::cachedFixture(QStringLiteral("reframe-side-box-640x360.mp4"), [](const QString& out) {
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0x101010:s=640x360:r=30:d=4",
                              "-f", "lavfi", "-i", "color=c=white:s=60x60:r=30:d=4", "-filter_complex",
                              "[0][1]overlay=x='66+48*t':y=150:shortest=1,format=yuv420p", "-c:v", "libx264",
                              "-crf", "12", "-g", "30", out}) == 0;
    });
}

TEST_F(AutoReframeEngine, AnExportedTallReframeOfAWideClipKeepsItsMovingSubjectInEveryFrame) {
    // The 16:9 clip reframed for a 9:16 canvas: filled to the canvas's height and moved with the
    // box, so the box is in every exported frame, though it never crosses the frame's middle.
    const Uuid id = openClip(sideSubjectClip(), CanvasRatio::r9_16);
    app().currentProject.modify([](std::optional<Project>& p) {
        p->settings.width = 360;
        p->settings.height = 640;
        p->settings.frameRate = 30;
        Clip& clip = p->timeline.videoTracks[0].clips[0];
        clip.mediaReference.width = 640;
        clip.mediaReference.height = 360;
        clip.mediaReference.duration = 4;
        clip.mediaDuration = 4;
    });
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    ASSERT_EQ(actionNames(), std::vector<QString>{"Auto-Reframe"});

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("tall.mp4"));
    CompositionService composition;
    CompositionExportBuilder builder(composition);
    ExportService service(builder);
    ExportSettings settings(current().settings);
    settings.includeAudio = false;
    std::optional<bool> done;
    service.exportProject(timeline(), settings, current().settings, QUrl::fromLocalFile(path),
                          [&](bool success, std::optional<QUrl>) { done = success; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(*done) << service.error.get().value_or(QString()).toStdString();

    // The box is 60 of the clip's 360 rows, so about 107 of the canvas's 640: some 11,000 bright
    // pixels when wholly in view; at least half of it must be seen in each frame.
    const std::vector<int> bright = brightPixelsPerFrame(path, 360, 640, 160);
    ASSERT_GE(bright.size(), 115u);
    int missing = 0;
    for (size_t i = 0; i < bright.size(); ++i)
        if (bright[i] < 5000) {
            ++missing;
            ADD_FAILURE() << "frame " << i << ": " << bright[i] << " bright pixels";
        }
    EXPECT_EQ(missing, 0) << "of " << bright.size();
}

TEST_F(AutoReframeEngine, RefusalsLeaveNoTraceAndFailuresAreTold) {
    // The canvas has the clip's shape (16:9 against 320 × 180): nothing happens, no step.
    Uuid id = openClip(test::movingBoxClip(), CanvasRatio::r16_9);
    engine().autoReframe(id);
    EXPECT_EQ(engine().autoReframeInProgress->count(id), 0u);
    EXPECT_TRUE(actionNames().empty());

    // An audio clip has no picture size: it is never marked.
    Clip sound = clipSpan(0, 2, 1, MediaType::audio);
    open(projectWith({}, {trackOf("A1", TrackType::audio, {sound})}));
    engine().autoReframe(sound.id);
    EXPECT_EQ(engine().autoReframeInProgress->count(sound.id), 0u);

    // A file that cannot be read: told in an error toast, nothing changed, the mark cleared.
    id = openClip(QStringLiteral("/nonexistent/wide.mp4"), CanvasRatio::r9_16);
    engine().autoReframe(id);
    ASSERT_TRUE(settled(id));
    EXPECT_TRUE(actionNames().empty());
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage.get()->startsWith("Auto-Reframe failed: ")) << app().toastMessage.get()->toStdString();
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    EXPECT_TRUE(currentClip(id).effects.empty());
}

} // namespace
