#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"

#include "CompositionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::at600;
using test::clipOf;
using test::movie;
using test::range600;

using Built = test::BuiltTrack;

Built buildSingle(const std::vector<Clip>& clips, bool includeAudio = true) {
    Built built;
    built.result =
        buildVideoTrack(clips, built.composition, includeAudio, BlendMode::multiply, 3, test::probed(clips));
    return built;
}

TEST(SingleTrackBuilder, ConstantSpeedsScaleExactlyAwayFromOne) {
    struct Case {
        double speed;
        TimeRange placed;
        bool scaled;
    };
    const std::vector<Case> cases = {
        {1.0, range600(600, 1200), false},
        {1.0005, {at600(600), MediaTime::fromSeconds(2 / 1.0005)}, true},
        {2.0, range600(600, 600), true},
        {0.5, range600(600, 2400), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        const Built built = buildSingle({clipOf(movie(), 1, 2, c.speed, 1)});
        ASSERT_EQ(built.result.clipSegments.size(), 1u);
        const ClipSegmentEntry& segment = built.result.clipSegments[0];
        EXPECT_EQ(segment.timeRange, c.placed);
        EXPECT_EQ(segment.blendMode, BlendMode::multiply);
        EXPECT_EQ(segment.trackOrder, 3);
        ASSERT_TRUE(segment.transform.has_value());
        for (const CompositionTrack* track : built.composition.allTracks()) {
            const CompositionSegment& media = track->segments().back();
            EXPECT_EQ(media.sourceRange, range600(600, 1200));
            EXPECT_EQ(media.target, c.placed);
            EXPECT_EQ(media.target.duration != media.sourceRange.duration, c.scaled);
        }
    }
}

TEST(SingleTrackBuilder, ReportsTracksEntriesAndVolumeEntry) {
    Clip a = clipOf(movie(), 0, 2);
    a.effects = {Effect(EffectType::sepia)};
    Clip b = clipOf(movie(), 2, 1, 1, 4);
    const Built built = buildSingle({a, b});
    const auto video = built.composition.tracks(TrackMediaType::video);
    const auto audio = built.composition.tracks(TrackMediaType::audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(built.result.allVideoTrackIDs, std::vector<int32_t>{video[0]->trackID()});
    EXPECT_EQ(video[0]->trackID(), 1); // the video track is made before the audio track
    ASSERT_EQ(built.result.effectEntries.size(), 1u);
    EXPECT_EQ(built.result.effectEntries[0].timeRange, range600(0, 1200));
    EXPECT_EQ(built.result.effectEntries[0].trackID, video[0]->trackID());
    ASSERT_EQ(built.result.volumeEntries.size(), 1u);
    EXPECT_EQ(built.result.volumeEntries[0].compositionTrack, audio[0]->trackID());
    EXPECT_EQ(built.result.volumeEntries[0].clips.size(), 2u);
    EXPECT_FALSE(built.result.volumeEntries[0].isTrackAudioMuted);
    EXPECT_TRUE(built.result.transitionEntries.empty());
    EXPECT_EQ(audio[0]->duration(), at600(1800));

    const Built silent = buildSingle({a, b}, false);
    EXPECT_TRUE(silent.composition.tracks(TrackMediaType::audio).empty());
    EXPECT_TRUE(silent.result.volumeEntries.empty());

    const Built none = buildSingle({});
    EXPECT_EQ(none.result.allVideoTrackIDs.size(), 1u);
    ASSERT_EQ(none.result.volumeEntries.size(), 1u);
    EXPECT_TRUE(none.result.volumeEntries[0].clips.empty());
}

TEST(SingleTrackBuilder, StillImagesReserveAnEmptyRange) {
    Clip image = clipOf(test::still(), 10, 4);
    Clip withEffect = clipOf(test::still(), 20, 2);
    withEffect.effects = {Effect(EffectType::sepia)};
    Clip ramped = clipOf(test::still(), 30, 2);
    ramped.speedKeyframes = {SpeedKeyframe(0, 2, EasingMode::linear)};
    const Built built = buildSingle({image, withEffect, ramped});
    const auto& r = built.result;
    ASSERT_EQ(r.clipSegments.size(), 3u);
    EXPECT_EQ(r.clipSegments[0].timeRange, range600(6000, 2400));
    EXPECT_FALSE(r.clipSegments[0].transform.has_value());
    ASSERT_EQ(r.imageClipEntries.size(), 3u);
    EXPECT_EQ(r.imageClipEntries[0].imageURL, image.mediaReference.url);
    EXPECT_EQ(r.imageClipEntries[0].timeRange, range600(6000, 2400));
    EXPECT_EQ(r.clipSegments[2].timeRange, range600(18000, 600)); // the speed-ramped length
    ASSERT_EQ(r.effectEntries.size(), 1u);
    EXPECT_EQ(r.effectEntries[0].timeRange, range600(12000, 1200));
    EXPECT_EQ(built.composition.duration(), at600(18600));
}

TEST(SingleTrackBuilder, ClipsRunningPastTheFileAreCutAtItsEnd) {
    struct Case {
        double mediaStart, speed;
        bool placed;
        MediaTime duration;
    };
    const std::vector<Case> cases = {
        {7, 1, true, at600(600)},   // the shortened source, unscaled
        {7, 2, true, at600(900)},   // the shortened source stretched to mediaDuration / speed
        {-1, 1, true, at600(1800)}, // a negative media start reads from 0
        {7.9995, 1, false, {}},     // starts within the file's last tick
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaStart);
        const Built built = buildSingle({clipOf(movie(), 0, 3, c.speed, c.mediaStart)});
        ASSERT_EQ(built.result.clipSegments.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(built.result.clipSegments[0].timeRange.duration, c.duration);
        }
    }
}

TEST(SingleTrackBuilder, SpeedRampLastsAsLongAsTheClip) {
    Clip clip = clipOf(movie(), 1, 2, 1, 1);
    clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(2, 2, EasingMode::easeIn)};
    const MediaTime sum = MediaTime::fromSeconds(1 + clip.timelineDuration()) - at600(600);
    const Built built = buildSingle({clip});
    ASSERT_EQ(built.result.clipSegments.size(), 1u);
    EXPECT_EQ(built.result.clipSegments[0].timeRange, TimeRange(at600(600), sum));
    // Every piece but those within 0.001 of 1× is retimed, on video and audio alike.
    for (const CompositionTrack* track : built.composition.allTracks())
        EXPECT_EQ(track->duration(), at600(600) + sum);
}

TEST(SingleTrackBuilder, EachSegmentCarriesItsSourcesTransform) {
    const MediaReference rotated = test::fileReference(test::rotatedIndexedClip(), MediaType::video, 4);
    Clip detached = clipOf(rotated, 2, 1);
    detached.audioDetached = true;
    const Built built = buildSingle({clipOf(movie(), 0, 2), detached});
    const auto& segments = built.result.clipSegments;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].transform, QTransform());
    EXPECT_EQ(segments[1].transform, QTransform(0, 1, -1, 0, 0, 0));
    EXPECT_EQ(built.composition.tracks(TrackMediaType::video)[0]->preferredTransform(),
              *segments[1].transform);
    // The detached clip's sound stays out: the audio track ends with the first clip.
    EXPECT_EQ(built.composition.tracks(TrackMediaType::audio)[0]->duration(), at600(1200));
}

TEST(SingleTrackBuilder, UnreadableMediaIsLeftOutAndTheRestIsBuilt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile text(dir.filePath(QStringLiteral("notes.mp4")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are not the frames you are looking for\n");
    text.close();
    QFile empty(dir.filePath(QStringLiteral("empty.mov")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    auto broken = [](const QUrl& url) {
        MediaReference reference = movie();
        reference.url = url;
        return builders::clipAt(0, 1, 1, 0, reference);
    };
    std::vector<Clip> clips = {broken(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.mp4")))),
                               broken(QUrl::fromLocalFile(text.fileName())),
                               broken(QUrl(QStringLiteral("http://example.invalid/clip.mp4"))),
                               broken(QUrl::fromLocalFile(empty.fileName())), clipOf(movie(), 1, 1)};
    for (size_t i = 0; i < 4; ++i)
        clips[i].timelineStart = double(i) * 0.25;
    clips[4].effects = {Effect(EffectType::sepia)};
    const Built built = buildSingle(clips);
    ASSERT_EQ(built.result.clipSegments.size(), 1u);
    EXPECT_EQ(built.result.clipSegments[0].timeRange, range600(600, 600));
    EXPECT_EQ(built.result.effectEntries.size(), 1u);
    EXPECT_EQ(built.result.volumeEntries[0].clips.size(), 5u); // every clip keeps its volume
    EXPECT_EQ(built.composition.duration(), at600(1200));
}

TEST(VideoTrackOrchestration, ShownTracksTakePositionsAndPickTheirBuilder) {
    Track hidden = builders::track({clipOf(movie(), 0, 1)});
    hidden.isMuted = true;
    Track empty = builders::track({});
    // Stored out of order; only the first clip holds a transition.
    Clip first = clipOf(movie(), 0, 1);
    first.inTransition = Transition(TransitionType::crossDissolve, 1);
    Track transitions = builders::track({clipOf(movie(), 1, 1, 1, 2), first});
    transitions.isAudioMuted = true;
    transitions.blendMode = BlendMode::screen;
    Track plain = builders::track({clipOf(movie(), 3, 1), clipOf(movie(), 2, 1)});

    Composition composition;
    const VideoTrackBuildResult r =
        buildVideoTracks({hidden, empty, transitions, plain}, composition, true,
                         test::probed(builders::timelineOf({transitions, plain})));
    // Transition track: video A, B, audio A, B (1–4); plain track: video 5, audio 6.
    EXPECT_EQ(r.allVideoTrackIDs, (std::vector<int32_t>{1, 2, 5}));
    ASSERT_EQ(r.clipSegments.size(), 4u);
    EXPECT_EQ(r.clipSegments[0].timeRange.start, at600(0)); // sorted by start
    EXPECT_EQ(r.clipSegments[0].trackOrder, 0);
    EXPECT_EQ(r.clipSegments[0].blendMode, BlendMode::screen);
    EXPECT_EQ(r.clipSegments[1].trackID, 2);
    EXPECT_EQ(r.clipSegments[2].trackOrder, 1);
    EXPECT_EQ(r.clipSegments[2].timeRange.start, at600(1200));
    EXPECT_TRUE(r.transitionEntries.empty()); // a transition on the first clip is ignored
    ASSERT_EQ(r.volumeEntries.size(), 3u);
    EXPECT_TRUE(r.volumeEntries[0].isTrackAudioMuted);
    EXPECT_TRUE(r.volumeEntries[1].isTrackAudioMuted);
    EXPECT_FALSE(r.volumeEntries[2].isTrackAudioMuted);
    EXPECT_EQ(r.volumeEntries[2].compositionTrack, 6);
}

TEST(SingleTrackBuilder, AClipSlowedPastTheNextGivesWayToIt) {
    // Clip 1 holds 4 s of media at 0.5× from 0 (8 s long), clip 2 starts at 4 s: clip 1 plays its
    // first 2 s of media up to 4 s, clip 2 follows, and the tracks end with it at 7 s.
    struct Case {
        const char* name;
        Clip first;
    };
    Clip ramped = clipOf(movie(), 0, 4, 1, 0);
    ramped.speedKeyframes = {SpeedKeyframe(0, 0.5, EasingMode::linear)};
    for (const Case& c :
         {Case{"constant speed", clipOf(movie(), 0, 4, 0.5, 0)}, Case{"speed ramp", ramped}}) {
        SCOPED_TRACE(c.name);
        const Clip second = clipOf(movie(), 4, 3, 1, 5);
        const Built built = buildSingle({c.first, second});
        ASSERT_EQ(built.result.clipSegments.size(), 2u);
        EXPECT_EQ(built.result.clipSegments[0].timeRange, range600(0, 2400));
        EXPECT_EQ(built.result.clipSegments[1].timeRange, range600(2400, 1800));
        for (const CompositionTrack* track : built.composition.allTracks()) {
            EXPECT_EQ(track->duration(), at600(4200));
            const auto atCut = track->mappingAt(at600(2400));
            ASSERT_TRUE(atCut && !atCut->isEmpty());
            EXPECT_EQ(atCut->sourceTime, at600(3000)); // clip 2's first moment
            const auto before = track->mappingAt(at600(2399));
            ASSERT_TRUE(before && !before->isEmpty());
            EXPECT_NEAR(before->sourceTime.seconds(), 2.0, 0.01); // clip 1's media at 2 s
        }

        // An audio track slowed the same way keeps the timeline's order too.
        Composition composition;
        Track audio = test::audioTrack({c.first, second});
        buildAudioTracks({audio}, composition, test::probed(audio.clips));
        ASSERT_EQ(composition.tracks(TrackMediaType::audio).size(), 1u);
        EXPECT_EQ(composition.tracks(TrackMediaType::audio)[0]->duration(), at600(4200));
    }
}

} // namespace
} // namespace cutova
