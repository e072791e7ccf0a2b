// The debounced preview rebuild on the composition builder, in virtual time with a recording
// builder whose builds the test finishes by hand.
#include "TimelineTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using namespace std::chrono_literals;
using testing::compositionItem;
using testing::FakeCompositionBuilder;

class RebuildSchedulingTest : public ::testing::Test {
  protected:
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    FakeCompositionBuilder builder;
    int willBuild = 0;
    std::vector<std::shared_ptr<PlayerItem>> delivered;

    // Request `n`: its timeline has n video tracks, to tell the builds apart.
    void request(int n) {
        Timeline timeline;
        timeline.videoTracks.resize(size_t(n));
        builder.scheduleRebuild(
            scheduler, [timeline] { return timeline; }, ProjectSettings{},
            [] { return static_cast<AudioMeterService*>(nullptr); }, [this] { ++willBuild; },
            [this](std::shared_ptr<PlayerItem> item) { delivered.push_back(item); });
    }
};

TEST_F(RebuildSchedulingTest, ABurstBuildsOnceFromTheLastRequest) {
    request(1);
    scheduler.advance(100ms);
    request(2);
    EXPECT_EQ(builder.rebuildGeneration, 2);
    scheduler.advance(199ms);
    EXPECT_TRUE(builder.builds.empty());
    EXPECT_EQ(willBuild, 0);
    scheduler.advance(1ms); // 0.2 s after the second request, after one more turn
    ASSERT_EQ(builder.builds.size(), 1u);
    EXPECT_EQ(builder.builds[0].timeline.videoTracks.size(), 2u);
    EXPECT_EQ(willBuild, 1);
    scheduler.advance(5s);
    EXPECT_EQ(builder.builds.size(), 1u);
    EXPECT_EQ(willBuild, 1); // never for the request that ended at the checks

    builder.builds[0].completion(nullptr); // nothing playable is still delivered
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], nullptr);
}

TEST_F(RebuildSchedulingTest, ARequestDuringABuildDropsTheOlderResult) {
    request(1);
    scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 1u);
    request(2); // the first build is still running
    builder.builds[0].completion(compositionItem());
    EXPECT_TRUE(delivered.empty());
    scheduler.advance(200ms);
    ASSERT_EQ(builder.builds.size(), 2u);
    EXPECT_EQ(willBuild, 2);
    const auto latest = compositionItem();
    builder.builds[1].completion(latest);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], latest);
}

TEST_F(RebuildSchedulingTest, EveryRequestCountsAndACancelledOneNeverBuilds) {
    request(1);
    scheduler.advance(1s);
    request(2);
    builder.debounceTask.cancel(); // cancelled by hand: no build, no callback
    scheduler.advance(1s);
    EXPECT_EQ(builder.builds.size(), 1u);
    EXPECT_EQ(willBuild, 1);
    EXPECT_EQ(builder.rebuildGeneration, 2);
}

} // namespace
} // namespace cutova
