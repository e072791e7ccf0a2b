#include "media/FFmpegPlayer.h"
#include "support/RunQueueWait.h"
#include "media/FramePool.h"
#include "media/detail/PixelBlock.h"

#include "media/Composition.h"
#include "media/VideoComposition.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace cutova {
namespace {

// Runs the scheduler's due work and the event loop (worker results arrive through both) until
// `done` holds; false after 20 s of the machine's time.
template <class F> bool waitFor(Scheduler& scheduler, F done) {
    const cutova::test::MachineDeadline deadline(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        scheduler.runDue();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::shared_ptr<PlayerItem> fileItem(const QString& path) {
    return std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(path)));
}

// Draws the one required track as it is.
class PlayerPassThroughCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }
};

enum class Form { file, passthroughTrack, customCompositor };

// The file as a composition item drawn in the given form.
std::shared_ptr<PlayerItem> itemOf(const QString& path, Form form) {
    if (form == Form::file) return fileItem(path);
    std::shared_ptr<const Composition> composition =
        compositionOfAsset(*Asset::open(QUrl::fromLocalFile(path)));
    if (!composition) return nullptr;
    const int32_t videoID = composition->tracks(TrackMediaType::video).front()->trackID();
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = composition->tracks(TrackMediaType::video).front()->naturalSize();
    vc->frameDuration = MediaTime(1, 30);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{videoID};
    if (form == Form::passthroughTrack) instruction->passthroughTrackID = videoID;
    vc->instructions = {instruction};
    vc->customCompositor = [] { return std::make_shared<PlayerPassThroughCompositor>(); };
    auto item = std::make_shared<PlayerItem>(composition);
    item->setVideoComposition(vc);
    return item;
}

// A player on a virtual-time scheduler that records what it shows.
struct Harness {
    explicit Harness(std::shared_ptr<PlayerItem> item, AudioOutputFactory output = {}, Duration tick = 4ms,
                     int framesQueued = 0, std::optional<bool> hugePages = std::nullopt)
        : scheduler(Scheduler::Mode::virtualTime) {
        FFmpegPlayerOptions options;
        options.hugePagesOffered = hugePages;
        options.scheduler = &scheduler;
        options.tickInterval = tick;
        options.makeAudioOutput = std::move(output);
        options.bytesAhead = size_t(64) << 20;
        if (framesQueued > 0) options.framesQueued = options.pausedFramesQueued = framesQueued;
        player = std::make_unique<FFmpegPlayer>(nullptr, options);
        player->setVideoFrameSink([this](const QImage& frame, const MediaTime& time) {
            lastFrame = frame;
            lastTime = time;
        });
        player->replaceCurrentItem(std::move(item));
    }
    bool ready() {
        auto item = player->currentItem();
        return waitFor(scheduler, [&] { return item->status() != PlayerItem::Status::unknown; }) &&
               item->status() == PlayerItem::Status::readyToPlay;
    }
    // Seeks exactly and waits for the frame; the completion's flag.
    bool seekAndShow(double seconds) {
        std::optional<bool> finished;
        const MediaTime t = MediaTime::fromSeconds(seconds);
        player->seek(t, MediaTime::zero(), MediaTime::zero(), [&](bool f) { finished = f; });
        return waitFor(scheduler, [&] { return finished.has_value(); }) && *finished;
    }
    int shownIndex() const { return test::readFrameIndex(lastFrame); }

    Scheduler scheduler;
    std::unique_ptr<FFmpegPlayer> player;
    QImage lastFrame;
    MediaTime lastTime;
};

class PlayerForms : public ::testing::TestWithParam<Form> {};

TEST_P(PlayerForms, ExactSeeksBothWaysShowTheFrameOfTheTime) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    Harness h(itemOf(clip, GetParam()));
    ASSERT_TRUE(h.ready());
    EXPECT_TRUE(waitFor(h.scheduler, [&] { return !h.lastFrame.isNull(); })) << "the first frame shows";
    EXPECT_EQ(h.shownIndex(), 0);
    for (int n : {90, 15, 16, 100, 29, 30, 119, 0}) {
        ASSERT_TRUE(h.seekAndShow(n / 30.0)) << n;
        EXPECT_EQ(h.shownIndex(), n);
        EXPECT_EQ(h.player->currentTime(), MediaTime::fromSeconds(n / 30.0));
        EXPECT_EQ(h.lastFrame.format(), QImage::Format_ARGB32);
    }
    // Past the end: the last frame, the time clamped to the duration.
    ASSERT_TRUE(h.seekAndShow(99));
    EXPECT_EQ(h.shownIndex(), 119);
    EXPECT_EQ(h.player->currentTime(), MediaTime(4 * 600, 600));
}

INSTANTIATE_TEST_SUITE_P(Player, PlayerForms,
                         ::testing::Values(Form::file, Form::passthroughTrack, Form::customCompositor));

TEST(Player, NewerSeekEndsTheOlderWithFalse) {
    Harness h(itemOf(test::indexedClip(), Form::passthroughTrack));
    ASSERT_TRUE(h.ready());
    std::vector<std::pair<int, bool>> completions;
    for (int n : {30, 60, 90})
        h.player->seek(MediaTime(n, 30), MediaTime::zero(), MediaTime::zero(), [&, n](bool f) {
            completions.push_back({n, f});
        });
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return completions.size() == 3; }));
    EXPECT_EQ(completions, (std::vector<std::pair<int, bool>>{{30, false}, {60, false}, {90, true}}));
    EXPECT_EQ(h.shownIndex(), 90);
}

TEST(Player, ATargetThatNamesNoFrameIsRefusedAndTheTimeStays) {
    Harness h(itemOf(test::indexedClip(), Form::passthroughTrack));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seekAndShow(1.0));
    for (const MediaTime& bad : {MediaTime::makePositiveInfinity(), MediaTime::makeNegativeInfinity(), MediaTime::invalid()}) {
        std::optional<bool> finished;
        h.player->seek(bad, MediaTime::zero(), MediaTime::zero(), [&](bool f) { finished = f; });
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return finished.has_value(); }));
        EXPECT_FALSE(*finished);
        EXPECT_EQ(h.player->currentTime(), MediaTime(30, 30));
        EXPECT_EQ(h.shownIndex(), 30);
    }
}

TEST(Player, PlaysInTimeWithTheClockDroppingNothingAndPausesAtTheEnd) {
    Harness h(itemOf(test::indexedClip(), Form::file));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seekAndShow(3.0));
    std::vector<double> ticks;
    h.player->addPeriodicTimeObserver(MediaTime(1, 10),
                                      [&](const MediaTime& t) { ticks.push_back(t.seconds()); });
    int ends = 0;
    QObject::connect(h.player->currentItem().get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
    h.player->setRate(1.0f);
    ticks.clear();
    // Tick by tick: the picture is the newest whose time the clock has reached.
    for (int tick = 1; tick <= 240; ++tick) {
        h.scheduler.advance(4ms);
        const int expected = 90 + int(std::floor(tick * 0.004 * 30 + 1e-9));
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return h.shownIndex() == expected; }))
            << tick << " shows " << h.shownIndex() << " at " << h.player->currentTime().seconds();
    }
    EXPECT_EQ(h.player->droppedFrames(), 0);
    EXPECT_NEAR(h.player->currentTime().seconds(), 3.96, 1e-9);
    EXPECT_GE(ticks.size(), 9u);
    h.scheduler.advance(200ms);
    // The end is announced once the last frame is on screen, which a decode thread brings.
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return ends == 1; }));
    EXPECT_EQ(h.player->rate(), 0.0f);
    EXPECT_EQ(h.player->currentTime(), MediaTime(4, 1));
    // Asking to play at the end ends the play at once.
    h.player->setRate(1.0f);
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return ends == 2; }));
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(h.player->rate(), 0.0f);
}

TEST(Player, FramesPassedByTheClockAreDroppedAndCounted) {
    // A main thread that looks at the clock only every 0.2 s: of the frames due by then, only
    // the newest goes up.
    Harness h(itemOf(test::indexedClip(), Form::file), {}, 200ms, 16);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return !h.lastFrame.isNull(); }));
    // A player told to hold 16 pictures ahead holds every frame due in the next 0.4 s, however
    // slow the machine.
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return h.player->framesAhead() >= 12; })) << h.player->framesAhead();
    h.player->setRate(1.0f);
    h.scheduler.advance(200ms);
    EXPECT_EQ(h.shownIndex(), 6);
    EXPECT_EQ(h.player->droppedFrames(), 5);
    h.scheduler.advance(200ms);
    EXPECT_EQ(h.shownIndex(), 12);
    EXPECT_EQ(h.player->droppedFrames(), 10);
}

// A paused player holds only a couple of finished pictures ahead (an idle editor keeps little more
// than the picture on screen); playing, it holds a few more to ride out a slow frame.
TEST(Player, PausedFewPicturesAreHeldAheadAndPlayingAFewMore) {
    Harness h(itemOf(test::indexedClip(), Form::file));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return !h.lastFrame.isNull(); }));
    FFmpegPlayerOptions defaults;
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return h.player->framesAhead() == defaults.pausedFramesQueued; }));
    // The drawing thread has had every chance to go further.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(h.player->framesAhead(), defaults.pausedFramesQueued);
    h.player->setRate(1.0f); // the virtual clock stands still: nothing is due yet
    EXPECT_TRUE(waitFor(h.scheduler, [&] { return h.player->framesAhead() == defaults.framesQueued; }))
        << h.player->framesAhead();
    h.player->setRate(0.0f);
    ASSERT_TRUE(h.seekAndShow(2.0));
    EXPECT_TRUE(waitFor(h.scheduler, [&] { return h.player->framesAhead() == defaults.pausedFramesQueued; }));
    EXPECT_EQ(h.shownIndex(), 60);
}

// A while after the player settled paused, the memory every frame pool keeps for reuse (here a
// pool of the test's own, as the pictures the player's threads give back depend on their pace)
// goes back to the system, and the player seeks and plays on. Playing, the pools keep it. Where
// the kernel offers no huge pages the pools keep it paused too: the next frames would fault
// thousands of small pages each.
TEST(Player, APausedPlayerGivesBackTheFrameMemoryKeptForReuseWhereHugePagesAreOffered) {
    for (const bool hugePages : {true, false}) {
        SCOPED_TRACE(hugePages ? "huge pages offered" : "no huge pages");
        Harness h(itemOf(test::indexedClip(), Form::customCompositor), {}, 4ms, 0, hugePages);
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(h.seekAndShow(2.0));
        auto pool = FramePool::create();
        const auto keepOne = [&] { pool->acquire(QSize(64, 64), QImage::Format_ARGB32); };
        keepOne();
        // Given back once a whole delay has passed with nothing new to show.
        const auto givenBack = [&] {
            return waitFor(h.scheduler, [&] {
                h.scheduler.advance(FFmpegPlayer::idleFrameMemoryDelay / 4);
                return pool->idleCount() == 0;
            });
        };
        h.scheduler.advance(FFmpegPlayer::idleFrameMemoryDelay / 2);
        EXPECT_EQ(pool->idleCount(), 1u) << "not yet";
        if (!hugePages) {
            for (int i = 0; i < 8; ++i) {
                h.scheduler.advance(FFmpegPlayer::idleFrameMemoryDelay / 2);
                QCoreApplication::processEvents();
            }
            EXPECT_EQ(pool->idleCount(), 1u) << "kept without huge pages";
            ASSERT_TRUE(h.seekAndShow(1.0));
            EXPECT_EQ(h.shownIndex(), 30);
            continue;
        }
        EXPECT_TRUE(givenBack());
        EXPECT_EQ(h.shownIndex(), 60);

        ASSERT_TRUE(h.seekAndShow(1.0));
        EXPECT_EQ(h.shownIndex(), 30);
        keepOne();
        h.player->setRate(1.0f);
        h.scheduler.advance(FFmpegPlayer::idleFrameMemoryDelay * 2);
        EXPECT_TRUE(waitFor(h.scheduler, [&] { return h.shownIndex() > 30; })) << "it plays on";
        EXPECT_EQ(pool->idleCount(), 1u) << "playing, nothing is given back";
        h.player->setRate(0.0f);
        EXPECT_TRUE(givenBack()) << "paused again";
    }
}

// An output that plays as fast as the player renders, keeping what it played.
class CapturingOutput : public AudioOutput {
  public:
    explicit CapturingOutput(std::vector<float>* sink) : sink_(sink) {}
    void start(int, AudioOutputSource& source) override { source_ = &source; }
    void stop() override { source_ = nullptr; }
    int64_t playedFrames() override { return int64_t(sink_->size() / 2); }
    void setVolume(float) override {}
    void service() override {
        if (!source_) return;
        float block[2 * 512];
        const int n = source_->read(block, 512);
        sink_->insert(sink_->end(), block, block + 2 * n);
    }

  private:
    std::vector<float>* sink_;
    AudioOutputSource* source_ = nullptr;
};

// Rising zero crossings per second of the left channel.
double frequencyOf(const std::vector<float>& interleaved, int sampleRate) {
    int crossings = 0;
    const size_t frames = interleaved.size() / 2;
    for (size_t i = 1; i < frames; ++i)
        if (interleaved[2 * (i - 1)] < 0 && interleaved[2 * i] >= 0) ++crossings;
    return crossings * double(sampleRate) / double(frames);
}

TEST(Player, FasterAndSlowerRatesKeepTheTonesPitchAndMoveTheClockByTheRate) {
    for (float rate : {2.0f, 0.5f, 1.0f}) {
        std::vector<float> played;
        Harness h(fileItem(test::toneVideo()), [&] { return std::make_unique<CapturingOutput>(&played); });
        ASSERT_TRUE(h.ready());
        h.player->setRate(rate);
        ASSERT_TRUE(waitFor(h.scheduler, [&] {
            h.scheduler.advance(1ms);
            return played.size() >= 2 * 44100 / 2;
        }));
        // Skip the first window, where the stretcher fades in.
        const std::vector<float> steady(played.begin() + 2 * 2048, played.end());
        EXPECT_NEAR(frequencyOf(steady, 44100), 440.0, 440.0 * 0.03) << "rate " << rate;
        EXPECT_NEAR(h.player->currentTime().seconds(), double(played.size() / 2) / 44100 * rate, 0.01);
    }
}

TEST(Player, ANewAudioMixTakesEffectWithoutMovingThePlayhead) {
    std::vector<float> played;
    auto composition = compositionOfAsset(*Asset::open(QUrl::fromLocalFile(test::toneVideo())));
    ASSERT_TRUE(composition);
    const int32_t audioID = composition->tracks(TrackMediaType::audio).front()->trackID();
    auto item = std::make_shared<PlayerItem>(composition);
    Harness h(item, [&] { return std::make_unique<CapturingOutput>(&played); });
    ASSERT_TRUE(h.ready());
    h.player->setRate(1.0f);
    auto peakOfNext = [&](size_t frames) {
        const size_t from = played.size();
        EXPECT_TRUE(waitFor(h.scheduler, [&] {
            h.scheduler.advance(1ms);
            return played.size() >= from + 2 * frames;
        }));
        float peak = 0;
        for (size_t i = from + 2 * 4096; i < played.size(); ++i)
            peak = std::max(peak, std::abs(played[i]));
        return peak;
    };
    EXPECT_GT(peakOfNext(16384), 0.05f);
    const double before = h.player->currentTime().seconds();
    auto mix = std::make_shared<AudioMix>();
    auto silent = std::make_shared<AudioMixInputParameters>(audioID);
    silent->setVolume(0.0f, MediaTime::zero());
    mix->inputParameters.push_back(silent);
    item->setAudioMix(mix);
    EXPECT_GE(h.player->currentTime().seconds(), before) << "the playhead stays where it was";
    EXPECT_EQ(peakOfNext(16384), 0.0f);
}

// A silent output on the harness's clock that notes when it is started and stopped.
class LoggingOutput : public NullAudioOutput {
  public:
    LoggingOutput(std::function<Duration()> now, std::vector<std::string>* calls)
        : NullAudioOutput(std::move(now)), calls_(calls) {}
    void start(int sampleRate, AudioOutputSource& source) override {
        calls_->push_back("start");
        NullAudioOutput::start(sampleRate, source);
    }
    void stop() override {
        calls_->push_back("stop");
        NullAudioOutput::stop();
    }

  private:
    std::vector<std::string>* calls_;
};

// What a sound device holds when the place, the rate or the mix changes while playing was
// rendered for before: each change stops the output (which drops it) and starts it again, and
// the clock goes on from the new place.
TEST(Player, ChangesWhilePlayingRestartTheOutput) {
    using Calls = std::vector<std::string>;
    Calls calls;
    Scheduler* clock = nullptr;
    auto item = fileItem(test::toneVideo());
    // The output is made with the player, before the harness's scheduler can be named.
    Harness h(item,
              [&] { return std::make_unique<LoggingOutput>([&clock] { return clock->now(); }, &calls); });
    clock = &h.scheduler;
    ASSERT_TRUE(h.ready());
    h.player->setRate(1.0f);
    h.scheduler.advance(100ms);
    EXPECT_EQ(calls, (Calls{"start"}));

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"seek", [&] { h.player->seek(MediaTime(2, 1), MediaTime::zero(), MediaTime::zero()); }},
        {"rate", [&] { h.player->setRate(1.5f); }},
        {"mix", [&] { item->setAudioMix(std::make_shared<AudioMix>()); }},
    };
    for (const Change& change : changes) {
        calls.clear();
        change.make();
        EXPECT_EQ(calls, (Calls{"stop", "start"})) << change.name;
    }
    EXPECT_NEAR(h.player->currentTime().seconds(), 2.0, 1e-3) << "the clock goes on from the seek";
    h.scheduler.advance(100ms);
    EXPECT_NEAR(h.player->currentTime().seconds(), 2.15, 1e-2);
    calls.clear();
    h.player->pause();
    EXPECT_EQ(calls, (Calls{"stop"}));
}

TEST(Player, UnreadableFilesFailTheItemAndTheNextItemPlays) {
    const QString folder = test::fixtureFolder();
    const QString text = folder + "/not-a-movie.mp4";
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is only text, not a movie\n");
    }
    const QString truncated = folder + "/truncated-movie.mp4";
    {
        QFile source(test::toneVideo());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray all = source.readAll();
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(all.left(all.size() / 2));
    }
    for (const QString& path : {text, truncated}) {
        Harness h(fileItem(path));
        auto item = h.player->currentItem();
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return item->status() != PlayerItem::Status::unknown; }));
        EXPECT_EQ(item->status(), PlayerItem::Status::failed) << path.toStdString();
        EXPECT_TRUE(item->error().has_value());
        h.player->setRate(1.0f);
        h.scheduler.advance(100ms);
        h.player->replaceCurrentItem(fileItem(test::indexedClip()));
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(h.seekAndShow(1.0));
        EXPECT_EQ(h.shownIndex(), 30);
    }
}

TEST(Player, NewVideoCompositionRedrawsInPlaceAndASwappedItemStartsAtZero) {
    Harness h(itemOf(test::indexedClip(), Form::customCompositor));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seekAndShow(2.0));
    const int64_t shownBefore = h.player->shownFrames();
    auto item = h.player->currentItem();
    auto vc = std::make_shared<VideoComposition>(*item->videoComposition());
    vc->filterHandler = [](VideoFilterRequest& request) { request.finish(request.sourceImage); };
    vc->customCompositor = nullptr;
    item->setVideoComposition(vc);
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return h.player->shownFrames() > shownBefore; }));
    EXPECT_EQ(h.shownIndex(), 60);
    EXPECT_EQ(h.player->currentTime(), MediaTime(2, 1));

    h.player->setRate(1.0f);
    h.player->replaceCurrentItem(itemOf(test::indexedClip(), Form::file));
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.player->rate(), 1.0f);
    ASSERT_TRUE(waitFor(h.scheduler, [&] { return h.player->shownFrameTime() == MediaTime::zero(); }));
    EXPECT_EQ(h.shownIndex(), 0);
}

// Every seek completes: one whose frame cannot be decoded completes with false (and fails the
// item), and one still running when its player is released completes with false too.
TEST(Player, EverySeekCompletesEvenWhenItsFrameFailsOrThePlayerGoes) {
    {
        Harness h(fileItem(test::hugePictureClip()));
        auto item = h.player->currentItem();
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return item->status() != PlayerItem::Status::unknown; }));
        std::optional<bool> finished;
        h.player->seek(MediaTime::zero(), MediaTime::zero(), MediaTime::zero(), [&](bool f) { finished = f; });
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return finished.has_value(); })) << "the seek completes";
        EXPECT_FALSE(*finished);
        EXPECT_EQ(item->status(), PlayerItem::Status::failed);
    }
    std::optional<bool> finished;
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    {
        FFmpegPlayerOptions options;
        options.scheduler = &scheduler;
        FFmpegPlayer player(fileItem(test::indexedClip()), options);
        player.seek(MediaTime(2, 1), MediaTime::zero(), MediaTime::zero(), [&](bool f) { finished = f; });
    }
    ASSERT_TRUE(waitFor(scheduler, [&] { return finished.has_value(); }));
    EXPECT_FALSE(*finished);
}

// Sound files whose length falls between two 1/600 s ticks play to their real end and report it.
TEST(Player, FilesWhoseLengthIsNotOnATickReachTheirEnd) {
    QTemporaryDir folder;
    struct Case {
        QString name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"odd.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=8.0708", "-c:a",
                     "libmp3lame"}},
        {"odd.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-af",
                     "atrim=end_sample=44135", "-c:a", "pcm_s16le"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = folder.filePath(c.name);
        QString log;
        ASSERT_EQ(test::runTool("ffmpeg", QStringList{"-v", "error", "-y"} + c.arguments + QStringList{path}, &log),
                  0)
            << log.toStdString();
        Harness h(fileItem(path));
        ASSERT_TRUE(h.ready());
        auto duration = h.player->currentItem()->loadDuration();
        ASSERT_TRUE(waitFor(h.scheduler, [&] { return duration.isFinished(); }));
        const MediaTime length = duration.result().value();
        ASSERT_NE(MediaTime::fromSeconds(length.seconds()), length) << "not on a 1/600 s tick";
        int ends = 0;
        QObject::connect(h.player->currentItem().get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
        ASSERT_TRUE(h.seekAndShow(length.seconds() - 0.3));
        h.player->setRate(1.0f);
        for (int tick = 0; tick < 200 && ends == 0; ++tick) {
            h.scheduler.advance(4ms);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(h.player->rate(), 0.0f);
        EXPECT_EQ(h.player->currentTime(), length);
    }
}

// The test's clock as the compositor sees it: the milliseconds the test has moved the player's
// clock on, while it runs; until when the picture being drawn waits for it (-1: none is); the
// time of the latest picture drawn, in 1/30 s.
struct TestClock {
    std::atomic<int64_t> ms{0};
    std::atomic<bool> running{false};
    std::atomic<int64_t> drawnAt{-1};
    std::atomic<int64_t> lastDrawn{-1};
};

// Draws the one required track as it is, slower than the player's clock: while the clock runs,
// each picture takes 50 ms of it, a frame and a half at 30 fps. Counted on the clock the test
// moves rather than on the machine's, so the pictures are late by as much however fast or loaded
// the machine is.
class SlowCompositor : public VideoCompositor {
  public:
    explicit SlowCompositor(std::shared_ptr<TestClock> clock) : clock_(std::move(clock)) {}
    void startRequest(VideoCompositionRequest& request) override {
        if (clock_->running) {
            const int64_t until = clock_->ms + 50;
            clock_->drawnAt = until;
            while (clock_->running && clock_->ms < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clock_->lastDrawn = std::llround(request.compositionTime().seconds() * 30);
        clock_->drawnAt = -1;
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }

  private:
    std::shared_ptr<TestClock> clock_;
};

// A machine that draws slower than real time: late frames are dropped against the clock and
// counted, no picture goes up more than two frames behind the sound, and the end is reported
// with the last frame on screen.
TEST(Player, LateFramesAreDroppedSoThePictureKeepsUpWithTheSound) {
    auto clock = std::make_shared<TestClock>();
    auto item = itemOf(test::indexedClip(), Form::customCompositor);
    auto vc = std::make_shared<VideoComposition>(*item->videoComposition());
    vc->customCompositor = [clock] { return std::make_shared<SlowCompositor>(clock); };
    item->setVideoComposition(vc);
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    FFmpegPlayerOptions options;
    options.scheduler = &scheduler;
    options.renderThreads = 1;
    FFmpegPlayer player(nullptr, options);
    // A drawing still waiting for the clock ends before the player goes.
    const auto release = qScopeGuard([&clock] { clock->running = false; });
    double behind = 0;
    int shown = 0;
    MediaTime last;
    player.setVideoFrameSink([&](const QImage&, const MediaTime& time) {
        behind = std::max(behind, player.currentTime().seconds() - time.seconds());
        last = time;
        ++shown;
    });
    player.replaceCurrentItem(item);
    ASSERT_TRUE(waitFor(scheduler, [&] { return item->status() != PlayerItem::Status::unknown; }));
    std::optional<bool> sought;
    player.seek(MediaTime(2, 1), MediaTime::zero(), MediaTime::zero(), [&](bool f) { sought = f; });
    ASSERT_TRUE(waitFor(scheduler, [&] { return sought.has_value(); }));
    int ends = 0;
    MediaTime lastAtEnd;
    QObject::connect(item.get(), &PlayerItem::didPlayToEndTime, [&] {
        ++ends;
        lastAtEnd = last;
    });
    behind = 0;
    shown = 0;
    clock->running = true;
    player.setRate(1.0f);
    // The clock runs in steps of 4 ms while a picture is being drawn, up to the moment it is done,
    // and freely once the last one is: between two pictures it waits for the player to ask for
    // the next, which a loaded machine may take a while to do, and would otherwise find the clock
    // gone on without it. Should the player ask for none for long, the clock goes on all the same.
    int waited = 0;
    ASSERT_TRUE(waitFor(scheduler, [&] {
        if (clock->ms < clock->drawnAt || clock->lastDrawn >= 119 || ++waited > 2000) {
            waited = 0;
            scheduler.advance(4ms);
            clock->ms += 4;
        }
        std::this_thread::sleep_for(4ms);
        return ends > 0;
    }));
    EXPECT_LE(behind, 2.0 / 30 + 0.005) << "the picture behind the sound, in seconds";
    EXPECT_GT(player.droppedFrames(), 10);
    EXPECT_GT(shown, 5);
    EXPECT_EQ(lastAtEnd, MediaTime(119, 30)) << "the last frame is up when the end is reported";
}

} // namespace
} // namespace cutova

namespace cutova {
namespace {

// A player destroyed while its file is still being opened on a worker: the opened file must
// not reach the deleted player (this crashed once in a few dozen runs of any view that swapped
// its preview quickly).
TEST(PlayerLifetime, APlayerDestroyedWhileItsFileOpensIsNeverCalledBack) {
    const QUrl file = QUrl::fromLocalFile(test::stereoTone(440, 1.0));
    for (int i = 0; i < 300; ++i) {
        auto item = std::make_shared<PlayerItem>(Asset::open(file));
        auto player = std::make_unique<FFmpegPlayer>(item);
        // Let the worker get going at a slightly different point each time, then delete.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 40 * 25));
        player.reset();
        QCoreApplication::processEvents();
    }
    // What the workers hand back after this finds no player.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    SUCCEED();
}


// A file is drawn at the size it is shown: no larger than the box the view asks for, keeping its
// shape, never enlarged, scaled as decoded (YUV) or after (other pictures), and drawn again at
// once when the box changes.
TEST(Player, FilesAreDrawnNoLargerThanTheyAreShown) {
    struct Case {
        const char* what;
        QString file;
        QSize box;
        QSize expected;
        enum { indexed, quadrants, none } reads; // what of the picture is checked
    };
    const QString indexed = test::indexedClip();
    const Case cases[] = {
        {"no box", indexed, QSize(), QSize(320, 180), Case::indexed},
        {"a larger box", indexed, QSize(1000, 1000), QSize(320, 180), Case::indexed},
        {"half the width", indexed, QSize(160, 400), QSize(160, 90), Case::indexed},
        {"half the height", indexed, QSize(400, 90), QSize(160, 90), Case::indexed},
        {"turned a quarter", test::rotatedIndexedClip(), QSize(90, 90), QSize(51, 90), Case::none},
        {"4:2:0 quadrants", test::quadrantClip(640, 360, QStringLiteral("yuv420p")), QSize(320, 320), QSize(320, 180), Case::quadrants},
        {"RGB quadrants", test::quadrantClip(640, 360, QStringLiteral("rgb24")), QSize(320, 320), QSize(320, 180), Case::quadrants},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.isEmpty());
        Harness h(nullptr);
        h.player->setMaximumPictureSize(c.box);
        h.player->replaceCurrentItem(fileItem(c.file));
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(h.seekAndShow(0.1));
        EXPECT_EQ(h.lastFrame.size(), c.expected);
        const QImage& f = h.lastFrame;
        if (c.reads == Case::indexed) { EXPECT_EQ(h.shownIndex(), 3); }
        if (c.reads == Case::quadrants) {
            EXPECT_EQ(test::quadrantColour(f.pixelColor(f.width() / 4, f.height() / 4)), "red");
            EXPECT_EQ(test::quadrantColour(f.pixelColor(f.width() * 3 / 4, f.height() / 4)), "blue");
            EXPECT_EQ(test::quadrantColour(f.pixelColor(f.width() / 4, f.height() * 3 / 4)), "green");
            EXPECT_EQ(test::quadrantColour(f.pixelColor(f.width() * 3 / 4, f.height() * 3 / 4)), "white");
        }
    }
    // A new box redraws the picture on screen, in place.
    Harness h(nullptr);
    h.player->replaceCurrentItem(fileItem(indexed));
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.seekAndShow(2.0));
    ASSERT_EQ(h.lastFrame.size(), QSize(320, 180));
    h.player->setMaximumPictureSize(QSize(80, 80));
    EXPECT_TRUE(waitFor(h.scheduler, [&] { return h.lastFrame.size() == QSize(80, 45); }));
    EXPECT_EQ(h.shownIndex(), 60);
    EXPECT_EQ(h.player->currentTime(), MediaTime(2, 1));
}

// Holds every frame it is asked for until the test lets it go (a frame that takes long to draw,
// as a seek deep into a long 4K group of pictures does), and notes the thread that destroys it:
// the one that tears the player's drawing down.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool inside = false;    // a request is waiting at the gate
    bool timedOut = false;  // it waited far longer than any test should take
    std::optional<std::thread::id> destroyedOn;

    void wait() {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        timedOut = !changed.wait_for(lock, std::chrono::seconds(15), [&] { return open; }) || timedOut;
        inside = false;
    }
};

class GateCompositor : public VideoCompositor {
  public:
    explicit GateCompositor(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~GateCompositor() override {
        std::lock_guard lock(gate_->mutex);
        gate_->destroyedOn = std::this_thread::get_id();
    }
    void startRequest(VideoCompositionRequest& request) override {
        gate_->wait();
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }

  private:
    std::shared_ptr<Gate> gate_;
};

// Letting an item go while its frame is still being drawn returns at once: the drawing, its
// decoders and its compositor are finished and freed on another thread, whether the item is
// swapped for another, for none, or the player itself goes.
TEST(PlayerLifetime, LettingAnItemGoNeverWaitsForTheFrameBeingDrawn) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    enum class Release { swapForAnother, swapForNone, destroyPlayer };
    for (Release release : {Release::swapForAnother, Release::swapForNone, Release::destroyPlayer}) {
        SCOPED_TRACE(int(release));
        auto gate = std::make_shared<Gate>();
        auto item = itemOf(clip, Form::customCompositor);
        auto vc = std::make_shared<VideoComposition>(*item->videoComposition());
        vc->customCompositor = [gate] { return std::make_shared<GateCompositor>(gate); };
        item->setVideoComposition(vc);
        auto h = std::make_unique<Harness>(item);
        ASSERT_TRUE(h->ready());
        {
            std::unique_lock lock(gate->mutex);
            ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(15), [&] { return gate->inside; }))
                << "the first frame is being drawn";
        }
        switch (release) {
        case Release::swapForAnother: h->player->replaceCurrentItem(itemOf(clip, Form::passthroughTrack)); break;
        case Release::swapForNone: h->player->replaceCurrentItem(nullptr); break;
        case Release::destroyPlayer: h.reset(); break;
        }
        bool stillDrawing = false;
        {
            std::lock_guard lock(gate->mutex);
            stillDrawing = gate->inside && !gate->timedOut;
            gate->open = true;
            gate->changed.notify_all();
        }
        EXPECT_TRUE(stillDrawing) << "the call returned while the old item's frame was still being drawn";
        const auto destroyed = [&] {
            std::lock_guard lock(gate->mutex);
            return gate->destroyedOn.has_value();
        };
        Scheduler idle(Scheduler::Mode::virtualTime);
        ASSERT_TRUE(waitFor(h ? h->scheduler : idle, destroyed)) << "the old drawing is freed";
        EXPECT_NE(*gate->destroyedOn, std::this_thread::get_id()) << "and not on the calling thread";
        if (release == Release::swapForAnother) {
            EXPECT_TRUE(h->ready()) << "the next item plays";
            EXPECT_TRUE(h->seekAndShow(1.0));
            EXPECT_EQ(h->shownIndex(), 30);
        }
    }
}

} // namespace
} // namespace cutova
