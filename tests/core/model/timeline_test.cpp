/*
 * Exercises the timeline model as a whole: its starting layout, numbered track creation, clip
 * lookup by id, total duration, trimming of empty tracks and JSON decoding. The tests share no
 * state; they build or decode timelines of their own, change the public lists directly and then
 * call the method to be checked. Small helpers supply clips, track names for comparison, and
 * overlay JSON for the legacy form, in which text overlays sit in one flat list and not inside
 * text tracks.
 */
#include "model/Timeline.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// The length on the timeline is the media duration divided by speed, so clipAt(5, 10, 2) fills 5 s
// and ends at 10.
Clip clipAt(double start, double mediaDuration, double speed = 1) {
    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/a.mov")), QStringLiteral("a.mov"),
                             mediaDuration, MediaType::video),
              start);
    clip.speed = speed;
    return clip;
}

// Reads only the name member, so one helper serves the video, audio and text track lists alike.
std::vector<QString> namesOf(const auto& tracks) {
    std::vector<QString> names;
    for (const auto& t : tracks) names.push_back(t.name);
    return names;
}

// One overlay of a text track, for legacy documents.
QByteArray overlayJson(const char* id, const char* text) {
    TextOverlay o(QString::fromUtf8(text), 0, 1);
    // Replaces the generated id with a known one. The parse result is dereferenced unchecked, so
    // callers must pass a well-formed UUID.
    o.id = *parseUuid(QString::fromUtf8(id));
    return encodeJson(o).value();
}

} // namespace

TEST(Timeline, DefaultLayout) {
    const Timeline timeline = Timeline::defaultLayout();
    EXPECT_EQ(namesOf(timeline.videoTracks), keyList({"Video 1"}));
    EXPECT_EQ(namesOf(timeline.audioTracks), keyList({"Audio 1"}));
    EXPECT_EQ(namesOf(timeline.textTracks), keyList({"Text 1"}));
    EXPECT_TRUE(timeline.adjustmentTracks.empty());
    EXPECT_TRUE(timeline.markers.empty());
    const Track& video = timeline.videoTracks[0];
    EXPECT_EQ(video.type, TrackType::video);
    EXPECT_EQ(timeline.audioTracks[0].type, TrackType::audio);
    EXPECT_TRUE(video.clips.empty());
    EXPECT_EQ(video.blendMode, BlendMode::normal);
    EXPECT_FALSE(video.isMuted || video.isLocked || video.isAudioMuted || video.color);
    EXPECT_FALSE(timeline.textTracks[0].isHidden || timeline.textTracks[0].isLocked);
    // Ids are made anew for every layout, so two default timelines never share a track id even
    // though their names match.
    EXPECT_NE(timeline.videoTracks[0].id, Timeline::defaultLayout().videoTracks[0].id);

    const QByteArray text = encodeJson(timeline).value();
    EXPECT_EQ(writtenKeys(text), keyList({"videoTracks", "audioTracks", "textTracks", "adjustmentTracks", "markers"}));
    // Empty lists are written as [] and not left out, which keeps the set of keys the same for a
    // new timeline and a full one.
    EXPECT_TRUE(text.contains("\"adjustmentTracks\" : []"));
    EXPECT_TRUE(text.contains("\"markers\" : []"));
    EXPECT_EQ(timeline.duration(), 0);
    expectStableCoding(timeline);
}

TEST(Timeline, NumberedTrackCreation) {
    Timeline timeline = Timeline::defaultLayout();
    EXPECT_EQ(timeline.addVideoTrack().name, "Video 2");
    // Leaves two tracks, Video 1 and Video 3, once the next line has run. The following name is
    // built from the count, 2 + 1, and so repeats Video 3; names are therefore not unique and
    // cannot identify a track.
    timeline.videoTracks.erase(timeline.videoTracks.begin() + 1);
    timeline.videoTracks.push_back(Track(QStringLiteral("Video 3"), TrackType::video));
    // Named after the count, not after the names present.
    EXPECT_EQ(timeline.addVideoTrack().name, "Video 3");
    EXPECT_EQ(timeline.addAudioTrack().name, "Audio 2");
    EXPECT_EQ(timeline.addAudioTrack().type, TrackType::audio);
    EXPECT_EQ(timeline.addTextTrack().name, "Text 2");
    // The default layout has no adjustment tracks, so numbering starts at 1 here, while the other
    // kinds start at 2.
    const AdjustmentTrack& adjustment = timeline.addAdjustmentTrack();
    EXPECT_EQ(adjustment.name, "Adjustment 1");
    EXPECT_TRUE(adjustment.layers.empty());
    EXPECT_FALSE(adjustment.isLocked || adjustment.isHidden || adjustment.color);
    EXPECT_EQ(timeline.videoTracks.size(), 3u);
}

TEST(Timeline, FindClipSearchesVideoBeforeAudio) {
    Timeline timeline = Timeline::defaultLayout();
    timeline.addVideoTrack();
    Clip shared = clipAt(0, 4);
    // The copy keeps the id of the original, which puts the same id in a video and an audio track.
    // The differing start, 9 against 0, shows which one the search returned.
    Clip inAudio = shared;
    inAudio.timelineStart = 9;
    timeline.audioTracks[0].clips.push_back(inAudio);
    timeline.videoTracks[1].clips = {clipAt(0, 1), shared};
    const Clip* found = timeline.findClip(shared.id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->timelineStart, 0);
    // The result points at the element inside the timeline and is not a copy, so edits made
    // through it take effect. Adding or removing clips in that track can leave such a pointer
    // dangling.
    EXPECT_EQ(found, &timeline.videoTracks[1].clips[1]);
    EXPECT_EQ(timeline.findClip(makeUuid()), nullptr);

    timeline.findClip(shared.id)->label = QStringLiteral("found");
    EXPECT_EQ(timeline.videoTracks[1].clips[1].label, QStringLiteral("found"));
}

TEST(Timeline, OverlaysAndDuration) {
    Timeline timeline = Timeline::defaultLayout();
    timeline.videoTracks[0].clips.push_back(clipAt(5, 10, 2)); // ends at 10
    EXPECT_EQ(timeline.duration(), 10);
    timeline.textTracks[0].overlays.push_back(TextOverlay(QStringLiteral("a"), 12, 3));
    EXPECT_EQ(timeline.duration(), 15);

    // Refers to an element of the text track list, which may move when the list grows, so it is
    // used up before addTextTrack is called again.
    TextTrack& hidden = timeline.addTextTrack();
    hidden.isHidden = true;
    hidden.overlays.push_back(TextOverlay(QStringLiteral("hidden"), 20, 1));
    EXPECT_EQ(timeline.duration(), 21); // hidden overlays still count
    timeline.addTextTrack().overlays.push_back(TextOverlay(QStringLiteral("b"), 0, 1));
    // Overlays come back in track order with those of hidden tracks left out, so three text tracks
    // give only a and b. Duration treats hidden tracks differently and does count them.
    const auto overlays = timeline.allTextOverlays();
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[0].text, "a");
    EXPECT_EQ(overlays[1].text, "b");

    // Starts at 30 and lasts 2, so the layer alone moves the end from 21 to 32.
    timeline.addAdjustmentTrack().layers.push_back(AdjustmentLayer(30, 2, {}, std::nullopt, std::nullopt, false));
    EXPECT_EQ(timeline.duration(), 32); // disabled layers count
    timeline.audioTracks[0].clips.push_back(clipAt(40, 1));
    timeline.audioTracks[0].isMuted = true;
    EXPECT_EQ(timeline.duration(), 41); // muted tracks count
    timeline.markers.push_back(Marker(QStringLiteral("late"), 100, MarkerColor::red));
    EXPECT_EQ(timeline.duration(), 41); // markers do not
}

// Trimming works from the end of a list and stops at the first track with content, so an empty
// track below a filled one survives. Video and audio keep at least one track even if all are
// empty; adjustment tracks may drop to none, and text tracks and markers are not touched.
TEST(Timeline, RemoveTrailingEmptyTracks) {
    struct Case {
        const char* name;
        std::vector<bool> videoFilled;
        std::vector<bool> adjustmentFilled;
        std::size_t videoLeft;
        std::size_t adjustmentLeft;
    };
    // Each row lists which tracks hold content, in order, then the counts expected to remain. For
    // example, {false, true} keeps both tracks because the last is filled, while {true, false,
    // false} is cut back to 1.
    const Case cases[] = {
        {"clips, empty, empty", {true, false, false}, {}, 1, 0},
        {"empty, empty", {false, false}, {}, 1, 0},
        {"empty, clips", {false, true}, {}, 2, 0},
        {"adjustment layers, empty", {true}, {true, false}, 1, 1},
        {"adjustment empty", {true}, {false}, 1, 0},
        {"adjustment empty, layers", {true}, {false, true}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = Timeline::defaultLayout();
        // Drops the default Video 1 so that the list holds exactly the tracks the row describes.
        timeline.videoTracks.clear();
        for (bool filled : c.videoFilled) {
            timeline.addVideoTrack();
            if (filled) timeline.videoTracks.back().clips.push_back(clipAt(0, 1));
        }
        for (bool filled : c.adjustmentFilled) {
            timeline.addAdjustmentTrack();
            if (filled) timeline.adjustmentTracks.back().layers.push_back(AdjustmentLayer(0, 1));
        }
        timeline.addAudioTrack();
        timeline.addTextTrack();
        timeline.markers.push_back(Marker(QStringLiteral("m"), 1, MarkerColor::blue));
        timeline.removeTrailingEmptyTracks();
        EXPECT_EQ(timeline.videoTracks.size(), c.videoLeft);
        EXPECT_EQ(timeline.adjustmentTracks.size(), c.adjustmentLeft);
        EXPECT_EQ(timeline.audioTracks.size(), 1u); // "Audio 1" and "Audio 2", both empty
        EXPECT_EQ(timeline.textTracks.size(), 2u);  // text tracks stay
        EXPECT_EQ(timeline.markers.size(), 1u);
    }
}

TEST(Timeline, DecodeRulesAndLegacyOverlays) {
    const QByteArray a = overlayJson("11111111-2222-4333-8444-555555555555", "first");
    const QByteArray b = overlayJson("11111111-2222-4333-8444-666666666666", "second");
    // Left without braces so that each case can append further keys before the object is closed.
    const QByteArray base = R"("videoTracks":[],"audioTracks":[])";
    // A row gives a name, the JSON and whether it must decode, then the error kind and the path of
    // the offending value when it must not. The same broken overlay {} fails when textOverlays is
    // the only text key and passes when textTracks is present, because the legacy list is then not
    // read at all.
    expectDecodeRules<Timeline>({
        {"only the track lists", "{" + base + "}", true},
        {"without audioTracks", R"({"videoTracks":[]})", false, CodingErrorKind::keyNotFound, "audioTracks"},
        {"markers null", "{" + base + R"(,"markers":null,"adjustmentTracks":null})", true},
        {"bad legacy overlay", "{" + base + R"(,"textOverlays":[{}]})", false, CodingErrorKind::keyNotFound,
         "textOverlays[0].id"},
        {"legacy list ignored beside textTracks", "{" + base + R"(,"textTracks":[],"textOverlays":[{}]})", true},
        {"bad marker", "{" + base + R"(,"markers":[{"name":"x"}]})", false, CodingErrorKind::keyNotFound,
         "markers[0].id"},
    });

    // A flat legacy list becomes a single text track named Text 1, with the overlays in their old
    // order and the track's flags and optional fields at their defaults.
    const auto legacy = decodeJson<Timeline>("{" + base + R"(,"textOverlays":[)" + a + "," + b + "]}");
    ASSERT_TRUE(legacy.ok()) << legacy.error().message().toStdString();
    ASSERT_EQ(legacy->textTracks.size(), 1u);
    const TextTrack& migrated = legacy->textTracks[0];
    EXPECT_EQ(migrated.name, "Text 1");
    EXPECT_FALSE(migrated.id.isNull());
    ASSERT_EQ(migrated.overlays.size(), 2u);
    EXPECT_EQ(migrated.overlays[0].text, "first");
    EXPECT_EQ(migrated.overlays[1].text, "second");
    EXPECT_FALSE(migrated.isLocked || migrated.isHidden || migrated.color || migrated.lastModifiedBy);
    EXPECT_TRUE(legacy->adjustmentTracks.empty());
    EXPECT_TRUE(legacy->markers.empty());
    // Written back in the current form.
    const QByteArray rewritten = encodeJson(legacy.value()).value();
    EXPECT_FALSE(rewritten.contains("textOverlays"));
    EXPECT_TRUE(rewritten.contains("\"textTracks\""));

    // No track is made up when there is nothing to migrate. In the last row an empty textTracks
    // still takes precedence, so the legacy overlay beside it is dropped and the result has no
    // text tracks.
    const std::pair<const char*, QByteArray> noText[] = {
        {"empty legacy list", "{" + base + R"(,"textOverlays":[]})"},
        {"null legacy list", "{" + base + R"(,"textTracks":null,"textOverlays":null})"},
        {"no text keys", "{" + base + "}"},
        {"empty text tracks beside legacy overlays", "{" + base + R"(,"textTracks":[],"textOverlays":[)" + a + "]}"},
    };
    for (const auto& [name, json] : noText) {
        SCOPED_TRACE(name);
        const auto decoded = decodeJson<Timeline>(json);
        ASSERT_TRUE(decoded.ok());
        EXPECT_TRUE(decoded->textTracks.empty());
    }
}
