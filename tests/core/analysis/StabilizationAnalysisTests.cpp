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

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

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

// Each frame of the clip drawn through the stabilisation effect: the summed frame-to-frame motion
// of the input and of the steadied output.
struct Steadiness {
    double input = 0;
    double output = 0;
    int frames = 0;
};
Steadiness steadinessThrough(const QUrl& url, const StabilizationDataSource& source, double strength) {
    EffectServices services;
    services.stabilization = &source;
    Steadiness s;
    const auto tracks = Asset::open(url)->tracks(TrackMediaType::video);
    if (!tracks || tracks.value().empty()) return s;
    auto reader = AssetReader::forVideo(tracks.value().front());
    if (!reader->startReading()) return s;
    const ImageRect R{0, 0, 640, 360};
    const Effect effect(EffectType::stabilization, {{"strength", strength}, {"mode", 0}});
    ImageContext images;
    FrameRegistration input, output;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const Image picture = Image::fromFrame(buffer->image.convertToFormat(QImage::Format_RGBA8888));
        const double t = s.frames / 30.0;
        const Image steadied = EffectFilterMapper::applyEffects({effect}, picture, t, t, true, url, R, services);
        input.push(buffer->image);
        output.push(images.render(steadied, R, QImage::Format_RGBA8888));
        if (s.frames > 0) {
            const auto in = input.translational(), out = output.translational();
            if (in) s.input += std::hypot(in->tx, in->ty);
            if (out) s.output += std::hypot(out->tx, out->ty);
        }
        ++s.frames;
    }
    return s;
}

Result<StabilizationData> analyzed(VideoStabilizationService& service, const QUrl& url, double strength) {
    QObject context;
    std::optional<Result<StabilizationData>> answer;
    service.analyze(url, 0, strength, &context, {}, [&](const Result<StabilizationData>& a) { answer = a; });
    if (!testing::waitFor([&] { return answer.has_value(); }))
        return Failure(Error{"test", url.toString(), QStringLiteral("no answer")});
    return *answer;
}

// At the default strength the renderer takes out nearly all the shake, and it still does with
// the result read back from disk by a service made afresh, as after reopening the project.
TEST(StabilizationRender, TheDefaultStrengthSteadiesAndSurvivesReopening) {
    const QString clip = test::shakenPatternClip(640, 360);
    ASSERT_FALSE(clip.isEmpty());
    const QUrl url = QUrl::fromLocalFile(clip);
    QTemporaryDir folder;
    std::optional<StabilizationData> first;
    {
        VideoStabilizationService service(VideoStabilizationService::kDefaultByteLimit, folder.path());
        const auto answer = analyzed(service, url, 0.5);
        ASSERT_TRUE(answer) << answer.error().message.toStdString();
        first = answer.value();
        const Steadiness s = steadinessThrough(url, service, 0.5);
        EXPECT_EQ(s.frames, 60);
        EXPECT_GT(s.input, 59 * 3.0);
        EXPECT_LE(s.output, 0.1 * s.input) << "input " << s.input << ", output " << s.output;
    }
    VideoStabilizationService reopened(VideoStabilizationService::kDefaultByteLimit, folder.path());
    const auto kept = reopened.cachedData(url, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *first);
    EXPECT_FALSE(reopened.cachedData(url, 1));
    const Steadiness s = steadinessThrough(url, reopened, 0.5);
    EXPECT_LE(s.output, 0.1 * s.input) << "input " << s.input << ", output " << s.output;

    // Clearing forgets the kept result too; a service without a folder never had it.
    reopened.clearCache(url);
    EXPECT_FALSE(VideoStabilizationService(VideoStabilizationService::kDefaultByteLimit, folder.path())
                     .cachedData(url, 0));
    EXPECT_FALSE(VideoStabilizationService().cachedData(url, 0));
}

// A still pattern swaying 12 px at 0.7 Hz with a few pixels of jitter on top, 4 s at 30 fps.
QString swayingClip() {
    return test::cachedFixture(QStringLiteral("swaying-still-640x360.mp4"), [](const QString& out) {
        return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=720x440:r=30:d=1", "-vf",
                                        "trim=end_frame=1,loop=loop=119:size=1:start=0,setpts=N/30/TB,format=rgb24,"
                                        "crop=w=640:h=360:x='40+12*sin(2*PI*0.7*n/30)+mod(n*7919+13\\,7)-3':"
                                        "y='40+mod(n*104729+7\\,7)-3':exact=1,format=yuv420p",
                                        "-c:v", "libx264", "-crf", "6", "-g", "30", out}) == 0;
    });
}

// The strength is the smoothing span: once analysed, another strength smooths the kept motions
// again without a new analysis, exactly as an analysis at that strength would, and the picture
// follows. A longer span takes out more of the sway; 0 draws the frames as they were shot.
TEST(StabilizationRender, TheStrengthSmoothsTheKeptMotionsAgain) {
    const QString clip = swayingClip();
    ASSERT_FALSE(clip.isEmpty());
    const QUrl url = QUrl::fromLocalFile(clip);
    VideoStabilizationService service;
    const auto answer = analyzed(service, url, 0.5);
    ASSERT_TRUE(answer) << answer.error().message.toStdString();
    ASSERT_FALSE(service.isAnalyzing(url));
    const auto half = service.dataAt(url, 0, 0.5), whole = service.dataAt(url, 0, 1.0);
    ASSERT_TRUE(half && whole);
    EXPECT_EQ(*half, answer.value());
    EXPECT_NE(half->corrections, whole->corrections);
    const auto direct = VideoStabilizationService::compute(url, 0, 1.0);
    ASSERT_TRUE(direct);
    EXPECT_EQ(whole->corrections, direct.value().corrections);
    EXPECT_DOUBLE_EQ(whole->cropFactor, direct.value().cropFactor);
    EXPECT_FALSE(service.isAnalyzing(url));

    const Steadiness none = steadinessThrough(url, service, 0.0);
    const Steadiness atHalf = steadinessThrough(url, service, 0.5);
    const Steadiness atWhole = steadinessThrough(url, service, 1.0);
    ASSERT_EQ(atHalf.frames, 120);
    EXPECT_NEAR(none.output, none.input, 0.02 * none.input);
    EXPECT_LT(atHalf.output, 0.6 * atHalf.input) << atHalf.output << " of " << atHalf.input;
    EXPECT_LT(atWhole.output, 0.7 * atHalf.output) << atWhole.output << " against " << atHalf.output;
}

// A damaged or foreign file where a result is kept reads as no result, and a fresh analysis
// replaces it.
TEST(StabilizationService, ADamagedKeptResultIsAnalysedAgain) {
    const QUrl url = QUrl::fromLocalFile(test::shakenPatternClip(320, 180));
    QTemporaryDir folder;
    {
        VideoStabilizationService service(VideoStabilizationService::kDefaultByteLimit, folder.path());
        ASSERT_TRUE(analyzed(service, url, 0.5));
    }
    QStringList kept;
    QDirIterator it(folder.path(), {QStringLiteral("*.stab")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        kept << it.next();
    ASSERT_EQ(kept.size(), 1);
    for (const QByteArray& damage : {QByteArray("not a result"), QByteArray()}) {
        QFile file(kept.front());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage);
        file.close();
        VideoStabilizationService service(VideoStabilizationService::kDefaultByteLimit, folder.path());
        EXPECT_FALSE(service.cachedData(url, 0));
        const auto again = analyzed(service, url, 0.5);
        ASSERT_TRUE(again);
        EXPECT_EQ(again.value().frameCount, 60);
    }
}

// The renderer is often the first to ask for the service, on a thread of its own with no event
// loop; the answers of an analysis the inspector starts later still arrive.
TEST(StabilizationService, AnswersArriveWhenARenderThreadMadeTheService) {
    std::unique_ptr<VideoStabilizationService> service;
    std::thread([&] { service = std::make_unique<VideoStabilizationService>(); }).join();
    const QUrl url = QUrl::fromLocalFile(test::shakenPatternClip(320, 180));
    QObject context;
    std::optional<Result<StabilizationData>> answer;
    std::vector<double> progress;
    service->analyze(url, 0, 0.5, &context, [&](double f) { progress.push_back(f); },
                     [&](const Result<StabilizationData>& a) { answer = a; });
    ASSERT_TRUE(testing::waitFor([&] { return answer.has_value(); }, 60000));
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(progress.empty());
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
    VideoStabilizationService small(6000); // a result holds its corrections and its motions
    const QUrl a = QUrl::fromLocalFile(test::shakenPatternClip(320, 180));
    const QUrl b = QUrl::fromLocalFile(test::movingBoxClip());
    answers.clear();
    small.analyze(a, 0, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 1; }));
    small.analyze(b, 0, 0.5, &context, {}, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 2; }));
    EXPECT_FALSE(small.cachedData(a, 0));
    EXPECT_TRUE(small.cachedData(b, 0));
    EXPECT_LE(small.storedBytes(), 6000);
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
