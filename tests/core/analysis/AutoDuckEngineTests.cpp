// The engine's automatic ducking on real speech: one "Auto Duck" step and the toast, the failure
// of an unreadable file told in words, the caller told when the run has ended, and a run whose
// context is gone dropped unapplied.
#include "support/SpeechFixtures.h"
#include "support/RunQueueWait.h"
#include "core/timeline/TimelineTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace cutova;
using namespace cutova::testing;

namespace {

bool settleDucking(const std::function<bool()>& done, int milliseconds = 30000) {
    const cutova::test::MachineDeadline timer(milliseconds / 1000.0);
    while (!done()) {
        if (timer.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class AutoDuckEngine : public EngineTest {
  protected:
    // A speech clip on a video track over a music clip on an audio track.
    Uuid openSpeechOverMusic(const QString& speechPath) {
        Clip speech = clipSpan(0, 6);
        speech.mediaReference.url = QUrl::fromLocalFile(speechPath);
        Clip music = clipSpan(0, 6, 1, MediaType::audio);
        musicID = music.id;
        open(projectWith({trackOf("V1", TrackType::video, {speech})}, {trackOf("A1", TrackType::audio, {music})}));
        engine();
        return speech.id;
    }
    Uuid musicID;
};

TEST_F(AutoDuckEngine, SpeechDucksTheMusicInOneStepAndTellsTheCaller) {
    const auto movie = test::speechMovie({QStringLiteral("Hello there, this is a test.")}, 1.5);
    ASSERT_FALSE(movie.path.isEmpty());
    const Uuid speech = openSpeechOverMusic(movie.path);
    int finished = 0;
    engine().autoDuck(speech, 0.2, 0.5, 0.1, nullptr, [&] { ++finished; });
    ASSERT_TRUE(settleDucking([&] { return finished > 0; }));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Auto Duck"});
    EXPECT_TRUE(app().toastMessage.get()->startsWith("Ducked 1 clip across "))
        << app().toastMessage.get()->toStdString();
    const auto& keys = currentClip(musicID).volumeKeyframes;
    ASSERT_GE(keys.size(), 4u);
    bool lowered = false;
    for (const auto& k : keys)
        lowered = lowered || std::abs(k.volume - 0.2) < 1e-9;
    EXPECT_TRUE(lowered);

    // A run whose context is deleted before its answer changes nothing and never reports.
    auto* context = new QObject;
    int abandoned = 0;
    engine().autoDuck(speech, 0.0, 0.5, 0.1, context, [&] { ++abandoned; });
    delete context;
    int second = 0;
    engine().autoDuck(speech, 0.2, 0.5, 0.1, nullptr, [&] { ++second; });
    ASSERT_TRUE(settleDucking([&] { return second > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(abandoned, 0);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Auto Duck", "Auto Duck"}));
    for (const auto& k : currentClip(musicID).volumeKeyframes)
        EXPECT_GT(k.volume, 0.1); // the abandoned level 0 never landed
}

TEST_F(AutoDuckEngine, AnUnreadableFileIsToldInWords) {
    const Uuid speech = openSpeechOverMusic(QStringLiteral("/nonexistent/speech.mp4"));
    int finished = 0;
    engine().autoDuck(speech, 0.2, 0.5, 0.1, nullptr, [&] { ++finished; });
    ASSERT_TRUE(settleDucking([&] { return finished > 0; }));
    EXPECT_TRUE(actionNames().empty());
    EXPECT_TRUE(app().toastMessage.get()->startsWith("Speech could not be detected: "))
        << app().toastMessage.get()->toStdString();
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    // A clip that is not there ends the run at once.
    engine().autoDuck(makeUuid(), 0.2, 0.5, 0.1, nullptr, [&] { ++finished; });
    EXPECT_EQ(finished, 2);
}

} // namespace
