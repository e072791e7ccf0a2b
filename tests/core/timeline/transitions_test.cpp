#include "timeline/TransitionOperations.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

struct ClipFields {
    double timelineStart, mediaStart, mediaDuration;
};

void expectFields(const Clip& clip, const ClipFields& f) {
    EXPECT_NEAR(clip.timelineStart, f.timelineStart, 1e-9);
    EXPECT_NEAR(clip.mediaStart, f.mediaStart, 1e-9);
    EXPECT_NEAR(clip.mediaDuration, f.mediaDuration, 1e-9);
}

} // namespace

TEST(Transitions, CanAddNeedsANeighbour) {
    const Clip alone = clipAt(0, 5);
    const Clip a = clipAt(0, 5, 1, 0, sourceMedia(MediaType::audio)),
               b = clipAt(9, 5, 1, 0, sourceMedia(MediaType::audio));
    const Timeline timeline = timelineOf({lockedTrack({alone})}, {track({a, b}, TrackType::audio)});
    EXPECT_FALSE(canAddTransition(timeline, alone.id));
    EXPECT_TRUE(canAddTransition(timeline, a.id));
    EXPECT_FALSE(canAddTransition(timeline, makeUuid()));
}

// Handles are media seconds and the halves of a transition timeline seconds: at speed s half a
// transition of d seconds uses d/2 × s media seconds at that edge.
TEST(Transitions, HandlesTrimsAndDuration) {
    const MediaReference ten = sourceMedia(MediaType::video, 10);
    const MediaReference still = sourceMedia(MediaType::image, 0);
    struct Case {
        const char* name;
        Clip a, b;
        double requested;
        ClipFields aAfter, bAfter;
        double duration;
        bool aTrimmed, bTrimmed;
    };
    // clang-format off
    const Case cases[] = {
        // name                                    A                        B                           r    A after     B after           d    trimmed
        {"enough media on both sides",             clipAt(0, 5, 1, 0, ten), clipAt(5, 5, 1, 1, ten),    0.5, {0, 0, 5},    {5, 1, 5},       0.5, false, false},
        {"B starts at its file start",             clipAt(0, 5, 1, 0, ten), clipAt(5, 5, 1, 0, ten),    0.5, {0, 0, 5},    {5, 0.25, 4.75}, 0.5, false, true},
        {"A plays to its file end",                clipAt(0, 5, 1, 5, ten), clipAt(5, 5, 1, 1, ten),    0.5, {0, 5, 4.75}, {4.75, 1, 5},    0.5, true,  false},
        {"A at speed 2 plays to its file end",     clipAt(0, 4, 2, 6, ten), clipAt(2, 5, 1, 1, ten),    0.5, {0, 6, 3.5},  {1.75, 1, 5},    0.5, true,  false},
        {"B at speed 2 needs twice the media",     clipAt(0, 5, 1, 0, ten), clipAt(5, 4, 2, 0.25, ten), 0.5, {0, 0, 5},    {5, 0.5, 3.75},  0.5, false, true},
        {"speed 2: enough in timeline seconds is not enough media",
                                                   clipAt(0, 5, 1, 0, ten), clipAt(5, 4, 2, 0.3, ten),  0.5, {0, 0, 5},    {5, 0.5, 3.8},   0.5, false, true},
        {"a short B shortens the transition",      clipAt(0, 5, 1, 0, ten), clipAt(5, 0.15, 1, 0, ten), 0.5, {0, 0, 5},    {5, 0.05, 0.1},  0.1, false, true},
        {"two stills",                             clipAt(0, 5, 1, 0, still), clipAt(5, 5, 1, 0, still), 2.5, {0, 0, 5},  {5, 0, 5},       2.5, false, false},
        {"a gap closes",                           clipAt(0, 5, 1, 0, ten), clipAt(7, 5, 1, 1, ten),    0.5, {0, 0, 5},    {5, 1, 5},       0.5, false, false},
        {"an overlap opens",                       clipAt(0, 5, 1, 0, ten), clipAt(4, 5, 1, 1, ten),    0.5, {0, 0, 5},    {5, 1, 5},       0.5, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = timelineOf({track({c.b, c.a})}); // stored out of start order
        const auto added = addTransition(timeline, TransitionType::crossDissolve, c.b.id, c.requested);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->outgoingClipID, c.a.id);
        EXPECT_EQ(added->incomingClipID, c.b.id);
        EXPECT_EQ(added->outgoingTrimmed, c.aTrimmed);
        EXPECT_EQ(added->incomingTrimmed, c.bTrimmed);
        const Clip& a = clipByID(timeline, c.a.id);
        const Clip& b = clipByID(timeline, c.b.id);
        expectFields(a, c.aAfter);
        expectFields(b, c.bAfter);
        ASSERT_TRUE(b.inTransition);
        EXPECT_NEAR(b.inTransition->duration, c.duration, 1e-9);
        EXPECT_EQ(b.inTransition->type, TransitionType::crossDissolve);
        EXPECT_FALSE(a.inTransition);
    }
}

TEST(Transitions, PairAndReplacement) {
    const Clip a = clipAt(0, 5), b = clipAt(5, 5), c = clipAt(10, 5);
    Timeline timeline = timelineOf({track({c, a, b})});
    // The first clip of a track passes the transition to the second.
    auto added = addTransition(timeline, TransitionType::slideLeft, a.id, 0.5);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->incomingClipID, b.id);
    const Uuid firstID = clipByID(timeline, b.id).inTransition->id;
    // A later clip takes it from the clip before it in start order.
    added = addTransition(timeline, TransitionType::zoom, c.id, 0.5);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->outgoingClipID, b.id);
    // Adding again replaces with a new transition.
    ASSERT_TRUE(addTransition(timeline, TransitionType::blur, b.id, 1));
    EXPECT_NE(clipByID(timeline, b.id).inTransition->id, firstID);
    EXPECT_EQ(clipByID(timeline, b.id).inTransition->type, TransitionType::blur);

    Timeline alone = timelineOf({track({a})});
    EXPECT_FALSE(addTransition(alone, TransitionType::zoom, a.id, 0.5));
    EXPECT_FALSE(addTransition(timeline, TransitionType::zoom, makeUuid(), 0.5));
}

// Moving B's in point later re-times its keyframes with the media they belong to.
TEST(Transitions, IncomingHandleTrimRebasesKeyframes) {
    const Clip a = clipAt(0, 5, 1, 0, sourceMedia(MediaType::video, 10));
    Clip b = clipAt(5, 5, 1, 0, sourceMedia(MediaType::video, 10));
    b.volumeKeyframes = {VolumeKeyframe(0.1, 0, EasingMode::linear),
                         VolumeKeyframe(1.25, 1, EasingMode::linear),
                         VolumeKeyframe(4.25, 0.5, EasingMode::linear)};
    Timeline timeline = timelineOf({track({a, b})});
    ASSERT_TRUE(addTransition(timeline, TransitionType::crossDissolve, b.id, 0.5));
    EXPECT_EQ(times(clipByID(timeline, b.id).volumeKeyframes), (std::vector<double>{1, 4}));
}

TEST(Transitions, DurationIsClamped) {
    Clip b = clipAt(5, 5);
    b.inTransition = Transition(TransitionType::crossDissolve, 0.5);
    const Clip plain = clipAt(0, 5);
    Timeline timeline = timelineOf({track({plain, b})});
    struct Case {
        double requested, stored;
    };
    for (const Case& c : {Case{5, 3}, Case{0.05, 0.1}, Case{1.5, 1.5}, Case{std::nan(""), 3}}) {
        SCOPED_TRACE(c.requested);
        ASSERT_TRUE(setTransitionDuration(timeline, b.id, c.requested));
        EXPECT_EQ(clipByID(timeline, b.id).inTransition->duration, c.stored);
    }
    EXPECT_FALSE(setTransitionDuration(timeline, plain.id, 1));
    EXPECT_FALSE(setTransitionDuration(timeline, makeUuid(), 1));
}
