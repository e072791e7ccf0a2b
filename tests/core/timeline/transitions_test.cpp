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

// Removing a transition gives back the media adding it took: the cut and every later clip return
// to where they were. A closed gap stays closed, and a clip that no longer meets the cut keeps
// its trim.
TEST(Transitions, RemovalGivesBackWhatAddingTook) {
    const MediaReference ten = sourceMedia(MediaType::video, 10);
    const MediaReference still = sourceMedia(MediaType::image, 0);
    struct Case {
        const char* name;
        Clip a, b;
        std::vector<double> requests; // added in turn, each replacing the last
        ClipFields aAfter, bAfter;    // after the removal
        double cAfter;                // the start of the clip that followed B
    };
    // clang-format off
    const Case cases[] = {
        // name                               A                         B                            added       A after      B after         C
        {"both trimmed",                      clipAt(0, 10, 1, 0, ten), clipAt(10, 5, 1, 0, ten),    {0.5},      {0, 0, 10},  {10, 0, 5},     15},
        {"nothing trimmed",                   clipAt(0, 5, 1, 0, ten),  clipAt(5, 5, 1, 1, ten),     {0.5},      {0, 0, 5},   {5, 1, 5},      10},
        {"A at speed 2 plays to its end",     clipAt(0, 4, 2, 6, ten),  clipAt(2, 5, 1, 0, ten),     {0.5},      {0, 6, 4},   {2, 0, 5},      7},
        {"B at speed 2",                      clipAt(0, 10, 1, 0, ten), clipAt(10, 4, 2, 0, ten),    {0.5},      {0, 0, 10},  {10, 0, 4},     12},
        {"a short B gave only 0.05 s",        clipAt(0, 10, 1, 0, ten), clipAt(10, 0.15, 1, 0, ten), {0.5},      {0, 0, 10},  {10, 0, 0.15},  10.15},
        {"a replaced transition took more",   clipAt(0, 10, 1, 0, ten), clipAt(10, 5, 1, 0, ten),    {0.5, 1.5}, {0, 0, 10},  {10, 0, 5},     15},
        {"two stills",                        clipAt(0, 5, 1, 0, still), clipAt(5, 5, 1, 0, still), {2},        {0, 0, 5},   {5, 0, 5},      10},
        {"a closed gap stays closed",         clipAt(0, 5, 1, 0, ten),  clipAt(7, 5, 1, 1, ten),     {0.5},      {0, 0, 5},   {5, 1, 5},      10},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip after = clipAt(c.b.timelineStart + c.b.timelineDuration(), 5);
        Timeline timeline = timelineOf({track({after, c.b, c.a})});
        for (double requested : c.requests)
            ASSERT_TRUE(addTransition(timeline, TransitionType::crossDissolve, c.b.id, requested));
        const auto removed = removeTransition(timeline, c.b.id);
        ASSERT_TRUE(removed);
        EXPECT_FALSE(clipByID(timeline, c.b.id).inTransition);
        expectFields(clipByID(timeline, c.a.id), c.aAfter);
        expectFields(clipByID(timeline, c.b.id), c.bAfter);
        EXPECT_NEAR(clipByID(timeline, after.id).timelineStart, c.cAfter, 1e-9);
        EXPECT_FALSE(removeTransition(timeline, c.b.id)); // nothing left to remove
    }
}

TEST(Transitions, RemovalLeavesAnEarlierClipThatMovedAwayAsItIs) {
    const MediaReference ten = sourceMedia(MediaType::video, 10);
    const Clip a = clipAt(0, 10, 1, 0, ten), b = clipAt(10, 5, 1, 0, ten);
    Timeline timeline = timelineOf({track({a, b})});
    ASSERT_TRUE(addTransition(timeline, TransitionType::crossDissolve, b.id, 0.5));
    timeline.videoTracks[0].clips[0].timelineStart = 1; // A no longer meets B at the cut
    ASSERT_TRUE(removeTransition(timeline, b.id));
    expectFields(clipByID(timeline, a.id), {1, 0, 9.75});
    expectFields(clipByID(timeline, b.id), {9.75, 0, 5});
    EXPECT_FALSE(removeTransition(timeline, makeUuid()));
}

// What adding took is kept with the transition in the project file, so a reopened project gives
// it back too; a transition that took nothing is written as before.
TEST(Transitions, TrimsAreKeptInTheDocument) {
    Transition t(TransitionType::crossDissolve, 0.5);
    EXPECT_FALSE(encodeJson(t).value().contains("Trim"));
    t.outgoingTrim = 0.25;
    t.incomingTrim = 0.05;
    const auto back = decodeJson<Transition>(encodeJson(t).value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), t);
    const QByteArray negative =
        R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"zoom","duration":1,"incomingTrim":-1})";
    const auto refused = decodeJson<Transition>(negative);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, CodingErrorKind::invalidValue);
}
