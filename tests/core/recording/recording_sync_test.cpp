// Sound and picture of a screen recording stay together: a probe window on a private X server
// (Xvfb) turns white at the instant a beep starts playing into the default sink of a private
// PulseAudio server. The system-audio track records the sink's monitor; the microphone track a
// second source that carries the same sound (the monitor remapped as an ordinary source). Each
// flash is found in the file's picture and each beep in each sound track, by ffmpeg reading the
// file as any player would, and every beep must lie within 45 ms of its flash across the whole
// recording. A machine too busy to play a beep, paint a flash or serve a grab on time (the probe
// and the X server are starved like any process) puts a single flash out of step: a tenth of
// them may be, by less than 150 ms, since a recorder whose track slips or drifts leaves every
// later flash out of step too. What the machine held back is measured, not guessed: around each
// flash, the longest time a thread of the test, the X server or the sound server waited for a
// core widens that flash's tolerances, and a flash around which one waited longer than a frame
// and a half is not asked to be seen in time (a loaded machine, or the tests run under `nice`).
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/PulseAudioServer.h"
#include "support/RunQueueWait.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr double kBeepSeconds = 0.15;
// A flash and its beep every so often, at a step that is not a whole number of frames, so the
// flashes fall at every phase of the frame clock.
constexpr double kInterval = 1.517;
const QRect kProbe{40, 40, 200, 160};
constexpr double kFrameRate = 30;

// The probe window: black, white while flashing. Paints from its own connection on any thread.
class ProbeWindow {
  public:
    ProbeWindow() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0x000000};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(kProbe.x()), int16_t(kProbe.y()),
                          uint16_t(kProbe.width()), uint16_t(kProbe.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection_, id_);
        roundTrip();
    }
    ~ProbeWindow() {
        if (connection_) xcb_disconnect(connection_);
    }
    void paint(bool white) {
        const uint32_t values[] = {white ? 0xffffffu : 0u};
        xcb_change_window_attributes(connection_, id_, XCB_CW_BACK_PIXEL, values);
        xcb_clear_area(connection_, 0, id_, 0, 0, 0, 0);
        roundTrip(); // painted when the server has answered
    }

  private:
    void roundTrip() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t id_ = 0;
};

// Plays silence with a beep every kInterval into the default sink through a low-latency stream,
// and paints the probe white for a moment when each beep's first sample is due to be heard.
class BeepAndFlash {
  public:
    explicit BeepAndFlash(ProbeWindow& window) : window_(window) {}
    ~BeepAndFlash() { stop(); }

    std::optional<QString> start() {
        const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(kRate * 2 / 100); // 10 ms ahead of the sink
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "cutova-probe", PA_STREAM_PLAYBACK, nullptr, "beeps", &format, nullptr, &attr, &error);
        if (!stream_) return QString::fromUtf8(pa_strerror(error));
        thread_ = std::thread([this] { run(); });
        return std::nullopt;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (flasher_.joinable()) flasher_.join();
        if (stream_) pa_simple_free(stream_);
        stream_ = nullptr;
    }
    int flashes() const { return flashes_; }
    // When each flash was due, on the steady clock in seconds (read after stop()).
    const std::vector<double>& dueTimes() const { return dueTimes_; }

  private:
    void run() {
        constexpr int chunk = kRate / 200; // 5 ms
        std::vector<int16_t> samples(chunk);
        int64_t written = 0;
        int64_t nextBeep = int64_t(0.8 * kRate);
        int64_t beepStart = -1;
        while (!stopping_) {
            for (int i = 0; i < chunk; ++i) {
                const int64_t n = written + i;
                if (n == nextBeep) beepStart = n, nextBeep += int64_t(kInterval * kRate);
                const bool beeping = beepStart >= 0 && n - beepStart < int64_t(kBeepSeconds * kRate);
                samples[size_t(i)] =
                    beeping ? int16_t(16000 * std::sin(2 * M_PI * 1000.0 * double(n - beepStart) / kRate)) : int16_t(0);
            }
            int error = 0;
            if (pa_simple_write(stream_, samples.data(), samples.size() * 2, &error) < 0) return;
            written += chunk;
            if (beepStart >= written - chunk && beepStart < written) {
                // The last sample written is heard after the stream's latency; the beep's first
                // one that much earlier than the last.
                const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
                const auto due = Clock::now() + std::chrono::microseconds(latency) -
                                 std::chrono::microseconds((written - beepStart) * 1000000 / kRate);
                if (flasher_.joinable()) flasher_.join();
                flasher_ = std::thread([this, due] {
                    std::this_thread::sleep_until(due);
                    window_.paint(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    window_.paint(false);
                });
                dueTimes_.push_back(std::chrono::duration<double>(due.time_since_epoch()).count());
                ++flashes_;
            }
        }
    }

    ProbeWindow& window_;
    pa_simple* stream_ = nullptr;
    std::thread thread_, flasher_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> flashes_{0};
    std::vector<double> dueTimes_;
};

// The times (in the file's time line, seconds) at which the probe turns white: for each flash,
// the middle between the last dark frame and the first bright one, the best guess of the instant
// within a frame's interval; negated when frames were missing there.
std::vector<double> flashTimes(const QString& path) {
    QString log;
    test::runTool(QStringLiteral("ffmpeg"),
                  {"-hide_banner", "-nostdin", "-i", path, "-map", "0:v:0", "-vf",
                   QStringLiteral("crop=%1:%2:%3:%4,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-")
                       .arg(kProbe.width() - 20).arg(kProbe.height() - 20).arg(kProbe.x() + 10).arg(kProbe.y() + 10),
                   "-f", "null", "-"},
                  &log);
    std::vector<double> times;
    double previous = -1, time = -1;
    bool bright = false;
    static const QRegularExpression frameLine(R"(pts_time:(-?[\d.]+))"), value(R"(YAVG=([\d.]+))");
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (const auto m = frameLine.match(line); m.hasMatch()) {
            previous = time;
            time = m.captured(1).toDouble();
        } else if (const auto v = value.match(line); v.hasMatch()) {
            const bool nowBright = v.captured(1).toDouble() > 128;
            // A flash seen only after a gap of frames cannot be placed in time: left out (the
            // caller counts them).
            if (nowBright && !bright && previous >= 0)
                times.push_back(time - previous < 2.5 / kFrameRate ? (previous + time) / 2 : -time);
            bright = nowBright;
        }
    }
    return times;
}

// The times at which sound starts after silence in audio track `index`.
std::vector<double> beepTimes(const QString& path, int index) {
    QString log;
    test::runTool(QStringLiteral("ffmpeg"),
                  {"-hide_banner", "-nostdin", "-i", path, "-map", QStringLiteral("0:a:%1").arg(index), "-af",
                   "silencedetect=noise=-36dB:d=0.2", "-f", "null", "-"},
                  &log);
    std::vector<double> times;
    static const QRegularExpression end(R"(silence_end: (-?[\d.]+))");
    for (auto it = end.globalMatch(log); it.hasNext();)
        times.push_back(it.next().captured(1).toDouble());
    return times;
}

class RecordingSyncTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("CUTOVA_SYNTHETIC_CAPTURE"); // the sound server's own sources
        xvfb = new testing::XvfbServer(QSize(640, 360));
        pulse = new testing::PulseAudioServer(false);
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
        delete xvfb;
        xvfb = nullptr;
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
    }
    void SetUp() override {
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
        if (!pulse->isRunning()) GTEST_SKIP() << pulse->unavailableReason().toStdString();
    }
    void TearDown() override { service.resetRecording(); }

    static inline testing::XvfbServer* xvfb = nullptr;
    static inline testing::PulseAudioServer* pulse = nullptr;
    RecordingService service;
};

TEST_F(RecordingSyncTest, everySoundTrackStaysWithThePictureAcrossTheRecording) {
    // A minute: long enough for a clock that drifts by a thousandth to show 60 ms.
    const double seconds = 60;
    const QString microphoneName = QStringLiteral("cutova_test_probe_microphone");
    ASSERT_EQ(test::runTool(QStringLiteral("pactl"),
                            {"load-module", "module-remap-source",
                             QStringLiteral("master=%1.monitor").arg(testing::PulseAudioServer::sinkName()),
                             QStringLiteral("source_name=%1").arg(microphoneName)}),
              0);
    service.refreshSources();
    std::optional<CaptureDevice> microphone;
    for (const CaptureDevice& m : service.availableMicrophones.get())
        if (m.uniqueID == QStringLiteral("pulse:") + microphoneName) microphone = m;
    ASSERT_TRUE(microphone);
    ASSERT_EQ(service.availableDisplays.get().size(), 1);

    // What the machine held back, read while the recording runs.
    const test::RunQueueWaitLog machine({qint64(getpid()), xvfb->processId(), pulse->processId()});
    ProbeWindow window;
    BeepAndFlash probe(window);
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(service.availableDisplays.get().front()), true,
                                 microphone);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    ASSERT_TRUE(service.screenStream()->hasSystemAudio());
    const auto started = probe.start();
    ASSERT_FALSE(started) << started->toStdString();
    QTest::qWait(int(seconds * 1000));
    probe.stop();
    QTest::qWait(500);
    // The file's time line starts at the first frame written, the first one captured.
    ASSERT_TRUE(service.screenStream()->firstFrameTime());
    const double fileStart = *service.screenStream()->firstFrameTime();
    service.stopRecording();
    ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind == Kind::completed; }, 30000))
        << service.state.get().message.toStdString();

    // Around each flash played: the longest wait for a core, and whether it was too long for the
    // flash to be seen in time.
    constexpr double kAround = 0.25;
    const auto heldBack = [&](double fileTime) {
        const double at = fileStart + fileTime;
        return machine.heldBackSecondsBetween(at - kAround, at + kAround);
    };
    const auto excused = [&](double fileTime) { return heldBack(fileTime) > 1.5 / kFrameRate; };
    const std::vector<double> played = [&] {
        std::vector<double> times;
        for (double due : probe.dueTimes()) times.push_back(due - fileStart);
        return times;
    }();

    const QString path = service.state.get().url.toLocalFile();
    std::vector<double> flashes = flashTimes(path);
    // Every flash the machine let be painted and grabbed on time is in the picture (but perhaps the
    // last, cut by the stop).
    int missing = 0, excusedFlashes = 0;
    for (double due : played) {
        if (excused(due)) {
            ++excusedFlashes;
            continue;
        }
        const bool seen = std::any_of(flashes.begin(), flashes.end(),
                                      [due](double t) { return std::abs(std::abs(t) - due) < kInterval / 2; });
        if (!seen) ++missing;
    }
    EXPECT_LE(missing, 1) << "flashes played " << probe.flashes();
    const auto unexcusedUnplaced = std::count_if(flashes.begin(), flashes.end(), [&](double t) { return t < 0 && !excused(-t); });
    const auto unplaced = std::erase_if(flashes, [](double t) { return t < 0; });
    std::printf("%d flashes played, %zu placed in the picture, %zu after a gap of frames, %d around which the machine "
                "held a thread back by more than a frame and a half\n",
                probe.flashes(), flashes.size(), size_t(unplaced), excusedFlashes);
    EXPECT_LE(int(unexcusedUnplaced) * 10, int(flashes.size())) << "frames missing around more than a tenth of the flashes";
    ASSERT_GE(double(flashes.size()), 0.8 * double(probe.flashes() - excusedFlashes)) << "flashes played " << probe.flashes();
    for (int track = 0; track < 2; ++track) {
        SCOPED_TRACE(track == 0 ? "system audio" : "microphone");
        const std::vector<double> beeps = beepTimes(path, track);
        EXPECT_GE(beeps.size() + 1, flashes.size());
        double worst = 0, sum = 0, longestHeld = 0;
        int matched = 0, outOfStep = 0;
        QString offsets;
        for (double flash : flashes) {
            // The beep nearest the flash, which lies well within half the interval of it.
            double nearest = 1e9;
            for (double beep : beeps)
                if (std::abs(beep - flash) < std::abs(nearest - flash)) nearest = beep;
            const double offset = nearest - flash;
            const double held = heldBack(flash);
            longestHeld = std::max(longestHeld, held);
            EXPECT_LT(std::abs(offset), 0.15 + held)
                << "flash at " << flash << " s, beep at " << nearest << " s, a thread held back " << held << " s";
            if (std::abs(offset) >= 0.045 + held) ++outOfStep;
            if (std::abs(offset) < kInterval / 2) {
                worst = std::max(worst, std::abs(offset));
                offsets += QStringLiteral(" %1").arg(int(std::lround(offset * 1000)));
                sum += offset;
                ++matched;
            }
        }
        std::printf("%s: %d flashes, sound minus picture mean %+.1f ms, worst %.1f ms, %d out of step, longest wait for "
                    "a core around one %.1f ms; each (ms):%s\n",
                    track == 0 ? "system audio" : "microphone", matched, matched ? 1000 * sum / matched : 0.0,
                    1000 * worst, outOfStep, 1000 * longestHeld, qPrintable(offsets));
        EXPECT_LE(outOfStep * 10, int(flashes.size())) << "more than a tenth of the beeps lie 45 ms or more from their flash";
    }
}

} // namespace
} // namespace cutova
