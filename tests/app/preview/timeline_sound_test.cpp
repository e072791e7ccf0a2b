// The timeline's sound on a real sound server: a private PulseAudio server (started and stopped
// here) whose null sink is the default output, the editor built as the application builds it
// (real composition builder, the application's player on the sound device, main scheduler), and
// the sink's monitor recorded with parec while the timeline plays. A movie whose sound is
// silent but for a 1 kHz tone from 1 s to 2 s and a 2 kHz tone from 3 s to 4 s must be heard,
// each tone when the player's clock says its time is playing.
//
// Matching heard sound to the player's clock: the recorder stamps each chunk parec hands over
// with the time it arrived; a chunk arrives after its last sample was captured, so the earliest
// (arrival − samples so far / rate) over all chunks places the recording on the test's clock. The
// player's clock is sampled every few milliseconds on the same clock. A tone's onset in the
// recording is then compared with the moment the player's clock reached the tone's time.
// Tolerance 80 ms: the null sink renders as far ahead of its clock as the lowest latency asked of
// it (parec asks 10 ms), the server's timing reports are interpolated (a few ms), and a time
// stretcher's window is 23 ms (the offsets measured here lie within ±30 ms). Sound left in the
// device after a seek or a pause (it holds up to 0.2 s, about 0.1 s at a time measured here), or
// silence played ahead of the player's sound, puts the tone 0.1 s or more late; and 80 ms is
// about where a picture out of step with its sound begins to show. A machine loaded past its CPU
// count (or tests run under `nice`) holds threads back from the cores: the longest time any thread
// of the editor or of the sound server waited for a core while the case ran is added to the
// tolerance, which a quiet machine leaves at its edge.
#include "app/editor/EditorTestSupport.h"

#include "composition/CompositionService.h"
#include "design/PlainButton.h"
#include "media/Player.h"
#include "playback/PreviewViewModel.h"
#include "preview/TransportControlsView.h"
#include "state/AppState.h"
#include "support/MediaFixtures.h"
#include "support/PulseAudioServer.h"
#include "support/RunQueueWait.h"
#include "support/WaitFor.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace cutova::testing {
namespace {

constexpr int kRecordRate = 48000;
constexpr double kTolerance = 0.08;
// The least share of a tone's 5 ms windows that must hold it, however long other work held the
// player back: a tone mostly missing is a fault on any machine.
constexpr double kLeastToneShare = 0.35;
constexpr double kNever = std::numeric_limits<double>::quiet_NaN();

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 5 s of 320×180 test pattern at 30 fps with 48 kHz stereo PCM: silence, but for a 1 kHz sine
// at −6 dBFS from 1 s to 2 s and a 2 kHz sine at −6 dBFS from 3 s to 4 s.
QString twoToneMovie() {
    return cutova::test::cachedFixture(
        QStringLiteral("two-tones-1k-at-1s-2k-at-3s.mov"), [](const QString& out) {
            const QString picture = QStringLiteral("testsrc2=size=320x180:rate=30:duration=5");
            const QString sound =
                QStringLiteral("aevalsrc=if(between(t\\,1\\,2)\\,0.5*sin(2*PI*1000*t)\\,"
                               "if(between(t\\,3\\,4)\\,0.5*sin(2*PI*2000*t)\\,0)):s=48000:d=5");
            QString log;
            const int code = cutova::test::runTool(
                QStringLiteral("ffmpeg"),
                {"-hide_banner", "-y",      "-f",   "lavfi",     "-i",   picture,   "-f",      "lavfi",
                 "-i",           sound,     "-ac",  "2",         "-c:v", "libx264", "-preset", "veryfast",
                 "-pix_fmt",     "yuv420p", "-c:a", "pcm_s16le", "-f",   "mov",     out},
                &log);
            if (code != 0) ADD_FAILURE() << "ffmpeg failed: " << log.toStdString();
            return code == 0;
        });
}

// The sink's monitor, recorded by parec (mono, 48 kHz) and placed on the test's clock.
class MonitorRecorder {
  public:
    MonitorRecorder() {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { take(); });
        process_.start(QStringLiteral("parec"),
                       {QStringLiteral("--device=%1.monitor").arg(PulseAudioServer::sinkName()),
                        QStringLiteral("--latency-msec=10"), QStringLiteral("--format=s16le"),
                        QStringLiteral("--rate=%1").arg(kRecordRate), QStringLiteral("--channels=1"),
                        QStringLiteral("--raw")});
    }
    ~MonitorRecorder() { stop(); }

    // Until parec hands over sound.
    bool waitUntilRecording() {
        return waitFor(
                   [this] {
                       return samples.size() > kRecordRate / 10 || process_.state() == QProcess::NotRunning;
                   },
                   20000) &&
               process_.state() == QProcess::Running;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        take();
        process_.kill();
        process_.waitForFinished(5000);
    }
    double wallOf(size_t sample) const { return offset_ + double(sample) / kRecordRate; }
    size_t sampleAt(double wall) const {
        return size_t(std::clamp((wall - offset_) * kRecordRate, 0.0, double(samples.size())));
    }
    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

    std::vector<float> samples;

  private:
    void take() {
        const QByteArray bytes = process_.readAllStandardOutput();
        const double arrived = wallNow();
        pending_.append(bytes);
        const qsizetype count = pending_.size() / 2;
        const auto* pcm = reinterpret_cast<const int16_t*>(pending_.constData());
        for (qsizetype i = 0; i < count; ++i)
            samples.push_back(float(pcm[i]) / 32768.0f);
        pending_.remove(0, count * 2);
        if (count > 0) offset_ = std::min(offset_, arrived - double(samples.size()) / kRecordRate);
    }

    QProcess process_;
    QByteArray pending_;
    double offset_ = std::numeric_limits<double>::infinity();
};

// What the recording holds in one 5 ms window.
struct Window {
    double rms = 0;
    int crossings = 0;
    bool isTone(int frequencyHz) const {
        const double expected = 2.0 * frequencyHz * 0.005;
        return rms > 0.1 && std::abs(crossings - expected) <= 0.25 * expected;
    }
};
constexpr size_t kWindow = kRecordRate / 200;

Window windowAt(const std::vector<float>& samples, size_t start) {
    Window w;
    double sum = 0;
    for (size_t i = start; i < start + kWindow && i < samples.size(); ++i) {
        sum += double(samples[i]) * samples[i];
        if (i > start && (samples[i - 1] < 0) != (samples[i] < 0)) ++w.crossings;
    }
    w.rms = std::sqrt(sum / kWindow);
    return w;
}

// Where a tone of `frequencyHz` first sounds at or after `from` (the first sample of it when
// silence comes before it), on the test's clock; NaN when it never does.
double toneOnset(const MonitorRecorder& recorder, int frequencyHz, double from) {
    const auto& s = recorder.samples;
    for (size_t k = recorder.sampleAt(from); k + kWindow <= s.size(); k += kWindow) {
        if (!windowAt(s, k).isTone(frequencyHz)) continue;
        size_t onset = k;
        if (k >= kWindow && windowAt(s, k - kWindow).rms < 0.003) {
            onset = k - kWindow;
            while (onset < k + kWindow && std::abs(s[onset]) < 0.02f)
                ++onset;
        }
        return recorder.wallOf(onset);
    }
    return kNever;
}

// The end of the last window of a tone of `frequencyHz` between two times; NaN when there is
// none.
double toneEnd(const MonitorRecorder& recorder, int frequencyHz, double from,
               double to = std::numeric_limits<double>::infinity()) {
    double end = kNever;
    const auto& s = recorder.samples;
    for (size_t k = recorder.sampleAt(from); k + kWindow <= std::min(s.size(), recorder.sampleAt(to));
         k += kWindow)
        if (windowAt(s, k).isTone(frequencyHz)) end = recorder.wallOf(k + kWindow);
    return end;
}

// The share of 5 ms windows between two times that hold the tone.
double toneShare(const MonitorRecorder& recorder, int frequencyHz, double from, double to) {
    int windows = 0, tone = 0;
    for (size_t k = recorder.sampleAt(from); k + kWindow <= recorder.sampleAt(to); k += kWindow, ++windows)
        if (windowAt(recorder.samples, k).isTone(frequencyHz)) ++tone;
    return windows > 0 ? double(tone) / windows : 0.0;
}

// The loudest 5 ms window between two times.
double loudest(const MonitorRecorder& recorder, double from, double to) {
    double most = 0;
    for (size_t k = recorder.sampleAt(from); k + kWindow <= recorder.sampleAt(to); k += kWindow)
        most = std::max(most, windowAt(recorder.samples, k).rms);
    return most;
}

class TimelineSoundTest : public EditorTest {
  protected:
    static void SetUpTestSuite() { pulse = new PulseAudioServer(/*playTone=*/false); }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
    }

    void SetUp() override {
        if (!pulse) GTEST_SKIP() << "the sound server was stopped by an earlier test";
        if (!pulse->isRunning()) GTEST_SKIP() << pulse->unavailableReason().toStdString();
        buildEditor();
    }

    // The editor as the application builds it, over a project holding the movie.
    void buildEditor() {
        movie = twoToneMovie();
        ASSERT_FALSE(movie.isEmpty());
        EditorServices services = editorServices();
        services.timeline.scheduler = nullptr; // the main scheduler, as the application runs
        services.timeline.clock = nullptr;
        services.timeline.compositionBuilder = &composition;
        services.preview = PreviewViewModelServices{};
        services.preview.defaults = &env.defaults;
        services.preview.makePlayer = EditorServices::application().preview.makePlayer;
        editor = makeEditor(std::move(services));
        app().isShowingOnboarding = false;
        editor->timelineVM().addMediaToTimeline(MediaReference(
            QUrl::fromLocalFile(movie), QStringLiteral("tones.mov"), 5.0, MediaType::video, 320, 180));
        ASSERT_TRUE(waitFor([&] { return preview().duration.get() > 4.9 && preview().player(); }, 60000))
            << "the movie never reached the player";
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [this] { sampleClock(); });
        ticker.start();
    }
    void TearDown() override {
        ticker.stop();
        if (editor) preview().pause();
        editor.reset();
    }

    PreviewViewModel& preview() { return editor->previewVM(); }

    // Counts, from now, the time the editor's threads and the sound server's waited for a core.
    cutova::test::RunQueueWait machineDelay() const {
        return cutova::test::RunQueueWait({qint64(getpid()), pulse ? pulse->processId() : 0});
    }

    void sampleClock() {
        if (Player* player = preview().player()) {
            const MediaTime t = player->currentTime();
            clock.push_back({wallNow(), t.isNumeric() ? t.seconds() : 0.0});
        }
    }
    double clockNow() {
        Player* player = preview().player();
        return player && player->currentTime().isNumeric() ? player->currentTime().seconds() : 0.0;
    }
    // Seeks and waits for the picture to settle there.
    void seekTo(double seconds) {
        preview().seekExact(seconds);
        ASSERT_TRUE(waitFor([&] { return std::abs(clockNow() - seconds) < 1e-3; }, 20000));
    }
    // Plays through the transport's play button, as a person does.
    void pressPlay() { QTest::mouseClick(editor->transport()->playButton(), Qt::LeftButton); }
    void playUntil(double seconds) {
        ASSERT_TRUE(waitFor([&] { return clockNow() >= seconds; }, 30000))
            << "the player's clock stopped at " << clockNow();
    }
    // When the player's clock first reached `seconds`, at or after `from`, on the test's clock.
    double wallWhenClockReached(double seconds, double from) const {
        for (size_t i = 1; i < clock.size(); ++i) {
            const auto& [wallBefore, before] = clock[i - 1];
            const auto& [wall, time] = clock[i];
            if (wallBefore < from || before >= seconds || time < seconds) continue;
            return wallBefore + (wall - wallBefore) * (seconds - before) / (time - before);
        }
        return kNever;
    }

    static inline PulseAudioServer* pulse = nullptr;
    CompositionService composition;
    QString movie;
    std::unique_ptr<EditorView> editor;
    QTimer ticker;
    std::vector<std::pair<double, double>> clock; // (test clock, player clock)
};

// Each case plays the 1 kHz tone from a place before it, at a rate (the sound's pitch kept), and
// finds it where the player's clock says 1.0 s is playing; pausing first must not replay the
// sound the device held.
TEST_F(TimelineSoundTest, TheToneIsHeardWhenThePlayersClockReachesIt) {
    struct Case {
        const char* name;
        double from;
        float rate;
        bool pauseOnTheWay;
    };
    const Case cases[] = {
        {"from the start at 1x", 0.0, 1.0f, false},
        {"from 0.4 s at 2x", 0.4, 2.0f, false},
        {"from 0.7 s at 0.5x", 0.7, 0.5f, false},
        {"paused at 0.6 s and resumed at 1x", 0.3, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seekTo(c.from);
        preview().setPlaybackRate(c.rate);
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitUntilRecording()) << recorder.errors().toStdString();
        const auto delay = machineDelay();
        const double started = wallNow();
        pressPlay();
        ASSERT_TRUE(preview().isPlaying.get());
        if (c.pauseOnTheWay) {
            playUntil(0.6);
            pressPlay();
            ASSERT_FALSE(preview().isPlaying.get());
            QTest::qWait(300);
            pressPlay();
        }
        playUntil(1.95);
        pressPlay();
        QTest::qWait(100);
        recorder.stop();

        const double heard = toneOnset(recorder, 1000, started);
        const double due = wallWhenClockReached(1.0, started);
        ASSERT_FALSE(std::isnan(heard)) << "no 1 kHz tone was heard";
        ASSERT_FALSE(std::isnan(due));
        const double held = delay.heldBackSeconds();
        EXPECT_NEAR(heard, due, kTolerance + held)
            << "the tone was heard " << (heard - due) * 1000 << " ms after the clock; threads waited up to "
            << held * 1000 << " ms for a core";
        // Silence before it, and the tone at its own pitch over its length at this rate (most of
        // it: the player may fall behind the device for a moment, which then waits, clock and all;
        // on a loaded machine for as long as other work held its threads back, which is then
        // allowed as well, but never below kLeastToneShare: however loaded the machine, a player
        // that plays less of the tone than that is at fault).
        EXPECT_LT(loudest(recorder, started, heard - 0.03), 0.003);
        const double toneFrom = heard + 0.05, toneTo = heard + 0.9 / c.rate;
        const double allowed = std::max(kLeastToneShare, 0.6 - held / (toneTo - toneFrom));
        EXPECT_GT(toneShare(recorder, 1000, toneFrom, toneTo), allowed)
            << "threads were held back up to " << held * 1000 << " ms";
        preview().setPlaybackRate(1.0f);
    }
}

// A seek while playing: what the device held from before it is not heard after it, and the new
// place sounds when the clock says so.
TEST_F(TimelineSoundTest, ASeekWhilePlayingDropsTheSoundHeldFromBefore) {
    seekTo(1.2);
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitUntilRecording()) << recorder.errors().toStdString();
    const auto delay = machineDelay();
    const double started = wallNow();
    pressPlay();
    playUntil(1.6);
    const double seekAt = wallNow();
    preview().seekExact(3.2);
    playUntil(3.6);
    pressPlay();
    QTest::qWait(100);
    recorder.stop();

    ASSERT_GT(toneShare(recorder, 1000, started, seekAt), 0.2) << "the first tone was not heard";
    const double heard = toneOnset(recorder, 2000, seekAt);
    ASSERT_FALSE(std::isnan(heard)) << "no 2 kHz tone was heard after the seek";
    // (The pause at the end cuts the new tone, whose last part-filled window may pass for the
    // old one: only what comes before the new tone counts.)
    const double lastOld = toneEnd(recorder, 1000, started, heard);
    const double held = delay.heldBackSeconds();
    EXPECT_LT(lastOld - seekAt, kTolerance + held)
        << "the old place went on for " << (lastOld - seekAt) * 1000 << " ms; threads waited up to "
        << held * 1000 << " ms for a core";
    // The new place sounds from 3.2 s; 3.3 s of it is heard 0.1 s after it starts.
    const double due = wallWhenClockReached(3.3, seekAt);
    ASSERT_FALSE(std::isnan(due));
    EXPECT_NEAR(heard + 0.1, due, kTolerance + held);
}

// Closing the project while the tone plays stops the sound as the close ends (it saves the
// project first, while the device plays on what it holds) and does not wait for the device.
TEST_F(TimelineSoundTest, ClosingTheProjectWhilePlayingStopsTheSound) {
    seekTo(0.8);
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitUntilRecording()) << recorder.errors().toStdString();
    const auto delay = machineDelay();
    const double started = wallNow();
    pressPlay();
    playUntil(1.4);
    app().closeProject();
    const double closedAt = wallNow();
    EXPECT_FALSE(app().hasProject());
    EXPECT_FALSE(preview().isPlaying.get());
    QTest::qWait(300);
    recorder.stop();

    ASSERT_FALSE(std::isnan(toneOnset(recorder, 1000, started))) << "the tone was not heard";
    const double held = delay.heldBackSeconds();
    EXPECT_LT(toneEnd(recorder, 1000, started) - closedAt, kTolerance + held);
    EXPECT_LT(loudest(recorder, closedAt + kTolerance + held, closedAt + 0.3 + held), 0.003);
}

// Runs last: the sound server goes away while the tone plays. The player goes on from where the
// sound stopped, on the scheduler's clock, never backwards, to the end of the timeline.
TEST_F(TimelineSoundTest, TheServerGoingAwayWhilePlayingLeavesPlaybackRunningToTheEnd) {
    seekTo(0.8);
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitUntilRecording()) << recorder.errors().toStdString();
    const double started = wallNow();
    pressPlay();
    playUntil(1.4);
    recorder.stop();
    ASSERT_FALSE(std::isnan(toneOnset(recorder, 1000, started)))
        << "the tone was not heard before the server went";

    const double lostAt = clockNow();
    delete pulse;
    pulse = nullptr;
    ASSERT_TRUE(waitFor([&] { return !preview().isPlaying.get(); }, 30000))
        << "the player's clock stopped at " << clockNow();
    EXPECT_NEAR(preview().currentTime.get(), preview().duration.get(), 0.05)
        << "playback ended before the end";
    for (size_t i = 1; i < clock.size(); ++i)
        if (clock[i].second >= lostAt) {
            EXPECT_GE(clock[i].second, clock[i - 1].second - 1e-6);
        }

    // A player made after the server went plays too, silently.
    preview().loadMedia(MediaReference(QUrl::fromLocalFile(movie), QStringLiteral("tones.mov"), 5.0,
                                       MediaType::video, 320, 180));
    ASSERT_TRUE(waitFor(
        [&] {
            return preview().player() && preview().player()->currentItem() &&
                   preview().player()->currentItem()->status() == PlayerItem::Status::readyToPlay;
        },
        30000));
    seekTo(4.0);
    pressPlay();
    ASSERT_TRUE(preview().isPlaying.get());
    ASSERT_TRUE(waitFor([&] { return !preview().isPlaying.get(); }, 30000))
        << "the new player's clock stopped at " << clockNow();
    EXPECT_NEAR(clockNow(), 5.0, 0.05);
}

// Without a sound server the timeline plays silently, on the scheduler's clock.
class TimelineSoundWithoutServerTest : public TimelineSoundTest {
  protected:
    static void SetUpTestSuite() { qputenv("PULSE_SERVER", "unix:/nonexistent/cutova-no-sound-server"); }
    static void TearDownTestSuite() { qunsetenv("PULSE_SERVER"); }
    void SetUp() override { buildEditor(); }
};

TEST_F(TimelineSoundWithoutServerTest, TheTimelinePlaysToTheEndSilently) {
    seekTo(3.5);
    const double started = wallNow();
    pressPlay();
    ASSERT_TRUE(preview().isPlaying.get());
    ASSERT_TRUE(waitFor([&] { return !preview().isPlaying.get(); }, 30000))
        << "the player's clock stopped at " << clockNow();
    EXPECT_NEAR(preview().currentTime.get(), preview().duration.get(), 0.05);
    // 1.5 s of timeline took about as long: the clock ran with real time, not ahead of it.
    EXPECT_GT(wallNow() - started, 1.4);
}

} // namespace
} // namespace cutova::testing
