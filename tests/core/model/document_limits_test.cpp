// A project document's impossible values: numbers no edit can make are refused with the field's
// path, and ids that two items share (or a group named after a clip) are renewed, with words for
// the user, and nothing else changes. Every case is the golden project with one value changed.
#include "FixtureFiles.h"
#include "ModelTestSupport.h"
#include "model/Project.h"
#include "model/Project.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unordered_set>

using namespace cutova;
using namespace cutova::testing;

namespace {

// The golden project with the first `from` after `anchor` replaced by `to`.
QByteArray changed(const char* anchor, const char* from, const char* to) {
    // Each call works on its own freshly read copy of the fixture, so no replacement leaks from
    // one case into the next.
    QByteArray text = readFixture("project_current.json");
    // The anchor moves the start of the search past earlier matches. The vignette case needs it:
    // the text `"radius" : 1` is also the beginning of the blur's `"radius" : 12`, so a search for
    // it alone could alter the blur and the error would then carry another path.
    const qsizetype start = text.indexOf(anchor);
    // These checks are the non-fatal kind because a fatal one can stand only in a function that
    // returns void. If the fixture no longer holds the text, the failure prints the text that was
    // sought.
    EXPECT_GE(start, 0) << anchor;
    const qsizetype at = text.indexOf(from, start);
    EXPECT_GE(at, 0) << from;
    // Exactly the bytes of `from` are taken out, whatever the length of `to`. A comma inside
    // `from` must therefore come back in `to`; it is there so that `15,` cannot match the
    // beginning of a longer number such as 150.
    return text.replace(at, qsizetype(qstrlen(from)), to);
}

// With the text as its own anchor, the first occurrence in the whole document is the one changed;
// later occurrences stay as they are.
QByteArray changed(const char* from, const char* to) {
    return changed(from, from, to);
}

// 1e308 is still a finite double (the largest is about 1.8e308), so it is a proper JSON number and
// does not become infinity. A refusal therefore comes from a limit on the field and not from the
// parser, and the expected path shows that the right field was blamed.
TEST(DocumentLimits, AbsurdNumbersAreRefusedWithTheirField) {
    const char* clip0 = "timeline.videoTracks[0].clips[0]";
    const char* clip1 = "timeline.videoTracks[0].clips[1]";
    // Joins a clip's path and the rest of a field's path: clip0 with ".volume" gives
    // "timeline.videoTracks[0].clips[0].volume".
    const auto at = [](const char* base, const char* rest) {
        static std::vector<std::string> kept; // DecodeCase holds a pointer
        kept.push_back(std::string(base) + rest);
        return kept.back().c_str();
    };
    // A kind of its own, apart from a missing key or a wrong type: the field is present and is a
    // number, only one that cannot be.
    const CodingErrorKind invalid = CodingErrorKind::invalidValue;
    // The unchanged project comes first as a control, since refusals would prove nothing if the
    // fixture itself did not decode. The last two rows guard the other side, so that a limit
    // cannot be drawn too tight: a radius of 900 and a marker at 36000 s (10 * 3600) must still be
    // read.
    expectDecodeRules<Project>({
        {"the golden project", readFixture("project_current.json"), true},
        {"a marker at 1e308 s", changed(R"("timelineStart" : 15,)", R"("timelineStart" : 1e308,)"), false, invalid,
         "timeline.markers[1].timelineStart"},
        {"a blur radius of 1e308", changed(R"("radius" : 12)", R"("radius" : 1e308)"), false, invalid,
         at(clip0, ".effects[1].parameters.radius")},
        {"a radius keyframe of -1e308", changed(R"("value" : 20)", R"("value" : -1e308)"), false, invalid,
         at(clip0, ".effects[1].keyframes.radius[1].value")},
        {"an oscillator at 1e308 Hz", changed(R"("frequency" : 2)", R"("frequency" : 1e308)"), false, invalid,
         at(clip0, ".effects[1].animations.intensity.frequency")},
        {"a speed keyframe at 1e308 s", changed(R"("time" : 3,)", R"("time" : 1e308,)"), false, invalid,
         at(clip1, ".speedKeyframes[1].time")},
        {"a speed keyframe of 1e308", changed(R"("speed" : 2)", R"("speed" : 1e308)"), false, invalid,
         at(clip1, ".speedKeyframes[1].speed")},
        {"a clip volume of 1e308", changed(R"("volume" : 0.8)", R"("volume" : 1e308)"), false, invalid,
         at(clip0, ".volume")},
        {"a beat at 1e308 s", changed(R"("mediaTime" : 3.25)", R"("mediaTime" : 1e308)"), false, invalid,
         at(clip0, ".beatMarkers[0].mediaTime")},
        {"a transition of 1e308 s", changed(R"("type" : "crossDissolve")", R"("duration" : 0.5)", R"("duration" : 1e308)"),
         false, invalid, at(clip1, ".inTransition.duration")},
        {"a caption word at -1e308 s", changed(R"("startTime" : 0.3)", R"("startTime" : -1e308)"), false, invalid,
         "timeline.textTracks[0].overlays[1].wordTimings[1].startTime"},
        {"a text 1e308 points tall", changed(R"("fontSize" : 56)", R"("fontSize" : 1e308)"), false, invalid,
         "timeline.textTracks[0].overlays[0].fontSize"},
        {"an adjustment layer's vignette of 1e308", changed(R"("type" : "vignette")", R"("radius" : 1)", R"("radius" : 1e308)"),
         false, invalid, "timeline.adjustmentTracks[0].layers[0].effects[0].parameters.radius"},
        // Large but possible values still read.
        {"a blur radius of 900", changed(R"("radius" : 12)", R"("radius" : 900)"), true},
        {"a marker at ten hours", changed(R"("timelineStart" : 15,)", R"("timelineStart" : 36000,)"), true},
    });
}

// Gathers ids in document order, video tracks before audio tracks. The renewal test relies on this
// order when it takes the front element as the first clip of the first video track.
std::vector<Uuid> clipIDs(const Timeline& timeline) {
    std::vector<Uuid> ids;
    // The list holds pointers because a braced list cannot hold references, and a list of the
    // track vectors themselves would copy them.
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) ids.push_back(clip.id);
    return ids;
}

// A set keeps one of each value, so the sizes agree only when nothing repeats: three ids with one
// pair among them give a set of two.
bool allDistinct(const std::vector<Uuid>& ids) {
    return std::unordered_set<Uuid>(ids.begin(), ids.end()).size() == ids.size();
}

// The golden project with its first video track listed twice.
QByteArray withDuplicatedTrack() {
    // The copy is made on the parsed JSON because it concerns a whole subtree, which a text
    // replacement with fixed strings could not repeat.
    QJsonObject root = QJsonDocument::fromJson(readFixture("project_current.json")).object();
    QJsonObject timeline = root[u"timeline"].toObject();
    QJsonArray video = timeline[u"videoTracks"].toArray();
    // The copy goes behind the original, which makes the original the first holder of each id and
    // the copy the one to be renewed.
    video.append(video.at(0));
    // toObject and toArray return values, not views into the root, so the changed array has to be
    // put back into the timeline and the timeline into the root, inner one first. Without either
    // step the document would be written unchanged.
    timeline[u"videoTracks"] = video;
    root[u"timeline"] = timeline;
    return QJsonDocument(root).toJson();
}

// Unlike impossible numbers, repeated ids do not make decoding fail. They are mended afterwards by
// renewRepeatedIdentities, which changes the project in place and returns the sentence for the
// user.
TEST(DocumentLimits, RepeatedIdsAreRenewedAndSaid) {
    const char* clip0 = "0A1B2C3D-0000-4000-8000-000000000005";
    const char* clip1 = "0A1B2C3D-0000-4000-8000-000000000014";
    const char* group = "0A1B2C3D-0000-4000-8000-000000000018";
    struct Case {
        const char* name;
        QByteArray json;
        const char* said; // empty: nothing to mend
        // Only the duplicated track raises this to 2, which shows that a repeated track is kept
        // under a new id and not dropped.
        std::size_t videoTracks = 1;
    };
    // The sentence counts the items by kind and turns plural by their total: the copied track
    // brings 2 clips, 1 track, 1 transition and 2 effects, six in all, hence "have one of their
    // own". A group named after a clip is worded differently, because clips may share a group and
    // only the clash with a clip's id is wrong.
    const std::vector<Case> cases = {
        {"the golden project", readFixture("project_current.json"), ""},
        {"two clips sharing one id", changed(clip1, clip0),
         "1 clip repeated another's id and now has one of its own."},
        {"a clip grouped with itself", changed(group, clip1),
         "1 clip group used a clip's id and now has one of its own."},
        {"a duplicated track", withDuplicatedTrack(),
         "2 clips, 1 track, 1 transition, 2 effects repeated another's id and now have one of their own.", 2},
        {"two markers sharing one id",
         changed("0A1B2C3D-0000-4000-8000-000000000033", "0A1B2C3D-0000-4000-8000-000000000032"),
         "1 marker repeated another's id and now has one of its own."},
        // One id names one thing whatever its kind: the later holder is renewed.
        {"a text sharing its track's id",
         changed("0A1B2C3D-0000-4000-8000-000000000022", "0A1B2C3D-0000-4000-8000-000000000021"),
         "1 text repeated another's id and now has one of its own."},
        {"a clip sharing its track's id", changed(clip1, "0A1B2C3D-0000-4000-8000-000000000004"),
         "1 clip repeated another's id and now has one of its own."},
        {"two effects of one clip sharing an id",
         changed("0A1B2C3D-0000-4000-8000-000000000007", "0A1B2C3D-0000-4000-8000-000000000006"),
         "1 effect repeated another's id and now has one of its own."},
        {"a transition sharing a clip's id", changed("0A1B2C3D-0000-4000-8000-000000000017", clip0),
         "1 transition repeated another's id and now has one of its own."},
        {"an adjustment layer's effect sharing a clip's effect's id",
         changed("0A1B2C3D-0000-4000-8000-000000000030", "0A1B2C3D-0000-4000-8000-000000000006"),
         "1 effect repeated another's id and now has one of its own."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeJson<Project>(c.json);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message().toStdString();
        Project project = decoded.value();
        // A copy from before the mending, to compare against, because the next call alters
        // `project` itself.
        const Project before = project;
        EXPECT_EQ(renewRepeatedIdentities(project), QString::fromUtf8(c.said));
        // Fatal, because the checks below index the first track.
        ASSERT_EQ(project.timeline.videoTracks.size(), c.videoTracks);
        // This covers clip ids only. For tracks, texts, effects, markers and transitions the
        // evidence is the exact count in the sentence and the empty second pass.
        EXPECT_TRUE(allDistinct(clipIDs(project.timeline)));
        // The first holder keeps its id; nothing but ids changed.
        EXPECT_EQ(project.timeline.videoTracks[0].id, before.timeline.videoTracks[0].id);
        EXPECT_EQ(clipIDs(project.timeline).front(), clipIDs(before.timeline).front());
        EXPECT_EQ(project.timeline.duration(), before.timeline.duration());
        EXPECT_EQ(project.timeline.markers.size(), before.timeline.markers.size());
        // Group ids are not part of clipIDs, so the distinctness check cannot notice a clip
        // grouped with itself. The optional is tested before it is read, as a clip may have no
        // group.
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips)
                    EXPECT_FALSE(clip.groupID && *clip.groupID == clip.id);
        // A second pass finds nothing more, and the mended project reads back as it is.
        EXPECT_EQ(renewRepeatedIdentities(project), QString());
        EXPECT_EQ(decodeJson<Project>(encodeJson(project).value()).value(), project);
    }
}

} // namespace
