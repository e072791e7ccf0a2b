/*
 * Checks projects as whole documents: decoding stored fixtures, rejecting damaged ones, creating
 * and copying projects, and deriving the short summary. The fixtures cover the current format, an
 * older one with loose text overlays, and a minimal one that relies on defaults. The current
 * fixture must come back byte for byte; the other two are read and then rewritten in the current
 * form. Damaged documents are made by replacing a piece of fixture text, and each has to fail with
 * an expected error kind and key path. Times come from a manual clock wherever an exact value is
 * compared.
 */
#include "FixtureFiles.h"
#include "ModelTestSupport.h"
#include "model/Project.h"
#include "model/ProjectSummary.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Text that does not parse gives an invalid QDateTime instead of an error. A mistyped literal thus
// shows up as a failed comparison.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// On failure it records the decoder's message and returns a default project, since a function with
// a return value cannot use ASSERT. The calling test goes on, and its later expectations may then
// fail as a consequence.
Project decodeFixture(const char* name) {
    auto project = decodeJson<Project>(readFixture(name));
    EXPECT_TRUE(project.ok()) << (project.ok() ? "" : project.error().message().toStdString());
    return project.ok() ? project.value() : Project{};
}

// The complete key list in written order, including the two optional sync keys that are left out
// when unset.
const auto kProjectKeys = keyList({"id", "name", "createdAt", "modifiedAt", "settings", "timeline",
                                   "syncStatus", "lastSyncedAt", "cloudRecordChangeTag", "isCloudEnabled"});

} // namespace

// Pins the current format in both directions. A change to the encoder's output has to be matched
// by a change to the fixture.
TEST(ProjectFixtures, CurrentFormatIsTheEncodersOwnOutput) {
    // The fixture is read a second time as raw bytes, because the decoded project no longer holds
    // its original text.
    const QByteArray golden = readFixture("project_current.json");
    const Project project = decodeFixture("project_current.json");
    // Decoding and encoding again gives the fixture back byte for byte, keys in declaration order.
    EXPECT_EQ(encodeJson(project).value().toStdString(), golden.toStdString());
    EXPECT_EQ(writtenKeys(golden), kProjectKeys);

    EXPECT_EQ(project.name, "Summer Trip / Cut 2");
    EXPECT_EQ(project.createdAt, at("2026-06-01T09:15:00Z"));
    EXPECT_EQ(project.settings.canvasRatio, CanvasRatio::r9_16);
    EXPECT_EQ(project.syncStatus, SyncStatus::synced);
    EXPECT_EQ(project.lastSyncedAt, at("2026-06-03T18:40:00Z"));
    EXPECT_TRUE(project.isCloudEnabled);
    const Timeline& t = project.timeline;
    // Sizes are asserted before the elements are indexed, here and for the text tracks and
    // markers.
    ASSERT_EQ(t.videoTracks.size(), 1u);
    ASSERT_EQ(t.videoTracks[0].clips.size(), 2u);
    EXPECT_EQ(t.videoTracks[0].clips[0].effects[1].presetID, QStringLiteral("disco"));
    // A clock entry of 0 is kept; at() would throw if the decoder had dropped it.
    EXPECT_EQ(t.videoTracks[0].vectorClock.at("F00D-DEVICE-B"), 0);
    ASSERT_EQ(t.textTracks.size(), 1u);
    const TextOverlay& caption = t.textTracks[0].overlays[1];
    EXPECT_TRUE(caption.hasWordTimings());
    // The f suffix matters: a stored float widened to double is not equal to the double 0.6, so a
    // plain literal would fail.
    EXPECT_EQ(caption.wordTimings->at(2).confidence, 0.6f);
    EXPECT_EQ(caption.captionHighlightStyle, CaptionHighlightStyle::karaoke);
    EXPECT_EQ(t.adjustmentTracks[0].layers[0].label, QStringLiteral("Look"));
    EXPECT_FALSE(t.adjustmentTracks[0].layers[0].effects[0].isEnabled);
    ASSERT_EQ(t.markers.size(), 2u);
    EXPECT_EQ(t.markers[0].color, MarkerColor::orange);
    // The helper's text is compared with the fixture as well, so its round trip has to end in the
    // same bytes.
    EXPECT_EQ(expectStableText(project).toStdString(), golden.toStdString());
}

// The older format kept text overlays directly in the timeline. Decoding gathers them in a single
// track named "Text 1", and the project is written in the current form from then on.
TEST(ProjectFixtures, LegacyTextOverlaysBecomeOneTextTrack) {
    const Project project = decodeFixture("project_legacy_text_overlays.json");
    // The fixture also stands for absent settings and sync fields, which take their defaults here.
    EXPECT_EQ(project.settings.canvasRatio, CanvasRatio::original);
    EXPECT_EQ(project.settings.canvasBackground, CanvasBackground::darkGray);
    EXPECT_EQ(project.syncStatus, SyncStatus::local);
    EXPECT_FALSE(project.isCloudEnabled);
    ASSERT_EQ(project.timeline.textTracks.size(), 1u);
    const TextTrack& track = project.timeline.textTracks[0];
    EXPECT_EQ(track.name, "Text 1");
    ASSERT_EQ(track.overlays.size(), 2u);
    EXPECT_EQ(track.overlays[0].text, "Welcome");
    const TextOverlay& second = track.overlays[1];
    EXPECT_EQ(second.entranceAnimation, TextAnimation::typewriter);
    // Fields the old overlay lacks are filled in: zero letter spacing, no box width, and zero for
    // the green background component although red is 0.1.
    EXPECT_EQ(second.letterSpacing, 0);
    EXPECT_FALSE(second.textBoxWidth);
    EXPECT_EQ(second.bgColorRed, 0.1);
    EXPECT_EQ(second.bgColorGreen, 0);
    EXPECT_EQ(project.timeline.markers[0].name, "Cue");
    EXPECT_EQ(project.timeline.duration(), 14); // the legacy overlay outlasts the clip

    const QByteArray rewritten = expectStableText(project);
    // The old key must not return on writing, or a later decode would meet both forms.
    EXPECT_FALSE(rewritten.contains("textOverlays"));
    EXPECT_EQ(writtenKeys(rewritten), keyList({"id", "name", "createdAt", "modifiedAt", "settings",
                                               "timeline", "syncStatus", "isCloudEnabled"}));
}

// A document with little more than the required keys. Empty track lists stay empty, so the default
// tracks of a new project are not added.
TEST(ProjectFixtures, MinimalProjectTakesEveryDefault) {
    const Project project = decodeFixture("project_minimal.json");
    EXPECT_EQ(project.name, "Bare");
    EXPECT_EQ(project.modifiedAt, at("2025-02-01T00:00:00Z"));
    EXPECT_EQ(project.syncStatus, SyncStatus::local);
    // One check for both optionals: it fails if either is set.
    EXPECT_FALSE(project.lastSyncedAt || project.cloudRecordChangeTag);
    EXPECT_FALSE(project.isCloudEnabled);
    EXPECT_TRUE(project.timeline.videoTracks.empty());
    EXPECT_TRUE(project.timeline.textTracks.empty());
    EXPECT_TRUE(project.timeline.adjustmentTracks.empty());
    EXPECT_TRUE(project.timeline.markers.empty());
    // A timeline without content lasts 0 seconds.
    EXPECT_EQ(project.timeline.duration(), 0);
    const QByteArray text = expectStableText(project);
    // Defaults are written out, so after one save the document no longer depends on the decoder
    // filling them in.
    EXPECT_TRUE(text.contains("\"canvasBackground\" : \"darkGray\""));
    EXPECT_TRUE(text.contains("\"isCloudEnabled\" : false"));
}

// Each row breaks one thing in a valid document. The path names the failing spot from the root,
// with indexes for list elements, so errors deep in a clip can be located.
TEST(Project, DecodeRules) {
    const QByteArray minimal = readFixture("project_minimal.json");
    // Edits a copy of the fixture, so rows do not affect each other. The search text has to match
    // the fixture's bytes, spacing included: the minimal file writes "key": value, the current one
    // "key" : value. QByteArray::replace leaves the text unchanged when nothing matches.
    auto replaced = [&](const char* from, const char* to) { return QByteArray(minimal).replace(from, to); };
    const QByteArray current = readFixture("project_current.json");
    // The error kinds separate two cases: dataCorrupted for text that cannot be read as the
    // field's type or enum, and invalidValue for a readable number outside the permitted range,
    // such as a zero frame rate or a negative duration.
    expectDecodeRules<Project>({
        {"sync fields null",
         replaced(
             R"("name": "Bare",)",
             R"("name": "Bare", "syncStatus": null, "lastSyncedAt": null, "cloudRecordChangeTag": null, "isCloudEnabled": null,)"),
         true},
        {"unknown sync status",
         replaced(R"("name": "Bare",)", R"("name": "Bare", "syncStatus": "uploading",)"), false,
         CodingErrorKind::dataCorrupted, "syncStatus"},
        {"without timeline",
         replaced(R"("timeline": {"videoTracks": [], "audioTracks": []})", R"("other": 1)"), false,
         CodingErrorKind::keyNotFound, "timeline"},
        {"without modifiedAt", replaced(R"("modifiedAt": "2025-02-01T00:00:00Z",)", ""), false,
         CodingErrorKind::keyNotFound, "modifiedAt"},
        {"date that is not ISO-8601", replaced("2025-01-31T23:59:59Z", "31/01/2025"), false,
         CodingErrorKind::dataCorrupted, "createdAt"},
        {"settings without sampleRate", replaced(R"(, "sampleRate": 48000)", ""), false,
         CodingErrorKind::keyNotFound, "settings.sampleRate"},
        {"a deep failure fails the document",
         QByteArray(current).replace(R"("strength" : "weak")", R"("strength" : "medium")"), false,
         CodingErrorKind::dataCorrupted, "timeline.videoTracks[0].clips[0].beatMarkers[1].strength"},
        // Values no document can hold, as a damaged or hand-made file might carry.
        {"a clip starting at 1e308 s",
         QByteArray(current).replace(R"("timelineStart" : 5.333333333333333)", R"("timelineStart" : 1e308)"),
         false, CodingErrorKind::invalidValue, "timeline.videoTracks[0].clips[1].timelineStart"},
        {"a negative media duration",
         QByteArray(current).replace(R"("mediaDuration" : 8)", R"("mediaDuration" : -8)"), false,
         CodingErrorKind::invalidValue, "timeline.videoTracks[0].clips[0].mediaDuration"},
        {"a media file of negative length",
         QByteArray(current).replace(R"("duration" : 42.5)", R"("duration" : -1)"), false,
         CodingErrorKind::invalidValue, "timeline.videoTracks[0].clips[0].mediaReference.duration"},
        {"a canvas 10^12 wide", replaced(R"("width": 1280)", R"("width": 1000000000000)"), false,
         CodingErrorKind::invalidValue, "settings.width"},
        {"a canvas of no height", replaced(R"("height": 720)", R"("height": 0)"), false,
         CodingErrorKind::invalidValue, "settings.height"},
        {"a frame rate of zero", replaced(R"("frameRate": 24)", R"("frameRate": 0)"), false,
         CodingErrorKind::invalidValue, "settings.frameRate"},
        {"a caption word without confidence fails the document",
         QByteArray(current).replace(R"(,
                "confidence" : 0.91)",
                                     ""),
         false, CodingErrorKind::keyNotFound, "timeline.textTracks[0].overlays[1].wordTimings[1].confidence"},
    });
}

// Creates a project at a fixed time, gives it sync data and a marker, then copies it a day later.
// The copy takes over the content but starts its own identity, dates and sync state.
TEST(Project, NewProjectAndCopy) {
    const ProjectSettings settings{1920, 1080, 30, 48000, CanvasRatio::r16_9, CanvasBackground::darkGray};
    ManualWallClock clock(at("2026-02-03T04:05:06Z"));
    Project project(QStringLiteral("Trip"), settings, clock);
    EXPECT_FALSE(project.id.isNull());
    EXPECT_EQ(project.createdAt, at("2026-02-03T04:05:06Z"));
    EXPECT_EQ(project.modifiedAt, project.createdAt);
    expectStableCoding(project);
    // Taken before the project is built, so the creation time can only be equal or later. The
    // project's clock argument is left out here on purpose.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_GE(Project(QStringLiteral("Now"), settings).createdAt, before); // the system clock by default
    EXPECT_EQ(project.settings, settings);
    EXPECT_EQ(project.timeline.videoTracks.size(), 1u);
    EXPECT_EQ(project.timeline.textTracks[0].name, "Text 1");
    EXPECT_EQ(project.syncStatus, SyncStatus::local);
    const QByteArray text = encodeJson(project).value();
    // The unset sync date and change tag are missing from the list, while status and enabled flag
    // are written even at their defaults.
    EXPECT_EQ(writtenKeys(text), keyList({"id", "name", "createdAt", "modifiedAt", "settings", "timeline",
                                          "syncStatus", "isCloudEnabled"}));
    EXPECT_TRUE(text.contains("\"syncStatus\" : \"local\""));

    project.timeline.markers.push_back(Marker(QStringLiteral("m"), 1, MarkerColor::green));
    // The sync fields are moved away from their defaults first; otherwise a copy that wrongly
    // carried them over would look the same as one that reset them.
    project.syncStatus = SyncStatus::conflict;
    project.lastSyncedAt = at("2026-01-01T00:00:00Z");
    project.cloudRecordChangeTag = QStringLiteral("tag");
    project.isCloudEnabled = true;
    // Thirty hours after 04:05:06 on 3 February is 10:05:06 on 4 February, the time expected of
    // the copy.
    clock.advance(std::chrono::hours(30));
    const Project copy = Project::copy(project, project.name + QStringLiteral(" Copy"), clock);
    // A fresh id keeps the copy apart from its source, and the cleared sync fields below keep it
    // from passing as the same cloud record.
    EXPECT_NE(copy.id, project.id);
    EXPECT_EQ(copy.name, "Trip Copy");
    EXPECT_EQ(copy.createdAt, at("2026-02-04T10:05:06Z"));
    EXPECT_EQ(copy.modifiedAt, copy.createdAt);
    EXPECT_EQ(copy.timeline, project.timeline);
    EXPECT_EQ(copy.settings, project.settings);
    EXPECT_EQ(copy.syncStatus, SyncStatus::local);
    EXPECT_FALSE(copy.lastSyncedAt || copy.cloudRecordChangeTag);
    EXPECT_FALSE(copy.isCloudEnabled);
}

// A project built without arguments has one video, one audio and one text track, whereas a plain
// Timeline{} has none. The second half makes sure decoding does not confuse the two.
TEST(Project, ADefaultProjectStartsOnTheDefaultTimeline) {
    const Project project;
    ASSERT_EQ(project.timeline.videoTracks.size(), 1u);
    ASSERT_EQ(project.timeline.audioTracks.size(), 1u);
    ASSERT_EQ(project.timeline.textTracks.size(), 1u);
    EXPECT_EQ(project.timeline.videoTracks[0].name, "Video 1");
    EXPECT_EQ(project.timeline.audioTracks[0].name, "Audio 1");
    EXPECT_EQ(project.timeline.textTracks[0].name, "Text 1");
    EXPECT_TRUE(project.timeline.adjustmentTracks.empty());
    EXPECT_TRUE(project.timeline.markers.empty());
    // A stored timeline replaces the default one rather than adding to it: one without tracks
    // stays without tracks.
    Project stored(QStringLiteral("Stored"), ProjectSettings{});
    // Replaces the default timeline with an empty one before encoding, so any track found after
    // decoding would have come from the decoder.
    stored.timeline = Timeline{};
    const auto decoded = decodeJson<Project>(encodeJson(stored).value());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().timeline, Timeline{});
}

// Builds summaries from an empty and a filled project and checks which keys each writes.
TEST(ProjectSummary, FromProjectAndCoding) {
    Project project(QStringLiteral("Empty"),
                    ProjectSettings{1080, 1920, 30, 48000, CanvasRatio::r9_16, CanvasBackground::black});
    const ProjectSummary empty = ProjectSummary::of(project, std::nullopt);
    EXPECT_EQ(empty.id, project.id);
    EXPECT_EQ(empty.name, "Empty");
    EXPECT_EQ(empty.modifiedAt, project.modifiedAt);
    // An empty project has no duration in its summary, although its timeline reports 0. The key is
    // then left out, as the thumbnail path is.
    EXPECT_FALSE(empty.duration);
    // The label comes from the project's settings, and a portrait size has no short name.
    EXPECT_EQ(empty.resolutionLabel, QStringLiteral("1080x1920"));
    EXPECT_EQ(writtenKeys(encodeJson(empty).value()),
              keyList({"id", "name", "modifiedAt", "resolutionLabel"}));

    const Project full = decodeFixture("project_current.json");
    const ProjectSummary summary = ProjectSummary::of(full, QStringLiteral("/p/x.thumb.jpg"));
    EXPECT_GT(*summary.duration, 0);
    // Compares an optional with a plain number, which is true only if the optional is set and
    // holds that value.
    EXPECT_EQ(summary.duration, full.timeline.duration());
    EXPECT_EQ(summary.thumbnailPath, QStringLiteral("/p/x.thumb.jpg"));
    EXPECT_EQ(writtenKeys(encodeJson(summary).value()),
              keyList({"id", "name", "modifiedAt", "duration", "resolutionLabel", "thumbnailPath"}));
    // Duration, resolution label and thumbnail may be absent from a stored summary; the
    // modification time may not.
    expectDecodeRules<ProjectSummary>({
        {"required only",
         R"({"id":"C0FFEE00-1234-4ABC-8DEF-000000000001","name":"n","modifiedAt":"2025-01-01T00:00:00Z"})",
         true},
        {"without modifiedAt", R"({"id":"C0FFEE00-1234-4ABC-8DEF-000000000001","name":"n"})", false,
         CodingErrorKind::keyNotFound, "modifiedAt"},
    });
}
