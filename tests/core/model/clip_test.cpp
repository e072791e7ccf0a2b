/*
 * Covers a single clip as a value: its defaults when built from a media reference, the beat
 * markers it shows, and its JSON form. The decoding tests build their input from one minimal
 * document, kRequired, to which clipJson adds members, and then look either at the error kind and
 * key path or at the decoded values. Decoding is lenient about numbers out of range, which it
 * adjusts, but strict about missing keys, wrong types and unknown names. The last test goes the
 * other way and checks which keys are written.
 */
#include "model/Clip.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Has no braces, so that clipJson can add members before closing the object. DecodeRules cuts out
// or replaces pieces of this text by exact match, such as the duration of 30 and the empty effects
// list. If the spacing or order here changes, those replacements find nothing and the cases decode
// a complete document instead of a broken one.
const QByteArray kRequired =
    R"("id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678",)"
    R"("mediaReference":{"id":"5A0C6E2B-1F3D-4E5A-8B7C-9D0E1F2A3B4C","url":"file:///v/a.mp4",)"
    R"("fileName":"a.mp4","duration":30,"mediaType":"video","width":1920,"height":1080},)"
    R"("timelineStart":2,"mediaStart":1,"mediaDuration":10,"effects":[])";

// The comma is added only when there is something after it, because JSON allows no trailing comma.
QByteArray clipJson(const char* extra = "") {
    QByteArray text = "{" + kRequired;
    if (*extra) text += QByteArray(",") + extra;
    return text + "}";
}

Clip sampleClip() {
    return Clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), "a.mp4", 30, MediaType::video, 1920,
                               1080),
                4);
}

} // namespace

TEST(Clip, NewClipTakesTheWholeFile) {
    const Clip clip = sampleClip();
    EXPECT_FALSE(clip.id.isNull());
    EXPECT_EQ(clip.timelineStart, 4);
    EXPECT_EQ(clip.mediaStart, 0);
    EXPECT_EQ(clip.mediaDuration, 30);
    EXPECT_EQ(clip.speed, 1);
    EXPECT_EQ(clip.volume, 1);
    EXPECT_FALSE(clip.hasSpeedKeyframes() || clip.hasVolumeKeyframes() || clip.hasBeatMarkers());
    EXPECT_FALSE(clip.audioDetached || clip.isAudioMuted || clip.isGrouped());
    EXPECT_FALSE(clip.inTransition || clip.label || clip.color);
    EXPECT_EQ(clip.displayName(), QStringLiteral("a.mp4"));
    // Without a label the display name falls back to the file name of the media; a label takes its
    // place.
    Clip labelled = clip;
    labelled.label = QStringLiteral("Intro");
    EXPECT_EQ(labelled.displayName(), QStringLiteral("Intro"));
}

TEST(Clip, VisibleBeatMarkersUseAHalfOpenMediaRange) {
    Clip clip = sampleClip();
    clip.mediaStart = 2;
    clip.mediaDuration = 5;
    // Beat times count from the start of the media file, not of the clip, so the window runs from
    // 2 to 2 + 5 = 7. The beat at 2.0 is in and the one at 7.0 is out; a following clip that
    // starts at media time 7 would show that one, so a beat on a cut is not shown twice.
    for (double t : {1.99, 2.0, 4.5, 6.999, 7.0, -1.0}) clip.beatMarkers.push_back(BeatMarker(t, BeatStrength::weak));
    std::vector<double> visible;
    for (const auto& beat : clip.visibleBeatMarkers()) visible.push_back(beat.mediaTime);
    EXPECT_EQ(visible, (std::vector<double>{2.0, 4.5, 6.999}));
}

TEST(Clip, DecodeRules) {
    // A null counts as an absent member and takes the default, but a value of the wrong type is an
    // error: 0 does not pass for false. Errors inside nested values carry the whole path, with
    // list positions in brackets, as in beatMarkers[0].strength.
    expectDecodeRules<Clip>({
        {"required keys only", clipJson(), true},
        {"every default null",
         clipJson(R"("speed":null,"volume":null,"volumeKeyframes":null,"speedKeyframes":null,"audioDetached":null,)"
                  R"("isAudioMuted":null,"inTransition":null,"groupID":null,"label":null,"color":null,)"
                  R"("beatMarkers":null)"),
         true},
        {"effects missing",
         QByteArray(clipJson()).replace(R"(,"effects":[])", ""), false, CodingErrorKind::keyNotFound, "effects"},
        {"media reference broken", QByteArray(clipJson()).replace(R"("duration":30,)", ""), false,
         CodingErrorKind::keyNotFound, "mediaReference.duration"},
        {"speed wrong type", clipJson(R"("speed":"fast")"), false, CodingErrorKind::typeMismatch, "speed"},
        {"flag wrong type", clipJson(R"("isAudioMuted":0)"), false, CodingErrorKind::typeMismatch, "isAudioMuted"},
        {"unknown colour", clipJson(R"("color":"Teal")"), false, CodingErrorKind::dataCorrupted, "color"},
        {"bad transition type", clipJson(R"("inTransition":{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678",)"
                                         R"("type":"Cross Dissolve","duration":1})"),
         false, CodingErrorKind::dataCorrupted, "inTransition.type"},
        {"group id not a uuid", clipJson(R"("groupID":"group-1")"), false, CodingErrorKind::dataCorrupted, "groupID"},
        {"beat without strength", clipJson(R"("beatMarkers":[{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","mediaTime":1}])"),
         false, CodingErrorKind::keyNotFound, "beatMarkers[0].strength"},
        {"bad effect", clipJson().replace(R"("effects":[])", R"("effects":[{"type":"bloom"}])"), false,
         CodingErrorKind::keyNotFound, "effects[0].id"},
    });

    // The document has none of the optional members, so the values read here are the decoder's own
    // defaults.
    auto minimal = decodeJson<Clip>(clipJson());
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(minimal->speed, 1);
    EXPECT_EQ(minimal->volume, 1);
    EXPECT_TRUE(minimal->speedKeyframes.empty() && minimal->volumeKeyframes.empty() && minimal->beatMarkers.empty());
    EXPECT_FALSE(minimal->audioDetached || minimal->isAudioMuted);
    EXPECT_FALSE(minimal->inTransition || minimal->groupID || minimal->label || minimal->color);
    EXPECT_EQ(minimal->mediaReference.width, 1920);
}

TEST(Clip, DecoderClampsSpeedsAndVolume) {
    struct Case {
        const char* extra;
        double speed, volume;
    };
    // Out of range values are moved to the nearer bound and do not fail the decode. Speed is held
    // to 0.25...4, so 8 gives 4 and -3 gives 0.25; volume is held to 0...2. Each row sets one
    // member, so the other column stays at its default of 1.
    const Case cases[] = {
        {R"("speed":8)", 4, 1},       {R"("speed":0.1)", 0.25, 1},  {R"("speed":0)", 0.25, 1},
        {R"("speed":-3)", 0.25, 1},   {R"("speed":2.5)", 2.5, 1},   {R"("volume":3)", 1, 2},
        {R"("volume":-1)", 1, 0},     {R"("volume":0.4)", 1, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto clip = decodeJson<Clip>(clipJson(c.extra));
        ASSERT_TRUE(clip.ok());
        EXPECT_EQ(clip->speed, c.speed);
        EXPECT_EQ(clip->volume, c.volume);
    }

    // Keyframe speeds and volumes from a document are taken as stored, beyond a new keyframe's
    // range too; only a speed no timing works with (0 or below, or so near 0 that the clip would
    // never end) takes the nearest one a clip can have, so no stored value can stall the ramp.
    auto ramp = decodeJson<Clip>(clipJson(
        R"("speedKeyframes":[{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":0,"speed":0},)"
        R"({"id":"B1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":2,"speed":-1,"easing":"Ease In"},)"
        R"({"id":"C1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":4,"speed":10},)"
        R"({"id":"E1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":5,"speed":0.1}],)"
        R"("volumeKeyframes":[{"id":"D1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":0,"volume":1.5},)"
        R"({"id":"F1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":1,"volume":3},)"
        R"({"id":"01B2C3D4-E5F6-4789-8ABC-DEF012345678","time":2,"volume":-1}])"));
    ASSERT_TRUE(ramp.ok()) << ramp.error().message().toStdString();
    ASSERT_EQ(ramp->speedKeyframes.size(), 4u);
    EXPECT_EQ(ramp->speedKeyframes[0].speed, 0.25);
    EXPECT_EQ(ramp->speedKeyframes[1].speed, 0.25);
    EXPECT_EQ(ramp->speedKeyframes[2].speed, 10);
    // 0.1 lies below the 0.25 floor of the constant speed, but it is positive and the ramp can be
    // timed with it, so it stays.
    EXPECT_EQ(ramp->speedKeyframes[3].speed, 0.1);
    EXPECT_EQ(ramp->speedKeyframes[1].easing, EasingMode::easeIn);
    ASSERT_EQ(ramp->volumeKeyframes.size(), 3u);
    EXPECT_EQ(ramp->volumeKeyframes[0].volume, 1.5);
    EXPECT_EQ(ramp->volumeKeyframes[1].volume, 3);
    // Volume plays no part in timing, so even a negative keyframe volume is kept, where the
    // constant volume would become 0.
    EXPECT_EQ(ramp->volumeKeyframes[2].volume, -1);
    EXPECT_TRUE(std::isfinite(ramp->timelineDuration()));

    // Held at nearly 0 the clip would never end; ramped up from it, it takes a while.
    auto endless = decodeJson<Clip>(clipJson(
        R"("speedKeyframes":[{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":0,"speed":1e-300}])"));
    ASSERT_TRUE(endless.ok()) << endless.error().message().toStdString();
    // A lone keyframe sets the speed for all 10 s of media, so 1e-300 would make the clip last
    // 1e301 s. With 0.25 it lasts 40 s.
    EXPECT_EQ(endless->speedKeyframes[0].speed, 0.25);
    auto rising = decodeJson<Clip>(clipJson(
        R"("speedKeyframes":[{"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":0,"speed":1e-300},)"
        R"({"id":"B1B2C3D4-E5F6-4789-8ABC-DEF012345678","time":1,"speed":2}])"));
    ASSERT_TRUE(rising.ok()) << rising.error().message().toStdString();
    // The same speed is kept here because the next keyframe leads away from it. Along a straight
    // ramp the first second of media takes ln(2 / 1e-300) / 2, about 346 s: long, but finite.
    EXPECT_EQ(rising->speedKeyframes[0].speed, 1e-300);
    EXPECT_EQ(rising->speedKeyframes[1].speed, 2);
    EXPECT_TRUE(std::isfinite(rising->timelineDuration()));
}

TEST(Clip, WrittenKeysAndRoundTrip) {
    Clip clip = sampleClip();
    const QByteArray text = encodeJson(clip).value();
    // Members without a value (inTransition, groupID, label and color) are left out, while empty
    // lists and false flags are written.
    EXPECT_EQ(writtenKeys(text),
              keyList({"id", "mediaReference", "timelineStart", "mediaStart", "mediaDuration", "effects", "speed",
                       "volume", "volumeKeyframes", "speedKeyframes", "audioDetached", "isAudioMuted",
                       "beatMarkers"}));
    // The empty list has to be written, since a document without effects does not decode. The
    // match is on text, so it also depends on the writer's spacing around the colon.
    EXPECT_TRUE(text.contains("\"effects\" : []"));
    expectStableCoding(clip);

    // Gives the members values unlike their defaults, so that one dropped in coding cannot pass
    // unnoticed. Speed 0.75 and volume 1.25 stay within the decoder's bounds; a value outside them
    // would come back changed.
    clip.effects = {Effect(EffectType::vignette), Effect(EffectType::echo, {{"mix", 0.9}})};
    clip.speed = 0.75;
    clip.volume = 1.25;
    clip.volumeKeyframes = {VolumeKeyframe(0, 0, EasingMode::easeIn), VolumeKeyframe(2, 1, EasingMode::linear)};
    clip.speedKeyframes = {SpeedKeyframe(1, 2, EasingMode::easeInOut), SpeedKeyframe(3, 0.5, EasingMode::linear)};
    clip.audioDetached = true;
    clip.isAudioMuted = true;
    clip.inTransition = Transition(TransitionType::clockWipe, 0.8);
    clip.groupID = makeUuid();
    clip.label = QStringLiteral("B-roll / take 2");
    clip.color = TimelineColor::indigo;
    // The beat at -2 lies before the start of the media; it is never visible, yet it is stored
    // with the clip.
    clip.beatMarkers = {BeatMarker(1.5, BeatStrength::strong), BeatMarker(-2, BeatStrength::weak)};
    EXPECT_EQ(writtenKeys(encodeJson(clip).value()),
              keyList({"id", "mediaReference", "timelineStart", "mediaStart", "mediaDuration", "effects", "speed",
                       "volume", "volumeKeyframes", "speedKeyframes", "audioDetached", "isAudioMuted",
                       "inTransition", "groupID", "label", "color", "beatMarkers"}));
    expectStableCoding(clip);
}
