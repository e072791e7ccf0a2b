/*
 * Exercises the marker functions and the playhead helpers directly, with no engine or scheduler.
 * The marker tests build a Timeline that addMarker and deleteMarker change in place, so later
 * checks depend on the earlier calls. The playhead tests run tables of inputs through functions
 * that keep no state between rows, and much of their weight lies on limits and unusable input.
 */
#include "timeline/MarkerOperations.h"
#include "timeline/PlayheadNavigation.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cutova;

TEST(Markers, AddAndDelete) {
    Timeline timeline;
    const Marker first = addMarker(timeline, std::nullopt, 12.5);
    const Marker second = addMarker(timeline, QStringLiteral("Chorus"), -1);
    const Marker third = addMarker(timeline, std::nullopt, 12.5);
    ASSERT_EQ(timeline.markers.size(), 3u);
    EXPECT_EQ(timeline.markers[0], first);
    EXPECT_EQ(first.name, QStringLiteral("Marker"));
    EXPECT_EQ(first.color, MarkerColor::red);
    EXPECT_EQ(first.timelineStart, 12.5);
    EXPECT_EQ(second.name, QStringLiteral("Chorus"));
    EXPECT_EQ(second.timelineStart, -1); // stored as given
    // Same name and time, yet a different id, which is what lets the deletion below pick out one
    // marker.
    EXPECT_NE(first.id, third.id);

    EXPECT_TRUE(deleteMarker(timeline, second.id));
    EXPECT_EQ(timeline.markers, (std::vector<Marker>{first, third}));
    EXPECT_FALSE(deleteMarker(timeline, second.id));
}

TEST(Markers, NextMarkerWrapsAround) {
    Timeline timeline;
    // Added out of time order, so following insertion order would give wrong answers below.
    addMarker(timeline, QStringLiteral("five"), 5);
    addMarker(timeline, QStringLiteral("two"), 2);
    addMarker(timeline, QStringLiteral("nine"), 9);
    struct Case {
        double playhead;
        const char* expected;
    };
    // A marker just ahead counts as reached: from 1.9995 the one at 2 is 0.0005 away and is
    // skipped, while from 8.998 the one at 9 is 0.002 away and is still next.
    for (const Case& c : {Case{2, "five"}, Case{5, "nine"}, Case{9, "two"}, Case{1.9995, "five"},
                          Case{0, "two"}, Case{8.9995, "two"}, Case{8.998, "nine"}}) {
        SCOPED_TRACE(c.playhead);
        const auto next = nextMarker(timeline, c.playhead);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->name, QString::fromLatin1(c.expected));
    }
    Timeline single;
    const Marker only = addMarker(single, std::nullopt, 3);
    // The wrap comes back to the same marker even with the playhead on it.
    EXPECT_EQ(nextMarker(single, 3), only);
    EXPECT_EQ(nextMarker(single, 0), only);
    EXPECT_FALSE(nextMarker(Timeline(), 0));
    EXPECT_EQ(markerJumpTime(Marker(QStringLiteral("M"), -4, MarkerColor::red)), 0);
}

TEST(PlayheadNavigation, SeekTargets) {
    struct Case {
        double time, target;
    };
    // Positive infinity goes to the start like NaN; it is not treated as a very late time.
    for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{4.5, 4.5}, Case{1e6, 1e6}, Case{std::nan(""), 0},
                          Case{INFINITY, 0}, Case{-INFINITY, 0}}) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(playheadTarget(c.time), c.target);
    }
}

TEST(PlayheadNavigation, ZoomToFit) {
    struct Case {
        double duration, width;
        std::optional<double> zoom;
    };
    // Scaling the first row's 0.45 by length would give 18 for 0.5 s, but the result stops at 10;
    // 1000 s stops at 0.1 from below.
    for (const Case& c :
         {Case{20, 1000, 0.45}, Case{0.5, 1000, 10.0}, Case{1000, 500, 0.1}, Case{0, 1000, std::nullopt},
          Case{20, 0, std::nullopt}, Case{20, -5, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << c.duration << " s in " << c.width);
        const auto zoom = zoomToFitLevel(c.duration, c.width);
        ASSERT_EQ(zoom.has_value(), c.zoom.has_value());
        if (zoom) {
            EXPECT_DOUBLE_EQ(*zoom, *c.zoom);
        }
    }
}

TEST(PlayheadNavigation, TrimFramePacing) {
    struct Case {
        const char* name;
        bool generating;
        double now;
        std::optional<double> last;
        bool request;
    };
    // The shortest gap lies above 0.03 s and no higher than 0.04 s. A frame in flight blocks a
    // request even 10 s later.
    const Case cases[] = {
        {"first request", false, 0, std::nullopt, true},
        {"0.04 s later", false, 1.0, 0.96, true},
        {"too soon", false, 10.03, 10.0, false},
        {"a frame in flight", true, 20, 10.0, false},
        {"the clock never goes back past a request", false, 9, 10.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mayRequestTrimFrame(c.generating, c.now, c.last), c.request);
    }
}
