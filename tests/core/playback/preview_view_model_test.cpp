/*
 * Drives the preview view model through playback, item swaps, scrubbing, trim frames and full
 * screen. Many tests run on a scripted player and a fake window, which record what they are asked
 * and answer when the test says so; others use real clips and the media layer's player. Time comes
 * from the test scheduler: a request posts work, and settle, advance or waitFor has to run before
 * a delayed outcome can be read. The view model owns its player, so the fixture's pointers to
 * players hold only until that player is replaced or torn down.
 */
#include "playback/PreviewViewModel.h"

#include "core/playback/PlaybackTestSupport.h"
#include "core/state/StateTestSupport.h"
#include "playback/PreviewWindowAdapter.h"
#include "media/FFmpegPlayer.h"

#include <QCoreApplication>
#include <QPromise>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cutova::testing {
namespace {

// A player that records what it is asked and completes seeks when the test says.
class ScriptedPlayer : public Player {
  public:
    explicit ScriptedPlayer(std::shared_ptr<PlayerItem> first) : item(std::move(first)) {}
    std::shared_ptr<PlayerItem> currentItem() const override { return item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> next) override {
        item = std::move(next);
        ++swaps;
    }
    Status status() const override { return Status::readyToPlay; }
    std::optional<Error> error() const override { return std::nullopt; }
    float rate() const override { return rate_; }
    // Keeps each rate ever set, so a test can also find one that was set and taken back before it
    // looked.
    void setRate(float r) override {
        rate_ = r;
        rates.push_back(r);
    }
    float volume() const override { return volume_; }
    void setVolume(float v) override { volume_ = v; }
    MediaTime currentTime() const override { return time_; }
    // The time moves to the target at once, while the completion stays with the recorded seek
    // until completeSeek runs it. Only the tolerance before the target is kept.
    void seek(const MediaTime& t, const MediaTime& before, const MediaTime&,
              std::function<void(bool)> completion) override {
        time_ = t;
        seeks.push_back({t.seconds(), before.seconds(), std::move(completion)});
    }
    TimeObserverToken addPeriodicTimeObserver(const MediaTime& interval,
                                              std::function<void(const MediaTime&)> fn) override {
        observerInterval = interval.seconds();
        // Holds one observer at a time; a tick comes only when the test calls it with a time.
        observer = std::move(fn);
        return ++tokens;
    }
    void removeTimeObserver(TimeObserverToken) override { observer = nullptr; }

    struct Seek {
        double time;
        double tolerance;
        std::function<void(bool)> completion;
    };
    // Completes the oldest seek still waiting.
    void completeSeek(bool finished = true) {
        for (auto& s : seeks)
            if (s.completion) return std::exchange(s.completion, nullptr)(finished);
    }
    std::shared_ptr<PlayerItem> item;
    std::vector<Seek> seeks;
    std::vector<float> rates;
    std::function<void(const MediaTime&)> observer;
    double observerInterval = 0;
    int swaps = 0;
    TimeObserverToken tokens = 0;

  private:
    float rate_ = 0;
    float volume_ = 1;
    MediaTime time_ = MediaTime::zero();
};

// A toggle is only counted here and changes nothing by itself; the test reports its outcome
// through arrive, as a window system answers later.
class FakeWindow : public PreviewWindowAdapter {
  public:
    bool hasWindow() const override { return present; }
    bool isWindowFullScreen() const override { return present && fullScreen; }
    void toggleFullScreen() override { ++toggles; }
    // The window system answering a toggle.
    void arrive(bool full) {
        // Set before the signal goes out, so a slot that asks isWindowFullScreen gets the new
        // state.
        fullScreen = full;
        if (full)
            emit windowDidEnterFullScreen();
        else
            emit windowDidExitFullScreen();
    }
    bool present = true;
    bool fullScreen = false;
    int toggles = 0;
};

// An item whose duration (seconds) loads when the test releases it, or at once.
std::shared_ptr<PlayerItem> itemOfLength(double seconds) {
    auto composition = std::make_shared<Composition>();
    composition->addTrack(TrackMediaType::video)
        ->insertEmptyTimeRange({MediaTime::zero(), MediaTime::fromSeconds(seconds)});
    auto item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));
    // A swap waits for the item to be ready; no decoder reports that here, so the status is set by
    // hand.
    item->setStatus(PlayerItem::Status::readyToPlay);
    return item;
}

class PreviewTest : public AppStateTest {
  protected:
    PreviewViewModel& vm() {
        if (!vm_) {
            PreviewViewModelServices s;
            s.scheduler = &env.scheduler;
            s.defaults = &env.defaults;
            s.window = &window;
            s.makePlayer = [this](std::shared_ptr<PlayerItem> item) {
                auto p = std::make_unique<ScriptedPlayer>(std::move(item));
                // A plain pointer beside the owner: it counts the players made and must not be
                // followed once the view model has let that player go.
                players.push_back(p.get());
                return p;
            };
            vm_ = std::make_unique<PreviewViewModel>(s);
        }
        return *vm_;
    }
    // The cast holds because makePlayer above is where this view model gets its players. A player
    // must exist: after a tear-down there is none to refer to.
    ScriptedPlayer& player() { return *static_cast<ScriptedPlayer*>(vm().player()); }
    // Lets posted tasks and future continuations run.
    void settle() {
        // A task may lead to a future continuation and that may post a task again, so one pass
        // over both queues might not be enough.
        for (int i = 0; i < 5; ++i) {
            env.scheduler.runDue();
            QCoreApplication::processEvents();
        }
    }
    // A player showing an item of `seconds`, at `time`.
    void showItem(double seconds, double time = 0) {
        vm().replacePlayerItem(itemOfLength(seconds), time);
        settle();
    }

    FakeWindow window;
    std::vector<ScriptedPlayer*> players;
    // Declared last, so it is destroyed first, while the window and the base's scheduler it points
    // to still exist.
    std::unique_ptr<PreviewViewModel> vm_;
};

TEST_F(PreviewTest, SeekExactClampsToTheDurationAndZero) {
    struct Case {
        double duration, time, published;
    };
    // A duration of 0 stands for a length not known yet, so 99 passes unclamped there, while with
    // 10 s it stops at 10. Below zero the time is raised to 0.
    for (const Case& c : {Case{10, -3, 0}, Case{10, 99, 10}, Case{0, 99, 99}, Case{10, 4.5, 4.5}}) {
        vm().duration = c.duration;
        vm().seekExact(c.time);
        EXPECT_EQ(vm().currentTime.get(), c.published) << c.duration << " " << c.time;
    }
    // A target that names no frame leaves the playhead, even on an item with no length yet.
    for (double duration : {0.0, 10.0}) {
        vm().duration = duration;
        vm().seekExact(2);
        for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
            vm().seekExact(bad);
            EXPECT_EQ(vm().currentTime.get(), 2.0) << duration << " " << bad;
        }
    }
}

TEST_F(PreviewTest, FirstItemMakesAPlayerThatSeeksOnceTheDurationIsKnownAndStaysPaused) {
    // 12 s is past the item's end, but the length is unknown until the duration has loaded; the
    // clamp to 10 has to wait for that.
    vm().replacePlayerItem(itemOfLength(10), 12.0);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(vm().duration.get(), 0.0);
    settle();
    EXPECT_EQ(vm().duration.get(), 10.0);
    EXPECT_EQ(vm().currentTime.get(), 10.0) << "the time is clamped to the new length";
    EXPECT_FALSE(vm().isPlaying.get());
    EXPECT_TRUE(vm().scopeAnalysisService().hasOutput());
    EXPECT_EQ(vm().replaceGeneration(), 2) << "tear-down and creation each advance it";
}

TEST_F(PreviewTest, SwapsKeepThePlayerAndResumeWhatWasPlaying) {
    struct Case {
        const char* name;
        bool playing;
        int swaps; // landing before any completes
    };
    for (const Case& c : {Case{"paused", false, 1}, Case{"playing", true, 1}, Case{"playing, twice", true, 2},
                          Case{"paused, twice", false, 2}}) {
        // A new view model for each row; the recorded pointers died with the old one and must go
        // too.
        vm_.reset();
        players.clear();
        showItem(10, 3);
        if (c.playing) vm().play();
        ScriptedPlayer& p = player();
        // Two swaps ask for lengths 20 and 21 before either completes, and the newer wins with 21.
        // isPlaying is already false when the second starts, so the wish to resume has to carry
        // over from the first.
        for (int i = 0; i < c.swaps; ++i)
            vm().replacePlayerItem(itemOfLength(20 + i), 4.0);
        EXPECT_FALSE(vm().isPlaying.get()) << c.name;
        EXPECT_EQ(vm().duration.get(), 10.0) << c.name << ": the old length until the swap completes";
        settle();
        EXPECT_EQ(players.size(), 1u) << c.name << ": swapped in place";
        EXPECT_EQ(p.swaps, c.swaps) << c.name;
        EXPECT_EQ(vm().duration.get(), 20.0 + c.swaps - 1) << c.name;
        EXPECT_EQ(vm().currentTime.get(), 4.0) << c.name;
        EXPECT_EQ(vm().isPlaying.get(), c.playing) << c.name;
        EXPECT_EQ(vm().meter().isActive.get(), c.playing) << c.name;
        if (c.playing) {
            EXPECT_EQ(p.rate(), vm().playbackRate.get()) << c.name;
        }
    }
}

TEST_F(PreviewTest, AReleasedPlayerIsNeverRestartedByASwapStillLoading) {
    // Tear-down and media loading both supersede a pending swap.
    for (int path = 0; path < 2; ++path) {
        vm_.reset();
        players.clear();
        showItem(10, 3);
        vm().play();
        // Still pending when the next step comes; begun during playback, it would resume the
        // player if it were allowed to complete.
        vm().replacePlayerItem(itemOfLength(30), 5.0);
        if (path == 0) {
            vm().tearDownPlayer();
        } else {
            MediaReference media;
            media.url = QUrl::fromLocalFile("/nonexistent/clip.mp4");
            // The file does not exist, so the 7 s published below can only come from the reference
            // itself.
            media.duration = 7;
            vm().loadMedia(media);
        }
        settle();
        EXPECT_FALSE(vm().isPlaying.get()) << path;
        EXPECT_EQ(vm().duration.get(), path == 0 ? 0.0 : 7.0) << path;
        EXPECT_EQ(vm().currentTime.get(), 0.0) << path;
        if (path == 1) {
            EXPECT_FALSE(vm().scopeAnalysisService().hasOutput());
        }
    }
}

TEST_F(PreviewTest, AFailedItemGetsAFreshPlayerOnTheNextSwap) {
    showItem(10, 2);
    vm().play();
    player().currentItem()->setStatus(PlayerItem::Status::failed, Error{"decodeFailed", "", "bad"});
    // The failure both stops playback and marks the player as spent: the next swap makes a second
    // player, where a healthy one would be kept, and leaves it paused.
    emit player().currentItem()->failedToPlayToEndTime(Error{});
    settle();
    EXPECT_FALSE(vm().isPlaying.get());
    vm().replacePlayerItem(itemOfLength(8), 2.0);
    settle();
    EXPECT_EQ(players.size(), 2u);
    EXPECT_EQ(vm().currentTime.get(), 2.0);
    EXPECT_FALSE(vm().isPlaying.get());
    vm().tearDownPlayer();
    vm().tearDownPlayer();
    EXPECT_EQ(vm().player(), nullptr);
}

TEST_F(PreviewTest, ScrubsCoalesceToTheNewestTarget) {
    showItem(10);
    const size_t before = player().seeks.size();
    // The first target goes to the player at once; while that seek is in flight 2 is parked, then
    // replaced by 12, clamped to 10. The published time follows each call, yet the player sees one
    // seek.
    vm().scrubTo(1);
    vm().scrubTo(2);
    EXPECT_EQ(vm().currentTime.get(), 2.0);
    vm().scrubTo(12);
    EXPECT_EQ(vm().currentTime.get(), 10.0);
    ASSERT_EQ(player().seeks.size(), before + 1);
    // Half a frame at 30 fps, give or take one tick of 1/600 s for the rounding of the time.
    EXPECT_NEAR(player().seeks.back().tolerance, 0.5 / 30, 1.0 / 600);
    player().completeSeek();
    settle();
    ASSERT_EQ(player().seeks.size(), before + 2);
    EXPECT_EQ(player().seeks.back().time, 10.0);
    player().completeSeek(false); // interrupted still releases
    settle();
    EXPECT_FALSE(vm().isSeeking);

    // A cancel drops the parked target and lands on its own time.
    vm().scrubTo(3);
    vm().scrubTo(4);
    vm().cancelScrubAndSeek(6);
    // Completes the seek to 3. Were 4 still parked, it would be sent now and take the playhead
    // away from 6.
    player().completeSeek();
    settle();
    EXPECT_EQ(player().seeks.back().time, 6.0);
    EXPECT_EQ(vm().currentTime.get(), 6.0);
    EXPECT_FALSE(vm().pendingScrubTime.has_value());
}

// A scrub with sound holds the player still between its seeks: a held pointer leaves the time
// where it is, and the release leaves the player paused at the last target.
TEST_F(PreviewTest, AScrubLeavesThePlayerStillBetweenSeeksAndAfterTheRelease) {
    showItem(10);
    // Set behind the view model's back, so the player is running when the scrub begins and the 0
    // that follows comes from beginAudioScrubbing.
    player().setRate(1);
    vm().beginAudioScrubbing();
    EXPECT_EQ(player().rate(), 0);
    for (const double t : {6.0, 6.5, 2.0}) {
        vm().scrubTo(t);
        EXPECT_NEAR(player().seeks.back().tolerance, 1.0 / 90, 1.0 / 600); // a third of a frame
        player().completeSeek();
        settle();
        EXPECT_EQ(player().rate(), 0) << "after the seek to " << t;
        EXPECT_EQ(vm().currentTime.get(), t);
    }
    vm().scrubTo(3);
    vm().endAudioScrubbing();
    player().completeSeek(); // the last seek completes after the release
    settle();
    EXPECT_EQ(player().rate(), 0);
    for (const float rate : player().rates)
        EXPECT_NE(rate, 0.5f) << "no seek sets the player going";
}

// A scrub seek whose completion never comes (its player released mid-seek) parks nothing for
// good: the next player starts clean and seeks the next scrub at once, and a completion the old
// player delivers late moves nothing. Non-finite times are refused.
TEST_F(PreviewTest, ALostScrubCompletionDoesNotParkLaterScrubs) {
    for (bool withSound : {false, true}) {
        SCOPED_TRACE(withSound);
        showItem(10);
        if (withSound) vm().beginAudioScrubbing();
        vm().scrubTo(2);
        vm().scrubTo(3);
        ASSERT_TRUE(vm().isSeeking);
        // Taken out of the record so that it outlives the player, like a callback still queued
        // elsewhere, and completeSeek cannot run it.
        std::function<void(bool)> lost = std::exchange(player().seeks.back().completion, nullptr);
        vm().tearDownPlayer();
        vm().endAudioScrubbing();
        showItem(10);
        ScriptedPlayer& fresh = player();
        const size_t before = fresh.seeks.size();
        vm().scrubTo(4);
        ASSERT_EQ(fresh.seeks.size(), before + 1) << "performed, not parked";
        EXPECT_EQ(fresh.seeks.back().time, 4.0);
        // The old player's answer must not count as the end of the seek to 4. If it did, isSeeking
        // would fall and 5 would be sent instead of parked.
        lost(true);
        settle();
        EXPECT_TRUE(vm().isSeeking) << "the new player's seek is still in flight";
        vm().scrubTo(5);
        EXPECT_EQ(fresh.seeks.size(), before + 1);
        fresh.completeSeek();
        settle();
        ASSERT_EQ(fresh.seeks.size(), before + 2);
        EXPECT_EQ(fresh.seeks.back().time, 5.0);
        fresh.completeSeek();
        settle();
        EXPECT_FALSE(vm().isSeeking);
        vm().tearDownPlayer();
    }

    showItem(10, 3);
    const size_t before = player().seeks.size();
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        vm().scrubTo(bad);
        EXPECT_EQ(vm().currentTime.get(), 3.0);
    }
    EXPECT_EQ(player().seeks.size(), before);
    EXPECT_FALSE(vm().isSeeking);
}

TEST_F(PreviewTest, PlayRespectsTheMarksAndTheTickLoopsThem) {
    createProject();
    vm().appState = &app();
    struct Case {
        std::optional<double> in, out;
        double from, startsAt;
    };
    // The range needs both marks: with one unset, play starts where the playhead is. With marks at
    // 2 and 5, the out mark itself counts as outside, so 5 starts at 2 just as 1 does, while 3
    // stays.
    for (const Case& c :
         {Case{2, 5, 1, 2}, Case{2, 5, 5, 2}, Case{2, 5, 3, 3}, Case{2, {}, 1, 1}, Case{{}, 5, 6, 6}}) {
        showItem(10, c.from);
        app().markInTime = c.in;
        app().markOutTime = c.out;
        vm().play();
        EXPECT_EQ(vm().currentTime.get(), c.startsAt) << c.from;
        vm().pause();
    }
    app().markInTime = 2.0;
    app().markOutTime = 5.0;
    showItem(10, 3);
    vm().play();
    // Ticks are sent by hand. 4.9 lies before the out mark and reaches the shared playhead clock
    // as it is; 5.0 meets the mark and sends the playhead to 2.
    player().observer(MediaTime::fromSeconds(4.9));
    EXPECT_EQ(app().playheadClock.time.get(), 4.9);
    player().observer(MediaTime::fromSeconds(5.0));
    EXPECT_EQ(vm().currentTime.get(), 2.0) << "back to the in mark";
    EXPECT_TRUE(vm().isPlaying.get());
    vm().pause();
    player().observer(MediaTime::fromSeconds(6.0));
    EXPECT_EQ(vm().currentTime.get(), 6.0) << "paused ticks do not loop";
}

TEST_F(PreviewTest, ToggleRestartsNearTheEndAndItemEndStopsOrLoops) {
    // 9.95 is close enough to the end of 10 s for a restart from 0, while 9.8 further down is not
    // and plays on from there.
    showItem(10, 9.95);
    vm().togglePlayPause();
    EXPECT_EQ(vm().currentTime.get(), 0.0);
    EXPECT_TRUE(vm().isPlaying.get());
    vm().togglePlayPause();
    vm().seekExact(9.8);
    vm().togglePlayPause();
    EXPECT_EQ(vm().currentTime.get(), 9.8);

    emit player().currentItem()->didPlayToEndTime();
    settle();
    EXPECT_FALSE(vm().isPlaying.get());
    EXPECT_FALSE(vm().meter().isActive.get());

    vm().setLooping(true);
    vm().play();
    // Set during playback so that the restart can be seen to keep the chosen rate and not fall
    // back to 1.
    vm().setPlaybackRate(1.5f);
    emit player().currentItem()->didPlayToEndTime();
    settle();
    EXPECT_TRUE(vm().isPlaying.get());
    EXPECT_EQ(vm().currentTime.get(), 0.0);
    EXPECT_EQ(player().rate(), 1.5f);
    EXPECT_TRUE(env.defaults.boolValue("isLoopingPlayback"));
}

TEST_F(PreviewTest, StepsRatesAndTexts) {
    showItem(10, 0.01);
    vm().stepBackward(1);
    EXPECT_EQ(vm().currentTime.get(), 0.0);
    createProject();
    ProjectSettings settings = app().currentProject.get()->settings;
    // At 25 frames per second one step is 0.04 s, which takes 1.0 to 1.04 below.
    app().currentProject.modify([](std::optional<Project>& p) { p->settings.frameRate = 25; });
    vm().appState = &app();
    vm().seekExact(1.0);
    vm().stepForward(1);
    EXPECT_NEAR(vm().currentTime.get(), 1.04, 1e-12);
    vm().setPlaybackRate(2.0f);
    EXPECT_EQ(player().rate(), 0.0f) << "stored while paused";
    vm().play();
    EXPECT_EQ(player().rate(), 2.0f);
    // The length is still 10 s, so this seek stops there; the same call holds 61.5 once the
    // duration is 120.
    vm().seekExact(61.5);
    vm().duration = 120;
    vm().seekExact(61.5);
    // 61.5 s is 1 minute and 1 second, and the half second left counts 15 in thirtieths, also in
    // this 25 fps project.
    EXPECT_EQ(vm().formattedCurrentTime(), "00:01:01:15");
    vm().duration = 0;
    EXPECT_EQ(vm().progress(), 0.0);
    (void)settings;
}

// What the scripted frame sources were asked; the test releases the answers. Outlives them.
struct TrimScript {
    std::vector<double> requests;
    std::vector<std::shared_ptr<QPromise<Result<GeneratedImage>>>> pending;
    int cancels = 0;

    void deliver(QColor color) {
        // Answers the oldest request; one must be pending. It leaves the list before its result is
        // set, so a request made in answer is added behind the rest.
        auto p = pending.front();
        pending.erase(pending.begin());
        QImage image(48, 27, QImage::Format_RGBA8888);
        image.fill(color);
        p->addResult(Result<GeneratedImage>(GeneratedImage{image, MediaTime::zero()}));
        p->finish();
    }
};

class ScriptedGenerator : public AbstractImageGenerator {
  public:
    explicit ScriptedGenerator(TrimScript& script) : script_(script) {}
    QFuture<Result<GeneratedImage>> image(const MediaTime& time) override {
        script_.requests.push_back(time.seconds());
        // Shared with the script, so the promise lives on unanswered until deliver; a QPromise
        // destroyed unfinished would cancel its future.
        auto promise = std::make_shared<QPromise<Result<GeneratedImage>>>();
        promise->start();
        script_.pending.push_back(promise);
        return promise->future();
    }
    // Only counted: the pending promises stay open, which lets a test deliver a frame after the
    // cancel.
    void cancelAll() override { ++script_.cancels; }

  private:
    TrimScript& script_;
};

TEST_F(PreviewTest, TrimFramesAreThrottledAndDroppedAfterTheEnd) {
    TrimScript script;
    int made = 0;
    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    s.makeTrimGenerator = [&](std::shared_ptr<const Asset>) {
        ++made;
        return std::make_unique<ScriptedGenerator>(script);
    };
    PreviewViewModel model(s);
    model.requestTrimFrameThrottled(1.0);
    model.requestTrimFrame(1.0);
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(script.requests.empty()) << "nothing before a prepare";

    model.prepareTrimPreview(QUrl::fromLocalFile("/clip.mp4"));
    env.scheduler.advance(1s);
    model.requestTrimFrameThrottled(-1.0);
    env.scheduler.advance(10ms);
    // With the request for 0 still unanswered, 2.0 is parked and goes out once that answer lands.
    model.requestTrimFrameThrottled(2.0);
    ASSERT_EQ(script.requests, (std::vector<double>{0.0})) << "a negative time asks for 0";
    EXPECT_EQ(model.pendingTrimTime, 2.0);
    script.deliver(Qt::red);
    settle();
    EXPECT_EQ(model.trimPreviewImage.get().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(script.requests, (std::vector<double>{0.0, 2.0})) << "the parked time follows";

    model.endTrimPreview();
    EXPECT_EQ(script.cancels, 1);
    script.deliver(Qt::blue);
    settle();
    EXPECT_TRUE(model.trimPreviewImage.get().isNull()) << "a frame landing after the end is dropped";
    EXPECT_FALSE(model.hasTrimImageGenerator());
    EXPECT_EQ(model.trimGenerationID(), 1);
}

// A trim frame shows the asked time, also far from a key frame, going forwards and back.
TEST_F(PreviewTest, TrimFramesShowTheAskedTime) {
    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    PreviewViewModel model(s);
    model.prepareTrimPreview(QUrl::fromLocalFile(cutova::test::longGopIndexedClip()));
    // Goes forwards, back, far forwards and back to near the start. Frame 45 at 30 fps is asked
    // for as 1.5 s, and the number read from the picture must be 45.
    for (int frame : {90, 100, 45, 200, 7}) {
        model.requestTrimFrame(frame / 30.0);
        ASSERT_TRUE(waitFor([&] { return !model.isTrimGenerating; }));
        EXPECT_EQ(cutova::test::readFrameIndex(model.trimPreviewImage.get()), frame);
    }
    model.endTrimPreview();
}

TEST_F(PreviewTest, TrimFramesFromAFileFitTheSmallBox) {
    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    PreviewViewModel model(s);
    model.prepareTrimPreview(QUrl::fromLocalFile(cutova::test::rotatedIndexedClip()));
    model.requestTrimFrame(1.0);
    ASSERT_TRUE(waitFor([&] { return !model.isTrimGenerating; }));
    const QImage image = model.trimPreviewImage.get();
    ASSERT_FALSE(image.isNull());
    // The box is 480 by 270 and the picture is portrait, so the height of 270 is the side that
    // limits it.
    EXPECT_LE(image.width(), 480);
    EXPECT_LE(image.height(), 270);
    EXPECT_LT(image.width(), image.height()) << "portrait as displayed";
}

TEST_F(PreviewTest, FullScreenFollowsTheWindow) {
    vm().observeFullScreenTransitions();
    vm().observeFullScreenTransitions(); // registers nothing more
    auto flags = [&] {
        return std::vector<bool>{vm().isFullScreenPreviewPresented.get(), vm().wantsPreviewFullScreen.get(),
                                 vm().shouldExitAppFullScreenOnClose.get(),
                                 vm().wasWindowFullScreenBeforePreview.get()};
    };
    using Flags = std::vector<bool>;

    // Not in full screen: shown once the window arrives; closing takes the window out.
    vm().toggleFullScreenPreview();
    // The preview is wanted but not shown yet: the window has been asked once and has not
    // answered.
    EXPECT_EQ(flags(), (Flags{false, true, true, false}));
    window.arrive(true);
    EXPECT_EQ(flags(), (Flags{true, true, true, false}));
    vm().toggleFullScreenPreview();
    EXPECT_EQ(window.toggles, 2);
    window.arrive(false);
    EXPECT_EQ(flags(), (Flags{false, false, false, false}));

    // Already in full screen: shown at once; closing leaves the window there, and the user's
    // later exit from full screen is not undone.
    window.fullScreen = true;
    vm().toggleFullScreenPreview();
    EXPECT_EQ(flags(), (Flags{true, true, false, true}));
    vm().toggleFullScreenPreview();
    EXPECT_EQ(window.toggles, 2);
    EXPECT_EQ(flags(), (Flags{false, false, false, false}));
    window.arrive(false);
    EXPECT_EQ(window.toggles, 2);

    // The window leaving full screen under a preview opened over a full-screen window.
    window.fullScreen = true;
    vm().toggleFullScreenPreview();
    window.arrive(false);
    EXPECT_EQ(window.toggles, 3) << "put back into full screen";
    EXPECT_EQ(flags(), (Flags{false, false, false, false}));

    // Dismissing after the preview put the window into full screen.
    window.fullScreen = false;
    vm().toggleFullScreenPreview();
    window.arrive(true);
    vm().dismissFullScreenPreview();
    // The third flag stays set after a dismissal: the window is still in full screen and has not
    // yet reported leaving it.
    EXPECT_EQ(flags(), (Flags{false, false, true, false}));

    // A window entering full screen on its own changes nothing.
    vm().toggleFullScreenPreview();
    window.arrive(false);
    const Flags before = flags();
    window.arrive(true);
    EXPECT_EQ(flags(), before);
}

} // namespace
} // namespace cutova::testing

namespace cutova::testing {
namespace {

TEST_F(PreviewTest, PlaysAFileThroughTheMediaLayersPlayer) {
    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    PreviewViewModel model(s);
    auto item = std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(cutova::test::indexedClip())));
    model.replacePlayerItem(item, 2.0);
    QImage shown;
    model.player()->setVideoFrameSink([&](const QImage& frame, const MediaTime&) { shown = frame; });
    ASSERT_TRUE(waitFor([&] {
        env.scheduler.advance(10ms);
        // Frame 60 is 2.0 s at 30 fps, so the picture proves the seek and not just the published
        // time.
        return model.duration.get() == 4.0 && cutova::test::readFrameIndex(shown) == 60;
    })) << "the readiness wait, the duration and the restoring seek";
    EXPECT_EQ(model.currentTime.get(), 2.0);
    model.play();
    env.scheduler.advance(500ms);
    ASSERT_TRUE(waitFor([&] {
        // Runs due work without moving the scheduler's time further than the 500 ms above; the
        // last tick may lie up to one frame short of 2.5 s.
        env.scheduler.runDue();
        return model.currentTime.get() >= 2.5 - 1.0 / 30;
    }));
    EXPECT_TRUE(model.meter().isActive.get());
    model.tearDownPlayer();
    EXPECT_EQ(model.player(), nullptr);
}

// A file that cannot be played (text named .mp4, a movie with its index cut off, a picture)
// never shows as playing, whether play comes while it opens or after it failed; a sound whose
// length falls between two 1/600 s ticks plays to its end and stops.
TEST_F(PreviewTest, AFailedItemDoesNotPlayAndASoundPlaysToItsRealEnd) {
    MediaFolder media;
    QFile movie(cutova::test::toneVideo());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    const QByteArray whole = movie.readAll();
    const QUrl files[] = {media.text("text.mp4"), media.text("cut.mp4", whole.left(whole.size() / 2)),
                          fileUrl(cutova::test::stillPng())};
    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    PreviewViewModel model(s);
    for (bool whileOpening : {true, false}) {
        for (const QUrl& url : files) {
            SCOPED_TRACE(url.toString().toStdString() + (whileOpening ? " while opening" : " after"));
            model.loadMedia(MediaReference(url, url.fileName(), 3.0, MediaType::video));
            auto item = model.player()->currentItem();
            // In the second round the item has already failed before play is asked for; in the
            // first the request may come while that is still open.
            if (!whileOpening) {
                ASSERT_TRUE(waitFor([&] { return item->status() != PlayerItem::Status::unknown; }));
            }
            model.togglePlayPause();
            ASSERT_TRUE(waitFor([&] {
                env.scheduler.advance(10ms);
                return item->status() != PlayerItem::Status::unknown && !model.isPlaying.get();
            }));
            EXPECT_EQ(item->status(), PlayerItem::Status::failed);
            // Gives work left behind some time, so a late start would still be caught.
            env.scheduler.advance(100ms);
            settle();
            EXPECT_FALSE(model.isPlaying.get());
            EXPECT_FALSE(model.meter().isActive.get());
        }
    }

    // 44,135 frames at 44.1 kHz: 1.000794 s, which rounds down to 1 s at 1/600.
    const QUrl wav = media.wav("odd.wav", 44100, 2, 44135, [](std::int64_t k) { return std::int16_t(k % 3000); });
    model.loadMedia(MediaReference(wav, "odd.wav", 44135.0 / 44100.0, MediaType::audio));
    auto item = model.player()->currentItem();
    ASSERT_TRUE(waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; }));
    model.seekExact(0.5);
    model.play();
    ASSERT_TRUE(waitFor([&] {
        env.scheduler.advance(4ms);
        return !model.isPlaying.get();
    })) << "the end comes";
    // The exact fraction: an end rounded down to 1/600 s would read as 1 s and stop 35 frames
    // early.
    EXPECT_EQ(model.player()->currentTime(), MediaTime(44135, 44100));
}

// Draws the one required track, slower than real time.
class SlowCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        // 80 ms a frame against the 33 ms that the composition below allows at 30 fps.
        QThread::msleep(80);
        // Passes the source frame through; the instruction must name at least one track, as
        // front() needs one.
        request.finish(request.sourceFrame(request.instruction().requiredSourceTrackIDs->front()));
    }
};

// A preview the machine cannot draw in time says so while it plays, and not once it stops.
TEST_F(PreviewTest, APreviewTooSlowToDrawSaysSoWhilePlaying) {
    auto composition = compositionOfAsset(*Asset::open(QUrl::fromLocalFile(cutova::test::indexedClip())));
    ASSERT_TRUE(composition);
    const int32_t videoID = composition->tracks(TrackMediaType::video).front()->trackID();
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = QSizeF(320, 180);
    vc->frameDuration = MediaTime(1, 30);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{videoID};
    vc->instructions = {instruction};
    vc->customCompositor = [] { return std::make_shared<SlowCompositor>(); };
    auto item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));
    item->setVideoComposition(vc);

    PreviewViewModelServices s;
    s.scheduler = &env.scheduler;
    s.defaults = &env.defaults;
    Scheduler* scheduler = &env.scheduler;
    s.makePlayer = [scheduler](std::shared_ptr<PlayerItem> playerItem) -> std::unique_ptr<Player> {
        FFmpegPlayerOptions options;
        options.scheduler = scheduler;
        // Threads drawing side by side could hide the slowness: three at 80 ms each would deliver
        // a frame about every 27 ms.
        options.renderThreads = 1;
        return std::make_unique<FFmpegPlayer>(std::move(playerItem), options);
    };
    PreviewViewModel model(s);
    model.replacePlayerItem(item, 0.0);
    ASSERT_TRUE(waitFor([&] {
        env.scheduler.advance(10ms);
        return model.duration.get() == 4.0;
    }));
    EXPECT_FALSE(model.isFallingBehind.get());
    model.play();
    ASSERT_TRUE(waitFor([&] {
        env.scheduler.advance(4ms);
        // The compositor sleeps in real time, so real time has to pass at about the pace of the
        // scheduler's; advancing alone could outrun even a fast one.
        QThread::msleep(4);
        // Also leaves when playback ends, so a flag that never rises fails the check below and not
        // by a timeout.
        return model.isFallingBehind.get() || !model.isPlaying.get();
    }));
    EXPECT_TRUE(model.isFallingBehind.get());
    model.pause();
    model.tearDownPlayer();
    EXPECT_FALSE(model.isFallingBehind.get());
}

} // namespace
} // namespace cutova::testing
