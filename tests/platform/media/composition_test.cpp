/*
 * Checks how edits reshape a track's segment list and how a composition combines its tracks, using
 * source tracks made up in memory. In the main table each case runs a list of Edit closures on a
 * fresh track, and describe turns the resulting segments into text to compare with the expected
 * string. Further tests cover refused inserts, the mapping from track time to source time, and
 * track IDs, durations and copies. Times are mostly written in ticks of 1/600 s through ticks and
 * range, so a source of 10 s is 6000 ticks long.
 */
#include "media/Composition.h"
#include "media/MediaError.h"

#include <gtest/gtest.h>

#include <functional>

namespace cutova {
namespace {

// A source file that exists only in memory: 10 s with one video and one audio track.
AssetTrack fakeTrack(TrackMediaType type, double seconds = 10.0) {
    auto probe = std::make_shared<MediaProbe>();
    probe->path = QStringLiteral("/media/source.mp4");
    probe->duration = MediaTime::fromSeconds(seconds);
    MediaStreamInfo video;
    video.index = 0;
    video.trackID = 1;
    video.type = TrackMediaType::video;
    video.naturalSize = QSize(1920, 1080);
    video.timeRange = {MediaTime::zero(), probe->duration};
    // Copied from the video stream, so the duration is shared and only the index, ID and type are
    // set anew.
    MediaStreamInfo audio = video;
    audio.index = 1;
    audio.trackID = 2;
    audio.type = TrackMediaType::audio;
    probe->streams = {video, audio};
    // Index and track ID have to agree with the streams above: 0 and 1 for video, 1 and 2 for
    // audio.
    return AssetTrack{probe, type == TrackMediaType::video ? 0 : 1, type == TrackMediaType::video ? 1 : 2,
                      type};
}

MediaTime ticks(int64_t v) {
    return MediaTime(v, 600);
}
// Takes a start and a duration, not an end: range(5940, 60) ends at 6000.
TimeRange range(int64_t start, int64_t duration) {
    return {ticks(start), ticks(duration)};
}

// "M0+600<1200" = media at 0 for 600 ticks from source 1200 (duration equal); "M0+300<1200+600"
// when retimed; "E600+300" = empty edit. Times in 1/600 s.
std::string describe(const CompositionTrack& track) {
    std::string out;
    for (const auto& s : track.segments()) {
        if (!out.empty()) out += ' ';
        // A time that is not a whole number of ticks gets a "~", so an edit that leaves a boundary
        // between ticks fails the comparison instead of being hidden by the conversion.
        const auto t = [](const MediaTime& m) {
            const MediaTime c = m.convertScale(600);
            std::string text = std::to_string(c.value);
            if (c != m) text += "~";
            return text;
        };
        if (s.isEmpty()) {
            out += "E" + t(s.target.start) + "+" + t(s.target.duration);
        } else {
            out += "M" + t(s.target.start) + "+" + t(s.target.duration) + "<" + t(s.sourceRange.start);
            // The source duration appears only when it differs from the target's, which marks a
            // retimed segment: "M0+1200<0+600" plays 600 ticks of source over 1200, at half speed.
            if (s.sourceRange.duration != s.target.duration) out += "+" + t(s.sourceRange.duration);
        }
    }
    return out;
}

using Edit = std::function<void(CompositionTrack&)>;

// The values are captured by copy because the closure runs later, from the table's loop. A failed
// ASSERT leaves only the closure, so the case still goes on to its comparisons.
Edit insert(int64_t srcStart, int64_t srcDuration, int64_t at) {
    return [=](CompositionTrack& t) {
        ASSERT_TRUE(
            t.insertTimeRange(range(srcStart, srcDuration), fakeTrack(TrackMediaType::video), ticks(at))
                .ok());
    };
}
Edit empty(int64_t start, int64_t duration) {
    return [=](CompositionTrack& t) { t.insertEmptyTimeRange(range(start, duration)); };
}
// `to` is the new duration of the range, not a factor: scale(200, 200, 100) squeezes 200 ticks
// into 100.
Edit scale(int64_t start, int64_t duration, int64_t to) {
    return [=](CompositionTrack& t) { t.scaleTimeRange(range(start, duration), ticks(to)); };
}

// Inserts never overwrite: what lies at or after the insertion point moves later, and a segment
// that spans it is split. Putting 120 ticks at 240 into a 600-tick clip leaves 0 to 240, the new
// media, then the remaining 360 at target 360, still reading from source 240. An insert past the
// end first adds an empty segment for the gap, which stays separate from an empty edit placed
// after it.
TEST(CompositionTrack, EditListTable) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::string expected;
        int64_t duration;
    };
    // Scaling applies one factor to everything inside the range and shifts what follows.
    // Stretching 150 to 450 from 300 ticks to 600 doubles 150 of media and 150 of empty edit, so
    // the rest starts at 750. A range that runs past the end is cut there but keeps its factor:
    // 150 to 750 scaled to 1200 is 2×, so the 150 ticks that exist become 300. Splitting a retimed
    // clip follows its speed: 150 ticks into a 2× clip, the second part starts at source 300.
    const Case cases[] = {
        {"insert at zero", {insert(0, 600, 0)}, "M0+600<0", 600},
        {"insert past the end fills the gap",
         {insert(0, 600, 0), insert(1200, 300, 900)},
         "M0+600<0 E600+300 M900+300<1200",
         1200},
        {"insert into an empty track later than zero", {insert(0, 300, 600)}, "E0+600 M600+300<0", 900},
        {"insert at the end appends", {insert(0, 600, 0), insert(0, 300, 600)}, "M0+600<0 M600+300<0", 900},
        {"insert at the start pushes everything",
         {insert(0, 600, 0), insert(3000, 300, 0)},
         "M0+300<3000 M300+600<0",
         900},
        {"insert inside splits and pushes",
         {insert(0, 600, 0), insert(3000, 120, 240)},
         "M0+240<0 M240+120<3000 M360+360<240",
         720},
        {"empty edit inside pushes",
         {insert(0, 600, 0), empty(300, 60)},
         "M0+300<0 E300+60 M360+300<300",
         660},
        {"empty edit past the end", {insert(0, 600, 0), empty(900, 60)}, "M0+600<0 E600+300 E900+60", 960},
        {"insert into an empty edit splits it",
         {empty(0, 600), insert(0, 60, 200)},
         "E0+200 M200+60<0 E260+400",
         660},
        {"scale a whole clip to double", {insert(0, 600, 0), scale(0, 600, 1200)}, "M0+1200<0+600", 1200},
        {"scale the middle of a clip",
         {insert(0, 600, 0), scale(200, 200, 100)},
         "M0+200<0 M200+100<200+200 M300+200<400",
         500},
        {"scale shifts later clips",
         {insert(0, 300, 0), insert(3000, 300, 300), scale(0, 300, 150)},
         "M0+150<0+300 M150+300<3000",
         450},
        {"scale across media and an empty edit",
         {insert(0, 300, 0), empty(300, 300), insert(600, 300, 600), scale(150, 300, 600)},
         "M0+150<0 M150+300<150+150 E450+300 E750+150 M900+300<600",
         1200},
        {"scale an empty edit alone", {empty(0, 600), scale(0, 600, 300)}, "E0+300", 300},
        {"scale beyond the end is ignored there",
         {insert(0, 300, 0), scale(150, 600, 1200)},
         "M0+150<0 M150+300<150+150",
         450},
        {"scale wholly past the end does nothing",
         {insert(0, 300, 0), scale(600, 300, 600)},
         "M0+300<0",
         300},
        {"scale to a non-positive duration does nothing",
         {insert(0, 300, 0), scale(0, 300, 0)},
         "M0+300<0",
         300},
        {"scale by a third keeps exact boundaries",
         {insert(0, 300, 0), scale(0, 300, 100)},
         "M0+100<0+300",
         100},
        {"a retimed segment splits at the right source time",
         {insert(0, 600, 0), scale(0, 600, 300), insert(3000, 60, 150)},
         "M0+150<0+300 M150+60<3000 M210+150<300+300",
         360},
        {"empty range inserts nothing", {insert(0, 0, 100)}, "", 0},
        {"negative or empty empty-edits are ignored", {empty(-60, 120), empty(0, 0)}, "", 0},
    };
    for (const auto& c : cases) {
        // Failures inside the closures are reported at the closure's own line, so the trace is
        // what names the case.
        SCOPED_TRACE(c.name);
        CompositionTrack track(1, TrackMediaType::video);
        for (const auto& e : c.edits)
            e(track);
        EXPECT_EQ(describe(track), c.expected);
        // The duration is the end of the last segment, empty or not, so a track that finishes with
        // an empty edit is as long as that edit reaches.
        EXPECT_EQ(track.duration(), ticks(c.duration));
    }
}

TEST(CompositionTrack, InsertErrors) {
    struct Case {
        const char* name;
        TimeRange source;
        TrackMediaType type;
        MediaTime at;
        QString kind;
    };
    // The source is 6000 ticks long. A range must start before that end and may pass it by at most
    // one tick, so 5940 + 62 = 6002 is refused.
    const Case cases[] = {
        {"negative insertion time", range(0, 60), TrackMediaType::video, ticks(-1),
         MediaErrorKind::invalidTime},
        {"invalid insertion time", range(0, 60), TrackMediaType::video, MediaTime::invalid(),
         MediaErrorKind::invalidTime},
        {"negative source duration", range(0, -60), TrackMediaType::video, ticks(0),
         MediaErrorKind::invalidTime},
        {"source starts before zero", range(-60, 120), TrackMediaType::video, ticks(0),
         MediaErrorKind::sourceOutOfRange},
        {"source starts at the end", range(6000, 60), TrackMediaType::video, ticks(0),
         MediaErrorKind::sourceOutOfRange},
        {"source ends two ticks late", range(5940, 62), TrackMediaType::video, ticks(0),
         MediaErrorKind::sourceOutOfRange},
        {"audio into video", range(0, 60), TrackMediaType::audio, ticks(0),
         MediaErrorKind::mediaTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompositionTrack track(1, TrackMediaType::video);
        // The track starts with a clip so that a refused insert which still split, moved or added
        // segments would show up against `before`.
        track.insertTimeRange(range(0, 600), fakeTrack(TrackMediaType::video), ticks(0)).ok();
        const auto before = describe(track);
        const auto result = track.insertTimeRange(c.source, fakeTrack(c.type), c.at);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_FALSE(result.error().message.isEmpty());
        EXPECT_EQ(describe(track), before) << "a failed insert changes nothing";
    }
    // One tick past the end is the rounding allowance of seconds converted at 600.
    CompositionTrack track(1, TrackMediaType::video);
    // 5940 + 61 = 6001 is still accepted, one tick short of the refused row in the table.
    EXPECT_TRUE(track.insertTimeRange(range(5940, 61), fakeTrack(TrackMediaType::video), ticks(0)).ok());
}

TEST(CompositionTrack, MappingFollowsRetimedSegments) {
    CompositionTrack track(1, TrackMediaType::video);
    // Inserting at 300 on an empty track leaves an empty segment from 0 to 300, so source 1200 to
    // 1800 first plays at 300 to 900.
    ASSERT_TRUE(track.insertTimeRange(range(1200, 600), fakeTrack(TrackMediaType::video), ticks(300)).ok());
    track.scaleTimeRange(range(300, 600), ticks(300)); // 2× speed
    // A time in the gap still has a mapping, to an empty segment. Only times outside the track,
    // checked at the end, have none.
    EXPECT_TRUE(track.mappingAt(ticks(0))->isEmpty());
    EXPECT_EQ(track.mappingAt(ticks(300))->sourceTime, ticks(1200));
    // 150 ticks into the segment at 2× is 300 ticks of source: 1200 + 300 = 1500.
    EXPECT_EQ(track.mappingAt(ticks(450))->sourceTime, ticks(1500));
    EXPECT_EQ(track.mappingAt(MediaTime(5, 6))->sourceTime, ticks(1600)); // 500 → 1200 + 2·200
    EXPECT_DOUBLE_EQ(track.mappingAt(ticks(599))->segment->rate(), 2.0);
    // The end is exclusive: 599 still falls in the segment, while 600, the track's duration, maps
    // to nothing.
    EXPECT_FALSE(track.mappingAt(ticks(600)).has_value());
    EXPECT_FALSE(track.mappingAt(ticks(-1)).has_value());
}

TEST(Composition, TracksIdsAndDuration) {
    Composition composition;
    // These pointers are used again after further tracks are added, so addTrack must not move
    // existing tracks.
    CompositionTrack* v1 = composition.addTrack(TrackMediaType::video);
    CompositionTrack* a1 = composition.addTrack(TrackMediaType::audio);
    CompositionTrack* v2 = composition.addTrack(TrackMediaType::video);
    ASSERT_TRUE(v1 && a1 && v2);
    // IDs are handed out from 1 in a single sequence shared by video and audio.
    EXPECT_EQ(v1->trackID(), 1);
    EXPECT_EQ(a1->trackID(), 2);
    EXPECT_EQ(v2->trackID(), 3);
    // ID 2 belongs to the audio track, and an ID can't be reused even for another type. The
    // refused call adds nothing, so three video tracks are counted below: 1, 3 and 7.
    EXPECT_EQ(composition.addTrack(TrackMediaType::video, 2), nullptr);
    EXPECT_EQ(composition.addTrack(TrackMediaType::video, 7)->trackID(), 7);
    EXPECT_EQ(composition.tracks(TrackMediaType::video).size(), 3u);
    EXPECT_EQ(composition.tracks(TrackMediaType::audio).front(), a1);

    // Trailing empty edits count: a timeline of stills has a duration.
    v1->insertEmptyTimeRange(range(0, 3000));
    ASSERT_TRUE(a1->insertTimeRange(range(0, 600), fakeTrack(TrackMediaType::audio), ticks(0)).ok());
    // The longest track sets the duration: 3000 ticks of empty edit on `v1` against 600 of audio.
    EXPECT_EQ(composition.duration(), ticks(3000));
    // An empty edit has no picture, so a track holding nothing else reports a zero size. `v2`
    // takes its size from its media, although an empty segment comes first.
    EXPECT_EQ(v1->naturalSize(), QSizeF(0, 0));
    ASSERT_TRUE(v2->insertTimeRange(range(0, 60), fakeTrack(TrackMediaType::video), ticks(60)).ok());
    EXPECT_EQ(v2->naturalSize(), QSizeF(1920, 1080));

    // A copy is a deep, independent snapshot.
    const Composition snapshot = composition;
    // `v1` still belongs to `composition`, so pushing its 3000 ticks back by 600 must leave the
    // snapshot's track as it was.
    v1->insertEmptyTimeRange(range(0, 600));
    EXPECT_EQ(snapshot.duration(), ticks(3000));
    EXPECT_EQ(composition.duration(), ticks(3600));
}

} // namespace
} // namespace cutova
