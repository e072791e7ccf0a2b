#include "VisionFixtures.h"

#include "analysis/VideoStabilizationService.h"
#include "image/ImageContext.h"
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "model/Effect.h"
#include "rendering/EffectFilterMapper.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "vision/FrameRegistration.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace cutova {
namespace {

std::vector<FrameMotion> steadyMotions(size_t n, FrameMotion m) {
    return std::vector<FrameMotion>(n, m);
}

TEST(StabilizationMaths, LimitsWindowAndCrop) {
    // Two frames give two corrections; strength 0 smooths nothing, so nothing is corrected.
    const auto two = stabilizationFromMotions({{5, -3, 0.01, 1.02}}, 30, 0, 1920, 1080);
    ASSERT_EQ(two.frameCount, 2);
    ASSERT_EQ(two.corrections.size(), 2u);
    for (const auto& c : two.corrections)
        EXPECT_EQ(c, (FrameMotion{0, 0, 0, 1}));
    EXPECT_EQ(two.cropFactor, 0);
    EXPECT_EQ(two.frameRate, 30);
    EXPECT_EQ(two.frameWidth, 1920);
    EXPECT_EQ(stabilizationFromMotions({{5, -3, 0, 1}}, 30, 0, 0, 0).cropFactor, 0.05);
    EXPECT_EQ(stabilizationFromMotions({{5, -3, 0, 1}}, 30, -2, 1920, 1080).cropFactor, 0); // negative: as 0

    // A steady 100 px pan per frame is limited to 38.4 px at 1920 wide; a long, strongly smoothed
    // pan then leaves corrections no longer than 0.15 × 1920 = 288 px, and the crop at its cap.
    const auto pan = stabilizationFromMotions(steadyMotions(299, {100, 0, 0, 1}), 30, 100, 1920, 1080);
    double longest = 0;
    for (const auto& c : pan.corrections)
        longest = std::max(longest, std::hypot(c.tx, c.ty));
    EXPECT_NEAR(longest, 288, 1e-6);
    EXPECT_DOUBLE_EQ(pan.cropFactor, 0.15);
    // The first frame's correction: its path value 0 against the mean of the first frames of a
    // 38.4 px/frame ramp.
    EXPECT_LT(pan.corrections.front().tx, 0);

    // Jitter of ±4 px about a still camera: the smoothed path is nearly flat, so each correction
    // undoes its frame's offset. Window 0.5 × 30 = 15.
    std::vector<FrameMotion> jitter;
    for (int i = 0; i < 59; ++i)
        jitter.push_back({i % 2 == 0 ? 4.0 : -4.0, 0, 0, 1});
    const auto steady = stabilizationFromMotions(jitter, 30, 0.5, 640, 360);
    for (size_t i = 10; i + 10 < steady.corrections.size(); ++i)
        EXPECT_NEAR(steady.corrections[i].tx, i % 2 == 1 ? 2.0 : -2.0, 0.3) << i;
    EXPECT_NEAR(steady.cropFactor, 2.0 / 640, 0.002);

    // Turns and zooms are limited to 2° and 0.95…1.05 before they add up.
    const auto turned = stabilizationFromMotions({{0, 0, 0.5, 2.0}}, 2, 1, 100, 100);
    EXPECT_NEAR(turned.corrections[1].rotation - turned.corrections[0].rotation, 0.0349065850398866, 1e-12);
    EXPECT_NEAR(turned.corrections[1].scale / turned.corrections[0].scale, 1.05, 1e-12);
}

// Frame n of the shaken pattern is cut at an offset (ox(n), oy(n)); laying frame n + 1 onto frame
// n moves it by the change of offset, y flipped to point up.
FrameMotion expectedMotion(int n) {
    return {double(test::shakeOffsetX(n + 1) - test::shakeOffsetX(n)),
            -double(test::shakeOffsetY(n + 1) - test::shakeOffsetY(n)), 0, 1};
}

// 640 × 360 frames are registered at 480 × 270 and the shifts scaled back up.
TEST(StabilizationMeasure, KnownShiftsAreMeasuredWithinAPixel) {
    const QString clip = test::shakenPatternClip(640, 360);
    ASSERT_FALSE(clip.isEmpty());
    const auto measured = VideoStabilizationService::measureMotions(QUrl::fromLocalFile(clip), 0);
    ASSERT_TRUE(measured) << measured.error().message.toStdString();
    const auto& m = measured.value();
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 360);
    EXPECT_NEAR(m.frameRate, 30, 1e-6);
    ASSERT_EQ(m.motions.size(), 59u);
    for (int n = 0; n < 59; ++n) {
        const FrameMotion want = expectedMotion(n);
        EXPECT_NEAR(m.motions[size_t(n)].tx, want.tx, 1.0) << n;
        EXPECT_NEAR(m.motions[size_t(n)].ty, want.ty, 1.0) << n;
    }
    // The full mode measures the same shifts through features, with no turn or zoom.
    const auto full = VideoStabilizationService::measureMotions(QUrl::fromLocalFile(clip), 1);
    ASSERT_TRUE(full);
    int close = 0;
    for (int n = 0; n < 59; ++n) {
        const FrameMotion& got = full.value().motions[size_t(n)];
        const FrameMotion want = expectedMotion(n);
        if (std::abs(got.tx - want.tx) <= 1 && std::abs(got.ty - want.ty) <= 1 && std::abs(got.rotation) < 0.005 &&
            std::abs(got.scale - 1) < 0.005)
            ++close;
    }
    EXPECT_GE(close, 55) << close;
}

// A portrait phone clip stored on its side (90° clockwise display rotation): the stored picture's
// horizontal shake is vertical on screen, and the size is the displayed one.
TEST(StabilizationMeasure, ARotatedClipIsMeasuredAsDisplayed) {
    const QString clip = test::shakenPatternClip(320, 180, true);
    ASSERT_FALSE(clip.isEmpty());
    const auto measured = VideoStabilizationService::measureMotions(QUrl::fromLocalFile(clip), 0);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured.value().width, 180);
    EXPECT_EQ(measured.value().height, 320);
    for (int n = 0; n < 59; ++n) {
        const FrameMotion stored = expectedMotion(n);
        // Stored x runs down the screen and stored y (down) runs to the left.
        EXPECT_NEAR(measured.value().motions[size_t(n)].tx, stored.ty, 1.0) << n;
        EXPECT_NEAR(measured.value().motions[size_t(n)].ty, -stored.tx, 1.0) << n;
    }
}

// The renderer applies the stored corrections: the stabilised frames move from one to the next
// far less than the shaken input does.
TEST(StabilizationRender, TheStabilizedPictureIsSteadier) {
    const QString clip = test::shakenPatternClip(640, 360);
    ASSERT_FALSE(clip.isEmpty());
    const QUrl url = QUrl::fromLocalFile(clip);
    VideoStabilizationService service;
    QObject context;
    std::optional<Result<StabilizationData>> answer;
    service.analyze(url, 0, 1.0, &context, {}, [&](const Result<StabilizationData>& a) { answer = a; });
    ASSERT_TRUE(testing::waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << (*answer).error().message.toStdString();
    EffectServices services;
    services.stabilization = &service;

    const auto tracks = Asset::open(url)->tracks(TrackMediaType::video);
    ASSERT_TRUE(tracks && !tracks.value().empty());
    auto reader = AssetReader::forVideo(tracks.value().front());
    ASSERT_TRUE(reader->startReading());
    const ImageRect R{0, 0, 640, 360};
    const Effect effect(EffectType::stabilization, {{"strength", 1.0}, {"mode", 0}});
    ImageContext images;
    FrameRegistration input, output;
    double inputMotion = 0, outputMotion = 0;
    int frame = 0;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const Image picture = Image::fromFrame(buffer->image.convertToFormat(QImage::Format_RGBA8888));
        const Image steadied =
            EffectFilterMapper::applyEffects({effect}, picture, frame / 30.0, frame / 30.0, true, url, R, services);
        ASSERT_TRUE(input.push(buffer->image));
        ASSERT_TRUE(output.push(images.render(steadied, R, QImage::Format_RGBA8888)));
        if (frame > 0) {
            const auto in = input.translational(), out = output.translational();
            ASSERT_TRUE(in && out) << frame;
            inputMotion += std::hypot(in->tx, in->ty);
            outputMotion += std::hypot(out->tx, out->ty);
        }
        ++frame;
    }
    EXPECT_EQ(frame, 60);
    EXPECT_GT(inputMotion, 59 * 3.0);
    EXPECT_LT(outputMotion, inputMotion / 3) << "input " << inputMotion << ", output " << outputMotion;
}

TEST(StabilizationService, StoresPerFileIdentityAndModeWithinItsBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shaky.mp4"));
    ASSERT_TRUE(QFile::copy(test::shakenPatternClip(320, 180), path));
    const QUrl url = QUrl::fromLocalFile(path);
    VideoStabilizationService service;
    QObject context;
    std::vector<Result<StabilizationData>> answers;
    std::vector<double> progress;
    auto keep = [&](const Result<StabilizationData>& a) { answers.push_back(a); };
    service.analyze(url, 0, 0.5, &context, [&](double f) { progress.push_back(f); }, keep);
    EXPECT_TRUE(service.isAnalyzing(url));
    service.analyze(url, 1, 0.5, &context, {}, keep); // the same file in another mode: refused at once
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 2; }));
    ASSERT_FALSE(answers[0]);
    EXPECT_EQ(answers[0].error().message, "This file is already being analyzed.");
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(answers[1].value().frameCount, 60);
    EXPECT_FALSE(progress.empty());
    EXPECT_FALSE(service.isAnalyzing(url));
    ASSERT_TRUE(service.cachedData(url, 0));
    EXPECT_FALSE(service.cachedData(url, 1));

    // Mode 2 is keyed apart and outlives clearing modes 0 and 1.
    service.analyze(url, 2, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 3; }));
    ASSERT_TRUE(service.cachedData(url, 2));
    service.clearCache(url);
    EXPECT_FALSE(service.cachedData(url, 0));
    EXPECT_TRUE(service.cachedData(url, 2));

    // Another file under the same name is not answered with the old file's shake.
    service.analyze(url, 0, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 4; }));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(test::indexedClip(), path));
    EXPECT_FALSE(service.cachedData(url, 0));
    EXPECT_FALSE(service.cachedData(url, 2));
    service.invalidate(url);
    EXPECT_EQ(service.storedCount(), 0);
    EXPECT_EQ(service.storedBytes(), 0);

    // A store of room for about one result keeps the newest.
    VideoStabilizationService small(3000);
    const QUrl a = QUrl::fromLocalFile(test::shakenPatternClip(320, 180));
    const QUrl b = QUrl::fromLocalFile(test::movingBoxClip());
    answers.clear();
    small.analyze(a, 0, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 1; }));
    small.analyze(b, 0, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 2; }));
    EXPECT_FALSE(small.cachedData(a, 0));
    EXPECT_TRUE(small.cachedData(b, 0));
    EXPECT_LE(small.storedBytes(), 3000);
}

TEST(StabilizationService, CancellingAndFailuresAreToldInWords) {
    VideoStabilizationService service;
    const QUrl url = QUrl::fromLocalFile(test::shakenPatternClip(640, 360));
    // Deleting the asker stops the run: nothing is answered or stored, and a new run may start.
    auto context = std::make_unique<QObject>();
    bool answered = false;
    service.analyze(url, 0, 0.5, context.get(), {}, [&](const Result<StabilizationData>&) { answered = true; });
    context.reset();
    EXPECT_FALSE(service.isAnalyzing(url));
    service.waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(service.cachedData(url, 0));

    QObject asker;
    std::vector<Result<StabilizationData>> answers;
    auto keep = [&](const Result<StabilizationData>& a) { answers.push_back(a); };
    for (const QUrl& bad : {QUrl::fromLocalFile(test::stereoTone()), QUrl(QStringLiteral("http://127.0.0.1:9/a.mp4")),
                            QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mp4"))}) {
        const size_t before = answers.size();
        service.analyze(bad, 0, 0.5, &asker, {}, keep);
        ASSERT_TRUE(testing::waitFor([&] { return answers.size() == before + 1; }));
    }
    EXPECT_EQ(answers[0].error().message, "The file has no video to stabilize.");
    EXPECT_EQ(answers[1].error().message, "The media file cannot be read.");
    EXPECT_EQ(answers[2].error().message, "The media file cannot be read.");
    EXPECT_EQ(service.storedCount(), 0);
}

} // namespace
} // namespace cutova
