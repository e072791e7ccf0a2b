// Sound analysis through the engine on real files: automatic ducking of the clips under speech
// (espeak-ng phrases), beats detected onto a clip (a click track), and the failures that change
// nothing: an unreadable file, a clip deleted while its analysis ran.
#include "TimelineTestSupport.h"

#include "analysis/AudioAnalysis.h"
#include "support/MediaFixtures.h"
#include "support/SpeechFixtures.h"
#include "timeline/KeyframeInterpolation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "support/WaitFor.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

using cutova::testing::waitFor;

Clip analysisClip(const QString& path, MediaType type, double duration, double at) {
    Clip clip(MediaReference(QUrl::fromLocalFile(path), QFileInfo(path).fileName(), duration, type), at);
    clip.mediaDuration = duration;
    return clip;
}

class EngineAnalysis : public EngineTest {};

} // namespace

TEST_F(EngineAnalysis, AutoDuckLowersTheMusicUnderSpeechInOneStep) {
    const test::SpeechMovie speech =
        test::speechMovie({QStringLiteral("first we chop the onions"), QStringLiteral("then we fry them slowly")}, 1.0);
    ASSERT_FALSE(speech.path.isEmpty());
    const double length = speech.sentences.back().end + 1.0;
    const Clip voice = analysisClip(speech.path, MediaType::audio, length, 0);
    const Clip music = analysisClip(test::indexedToneMovie(), MediaType::video, 8, 0);
    const Project& before = open(projectWith({trackOf("V1", TrackType::video, {music})},
                                             {trackOf("A1", TrackType::audio, {voice})}));
    const Project start = before;
    engine().autoDuck(voice.id, 0.3, 0.5);
    ASSERT_TRUE(waitFor([&] { return app().toastMessage.get().has_value(); }));
    // espeak-ng pauses between some words too, so each sentence may be more than one segment.
    const QString toast = app().toastMessage.get().value_or(QString());
    EXPECT_TRUE(toast.startsWith(QStringLiteral("Ducked 1 clip across ")) && toast.endsWith(QStringLiteral(" segments")))
        << toast.toStdString();
    const Clip* ducked = timeline().findClip(music.id);
    ASSERT_NE(ducked, nullptr);
    ASSERT_FALSE(ducked->volumeKeyframes.empty());
    // Down to 0.3 as each sentence begins, back to 1 in the second of silence between them.
    const auto volumeAt = [&](double t) { return interpolatedVolume(ducked->volumeKeyframes, t); };
    for (const auto& s : speech.sentences) {
        EXPECT_NEAR(volumeAt(s.start + 0.2), 0.3, 1e-6) << s.text.toStdString();
    }
    EXPECT_NEAR(volumeAt((speech.sentences[0].end + speech.sentences[1].start) / 2), 1.0, 1e-6);
    expectUndoRestores(QStringLiteral("Auto Duck"), start);
}

TEST_F(EngineAnalysis, BeatsOnAClipAndFailuresThatChangeNothing) {
    const Clip clicks = analysisClip(test::clickTrack120Bpm(), MediaType::audio, 4, 2);
    QTemporaryDir dir;
    const QString brokenPath = dir.filePath(QStringLiteral("broken.wav"));
    {
        QFile f(brokenPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a sound file at all");
    }
    Clip broken = analysisClip(brokenPath, MediaType::audio, 4, 8);
    broken.beatMarkers = {BeatMarker(1.0, BeatStrength::strong)};
    Clip speech = analysisClip(brokenPath, MediaType::audio, 4, 14);
    open(projectWith({trackOf("V1", TrackType::video, {})}, {trackOf("A1", TrackType::audio, {clicks, broken, speech})}));

    engine().detectBeats(clicks.id);
    ASSERT_TRUE(waitFor([&] { return engine().beatDetectionInProgress.get().empty(); }));
    EXPECT_EQ(app().toastMessage.get(), std::optional<QString>(QStringLiteral("7 beats detected")));
    ASSERT_EQ(timeline().findClip(clicks.id)->beatMarkers.size(), 7u);
    EXPECT_EQ(history().undoStack().back().actionName, QStringLiteral("Detect Beats"));

    // An unreadable file: its markers stay, no undo step, and the toast says why.
    const size_t steps = history().undoStack().size();
    engine().detectBeats(broken.id);
    ASSERT_TRUE(waitFor([&] { return engine().beatDetectionInProgress.get().empty(); }));
    EXPECT_TRUE(app().toastMessage.get().value_or(QString()).startsWith(QStringLiteral("Beats could not be detected")))
        << app().toastMessage.get().value_or(QString()).toStdString();
    EXPECT_EQ(timeline().findClip(broken.id)->beatMarkers, broken.beatMarkers);
    EXPECT_EQ(history().undoStack().size(), steps);

    // Ducking under a clip whose file cannot be read: a failure, not "No speech detected".
    engine().autoDuck(speech.id, 0.3, 0.5);
    ASSERT_TRUE(waitFor([&] {
        return app().toastMessage.get().value_or(QString()).startsWith(QStringLiteral("Speech could not be detected"));
    }));
    EXPECT_EQ(history().undoStack().size(), steps);

    // A clip deleted while its beats are found: nothing is written or said.
    env.scheduler.advance(3s); // the last toast goes
    ASSERT_FALSE(app().toastMessage.get());
    engine().detectBeats(clicks.id);
    Project without = current();
    without.timeline.audioTracks.front().clips.erase(without.timeline.audioTracks.front().clips.begin());
    open(without);
    ASSERT_TRUE(waitFor([&] { return engine().beatDetectionInProgress.get().empty(); }));
    EXPECT_FALSE(app().toastMessage.get());
    EXPECT_TRUE(history().undoStack().empty());
}

// A long detection tells how far it has come, by clip, and stops when cancelled: the clip leaves
// the running set at once, nothing is written or said, and the analysis itself ends.
TEST_F(EngineAnalysis, BeatDetectionTellsProgressAndCancels) {
    const QString path = test::cachedFixture(QStringLiteral("pink-noise-300s.m4a"), [](const QString& out) {
        return test::runTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                                        "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=300:seed=5",
                                        "-ac", "1", "-c:a", "aac", "-b:a", "48k", out}) == 0;
    });
    ASSERT_FALSE(path.isEmpty());
    const Clip noise = analysisClip(path, MediaType::audio, 300, 0);
    open(projectWith({trackOf("V1", TrackType::video, {})}, {trackOf("A1", TrackType::audio, {noise})}));
    const QUrl url = QUrl::fromLocalFile(path);
    BeatDetectionService::shared().invalidateCache(url);

    engine().detectBeats(noise.id);
    EXPECT_TRUE(engine().beatDetectionInProgress.get().count(noise.id));
    auto share = [&] {
        const auto& shares = engine().beatDetectionProgress.get();
        const auto it = shares.find(noise.id);
        return it == shares.end() ? -1.0 : it->second;
    };
    EXPECT_EQ(share(), 0.0);
    ASSERT_TRUE(waitFor([&] { return share() > 0.02; }));
    const double reached = share();
    EXPECT_LT(reached, 1.0);
    EXPECT_TRUE(BeatDetectionService::shared().cache().isRunning(url));

    engine().cancelBeatDetection(noise.id);
    EXPECT_TRUE(engine().beatDetectionInProgress.get().empty());
    EXPECT_LT(share(), 0.0);
    ASSERT_TRUE(waitFor([&] { return !BeatDetectionService::shared().cache().isRunning(url); }));
    BeatDetectionService::shared().cache().waitForIdle();
    EXPECT_FALSE(BeatDetectionService::shared().cache().contains(url));
    EXPECT_TRUE(timeline().findClip(noise.id)->beatMarkers.empty());
    EXPECT_FALSE(app().toastMessage.get());
    EXPECT_TRUE(history().undoStack().empty());
}
