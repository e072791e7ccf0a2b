// The longest transition a cut allows, which a duration handle may reach: twice the smaller media
// handle at the cut (timeline seconds, so a clip at double speed gives half), a still never short,
// within 0.1 ... 3 s; none for the first clip of a track.
#include "timeline/TransitionOperations.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

TEST(TransitionLimit, TwiceTheSmallerHandleWithinTheLimits) {
    const MediaReference ten = sourceMedia(MediaType::video, 10);
    const MediaReference still = sourceMedia(MediaType::image, 0);
    struct Case {
        const char* name;
        Clip a, b;
        double expected;
    };
    const Case cases[] = {
        {"0.6 s before B's in point", clipAt(0, 4, 1, 0, ten), clipAt(4, 4, 1, 0.6, ten), 1.2},
        {"0.8 s of media after A's out point at double speed", clipAt(0, 4, 2, 5.2, ten), clipAt(2, 4, 1, 5, ten), 0.8},
        {"long handles stop at 3 s", clipAt(0, 4, 1, 0, ten), clipAt(4, 4, 1, 5, ten), 3.0},
        {"no handle at all still allows 0.1 s", clipAt(0, 4, 1, 0, ten), clipAt(4, 4, 1, 0, ten), 0.1},
        {"stills are never short", clipAt(0, 4, 1, 0, still), clipAt(4, 4, 1, 0, still), 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Timeline timeline = timelineOf({track({c.b, c.a})});
        const auto limit = maxTransitionDuration(timeline, c.b.id);
        ASSERT_TRUE(limit);
        EXPECT_NEAR(*limit, c.expected, 1e-9);
        EXPECT_FALSE(maxTransitionDuration(timeline, c.a.id)) << "the first clip in start order has no cut";
    }
    EXPECT_FALSE(maxTransitionDuration(timelineOf({track({clipAt(0, 4)})}), makeUuid()));
}
