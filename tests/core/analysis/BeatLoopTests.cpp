// Beat detection on dense drum loops and on sounds that have no beat, all made here with sox,
// ffmpeg and espeak-ng.
#include "analysis/AudioAnalysis.h"

#include "support/DrumLoops.h"
#include "support/MediaFixtures.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace cutova {
namespace {

std::vector<double> beatTimes(const QString& file) {
    const auto beats = computeBeats(QUrl::fromLocalFile(file));
    EXPECT_TRUE(beats.ok()) << file.toStdString();
    std::vector<double> times;
    if (beats)
        for (const BeatMarker& b : beats.value())
            times.push_back(b.mediaTime);
    return times;
}

// Kicks and snares among ghost notes, sixteenth hats, a bass line and a held chord: at least 90 %
// of them are found within 50 ms. (The hit at 0 s has no frame before it and is the one a loop may
// miss.)
TEST(BeatLoops, DenseLoopsKeepTheirKicksAndSnares) {
    for (const auto style : {test::LoopStyle::funk96, test::LoopStyle::rock140, test::LoopStyle::breakbeat174}) {
        const auto loop = test::drumLoop(style, test::fixtureFolder());
        ASSERT_FALSE(loop.path.isEmpty()) << test::loopName(style);
        const auto found = beatTimes(loop.path);
        EXPECT_GE(test::beatRecall(loop.kicksAndSnares, found), 0.9)
            << test::loopName(style) << ": " << found.size() << " beats for " << loop.kicksAndSnares.size() << " hits";
    }
}

// Sounds without a beat, 20 s each: a tone, a voice-like tone with a 5.5 Hz vibrato of a semitone,
// a tone through ffmpeg's vibrato, a chord pad that swells and breathes, white and pink noise, and
// speech. None may have more than one marker (the start of a sound may read as one).
TEST(BeatLoops, SoundsWithoutABeatHaveNone) {
    const struct {
        const char* name;
        QStringList make; // ffmpeg arguments, or espeak-ng text for speech
    } cases[] = {
        {"tone", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20"}},
        {"vibrato voice",
         {"-f", "lavfi", "-i",
          "aevalsrc=0.15*(sin(2*PI*330*t+3*sin(2*PI*5.5*t))+0.6*sin(2*PI*660*t+6*sin(2*PI*5.5*t))+"
          "0.4*sin(2*PI*990*t+9*sin(2*PI*5.5*t))+0.3*sin(2*PI*1320*t+12*sin(2*PI*5.5*t))+"
          "0.2*sin(2*PI*1650*t+15*sin(2*PI*5.5*t))):s=44100:d=20"}},
        {"vibrato filter",
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20", "-af", "vibrato=f=5.5:d=0.8"}},
        {"pad",
         {"-f", "lavfi", "-i",
          "aevalsrc=min(t/1.5\\,1)*(0.75+0.25*sin(2*PI*0.2*t))*0.18*(sin(2*PI*220*t)+sin(2*PI*221.3*t)+"
          "sin(2*PI*277.2*t)+sin(2*PI*329.6*t)+0.5*sin(2*PI*440.7*t)):s=44100:d=20"}},
        {"white noise", {"-f", "lavfi", "-i", "anoisesrc=color=white:amplitude=0.3:sample_rate=44100:duration=20:seed=3"}},
        {"pink noise", {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=20:seed=7"}},
        {"speech",
         {"The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins with a single step. "
          "She sells sea shells by the sea shore, and the shells she sells are surely sea shells. Peter Piper "
          "picked a peck of pickled peppers. How much wood would a woodchuck chuck if a woodchuck could chuck wood."}},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("beatless-%1.wav").arg(QString::fromLatin1(c.name).replace(' ', '-'));
        const QString file = test::cachedFixture(name, [&](const QString& out) {
            if (QString::fromLatin1(c.name) == QLatin1String("speech"))
                return test::runTool("espeak-ng", {"-v", "en-us", "-s", "150", "-w", out, c.make.front()}) == 0;
            return test::runTool("ffmpeg", QStringList{"-y", "-v", "error"} + c.make +
                                               QStringList{"-ac", "1", "-c:a", "pcm_s16le", out}) == 0;
        });
        ASSERT_FALSE(file.isEmpty()) << c.name;
        EXPECT_LE(beatTimes(file).size(), 1u) << c.name;
    }
}

} // namespace
} // namespace cutova
