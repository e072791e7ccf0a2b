// Built compositions played through the media layer's frame producer and mix renderer, on the
// index-coded movie (frame n shows n) and its tone.
#include "composition/AudioMixBuilder.h"
#include "composition/CompositionService.h"
#include "composition/CompositorInstructions.h"
#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"

#include "CompositionTestSupport.h"

#include "media/AudioMixRenderer.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

using test::clipOf;
using test::movie;

// Draws one composition track as it is (transparent where it has no media).
class TrackCompositor : public VideoCompositor {
  public:
    explicit TrackCompositor(int32_t trackID) : trackID_(trackID) {}
    void startRequest(VideoCompositionRequest& request) override {
        QImage source = request.sourceFrame(trackID_);
        if (source.isNull()) {
            source = request.newFrame();
            source.fill(Qt::transparent);
        }
        request.finish(source);
    }

  private:
    int32_t trackID_;
};

// The frame index the track shows at `seconds`; −1 where it shows nothing readable.
int frameOnTrack(const std::shared_ptr<const Composition>& composition, int32_t trackID, double seconds) {
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = QSizeF(320, 180);
    auto instruction = std::make_shared<VideoCompositionInstruction>();
    instruction->timeRange = {MediaTime::zero(), composition->duration()};
    instruction->requiredSourceTrackIDs = std::vector<int32_t>{trackID};
    vc->instructions.push_back(instruction);
    vc->customCompositor = [trackID] { return std::make_shared<TrackCompositor>(trackID); };
    FrameProducer producer(composition, vc);
    auto frame = producer.renderFrame(MediaTime::fromSeconds(seconds));
    if (!frame) return -1;
    return test::readFrameIndex(toRgba8(frame.value().image));
}

struct Build {
    std::shared_ptr<const Composition> composition;
    VideoTrackBuildResult result;
};

Build buildTrack(const std::vector<Clip>& clips) {
    auto composition = std::make_shared<Composition>();
    Track track;
    track.clips = clips;
    Build build;
    build.result = buildVideoTracks({track}, *composition, true, test::probed(clips));
    build.composition = composition;
    return build;
}

// A at 0–3 s (media 0–3), B at 3–5 s continuing the same media, with a 1 s transition.
std::vector<Clip> continuousCut() {
    Clip b = clipOf(movie(), 3, 2, 1, 3);
    b.inTransition = Transition(TransitionType::crossDissolve, 1);
    return {clipOf(movie(), 0, 3), b};
}

TEST(BuiltCompositionFrames, AlternatingTracksShowTheRightSourceFrames) {
    const Build build = buildTrack(continuousCut());
    ASSERT_EQ(build.result.allVideoTrackIDs, (std::vector<int32_t>{1, 2}));
    struct Case {
        int32_t track;
        double time;
        int frame; // −1: nothing there
    };
    const std::vector<Case> cases = {
        {1, 1.0, 30}, {1, 3.25, 97}, {2, 3.25, 97}, {2, 2.6, 78}, {2, 4.5, 135}, {1, 4.5, -1}, {2, 1.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "track " << c.track << " at " << c.time);
        EXPECT_EQ(frameOnTrack(build.composition, c.track, c.time), c.frame);
    }
}

TEST(BuiltCompositionFrames, SpeedRampFollowsItsPieces) {
    Clip clip = clipOf(movie(), 0.5, 4, 1, 1);
    clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(4, 3, EasingMode::linear)};
    const Build build = buildTrack({clip});
    // Where each piece starts on the timeline and in the media.
    double timeline = 0.5;
    for (const SpeedSegment& piece : speedSegments(clip)) {
        const double mid = timeline + piece.timelineDuration * 0.5;
        const double media = clip.mediaStart + piece.mediaStart + piece.mediaDuration * 0.5;
        const int got = frameOnTrack(build.composition, 1, mid);
        EXPECT_NEAR(got, media * 30, 1.01) << "at " << mid;
        timeline += piece.timelineDuration;
    }
}

// Three tracks of distinct 320×180 camera-coded movies, the top one with a colour effect, on a
// canvas of their shape: the top picture hides the others, which are then neither decoded nor
// drawn, and the frame is the one drawing all three layers makes.
TEST(BuiltCompositionFrames, LayersUnderAnOpaqueFullFramePictureAreNotDecoded) {
    Timeline timeline;
    const std::vector<MediaReference> files = {
        test::fileReference(test::solidColorMovie(QStringLiteral("20C040"), QStringLiteral("libx264")),
                            MediaType::video, 1),
        test::fileReference(test::indexedClip(), MediaType::video, 4),
        test::fileReference(test::toneVideo(), MediaType::video, 3)};
    for (size_t i = 0; i < files.size(); ++i) {
        timeline.addVideoTrack().clips = {clipOf(files[i], 0, 1, 1, 0.25)};
    }
    timeline.videoTracks.back().clips.front().effects = {Effect(EffectType::brightness, {{"intensity", 0.2}})};
    // Drawn smaller than the sources, as the preview draws at the size it is shown: each picture is
    // scaled down to the canvas as it is decoded.
    ProjectSettings settings;
    settings.width = 160;
    settings.height = 90;
    CompositionService service;
    const auto build =
        service.buildPreview(timeline, settings, nullptr, test::probed(timeline), service.rebuildGeneration);
    const PreviewComposition& built = build.composition;
    ASSERT_TRUE(built.videoComposition && built.composition);
    // As every layer was drawn before: the same build with none of its sources known to be opaque.
    VideoTrackBuildResult drawnAll = built.video;
    for (ClipSegmentEntry& segment : drawnAll.clipSegments)
        segment.opaqueSourceSize = QSizeF();
    const auto& first = dynamic_cast<const TransitionCompositionInstruction&>(*built.videoComposition->instructions[0]);
    auto lists = std::make_shared<const InstructionSharedLists>(InstructionSharedLists{
        first.effectEntries, first.textOverlays, first.imageClipEntries, first.adjustmentEntries});
    const auto everyLayer = makeCompositorVideoComposition(built.composition->duration(), drawnAll, lists,
                                                           built.renderSize, built.canvasColor, built.frameDuration,
                                                           false);

    FrameProducer covered(built.composition, built.videoComposition);
    FrameProducer all(built.composition, everyLayer);
    for (double seconds : {0.1, 0.6}) {
        SCOPED_TRACE(seconds);
        auto shown = covered.renderFrame(MediaTime::fromSeconds(seconds));
        auto reference = all.renderFrame(MediaTime::fromSeconds(seconds));
        ASSERT_TRUE(shown && reference);
        const QImage a = toRgba8(shown.value().image), b = toRgba8(reference.value().image);
        ASSERT_EQ(a.size(), QSize(160, 90));
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(covered.decoderOpens(), 1);
    EXPECT_EQ(all.decoderOpens(), 3);
}

double rms(AudioMixRenderer& renderer, double from, double seconds) {
    const int frames = int(seconds * renderer.sampleRate());
    const auto count = static_cast<size_t>(frames);
    std::vector<float> left(count), right(count);
    renderer.seek(MediaTime::fromSeconds(from));
    const int got = renderer.render(left.data(), right.data(), frames);
    double sum = 0;
    for (int i = 0; i < got; ++i)
        sum += double(left[size_t(i)]) * left[size_t(i)];
    return got > 0 ? std::sqrt(sum / got) : 0;
}

TEST(BuiltCompositionAudio, CrossfadeHalvesBothSidesMidway) {
    const Build build = buildTrack(continuousCut());
    ASSERT_EQ(build.result.crossfadeEntries.size(), 1u);
    const auto mix = buildAudioMix(build.result.volumeEntries, build.result.crossfadeEntries, false);
    ASSERT_NE(mix, nullptr);
    const AudioCrossfadeEntry& fade = build.result.crossfadeEntries[0];
    const MediaTime mid = MediaTime::fromSeconds(3);
    EXPECT_FLOAT_EQ(mix->parametersFor(fade.trackA).front()->volumeAt(mid), 0.5f);
    EXPECT_FLOAT_EQ(mix->parametersFor(fade.trackB).front()->volumeAt(mid), 0.5f);

    // Both sides play the same media moment in phase: faded, the sum keeps the tone's level
    // through the transition; unfaded, it doubles.
    AudioMixRenderer faded(build.composition, mix);
    AudioMixRenderer summed(build.composition, nullptr);
    const double before = rms(faded, 1.0, 0.5);
    ASSERT_GT(before, 0.01);
    EXPECT_NEAR(rms(faded, 2.75, 0.5) / before, 1.0, 0.06);
    EXPECT_NEAR(rms(summed, 2.75, 0.5) / before, 2.0, 0.1);
    EXPECT_NEAR(rms(faded, 4.0, 0.5) / before, 1.0, 0.06);
}

} // namespace
} // namespace cutova
