// The editing engine with the real composition service: edits reach the preview as built items,
// and a volume edit refreshes the playing item's mix on its own composition tracks.
#include "composition/CompositionService.h"

#include "CompositionTestSupport.h"
#include "core/timeline/TimelineTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace cutova
