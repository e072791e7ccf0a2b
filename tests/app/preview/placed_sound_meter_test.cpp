// The level meter beside the preview with placed sounds: a tone made by sox (a WAV as recorded, an
// MP3 as the sound library's files are), put on a new audio track at the playhead the way the sound
// library places one, moves both bars while the timeline plays and lets them fall back when it
// stops, alone on the timeline or beside a movie without sound. Real composition builder, real
// FFmpeg player on the main scheduler.
#include "app/editor/EditorTestSupport.h"

#include "composition/CompositionService.h"
#include "design/DesignSystem.h"
#include "editor/EditorPanels.h"
#include "playback/AudioMeterService.h"
#include "preview/AudioLevelMeterView.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QImage>

namespace cutova::testing {
namespace {

// 3 s of a 440 Hz sine at -6 dBFS in both channels, as MP3.
QString placedSoundMp3Tone() {
    return cutova::test::cachedFixture(QStringLiteral("tone-440hz-3s.mp3"), [](const QString& out) {
        QString log;
        const int code = cutova::test::runTool(
            QStringLiteral("sox"),
            {"-n", "-r", "44100", "-c", "2", "-t", "mp3", out, "synth", "3", "sine", "440", "vol", "0.5"},
            &log);
        if (code != 0) ADD_FAILURE() << "sox failed: " << log.toStdString();
        return code == 0;
    });
}

class PlacedSoundMeterTest : public EditorTest {
  protected:
    // An editor on the real builder and player, with the application's meter in its slot.
    std::unique_ptr<EditorView> makePlayingEditor() {
        EditorServices services = editorServices();
        services.timeline.scheduler = nullptr; // the main scheduler, as the application runs
        services.timeline.clock = nullptr;
        services.timeline.compositionBuilder = &composition;
        services.preview = PreviewViewModelServices{};
        services.preview.defaults = &env.defaults;
        services.panels.audioMeter = defaultEditorPanels().audioMeter;
        return makeEditor(std::move(services));
    }

    // Places the sound, plays, and checks the meter and its bars; then stops.
    void expectTheMeterToFollow(EditorView& editor, const QString& sound) {
        auto* meterView = editor.findChild<AudioLevelMeterView*>();
        ASSERT_NE(meterView, nullptr);
        const AudioMeterService& meter = editor.previewVM().meter();

        const std::size_t tracks = app().currentProject.get()->timeline.audioTracks.size();
        editor.timelineVM().addClipAtPlayhead(
            MediaReference(QUrl::fromLocalFile(sound), QFileInfo(sound).fileName(), 3.0, MediaType::audio));
        ASSERT_EQ(app().currentProject.get()->timeline.audioTracks.size(), tracks + 1);
        ASSERT_TRUE(waitFor([&] { return editor.previewVM().duration.get() > 2.9; }, 60000))
            << "the placed sound never reached the player";
        EXPECT_EQ(*meter.levels, AudioLevels{});

        app().isPlaying = true;
        ASSERT_TRUE(
            waitFor([&] { return meter.levels->leftRMS > -20 && meter.levels->rightRMS > -20; }, 60000))
            << "the meter stayed at " << meter.levels->leftRMS << " / " << meter.levels->rightRMS;
        EXPECT_LT(meter.levels->leftPeak, 0.5f) << "a -6 dBFS tone peaks below full scale";

        // Both bars show a green column from the bottom.
        const QImage picture = meterView->grab().toImage();
        for (const QRectF& bar : {meterView->leftBarRect(), meterView->rightBarRect()})
            EXPECT_EQ(picture.pixelColor(QPointF(bar.center().x(), bar.bottom() - 2).toPoint()),
                      CutovaColors::success());

        app().isPlaying = false;
        ASSERT_TRUE(waitFor([&] { return *meter.levels == AudioLevels{}; }, 10000))
            << "a stopped meter rests at -50 dB";
    }

    CompositionService composition;
};

TEST_F(PlacedSoundMeterTest, AWavAloneOnTheTimelineMovesTheMeter) {
    const QString tone = cutova::test::stereoTone(440, 3.0);
    ASSERT_FALSE(tone.isEmpty());
    auto editor = makePlayingEditor();
    expectTheMeterToFollow(*editor, tone);
}

TEST_F(PlacedSoundMeterTest, AnMp3BesideASilentMovieMovesTheMeter) {
    const QString tone = placedSoundMp3Tone();
    const QString movie = cutova::test::solidColorMovie(QStringLiteral("336699"), QStringLiteral("libx264"));
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_FALSE(movie.isEmpty());
    auto editor = makePlayingEditor();
    editor->timelineVM().addMediaToTimeline(MediaReference(
        QUrl::fromLocalFile(movie), QStringLiteral("silent.mp4"), 1.0, MediaType::video, 320, 180));
    ASSERT_EQ(app().currentProject.get()->timeline.videoTracks.front().clips.size(), 1u);
    expectTheMeterToFollow(*editor, tone);
}

} // namespace
} // namespace cutova::testing
