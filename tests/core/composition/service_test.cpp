#include "composition/AudioProcessorChains.h"
#include "composition/CompositionService.h"

#include "CompositionTestSupport.h"

#include "playback/EQProcessor.h"
#include "playback/EchoProcessor.h"
#include "playback/NoiseReductionProcessor.h"
#include "playback/ReverbProcessor.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::at600;
using test::audioTrack;
using test::clipOf;
using test::movie;
using test::tone;
using test::waitFor;

Effect effect(EffectType type, std::map<QString, double> parameters = {}) {
    Effect e(type);
    e.parameters = std::move(parameters);
    return e;
}

class CompositionServiceTest : public ::testing::Test {
  protected:
    CompositionService::PreviewBuild build(const Timeline& timeline,
                                           const std::optional<ProjectSettings>& settings = ProjectSettings{},
                                           AudioMeterService* meter = nullptr) {
        return service.buildPreview(timeline, settings, meter, test::probed(timeline),
                                    service.rebuildGeneration);
    }

    CompositionService service;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
};

TEST_F(CompositionServiceTest, TheSharedInstanceIsOne) {
    EXPECT_EQ(&CompositionService::shared(), &CompositionService::shared());
}

TEST_F(CompositionServiceTest, NothingToPlayGivesNoItemAndKeepsTheCaches) {
    const Timeline sound = builders::timelineOf({}, {audioTrack({clipOf(tone(), 0, 1)})});
    ASSERT_NE(build(sound).item, nullptr);
    ASSERT_EQ(service.cachedVolumeEntries.size(), 1u);
    Track hidden = builders::track({clipOf(movie(), 0, 1)});
    hidden.isMuted = true;
    for (const Timeline& empty : {Timeline(), builders::timelineOf({hidden})}) {
        EXPECT_EQ(build(empty).item, nullptr);
        EXPECT_EQ(service.cachedVolumeEntries.size(), 1u);
    }
}

TEST_F(CompositionServiceTest, RenderSizeAndCanvasComeFromTheSettingsOrTheVideo) {
    const Timeline sound = builders::timelineOf({}, {audioTrack({clipOf(tone(), 0, 1)})});
    ProjectSettings settings;
    settings.width = 1080;
    settings.height = 0;
    settings.frameRate = 60;
    settings.canvasBackground = CanvasBackground::blue;
    const auto withSettings = build(sound, settings);
    ASSERT_NE(withSettings.item, nullptr);
    EXPECT_TRUE(withSettings.item->composition()->tracks(TrackMediaType::video).empty());
    EXPECT_EQ(withSettings.composition.renderSize, QSizeF(1080, 0)); // no correction
    EXPECT_EQ(withSettings.composition.canvasColor, ciColor(CanvasBackground::blue));
    EXPECT_EQ(withSettings.composition.frameDuration, MediaTime(1, 30));
    ASSERT_NE(withSettings.item->videoComposition(), nullptr); // settings: the filter handler
    EXPECT_EQ(withSettings.item->videoComposition()->renderSize, QSizeF(1080, 0));
    EXPECT_EQ(build(sound, std::nullopt).item->videoComposition(), nullptr);

    EXPECT_EQ(build(sound, std::nullopt).composition.renderSize, QSizeF(1920, 1080));
    const auto video = build(builders::timelineOf({builders::track({clipOf(movie(), 0, 1)})}), std::nullopt);
    EXPECT_EQ(video.composition.renderSize, QSizeF(320, 180));
    EXPECT_EQ(video.composition.canvasColor, ciColor(CanvasBackground::darkGray));
}

TEST_F(CompositionServiceTest, AudioMixVolumesAndTaps) {
    Track video = builders::track({clipOf(movie(), 0, 2)});
    const Timeline plain = builders::timelineOf({video}, {audioTrack({clipOf(tone(), 0, 1)})});
    // Unit volumes, no meter, no audio effect: no mix at all.
    EXPECT_EQ(build(plain).item->audioMix(), nullptr);
    // A meter taps every composition audio track (video clip sound first), effects or not.
    AudioMeterService meter(scheduler);
    const auto metered = build(plain, ProjectSettings{}, &meter);
    ASSERT_NE(metered.item->audioMix(), nullptr);
    std::vector<int32_t> tapped;
    for (const auto& p : metered.item->audioMix()->inputParameters)
        if (p->tap()) tapped.push_back(p->trackID());
    EXPECT_EQ(tapped, (std::vector<int32_t>{2, 3}));

    // A video track with its audio muted silences its clips' sound.
    video.isAudioMuted = true;
    const auto muted = build(builders::timelineOf({video}));
    ASSERT_EQ(service.cachedVolumeEntries.size(), 1u);
    EXPECT_TRUE(service.cachedVolumeEntries[0].isTrackAudioMuted);
    ASSERT_NE(muted.item->audioMix(), nullptr);
    EXPECT_EQ(muted.item->audioMix()->parametersFor(2).front()->volumeAt(at600(300)), 0.0f);
}

TEST_F(CompositionServiceTest, EachClipsAudioEffectsRunOverItsOwnRange) {
    Clip plain = clipOf(tone(), 0, 1);
    Clip echoed = clipOf(tone(), 2, 1);
    echoed.effects = {effect(EffectType::echo, {{QStringLiteral("delayTime"), 0.6}})};
    Clip reverbFirst = clipOf(tone(), 4, 1);
    reverbFirst.effects = {effect(EffectType::reverb), effect(EffectType::sepia),
                           effect(EffectType::noiseReduction), effect(EffectType::equalizer)};
    Clip off = clipOf(tone(), 6, 1);
    off.effects = {effect(EffectType::echo)};
    off.effects[0].isEnabled = false;
    const std::vector<AudioTrackVolumeEntry> entries{
        {5, {plain, echoed, reverbFirst, off}, false}, {6, {off}, false}, {7, {plain, echoed}, false}};

    const auto chains = audioProcessorChains(entries);
    ASSERT_EQ(chains.size(), 2u); // no enabled audio effect, no key
    ASSERT_EQ(chains.count(6), 0u);
    // The last clip's chain runs to the end.
    EXPECT_EQ(chains.at(7).front().timeRange,
              TimeRange(MediaTime::fromSeconds(1.5), MediaTime::makePositiveInfinity()));
    const auto& track = chains.at(5);
    ASSERT_EQ(track.size(), 2u);
    // The echo plays on its clip only: from the middle of the gap before it to the middle after.
    EXPECT_EQ(track[0].timeRange, TimeRange::fromSeconds(1.5, 2));
    ASSERT_EQ(track[0].left.size(), 1u);
    const auto* echo = dynamic_cast<EchoProcessor*>(track[0].left[0].get());
    ASSERT_NE(echo, nullptr);
    EXPECT_FLOAT_EQ(echo->delayTime(), 0.6f);
    EXPECT_FLOAT_EQ(echo->feedback(), 0.4f);
    EXPECT_FLOAT_EQ(echo->mix(), 0.5f);
    EXPECT_NE(track[0].left[0], track[0].right[0]); // each channel keeps its own state
    // Added as reverb, equaliser, noise reduction: processed as noise reduction, equaliser, reverb.
    ASSERT_EQ(track[1].left.size(), 3u);
    EXPECT_NE(dynamic_cast<NoiseReductionProcessor*>(track[1].left[0].get()), nullptr);
    const auto* eq = dynamic_cast<EQProcessor*>(track[1].left[1].get());
    ASSERT_NE(eq, nullptr);
    EXPECT_FLOAT_EQ(eq->midGain(), 0.0f);
    EXPECT_FLOAT_EQ(eq->midFreq(), 1000.0f);
    EXPECT_NE(dynamic_cast<ReverbProcessor*>(track[1].right[2].get()), nullptr);
    EXPECT_EQ(track[1].timeRange, TimeRange::fromSeconds(3.5, 2));
}

TEST_F(CompositionServiceTest, RefreshedMixFollowsEditsOnTheBuiltTracks) {
    EXPECT_EQ(service.refreshAudioMix({}, {}, nullptr), nullptr); // before any build

    Clip a = clipOf(movie(), 0, 2);
    Clip b = clipOf(movie(), 2, 2, 1, 3);
    b.inTransition = Transition(TransitionType::crossDissolve, 1);
    Track video = builders::track({a, b});
    Timeline timeline = builders::timelineOf({video});
    ASSERT_NE(build(timeline).item, nullptr);
    ASSERT_EQ(service.cachedCrossfadeEntries.size(), 1u);

    // Muting the track's audio silences both sides and drops the crossfade; unmuting restores it.
    timeline.videoTracks[0].isAudioMuted = true;
    auto mix = service.refreshAudioMix(timeline.videoTracks, {}, nullptr);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->inputParameters.size(), 2u);
    timeline.videoTracks[0].isAudioMuted = false;
    timeline.videoTracks[0].clips[1].volume = 0.5;
    mix = service.refreshAudioMix(timeline.videoTracks, {}, nullptr);
    ASSERT_EQ(mix->inputParameters.size(), 3u); // clip B's track, then the crossfade's two sides
    EXPECT_EQ(mix->inputParameters[0]->trackID(), 4);
    EXPECT_FLOAT_EQ(mix->inputParameters[0]->volumeAt(at600(1800)), 0.5f);

    // Audio effects without a meter: taps through a private meter.
    timeline.videoTracks[0].clips[0].effects = {effect(EffectType::reverb)};
    mix = service.refreshAudioMix(timeline.videoTracks, {}, nullptr);
    ASSERT_NE(mix->parametersFor(3).front()->tap(), nullptr);
}

TEST_F(CompositionServiceTest, OnlyTheNewestRequestWritesTheCaches) {
    const Timeline older = builders::timelineOf({}, {audioTrack({clipOf(tone(), 0, 1)})});
    const Timeline newer =
        builders::timelineOf({}, {audioTrack({clipOf(tone(), 0, 1)}), audioTrack({clipOf(tone(), 0, 1)})});
    std::vector<std::shared_ptr<PlayerItem>> items;
    service.buildPlayerItem(older, ProjectSettings{}, nullptr, [&](auto item) { items.push_back(item); });
    ++service.rebuildGeneration; // a newer request supersedes the first build while it loads
    service.buildPlayerItem(newer, ProjectSettings{}, nullptr, [&](auto item) { items.push_back(item); });
    ASSERT_TRUE(waitFor([&] { return items.size() == 2; }));
    EXPECT_NE(items[0], nullptr);
    EXPECT_NE(items[1], nullptr);
    EXPECT_EQ(service.cachedVolumeEntries.size(), 2u);

    // Directly: a build answering an old request leaves the caches alone.
    const auto stale = service.buildPreview(older, ProjectSettings{}, nullptr, test::probed(older),
                                            service.rebuildGeneration - 1);
    EXPECT_NE(stale.item, nullptr);
    EXPECT_EQ(service.cachedVolumeEntries.size(), 2u);
}

TEST_F(CompositionServiceTest, UnreadableMediaNeverHangsABuild) {
    Clip missing = clipOf(movie(), 0, 1);
    missing.mediaReference.url = QUrl(QStringLiteral("http://example.invalid/take.mp4"));
    const Timeline timeline = builders::timelineOf({builders::track({missing, clipOf(movie(), 1, 1)})});
    std::shared_ptr<PlayerItem> item;
    bool done = false;
    service.buildPlayerItem(timeline, ProjectSettings{}, nullptr, [&](auto built) {
        item = built;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->composition()->duration(), at600(1200));
}

TEST_F(CompositionServiceTest, APreviewClosedWhileItsBuildProbesLeavesTheBuildWithoutItsMeter) {
    const Timeline timeline = builders::timelineOf({}, {audioTrack({clipOf(tone(), 0, 1)})});
    const auto build = [&](AudioMeterService* meter, std::function<void()> meanwhile) {
        std::shared_ptr<PlayerItem> item;
        bool done = false;
        service.buildPlayerItem(timeline, ProjectSettings{}, meter, [&](auto built) {
            item = built;
            done = true;
        });
        meanwhile(); // before the probes come back, which needs the event loop
        EXPECT_TRUE(waitFor([&] { return done; }));
        return item;
    };

    // Open: its taps carry the meter's accumulator.
    AudioMeterService open;
    const auto metered = build(&open, [] {});
    ASSERT_TRUE(metered && metered->audioMix());
    ASSERT_NE(metered->audioMix()->inputParameters.front()->tap(), nullptr);

    // Closed meanwhile: the build goes on as one without a meter, touching nothing of the old one
    // (no effects, so no taps at all). Every pool thread is held until the meter is gone, so the
    // probes cannot have finished before.
    auto closing = std::make_unique<AudioMeterService>();
    QSemaphore held;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&held] { held.acquire(); });
    const auto item = build(closing.get(), [&] {
        closing.reset();
        held.release(threads);
    });
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->audioMix(), nullptr);
}

} // namespace
} // namespace cutova
