// The editing engine with the real composition service: edits reach the preview as built items,
// a volume edit refreshes the playing item's mix on its own composition tracks, and after any
// speed edits the preview and the export last as long as the timeline and play every clip where
// the timeline shows it.
#include "composition/CompositionService.h"
#include "composition/TrackBuilders.h"
#include "export/ExportService.h"

#include "CompositionTestSupport.h"
#include "core/timeline/TimelineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace cutova {
namespace {

using namespace std::chrono_literals;

class EngineWithServiceTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        compositionBuilder = &service;
        preview.meter = &meter;
    }

    void TearDown() override { destroyEngine(); }

    // Lets the debounce pass and the build's media loads finish.
    bool deliver(size_t builds) {
        env.scheduler.advance(300ms);
        if (!test::waitFor([&] { return preview.replaced.size() >= builds; })) return false;
        preview.player_.item = preview.replaced.back().item; // as the preview plays it
        return true;
    }

    CompositionService service;
    AudioMeterService meter{env.scheduler};
};

TEST_F(EngineWithServiceTest, EditsBuildPlayableItemsAndVolumeEditsRefreshTheirMix) {
    const Project project = testing::projectWith(
        {testing::trackOf(QStringLiteral("Video 1"), TrackType::video, {test::clipOf(test::movie(), 0, 2)})},
        {testing::trackOf(QStringLiteral("Audio 1"), TrackType::audio, {test::clipOf(test::tone(), 0, 1)})});
    const Uuid soundID = project.timeline.audioTracks[0].clips[0].id;
    open(project);

    engine().addClip(test::movie(), app().currentProject.get()->timeline.videoTracks[0].id, 4);
    ASSERT_TRUE(deliver(1));
    const std::shared_ptr<PlayerItem> item = preview.replaced[0].item;
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->composition()->duration(), MediaTime::fromSeconds(5.9));
    std::vector<int32_t> audioTracks;
    for (const CompositionTrack* track : item->composition()->tracks(TrackMediaType::audio))
        audioTracks.push_back(track->trackID());
    ASSERT_EQ(audioTracks.size(), 2u);

    engine().toggleClipAudioMute(soundID);
    const std::shared_ptr<const AudioMix> mix = item->audioMix();
    ASSERT_NE(mix, nullptr);
    std::vector<int32_t> named;
    for (const auto& p : mix->inputParameters)
        named.push_back(p->trackID());
    EXPECT_EQ(named, audioTracks);
    EXPECT_EQ(mix->parametersFor(audioTracks[1]).front()->volumeAt(MediaTime(300, 600)), 0.0f);
    EXPECT_NE(mix->parametersFor(audioTracks[0]).front()->tap(), nullptr); // the meter's taps
}

TEST_F(EngineWithServiceTest, PreviewExportAndTimelineAgreeOnEveryRangeAfterSpeedEdits) {
    std::mt19937 random(70);
    const auto uniform = [&](double from, double to) { return std::uniform_real_distribution(from, to)(random); };
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const double tick = 2.0 / 600; // the builders place clips in whole 1/600 s ticks

    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Two to four clips of the movie end to end (some with gaps) on the main track, one on a
        // second track, and one or two titles, some running past the last clip.
        std::vector<Clip> main;
        double at = 0;
        for (std::size_t n = 2 + pick(3); main.size() < n;) {
            const double length = uniform(0.5, 2);
            main.push_back(test::clipOf(test::movie(), at, length, 1, uniform(0, 8 - length)));
            at += length + (pick(2) ? uniform(0, 1) : 0);
        }
        const Clip upper = test::clipOf(test::movie(), uniform(0, at), uniform(0.5, 2), 1, uniform(0, 4));
        Project project = testing::projectWith({testing::trackOf(QStringLiteral("Video 1"), TrackType::video, main),
                                                testing::trackOf(QStringLiteral("Video 2"), TrackType::video, {upper})});
        std::vector<TextOverlay> titles;
        for (std::size_t n = 1 + pick(2); titles.size() < n;)
            titles.emplace_back(QStringLiteral("Title"), uniform(0, at), uniform(0.5, 4));
        project.timeline.textTracks = {testing::textTrack(QStringLiteral("Text 1"), titles)};
        open(project);

        std::vector<Uuid> ids{upper.id};
        for (const Clip& clip : main)
            ids.push_back(clip.id);
        for (std::size_t n = 1 + pick(4), i = 0; i < n; ++i) {
            const Uuid id = ids[pick(ids.size())];
            const double mediaDuration = app().currentProject.get()->timeline.findClip(id)->mediaDuration;
            switch (pick(3)) {
            case 0: engine().changeSpeed(id, uniform(0.25, 4)); break;
            case 1: engine().addSpeedAutomation(id, uniform(0, mediaDuration), uniform(0.25, 4)); break;
            default: engine().addSpeedKeyframe(id, true, uniform(0, mediaDuration), uniform(0.25, 4)); break;
            }
        }

        const Timeline timeline = app().currentProject.get()->timeline;
        const BuildMedia media = test::probed(timeline);
        const ExportBuild exported =
            service.buildExport(timeline, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, media);
        const auto preview = service.buildPreview(timeline, std::nullopt, nullptr, media, service.rebuildGeneration);
        ASSERT_TRUE(exported.composition && preview.item);
        EXPECT_NEAR(exported.composition->duration().seconds(), timeline.duration(), tick);
        EXPECT_NEAR(preview.item->composition()->duration().seconds(), timeline.duration(), tick);

        // Every clip plays over the whole range the timeline shows it in, and no clip of a track
        // runs over the next one.
        const auto& segments = preview.composition.video.clipSegments;
        for (std::size_t t = 0; t < timeline.videoTracks.size(); ++t) {
            const std::vector<Clip> clips = clipsByStart(timeline.videoTracks[t].clips);
            for (std::size_t c = 0; c < clips.size(); ++c) {
                const Clip& clip = clips[c];
                SCOPED_TRACE(::testing::Message() << "track " << t << " clip " << c << " at " << clip.timelineStart
                                                  << " for " << clip.timelineDuration());
                if (c + 1 < clips.size()) { EXPECT_LE(clip.timelineEnd(), clips[c + 1].timelineStart + 1e-3); }
                const auto segment = std::find_if(segments.begin(), segments.end(), [&](const ClipSegmentEntry& s) {
                    return s.trackOrder == int64_t(t) &&
                           std::abs(s.timeRange.start.seconds() - clip.timelineStart) < tick;
                });
                ASSERT_NE(segment, segments.end());
                EXPECT_NEAR(segment->timeRange.duration.seconds(), clip.timelineDuration(), tick);
            }
        }
        for (const TextOverlay& title : timeline.allTextOverlays())
            EXPECT_LE(title.timelineEnd(), exported.composition->duration().seconds() + tick);
    }
}

} // namespace
} // namespace cutova
