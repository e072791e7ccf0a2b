#include "model/Clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace cutova;

namespace {

struct Key {
    double time;
    double speed;
    EasingMode easing;
};

Clip clipOf(double mediaDuration, std::initializer_list<Key> keys, double speed = 1) {
    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/m/a.mov")), "a.mov", 60, MediaType::video),
              3);
    clip.mediaStart = 5;
    clip.mediaDuration = mediaDuration;
    clip.speed = speed;
    for (const auto& k : keys)
        clip.speedKeyframes.push_back(SpeedKeyframe(k.time, k.speed, k.easing));
    return clip;
}

// The figures are given to 16 significant digits; compare what they print as.
std::string printed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15f", v);
    return buf;
}

constexpr auto L = EasingMode::linear;

} // namespace

TEST(ClipTiming, WorkedLengths) {
    struct Case {
        const char* name;
        Clip clip;
        double length;
    };
    const Case cases[] = {
        {"constant speed 2", clipOf(10, {}, 2), 5},
        {"one keyframe anywhere", clipOf(10, {{7, 0.5, EasingMode::easeIn}}), 20},
        {"linear ramp from 0", clipOf(10, {{0, 1, L}, {4, 2, L}}), 5.772588722239782},
        {"equal speeds", clipOf(10, {{2, 1, L}, {6, 1, L}}), 10},
        // Eased segments are integrated to convergence; 20 Simpson intervals alone would give
        // 6.342596485143419 and 5.876676913860157, about a microsecond and 20 us off.
        {"ease in ramp", clipOf(10, {{0, 1, EasingMode::easeIn}, {4, 2, L}}), 6.342595393058890},
        {"ease in-out ramp", clipOf(10, {{0, 1, EasingMode::easeInOut}, {4, 2, L}}), 5.876657514704248},
        {"ramp with head", clipOf(10, {{2, 1, L}, {6, 2, L}}), 6.772588722239782},
        {"out of order", clipOf(10, {{6, 2, L}, {2, 1, L}}), 6.772588722239782},
        {"only the media counts", clipOf(4, {{0, 1, L}, {8, 1, L}}), 4},
        {"keyframes before the media", clipOf(4, {{-4, 1, L}, {4, 2, L}}), 4 * std::log(2.0 / 1.5) / 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.clip.timelineDuration(), c.length, 1e-9);
        EXPECT_EQ(c.clip.speedRampedDuration(), c.clip.timelineDuration());
        EXPECT_EQ(c.clip.timelineEnd(), 3 + c.clip.timelineDuration());
    }
}

TEST(ClipTiming, WorkedOffsetsAndSpeeds) {
    const Clip constant = clipOf(10, {}, 2);
    EXPECT_EQ(constant.timelineOffset(4), 2);
    EXPECT_EQ(constant.speedAtMediaOffset(4), 2);

    const Clip ramp = clipOf(10, {{2, 1, L}, {6, 2, L}});
    EXPECT_EQ(printed(ramp.timelineOffset(3)), printed(2.892574205256839));
    EXPECT_EQ(printed(ramp.timelineOffset(3)), printed(2 + std::log(1.25) / 0.25));
    EXPECT_EQ(ramp.timelineOffset(1), 1);
    EXPECT_EQ(ramp.speedAtMediaOffset(1), 1);
    EXPECT_EQ(ramp.speedAtMediaOffset(4), 1.5);
    EXPECT_EQ(ramp.speedAtMediaOffset(8), 2);
    // At the end of the media the offset equals the ramped length.
    EXPECT_EQ(printed(ramp.timelineOffset(10)), printed(ramp.timelineDuration()));

    const Clip eased = clipOf(10, {{0, 1, EasingMode::easeIn}, {4, 2, L}});
    EXPECT_EQ(eased.speedAtMediaOffset(2), 1.125);
    EXPECT_EQ(eased.timelineOffset(10), eased.timelineDuration());

    // A steep eased segment (4x easing in down to 0.25x over 8 s): 20 Simpson intervals would make
    // it 75 ms too long, and its halves would not add up to it. Reference values from 200000
    // intervals.
    const Clip steep = clipOf(8, {{0, 4, EasingMode::easeIn}, {8, 0.25, L}});
    EXPECT_NEAR(steep.timelineDuration(), 3.5996878813731343, 1e-8);
    EXPECT_NEAR(steep.timelineOffset(4), 1.0314356919810963, 1e-8);
    EXPECT_NEAR(steep.timelineDuration() - steep.timelineOffset(4), 2.5682521893920307, 1e-8);

    // A segment reaching past the media counts only as far as the media plays: a clip lasts as
    // long as its last media offset takes to reach.
    const Clip beyond = clipOf(4, {{0, 1, L}, {8, 1, L}});
    EXPECT_EQ(beyond.timelineDuration(), 4);
    EXPECT_EQ(beyond.timelineOffset(4), 4);
    // Keyframes before media offset 0 shape the curve there; their stretch before it counts not.
    const Clip before = clipOf(4, {{-4, 1, L}, {4, 2, L}});
    EXPECT_EQ(before.speedAtMediaOffset(0), 1.5);
    EXPECT_EQ(printed(before.timelineOffset(2)), printed(2 * std::log(1.75 / 1.5) / 0.25));

    const Clip twins = clipOf(10, {{3, 1, L}, {3, 2, L}, {6, 4, L}});
    EXPECT_EQ(twins.speedAtMediaOffset(3), 1); // first at or after: the earlier of the pair
    EXPECT_EQ(twins.speedAtMediaOffset(4.5), 3);
}

TEST(ClipTiming, MediaTimelineMediaRoundTrips) {
    const Clip clips[] = {
        clipOf(10, {}, 0.5),
        clipOf(10, {{2, 1, L}, {6, 2, L}}),
        clipOf(10, {{6, 0.25, EasingMode::easeOut}, {0, 3, EasingMode::easeInOut}, {9, 1, L}}),
        clipOf(7.5, {{1, 4, EasingMode::easeIn}, {1, 0.5, L}, {5, 2, EasingMode::easeInOut}, {12, 1, L}}),
    };
    for (const Clip& clip : clips) {
        const double resolution = clip.mediaDuration / std::pow(2.0, 50);
        for (double m = 0; m <= clip.mediaDuration; m += clip.mediaDuration / 16) {
            SCOPED_TRACE(m);
            const double t = clip.timelineOffset(m);
            EXPECT_NEAR(clip.mediaOffset(t), m, 4 * resolution + 1e-12);
        }
        // Outside the clip the inverse converges to the ends.
        EXPECT_NEAR(clip.mediaOffset(-5), 0, 1e-12);
        EXPECT_NEAR(clip.mediaOffset(clip.timelineDuration() + 50), clip.mediaDuration, 1e-12);
    }
}

TEST(ClipTiming, NonPositiveSpeedsSetInCodeStayFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Clip clip;
        double length;
    };
    Clip zeroSpeed = clipOf(10, {});
    zeroSpeed.speed = 0;
    Clip nanSpeed = clipOf(10, {});
    nanSpeed.speed = nan;
    Clip zeroKey = clipOf(10, {{0, 1, L}, {4, 1, L}});
    zeroKey.speedKeyframes[1].speed = 0; // counts as 0.25
    Clip negativeKey = clipOf(10, {{0, 1, EasingMode::easeIn}, {4, 1, L}});
    negativeKey.speedKeyframes[0].speed = -2;
    const Case cases[] = {
        {"constant 0", zeroSpeed, 40},
        {"constant NaN", nanSpeed, 2.5},
        {"keyframe 0", zeroKey, 4 * std::log(0.25) / -0.75 + 6 / 0.25},
        {"keyframe negative", negativeKey, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double length = c.clip.timelineDuration();
        EXPECT_TRUE(std::isfinite(length));
        EXPECT_GT(length, 0);
        if (c.length > 0) {
            EXPECT_DOUBLE_EQ(length, c.length);
        }
        for (double m : {0.0, 2.0, 5.0, 10.0}) {
            EXPECT_TRUE(std::isfinite(c.clip.timelineOffset(m)));
            EXPECT_GT(c.clip.speedAtMediaOffset(m), 0);
        }
        EXPECT_NEAR(c.clip.mediaOffset(c.clip.timelineOffset(5)), 5, 1e-9);
    }
}

TEST(ClipTiming, ManyKeyframesBeyondTheInlineBuffer) {
    Clip clip = clipOf(100, {});
    Clip reversed = clip;
    for (int i = 0; i < 40; ++i)
        clip.speedKeyframes.push_back(SpeedKeyframe(i * 2.5, 1 + (i % 3), EasingMode::easeOut));
    reversed.speedKeyframes.assign(clip.speedKeyframes.rbegin(), clip.speedKeyframes.rend());
    EXPECT_EQ(clip.timelineDuration(), reversed.timelineDuration());
    EXPECT_EQ(clip.timelineOffset(37), reversed.timelineOffset(37));
    EXPECT_EQ(clip.speedAtMediaOffset(50), 3); // keyframe 20 sits at 50 s with speed 1 + 20 % 3
}
