#include "analysis/AudioAnalysis.h"

#include "support/SpeechFixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cutova {
namespace {

template <class T>
std::optional<Result<T>> await(std::function<void(QObject*, std::function<void(const Result<T>&)>)> start) {
    QObject context;
    std::optional<Result<T>> answer;
    start(&context, [&](const Result<T>& r) { answer = r; });
    QElapsedTimer clock;
    clock.start();
    while (!answer && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return answer;
}

QString silence() {
    return test::cachedFixture(QStringLiteral("silence-2s.wav"), [](const QString& out) {
        return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "2",
                                        "-c:a", "pcm_s16le", out}) == 0;
    });
}

TEST(AnalysisCacheTest, ConcurrentRequestsShareOneRun) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.wav");
    QFile::copy(test::stereoTone(440, 3.0), path);
    AnalysisCache<int> cache(30);
    std::atomic<int> runs{0};
    QObject context;
    std::vector<int> answers;
    for (int i = 0; i < 3; ++i)
        cache.request(QUrl::fromLocalFile(path), &context,
                      [&] {
                          ++runs;
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          return Result<int>(7);
                      },
                      [&](const Result<int>& r) { answers.push_back(r.value()); });
    while (answers.size() < 3)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(answers, (std::vector<int>{7, 7, 7}));

    // Changed on disk: analysed again.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more");
        f.close();
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    answers.clear();
    cache.request(QUrl::fromLocalFile(path), &context, [&] { ++runs; return Result<int>(8); },
                  [&](const Result<int>& r) { answers.push_back(r.value()); });
    while (answers.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(answers, (std::vector<int>{8}));
}

TEST(AnalysisCacheTest, LeastRecentlyUsedGoesAtTheThirtyFirstFile) {
    QTemporaryDir dir;
    AnalysisCache<int> cache(30);
    QObject context;
    std::vector<QUrl> urls;
    int answered = 0;
    auto ask = [&](int i) {
        cache.request(urls[size_t(i)], &context, [i] { return Result<int>(i); }, [&](const Result<int>&) { ++answered; });
    };
    for (int i = 0; i < 31; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        urls.push_back(QUrl::fromLocalFile(path));
    }
    for (int i = 0; i < 30; ++i) {
        ask(i);
        cache.waitForIdle();
        QCoreApplication::processEvents();
    }
    ask(0); // file 0 becomes the most recently used; file 1 the least
    QCoreApplication::processEvents();
    ask(30);
    cache.waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, 32);
    EXPECT_EQ(cache.size(), 30);
    EXPECT_TRUE(cache.contains(urls[0]));
    EXPECT_FALSE(cache.contains(urls[1]));
    EXPECT_TRUE(cache.contains(urls[30]));
    EXPECT_EQ(cache.analysesStarted(), 31);
}

TEST(BeatDetection, ClickTrackAtOneHundredTwentyBeatsPerMinute) {
    const auto answer = await<std::vector<BeatMarker>>([&](QObject* c, auto reply) {
        BeatDetectionService::shared().detectBeats(QUrl::fromLocalFile(test::clickTrack120Bpm()), c, reply);
    });
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok()) << answer->error().message.toStdString();
    const auto& beats = answer->value();
    std::vector<double> times;
    for (const auto& b : beats)
        times.push_back(b.mediaTime);
    ASSERT_EQ(beats.size(), 7u) << ::testing::PrintToString(times); // the click at 0 has nothing before it
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_NEAR(beats[i].mediaTime, 0.5 * double(i + 1), 0.012) << i;
}

TEST(BeatDetection, SilenceHasNoBeatsAndAnUnreadableFileFails) {
    auto quiet = computeBeats(QUrl::fromLocalFile(silence()));
    ASSERT_TRUE(quiet.ok());
    EXPECT_TRUE(quiet.value().empty());

    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.wav");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a sound file at all");
    f.close();
    EXPECT_FALSE(computeBeats(QUrl::fromLocalFile(broken)).ok());
    EXPECT_FALSE(computeBeats(QUrl::fromLocalFile(dir.filePath("missing.wav"))).ok());
    EXPECT_FALSE(computeBeats(QUrl("http://127.0.0.1:9/x.wav")).ok());
    // A file without sound has no beats, and that is no failure.
    auto pictures = computeBeats(QUrl::fromLocalFile(test::indexedClip()));
    ASSERT_TRUE(pictures.ok());
    EXPECT_TRUE(pictures.value().empty());
}

TEST(BeatDetection, OnsetsMergeAndClassByStrength) {
    auto framesWith = [](std::vector<std::pair<int, float>> spikes, int band = 1) {
        std::vector<BeatFrame> frames(200);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].onsetSample = int64_t(i) * 512;
        for (auto [f, v] : spikes)
            frames[size_t(f)].flux[band] = v;
        return frames;
    };
    EXPECT_EQ(beatsFromFrames(framesWith({{50, 5}, {53, 9}})).size(), 1u); // three frames apart
    EXPECT_EQ(beatsFromFrames(framesWith({{50, 5}, {54, 9}})).size(), 2u); // four
    auto one = beatsFromFrames(framesWith({{50, 5}, {53, 9}}));
    EXPECT_DOUBLE_EQ(one.at(0).mediaTime, 53 * 512 / 44100.0);
    std::vector<std::pair<int, float>> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({10 + 15 * i, float(i + 1)});
    auto beats = beatsFromFrames(framesWith(ten));
    ASSERT_EQ(beats.size(), 10u);
    int strong = 0;
    for (const auto& b : beats)
        strong += b.strength == BeatStrength::strong;
    EXPECT_GE(strong, 5);
    EXPECT_EQ(beats.front().strength, BeatStrength::weak);
    // A low-band peak is strong whatever its strength.
    auto low = framesWith(ten);
    low[10].flux[0] = 0.01f;
    low[10].flux[1] = 0;
    EXPECT_EQ(beatsFromFrames(low).front().strength, BeatStrength::strong);
}

TEST(VoiceActivity, LevelsToSegments) {
    const double step = 1024.0 / 44100;
    auto levels = [](std::vector<std::pair<int, int>> runs) {
        std::vector<float> l(200, 1.0f);
        for (auto [from, to] : runs)
            for (int i = from; i < to; ++i)
                l[size_t(i)] = 100.0f;
        return l;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> runs;
        std::vector<std::pair<int, int>> segments; // in frames
    };
    const std::vector<Case> cases = {
        {"four frames dropped", {{50, 54}}, {}},
        {"five frames kept", {{50, 55}}, {{50, 55}}},
        {"six-frame gap joins", {{50, 55}, {61, 66}}, {{50, 66}}},
        {"seven-frame gap stays", {{50, 55}, {62, 67}}, {{50, 55}, {62, 67}}},
        {"short runs joined then kept", {{50, 53}, {56, 59}}, {{50, 59}}},
    };
    for (const Case& c : cases) {
        std::vector<VoiceSegment> expected;
        for (auto [a, b] : c.segments)
            expected.push_back({a * step, b * step});
        EXPECT_EQ(voiceSegmentsFromLevels(levels(c.runs), 0.5), expected) << c.name;
    }
    // Silence is no speech; a sensitivity past 1 is clamped rather than making everything speech.
    EXPECT_TRUE(voiceSegmentsFromLevels(std::vector<float>(100, 0.0f), 0.5).empty());
    auto quietThenLoud = levels({{50, 60}});
    std::fill(quietThenLoud.begin(), quietThenLoud.begin() + 40, 0.0f);
    EXPECT_EQ(voiceSegmentsFromLevels(quietThenLoud, 5.0), voiceSegmentsFromLevels(quietThenLoud, 1.0));
    EXPECT_EQ(voiceSegmentsFromLevels(quietThenLoud, -3.0), voiceSegmentsFromLevels(quietThenLoud, 0.0));
    for (const auto& s : voiceSegmentsFromLevels(quietThenLoud, 5.0))
        EXPECT_GE(s.startTime, 40 * step); // the silent start is never speech
}

TEST(VoiceActivity, SpokenPhrasesBetweenSilences) {
    const auto movie = test::speechMovie({"the weather is nice today", "please open the door"}, 1.0);
    ASSERT_FALSE(movie.path.isEmpty());
    const auto answer = await<std::vector<VoiceSegment>>([&](QObject* c, auto reply) {
        AudioDuckingService::shared().detectVoiceActivity(QUrl::fromLocalFile(movie.path), 0.5, c, reply);
    });
    ASSERT_TRUE(answer && answer->ok());
    const auto& segments = answer->value();
    ASSERT_FALSE(segments.empty());
    std::string got;
    for (const auto& s : segments)
        got += std::to_string(s.startTime) + "-" + std::to_string(s.endTime) + " ";
    SCOPED_TRACE(got);
    // Every sentence's voice starts and ends within 50 ms of a segment boundary.
    for (const auto& sentence : movie.sentences) {
        double bestStart = 1e9, bestEnd = 1e9;
        for (const auto& s : segments) {
            bestStart = std::min(bestStart, std::fabs(s.startTime - sentence.start));
            bestEnd = std::min(bestEnd, std::fabs(s.endTime - sentence.end));
        }
        EXPECT_LE(bestStart, 0.05) << sentence.text.toStdString();
        EXPECT_LE(bestEnd, 0.05) << sentence.text.toStdString();
    }
}

} // namespace
} // namespace cutova
