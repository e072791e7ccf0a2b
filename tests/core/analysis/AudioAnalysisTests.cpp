#include "analysis/AudioAnalysis.h"
#include "support/RunQueueWait.h"

#include "support/DrumLoops.h"
#include "support/SpeechFixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace cutova {
namespace {

template <class T>
std::optional<Result<T>> await(std::function<void(QObject*, std::function<void(const Result<T>&)>)> start) {
    QObject context;
    std::optional<Result<T>> answer;
    start(&context, [&](const Result<T>& r) { answer = r; });
    const cutova::test::MachineDeadline clock(120);
    while (!answer && !clock.hasExpired())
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

// A file rewritten with other content of the same size, its modification time put back, is a
// new file to the cache: the blocks the key hashes differ.
TEST(AnalysisCacheTest, ARewriteKeepingSizeAndTimeIsNoticed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    auto write = [&](char fill) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        f.write(QByteArray(100000, fill));
        return true;
    };
    ASSERT_TRUE(write('a'));
    const QDateTime modified = QFileInfo(path).lastModified();
    const QUrl url = QUrl::fromLocalFile(path);
    AnalysisCache<int> cache(30);
    QObject context;
    int answered = 0;
    cache.request(url, &context, [] { return Result<int>(1); }, [&](const Result<int>&) { ++answered; });
    cache.waitForIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(answered, 1);
    EXPECT_TRUE(cache.contains(url));
    ASSERT_TRUE(write('b'));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(QFileInfo(path).lastModified(), modified);
    ASSERT_EQ(QFileInfo(path).size(), 100000);
    EXPECT_FALSE(cache.contains(url));
}

// The key is a hash of the whole file: a rewrite that keeps the size and the modification time and
// changes bytes far from the start, middle and end is still a new file. The file is read once per
// version: asking again reads nothing.
TEST(AnalysisCacheTest, ARewriteAnywhereInTheFileIsNoticed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QUrl url = QUrl::fromLocalFile(path);
    QByteArray bytes(1000000, 'a');
    auto write = [&] {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write());
    const QDateTime modified = QFileInfo(path).lastModified();
    AnalysisCache<int> cache(30);
    QObject context;
    std::vector<int> answers;
    int runs = 0;
    auto ask = [&](int value) {
        cache.request(url, &context, [&runs, value] { ++runs; return Result<int>(value); },
                      [&](const Result<int>& r) { answers.push_back(r.value()); });
        cache.waitForIdle();
    };
    ask(1);
    ask(2); // the same file: answered from the cache
    EXPECT_EQ(answers, (std::vector<int>{1, 1}));
    for (const int at : {200000, 333333, 700000}) {
        bytes[at] = 'b';
        ASSERT_TRUE(write());
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        ASSERT_EQ(QFileInfo(path).lastModified(), modified);
        EXPECT_FALSE(cache.contains(url)) << at;
        ask(at);
        EXPECT_EQ(answers.back(), at);
    }
    EXPECT_EQ(runs, 4);
}

// A running analysis tells its progress to those waiting, and stops once every asker is gone:
// nothing is kept, and the next request starts afresh.
TEST(AnalysisCacheTest, ProgressReachesAskersAndAbandoningStopsTheRun) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
    }
    const QUrl url = QUrl::fromLocalFile(path);
    AnalysisCache<int> cache(30);
    std::atomic<int> steps{0};
    std::atomic<bool> stopped{false};
    auto endless = AnalysisCache<int>::Analysis([&](const AnalysisKeepGoing& keepGoing) -> Result<int> {
        for (int i = 0; i < 6000; ++i) { // at most a minute
            if (!keepGoing(std::min(1.0, i / 100.0))) {
                stopped = true;
                return Failure(Error{"cancelled", {}, QStringLiteral("stopped")});
            }
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 5;
    });
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    std::vector<double> heard;
    int answered = 0;
    const auto hear = [&](size_t count) {
        const cutova::test::MachineDeadline clock(30);
        while (heard.size() < count && !clock.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return heard.size() >= count;
    };
    cache.request(url, first.get(), endless, [&](const Result<int>&) { ++answered; },
                  [&](double f) { heard.push_back(f); });
    // Asked once the file is hashed and the run is under way, the second asker joins it at once
    // (asked together, its own hashing could still be running when the first leaves).
    ASSERT_TRUE(hear(1));
    cache.request(url, second.get(), endless, [&](const Result<int>&) { ++answered; });
    ASSERT_TRUE(hear(3));
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_TRUE(cache.isRunning(url));
    first.reset(); // one asker left: the run goes on
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(cache.isRunning(url));
    second.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(cache.isRunning(url));
    cache.waitForIdle();
    EXPECT_TRUE(stopped);
    EXPECT_LT(steps, 5000);
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(cache.contains(url));
    EXPECT_EQ(cache.analysesStarted(), 1);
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

// Sustained sounds without attacks, 20 s each: a chord pad that swells in and breathes slowly,
// a plain tone and pink noise. None has beats; at most the start may read as one.
TEST(BeatDetection, SustainedSoundsHaveAlmostNoBeats) {
    const struct {
        const char* name;
        const char* source;
    } cases[] = {
        {"pad",
         "aevalsrc=min(t/1.5\\,1)*(0.75+0.25*sin(2*PI*0.2*t))*0.18*(sin(2*PI*220*t)+sin(2*PI*221.3*t)+"
         "sin(2*PI*277.2*t)+sin(2*PI*329.6*t)+0.5*sin(2*PI*440.7*t)):s=44100:d=20"},
        {"sine", "sine=frequency=440:sample_rate=44100:duration=20"},
        {"pink noise", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=20:seed=7"},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("sustained-%1-20s.wav").arg(QString::fromLatin1(c.name).replace(' ', '-'));
        const QString file = test::cachedFixture(name, [&](const QString& out) {
            return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", QString::fromLatin1(c.source),
                                            "-ac", "1", "-c:a", "pcm_s16le", out}) == 0;
        });
        ASSERT_FALSE(file.isEmpty()) << c.name;
        const auto beats = computeBeats(QUrl::fromLocalFile(file));
        ASSERT_TRUE(beats.ok()) << c.name;
        EXPECT_LE(beats.value().size(), 2u) << c.name;
    }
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
    auto framesWith = [](std::vector<std::pair<int, float>> spikes) {
        std::vector<BeatFrame> frames(200);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].onsetSample = int64_t(i) * 512;
        for (auto [f, v] : spikes)
            frames[size_t(f)].flux = v;
        return frames;
    };
    EXPECT_EQ(beatsFromFrames(framesWith({{50, 20}, {53, 36}})).size(), 1u); // three frames apart
    EXPECT_EQ(beatsFromFrames(framesWith({{50, 20}, {54, 36}})).size(), 2u); // four
    auto one = beatsFromFrames(framesWith({{50, 20}, {53, 36}}));
    EXPECT_DOUBLE_EQ(one.at(0).mediaTime, 53 * 512 / 44100.0);
    std::vector<std::pair<int, float>> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({10 + 15 * i, float(20 + 4 * i)});
    auto beats = beatsFromFrames(framesWith(ten));
    ASSERT_EQ(beats.size(), 10u);
    int strong = 0;
    for (const auto& b : beats)
        strong += b.strength == BeatStrength::strong;
    EXPECT_GE(strong, 5);
    EXPECT_EQ(beats.front().strength, BeatStrength::weak);
    // A rise that peaks in the low bands is strong whatever its strength.
    auto low = framesWith(ten);
    low[10].lowFlux = 6.0f;
    EXPECT_EQ(beatsFromFrames(low).front().strength, BeatStrength::strong);
    // A rise must stand clear of the mean rise around it; the same rise where the sound is calm is
    // an onset.
    EXPECT_TRUE(beatsFromFrames(framesWith({{50, 2.5f}})).empty());
    auto busy = framesWith({{100, 12}, {170, 12}});
    for (size_t i = 0; i < 130; ++i)
        if (i != 100) busy[i].flux = 9.0f + float(i % 2);
    const auto found = beatsFromFrames(busy);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found.front().mediaTime, 170 * 512 / 44100.0);
    // A rise whose sound stays far under the file's loudness is none.
    auto faint = framesWith({{100, 30}});
    for (size_t i = 95; i < 110; ++i)
        faint[i].level = -40;
    EXPECT_TRUE(beatsFromFrames(faint).empty());
    // A rise of the top range alone, too small for the whole sound, is an onset when it stands
    // clear of the top range's rises around it and within reach of that range's loudness.
    auto high = framesWith({{100, 1.5f}});
    high[100].highFlux = 6.0f;
    high[100].highStep = 6.0f;
    ASSERT_EQ(beatsFromFrames(high).size(), 1u);
    EXPECT_DOUBLE_EQ(beatsFromFrames(high).front().mediaTime, 100 * 512 / 44100.0);
    for (size_t i = 95; i < 110; ++i)
        high[i].highLevel = -50;
    EXPECT_TRUE(beatsFromFrames(high).empty());
    auto busyHigh = framesWith({{100, 1.5f}});
    for (size_t i = 80; i < 120; ++i)
        busyHigh[i].highFlux = 5.0f + float(i % 2);
    busyHigh[100].highFlux = 7.0f;
    busyHigh[100].highStep = 6.0f;
    EXPECT_TRUE(beatsFromFrames(busyHigh).empty());
    // A soft hat in a snare's noisy tail: the tail's top range rises by about half a unit every
    // frame, the hat by 4, its level 2 dB over the frame before, is an onset; a rise of the range
    // whose level does not grow (a hiss changing colour) is none.
    struct TopRangeCase {
        const char* what;
        float rise;
        float step;
        size_t onsets;
    };
    const TopRangeCase topCases[] = {
        {"a hat in a snare's tail", 4.0f, 2.0f, 1u},
        {"a louder hat in a snare's tail", 6.0f, 4.0f, 1u},
        {"a hiss changing colour, its level held", 8.0f, 0.0f, 0u},
        {"a hiss changing colour as it fades", 8.0f, -2.0f, 0u},
        {"a tail's chance rise", 1.2f, 0.5f, 0u},
    };
    for (const TopRangeCase& c : topCases) {
        auto tail = framesWith({{100, 1.0f}});
        for (size_t i = 80; i < 120; ++i) {
            tail[i].highFlux = 0.3f + 0.1f * float(i % 3);
            tail[i].highStep = -1.0f;
        }
        tail[100].highFlux = c.rise;
        tail[100].highStep = c.step;
        EXPECT_EQ(beatsFromFrames(tail).size(), c.onsets) << c.what;
    }
}

TEST(VoiceActivity, LevelsToSegments) {
    const double step = 1024.0 / 44100;
    // 200 frames at 0 dB (the noise level), runs of frames at the given level.
    auto levels = [](std::vector<std::tuple<int, int, float>> runs) {
        std::vector<float> l(200, 1.0f);
        for (auto [from, to, level] : runs)
            for (int i = from; i < to; ++i)
                l[size_t(i)] = level;
        return l;
    };
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, float>> runs;
        std::vector<std::pair<int, int>> segments; // in frames
    };
    // At sensitivity 0.5 speech starts 13 dB over the noise level and lasts down to 7 dB.
    const std::vector<Case> cases = {
        {"four frames dropped", {{50, 54, 100}}, {}},
        {"five frames kept", {{50, 55, 100}}, {{50, 55}}},
        {"a pause of 21 frames is held", {{50, 55, 100}, {76, 81, 100}}, {{50, 81}}},
        {"a pause of 22 frames parts", {{50, 55, 100}, {77, 82, 100}}, {{50, 55}, {77, 82}}},
        {"short runs joined then kept", {{50, 53, 100}, {56, 59, 100}}, {{50, 59}}},
        {"a soft end belongs to its word", {{50, 55, 100}, {55, 60, 10}}, {{50, 60}}},
        {"soft sound alone is no speech", {{50, 80, 10}}, {}},
        {"a long level sound is no speech", {{50, 150, 100}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<VoiceSegment> expected;
        for (auto [a, b] : c.segments)
            expected.push_back({a * step, b * step});
        EXPECT_EQ(voiceSegmentsFromLevels(levels(c.runs), 0.5), expected) << c.name;
    }
    // With the pitch known, a loud run is speech only where it is voiced: a vowel holds a pitch for
    // several frames, where a drum hit has none or one that jumps about.
    const auto word = levels({{50, 60, 100}});
    std::vector<VoicePitch> none(200), vowel(200), jumping(200), brief(200);
    for (int i = 50; i < 60; ++i) {
        vowel[size_t(i)] = {0.8f, 300.0f + 3.0f * float(i - 50)};
        jumping[size_t(i)] = {0.8f, i % 2 ? 200.0f : 300.0f};
    }
    brief[52] = brief[53] = {0.8f, 300.0f}; // two frames
    EXPECT_EQ(voiceSegmentsFromLevels(word, 0.5, {}, vowel), voiceSegmentsFromLevels(word, 0.5));
    EXPECT_FALSE(voiceSegmentsFromLevels(word, 0.5, {}, vowel).empty());
    for (const auto& pitch : {none, jumping, brief})
        EXPECT_TRUE(voiceSegmentsFromLevels(word, 0.5, {}, pitch).empty());
    // Silence and steady sound are no speech at any sensitivity; a sensitivity past 1 is clamped
    // rather than making everything speech.
    for (double sensitivity : {0.0, 0.5, 1.0, 5.0}) {
        EXPECT_TRUE(voiceSegmentsFromLevels(std::vector<float>(100, 0.0f), sensitivity).empty());
        EXPECT_TRUE(voiceSegmentsFromLevels(std::vector<float>(100, 1e4f), sensitivity).empty());
    }
    auto quietThenLoud = levels({{50, 60, 100}});
    std::fill(quietThenLoud.begin(), quietThenLoud.begin() + 40, 0.0f);
    EXPECT_EQ(voiceSegmentsFromLevels(quietThenLoud, 5.0), voiceSegmentsFromLevels(quietThenLoud, 1.0));
    EXPECT_EQ(voiceSegmentsFromLevels(quietThenLoud, -3.0), voiceSegmentsFromLevels(quietThenLoud, 0.0));
    for (const auto& s : voiceSegmentsFromLevels(quietThenLoud, 5.0))
        EXPECT_GE(s.startTime, 40 * step); // the silent start is never speech
}

// Read speech over quiet room noise, sentences 2 s apart: one stretch of voice per sentence, and
// music alone is never voice at any sensitivity.
TEST(VoiceActivity, ReadSpeechOverNoiseAndMusicAlone) {
    const auto movie = test::speechMovie({"the old house stood at the end of a long and quiet road",
                                          "every morning the baker opened his shop before the sun came up",
                                          "she wrote a letter to her brother who lived across the sea",
                                          "the children played in the garden until it was time for dinner"},
                                         2.0);
    ASSERT_FALSE(movie.path.isEmpty());
    const QString noisy = test::cachedFixture(QStringLiteral("read-speech-over-noise.wav"), [&](const QString& out) {
        return test::runTool("ffmpeg", {"-y", "-v", "error", "-i", movie.path, "-f", "lavfi", "-i",
                                        "anoisesrc=color=pink:amplitude=0.01:sample_rate=44100:seed=3", "-filter_complex",
                                        "[0:a]aresample=44100,pan=mono|c0=c0[v];[v][1:a]amix=inputs=2:duration=first:"
                                        "normalize=0",
                                        "-c:a", "pcm_s16le", out}) == 0;
    });
    ASSERT_FALSE(noisy.isEmpty());
    const auto segments = computeVoiceSegments(QUrl::fromLocalFile(noisy), 0.5);
    ASSERT_TRUE(segments.ok());
    std::string got;
    for (const auto& s : segments.value())
        got += std::to_string(s.startTime) + "-" + std::to_string(s.endTime) + " ";
    SCOPED_TRACE(got);
    EXPECT_NEAR(double(segments.value().size()), double(movie.sentences.size()), 1.0);
    for (const auto& sentence : movie.sentences) {
        double covered = 0;
        for (const auto& s : segments.value())
            covered += std::max(0.0, std::min(s.endTime, sentence.end) - std::max(s.startTime, sentence.start));
        EXPECT_GE(covered, 0.9 * (sentence.end - sentence.start)) << sentence.text.toStdString();
    }

    // Music alone: a pad, a melody, and drum loops (kicks, snares, ghost notes and hats; alone, then
    // with their bass line, and the rock loop with a held chord too), whose hits rise and fall like
    // syllables but carry no voice.
    const struct {
        const char* name;
        const char* source;
    } tones[] = {
        {"music-pad", "aevalsrc=min(t/1.5\\,1)*(0.75+0.25*sin(2*PI*0.2*t))*0.18*(sin(2*PI*220*t)+sin(2*PI*221.3*t)+"
                      "sin(2*PI*277.2*t)+sin(2*PI*329.6*t)+0.5*sin(2*PI*440.7*t)):s=44100:d=12"},
        {"music-melody", "aevalsrc=0.3*sin(2*PI*t*440*pow(2\\,floor(mod(t*4\\,8))/12))+0.2*sin(2*PI*110*t):s=44100:d=12"},
    };
    std::vector<std::pair<std::string, QString>> music;
    for (const auto& m : tones)
        music.emplace_back(m.name, test::cachedFixture(QStringLiteral("%1-12s.wav").arg(QLatin1String(m.name)), [&](const QString& out) {
            return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", QString::fromLatin1(m.source),
                                            "-ac", "1", "-c:a", "pcm_s16le", out}) == 0;
        }));
    for (const auto style : {test::LoopStyle::funk96, test::LoopStyle::rock140, test::LoopStyle::breakbeat174})
        for (const bool drumsOnly : {true, false})
            music.emplace_back(std::string(test::loopName(style)) + (drumsOnly ? ", drums alone" : ", with bass"),
                               test::drumLoop(style, test::fixtureFolder(), 20.0, drumsOnly).path);
    for (const auto& [name, file] : music) {
        ASSERT_FALSE(file.isEmpty()) << name;
        for (double sensitivity : {0.0, 0.5, 1.0}) {
            const auto voice = computeVoiceSegments(QUrl::fromLocalFile(file), sensitivity);
            ASSERT_TRUE(voice.ok());
            double seconds = 0;
            std::string got;
            for (const auto& s : voice.value()) {
                seconds += s.endTime - s.startTime;
                got += " " + std::to_string(s.startTime) + "-" + std::to_string(s.endTime);
            }
            EXPECT_TRUE(voice.value().empty()) << name << " at " << sensitivity << ": " << seconds << " s of voice in "
                                               << voice.value().size() << " stretches:" << got;
        }
    }
}

// Ten read sentences over music about as loud as the voice (both near -20 dBFS RMS while
// speaking), as in a clip whose own sound carries music: a melody with chords, and drum loops with
// their bass lines. At the default sensitivity at least eight sentences are found (half of each
// covered), and the melody alone is never voice at any sensitivity.
TEST(VoiceActivity, SpeechOverMusicAsLoudAsItself) {
    const auto movie = test::speechMovie({"the old house stood at the end of a long and quiet road",
                                          "every morning the baker opened his shop before the sun came up",
                                          "she wrote a letter to her brother who lived across the sea",
                                          "the children played in the garden until it was time for dinner",
                                          "a cold wind blew across the empty field all night",
                                          "my friend bought a new bicycle for the summer trip",
                                          "the train to the city leaves at seven every morning",
                                          "we planted tomatoes and beans behind the old barn",
                                          "he forgot his keys on the kitchen table again",
                                          "the river was too deep to cross without a boat"},
                                         2.0);
    ASSERT_FALSE(movie.path.isEmpty());
    const QString song = "aevalsrc=0.37*(0.3*sin(2*PI*t*440*pow(2\\,floor(mod(t*4\\,8))/12))+0.2*sin(2*PI*110*t)+"
                         "min(t/1.5\\,1)*(0.75+0.25*sin(2*PI*0.2*t))*0.1*(sin(2*PI*220*t)+sin(2*PI*277.2*t)+"
                         "sin(2*PI*329.6*t))):s=44100:d=%1";
    struct Background {
        std::string name;
        QString fixture;
        QStringList input; // ffmpeg input arguments
    };
    std::vector<Background> backgrounds = {{"melody and chords", "read-speech-over-music.wav", {"-f", "lavfi", "-i", song.arg(90)}}};
    for (const auto style : {test::LoopStyle::funk96, test::LoopStyle::rock140, test::LoopStyle::breakbeat174})
        backgrounds.push_back({test::loopName(style), QStringLiteral("read-speech-over-drums-%1.wav").arg(int(style)),
                               {"-i", test::drumLoop(style, test::fixtureFolder(), 90.0).path}});
    for (const Background& background : backgrounds) {
        const QString mixed = test::cachedFixture(background.fixture, [&](const QString& out) {
            return test::runTool("ffmpeg", QStringList{"-y", "-v", "error", "-i", movie.path} + background.input +
                                               QStringList{"-filter_complex",
                                                           "[0:a]aresample=44100,pan=mono|c0=c0[v];[v][1:a]amix=inputs=2:"
                                                           "duration=first:normalize=0",
                                                           "-c:a", "pcm_s16le", out}) == 0;
        });
        ASSERT_FALSE(mixed.isEmpty()) << background.name;
        const auto segments = computeVoiceSegments(QUrl::fromLocalFile(mixed), 0.5);
        ASSERT_TRUE(segments.ok());
        int found = 0;
        for (const auto& sentence : movie.sentences) {
            double covered = 0;
            for (const auto& s : segments.value())
                covered += std::max(0.0, std::min(s.endTime, sentence.end) - std::max(s.startTime, sentence.start));
            found += covered >= 0.5 * (sentence.end - sentence.start);
        }
        std::string got;
        for (const auto& s : segments.value())
            got += std::to_string(s.startTime) + "-" + std::to_string(s.endTime) + " ";
        for (const auto& s : movie.sentences)
            got += "| " + std::to_string(s.start) + "-" + std::to_string(s.end);
        // Between sentences (beyond 0.3 s of either) the music plays alone: at most a tenth of
        // that time is taken for voice.
        double between = 0, takenBetween = 0;
        for (size_t i = 0; i + 1 < movie.sentences.size(); ++i) {
            const double from = movie.sentences[i].end + 0.3, to = movie.sentences[i + 1].start - 0.3;
            between += std::max(0.0, to - from);
            for (const auto& s : segments.value())
                takenBetween += std::max(0.0, std::min(s.endTime, to) - std::max(s.startTime, from));
        }
        EXPECT_GE(found, 8) << background.name << ": " << got;
        EXPECT_LE(segments.value().size(), 12u) << background.name << ": " << got;
        EXPECT_LE(takenBetween, 0.1 * between) << background.name << ": " << got;
    }

    const QString alone = test::cachedFixture(QStringLiteral("music-under-speech-20s.wav"), [&](const QString& out) {
        return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", song.arg(20), "-ac", "1", "-c:a",
                                        "pcm_s16le", out}) == 0;
    });
    ASSERT_FALSE(alone.isEmpty());
    for (double sensitivity : {0.0, 0.5, 1.0}) {
        const auto voice = computeVoiceSegments(QUrl::fromLocalFile(alone), sensitivity);
        ASSERT_TRUE(voice.ok());
        EXPECT_TRUE(voice.value().empty()) << "music at " << sensitivity;
    }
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
