// A built-in sound and a downloaded search result placed on the timeline are heard where they
// were placed in the exported movie (decoded back with ffmpeg).
#include "core/timeline/TimelineTestSupport.h"
#include "sound/BundledSoundLibrary.h"
#include "sound/FreesoundService.h"

#include "app/feedback/LoopbackHttpsServer.h"
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "export/ExportService.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace cutova {
namespace {

using namespace cutova::testing;

// Decoding and measuring share this rate: ffmpeg resamples to it and the RMS helper turns seconds
// into sample indices with it, so 2.0 s is index 88200.
constexpr int kSoundExportRate = 44100;

// Has ffmpeg mix the movie's audio down to mono and write headerless 32-bit floats into the
// folder, overwriting an earlier result. If the tool or the file open fails, the result is empty,
// which the caller catches by checking the length.
std::vector<float> soundExportDecoded(const QString& path, const QString& folder) {
    const QString raw = folder + QStringLiteral("/sound.f32");
    if (cutova::test::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", path, "-ac", "1", "-ar",
                                                         QString::number(kSoundExportRate), "-f", "f32le", raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // The integer division drops a trailing partial sample, and the copy below is sized from the
    // vector, so it never reads past the bytes.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Root mean square level between two times in seconds, end excluded. The end is clamped to the
// recording, and a window that starts beyond it yields 0. That 0 would also pass a silence check,
// so check the length first.
double soundExportRms(const std::vector<float>& sound, double from, double to) {
    const auto a = size_t(from * kSoundExportRate), b = std::min(sound.size(), size_t(to * kSoundExportRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(sound[i]) * sound[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

class SoundExportTest : public EngineTest {
  protected:
    // Holds the sounds, the download cache, the movie and the decoded samples; QTemporaryDir
    // deletes them all when the fixture is destroyed.
    QTemporaryDir folder;
    LoopbackHttpsServer server;
};

TEST_F(SoundExportTest, PlacedSoundsAreHeardInTheExportWhereTheyWerePlaced) {
    createProject();
    // The built-in pad (8 s) at 0 s.
    BundledSoundLibrary library(QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("sounds")));
    library.loadManifest();
    const auto pad = std::find_if(library.allSounds->begin(), library.allSounds->end(),
                                  [](const BundledSound& s) { return s.id == QStringLiteral("warm-pad"); });
    ASSERT_NE(pad, library.allSounds->end());
    // The call that adds the sound takes no time argument, so the current time has to be set
    // before it.
    app().setCurrentTime(0);
    ASSERT_TRUE(library.addToTimeline(*pad, engine()));

    // A downloaded result (a 2 s tone) at 9 s, after the pad has ended.
    QFile tone(cutova::test::stereoTone(440, 2.0));
    ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
    server.responses = {{.status = 200, .body = tone.readAll(), .contentType = "audio/wav"}};
    FreesoundConfiguration config;
    config.proxyBase = server.url(QStringLiteral("/api"));
    config.apiKey = QStringLiteral("key");
    FreesoundService service(config, folder.filePath(QStringLiteral("cache")));
    service.setExtraCaCertificates({TestCertificate::shared().certificate});
    // The search page is parsed from literal JSON instead of being requested. The single arg call
    // fills both %1 markers, so either preview quality leads to the loopback server.
    auto page = decodeJson<FreesoundSearchResponse>(
        QStringLiteral(R"({"count":1,"results":[{"id":5,"name":"Tone","tags":[],"username":"u","license":"CC0",)"
                       R"("duration":2.0,"previews":{"preview-hq-mp3":"%1","preview-lq-mp3":"%1"},"num_downloads":0,)"
                       R"("avg_rating":0,"type":"wav","channels":2,"samplerate":44100,"filesize":0}]})")
            .arg(server.url(QStringLiteral("/5.mp3")).toString())
            .toUtf8());
    ASSERT_TRUE(page);
    app().setCurrentTime(9);
    bool added = false;
    // Only a successful result sets the flag, so a failed download shows up as a wait that runs
    // out.
    service.addToTimeline(page.value().results.at(0), engine(), [&](bool ok) { added = ok; });
    ASSERT_TRUE(waitFor([&] { return added; }));
    ASSERT_EQ(timeline().audioTracks.size(), 3u); // the project's own empty track and the two new ones

    CompositionService compositions;
    CompositionExportBuilder builder{compositions};
    ExportService exporter{builder};
    const QString path = folder.filePath(QStringLiteral("sounds.mp4"));
    // Two flags let a failed export end the wait at once and report its error, instead of using up
    // the whole timeout.
    bool finished = false, ok = false;
    exporter.exportProject(timeline(),
                           ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, 30,
                                          128000, true),
                           ProjectSettings{}, QUrl::fromLocalFile(path), [&](bool success, std::optional<QUrl>) {
                               finished = true;
                               ok = success;
                           });
    ASSERT_TRUE(waitFor([&] { return finished; }, 120000));
    ASSERT_TRUE(ok) << exporter.error->value_or(QString()).toStdString();
    const std::vector<float> sound = soundExportDecoded(path, folder.path());
    // The tone should end near 11 s; requiring more than 10.5 s (463050 samples) rules out an
    // empty or cut-off decode before levels are compared.
    ASSERT_GT(sound.size(), size_t(10.5 * kSoundExportRate));
    // Each window stays inside its section, away from the edges: the pad spans 0 to 8 s, the gap 8
    // to 9 s and the tone 9 to 11 s. A sine peaking at -6 dBFS has an RMS of about 0.35, well
    // above the 0.1 limit.
    EXPECT_GT(soundExportRms(sound, 2.0, 6.0), 0.02);  // the pad
    EXPECT_LT(soundExportRms(sound, 8.3, 8.8), 0.005); // silence between them
    EXPECT_GT(soundExportRms(sound, 9.2, 10.8), 0.1);  // the tone at -6 dBFS
}

} // namespace
} // namespace cutova
