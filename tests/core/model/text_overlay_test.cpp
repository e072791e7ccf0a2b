/*
 * Exercises the text overlay from construction through JSON coding to the values used for
 * rendering. One minimal JSON object is the base for the decoding tests, which add or remove a key
 * and then look at the resulting value or at the kind and path of the error. The other tests cover
 * which keys are written and in what order, when keyframes count as present, how extreme numbers
 * are bounded without changing the stored fields, and how text transforms treat letters and
 * spaces.
 */
#include "model/TextOverlay.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

#include <QJsonDocument>

#include <limits>

using namespace cutova;
using namespace cutova::testing;

namespace {

// The 26 keys an overlay must have, with plain values.
const QByteArray kRequiredOnly = R"({
  "id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301", "text": "Hello", "fontFamily": "Georgia", "fontSize": 40,
  "fontWeight": "bold", "isItalic": true, "colorRed": 1, "colorGreen": 0.5, "colorBlue": 0, "colorAlpha": 1,
  "positionX": 0.25, "positionY": 0.75, "timelineStart": 2, "duration": 3, "opacity": 0.8,
  "backgroundColor": "solid", "alignment": "left", "hasStroke": false, "strokeColorRed": 0,
  "strokeColorGreen": 0, "strokeColorBlue": 0, "strokeWidth": 2, "hasShadow": true, "shadowRadius": 4,
  "shadowOffsetX": 1, "shadowOffsetY": 1
})";

// Works on the text: it cuts the closing brace and appends a comma, the member and a new brace.
// The member must therefore be a complete key and value pair. A key already in the base would
// occur twice, so the null fontSize case also removes the original entry, and an empty member
// leaves a trailing comma that the caller has to cut off.
QByteArray withMember(const char* member) {
    QByteArray text = kRequiredOnly.trimmed();
    text.chop(1);
    return text + "," + member + "}";
}

// Goes through a parsed object rather than text, so the key's position and its commas do not
// matter. The result comes back with its keys sorted, which makes it unsuitable for checks on key
// order.
QByteArray withoutKey(const char* key) {
    const QJsonValue root = parseJsonText(kRequiredOnly);
    QJsonObject object = root.toObject();
    object.remove(QString::fromUtf8(key));
    return QJsonDocument(object).toJson();
}

} // namespace

TEST(TextOverlay, NewOverlayInitialValues) {
    const TextOverlay o(QStringLiteral("Title"), 2, 3);
    EXPECT_FALSE(o.id.isNull());
    EXPECT_EQ(o.fontFamily, "Helvetica Neue");
    EXPECT_EQ(o.fontSize, 64);
    EXPECT_EQ(o.fontWeight, FontWeight::regular);
    EXPECT_TRUE(o.hasShadow);
    EXPECT_EQ(o.shadowRadius, 4);
    EXPECT_EQ(o.strokeWidth, 2);
    EXPECT_EQ(o.alignment, TextAlignment::center);
    EXPECT_EQ(o.entranceDuration, 0.3);
    // The end is derived from start and duration: 2 + 3 = 5.
    EXPECT_EQ(o.timelineEnd(), 5);
    EXPECT_FALSE(o.hasKeyframes());
    EXPECT_FALSE(o.hasWordTimings());

    // 42 keys: the five optionals are left out and keyframes is an empty object.
    const QByteArray text = encodeJson(o).value();
    const auto keys = writtenKeys(text);
    EXPECT_EQ(keys.size(), 42u);
    EXPECT_EQ(keys.front(), "id");
    // The keyframes key comes last here because four of the five optionals, which would follow it,
    // are unset. The fifth, textBoxWidth, has its place between exitDuration and scale.
    EXPECT_EQ(keys.back(), "keyframes");
    EXPECT_TRUE(text.contains("\"keyframes\" : {}"));
    expectStableCoding(o);
}

TEST(TextOverlay, AllFortySevenKeysInDeclarationOrder) {
    // Sets all five optionals, textBoxWidth, wordTimings, both caption highlights and color, which
    // brings the 42 keys of a new overlay to 47.
    TextOverlay o(QStringLiteral("Caption"), 0, 2);
    o.textBoxWidth = 0.6;
    o.keyframes["opacity"] = {PropertyKeyframe(0, 0, EasingMode::easeOut), PropertyKeyframe(1, 1, EasingMode::linear)};
    o.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("Cap"), 0, 0.5, 0.9f)};
    o.captionHighlightStyle = CaptionHighlightStyle::pop;
    o.captionHighlightColor = CaptionHighlightColor::cyan;
    o.color = TimelineColor::lime;
    // The lists are compared in order, so moving a key in the encoder fails here even if the set
    // of keys stays the same.
    EXPECT_EQ(writtenKeys(encodeJson(o).value()),
              keyList({"id", "text", "fontFamily", "fontSize", "fontWeight", "isItalic", "isUnderline",
                       "textTransform", "letterSpacing", "lineHeightMultiple", "colorRed", "colorGreen", "colorBlue",
                       "colorAlpha", "positionX", "positionY", "timelineStart", "duration", "opacity",
                       "backgroundColor", "bgColorRed", "bgColorGreen", "bgColorBlue", "alignment", "hasStroke",
                       "strokeColorRed", "strokeColorGreen", "strokeColorBlue", "strokeWidth", "hasShadow",
                       "shadowRadius", "shadowOffsetX", "shadowOffsetY", "entranceAnimation", "exitAnimation",
                       "entranceDuration", "exitDuration", "textBoxWidth", "scale", "rotation", "isLocked",
                       "isHidden", "keyframes", "wordTimings", "captionHighlightStyle", "captionHighlightColor",
                       "color"}));
    EXPECT_TRUE(o.hasWordTimings());
    expectStableCoding(o);

    o.wordTimings = std::vector<WordTiming>{}; // present but empty: written, yet no caption
    EXPECT_FALSE(o.hasWordTimings());
    EXPECT_TRUE(encodeJson(o).value().contains("\"wordTimings\" : []"));
}

// Of the 47 keys, 26 are required. The other 21 are checked here in part: 16 take a default when
// missing, and the five optionals stay empty.
TEST(TextOverlay, RequiredOnlyDecodesWithDefaults) {
    const auto decoded = decodeJson<TextOverlay>(kRequiredOnly);
    // Stops the test on a failed decode, before the value is read from a result that holds an
    // error.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message().toStdString();
    const TextOverlay& o = decoded.value();
    EXPECT_EQ(o.text, "Hello");
    EXPECT_EQ(o.fontWeight, FontWeight::bold);
    EXPECT_FALSE(o.isUnderline);
    EXPECT_EQ(o.textTransform, TextTransform::none);
    EXPECT_EQ(o.letterSpacing, 0);
    EXPECT_EQ(o.lineHeightMultiple, 1);
    EXPECT_EQ(o.bgColorRed, 0);
    EXPECT_EQ(o.entranceAnimation, TextAnimation::none);
    EXPECT_EQ(o.exitAnimation, TextAnimation::none);
    EXPECT_EQ(o.exitDuration, 0.3);
    EXPECT_FALSE(o.textBoxWidth);
    EXPECT_EQ(o.scale, 1);
    EXPECT_EQ(o.rotation, 0);
    EXPECT_FALSE(o.isLocked || o.isHidden);
    EXPECT_TRUE(o.keyframes.empty());
    EXPECT_FALSE(o.wordTimings || o.captionHighlightStyle || o.captionHighlightColor || o.color);
}

TEST(TextOverlay, DecodeRules) {
    // Each row gives a label, the JSON and whether it decodes, followed for failures by the error
    // kind and the path to the offending value. A null is accepted for a defaulted or optional key
    // but not for a required one, and a default does not excuse a wrong type. Paths join keys with
    // dots and show list positions in brackets, as in wordTimings[0].confidence. The background
    // row starts from an empty member, so it cuts the last two characters, the stray comma and the
    // brace, and adds the brace again.
    expectDecodeRules<TextOverlay>({
        {"letterSpacing null is 0", withMember(R"("letterSpacing":null)"), true},
        {"textBoxWidth null is absent", withMember(R"("textBoxWidth":null)"), true},
        {"unknown keys ignored", withMember(R"("glow":{"x":1})"), true},
        {"missing hasShadow", withoutKey("hasShadow"), false, CodingErrorKind::keyNotFound, "hasShadow"},
        {"missing id", withoutKey("id"), false, CodingErrorKind::keyNotFound, "id"},
        {"null fontSize", withMember(R"("fontSize":null)").replace(R"("fontSize": 40,)", ""), false,
         CodingErrorKind::valueNotFound, "fontSize"},
        {"no such exit animation", withMember(R"("exitAnimation":"bounce")"), false,
         CodingErrorKind::dataCorrupted, "exitAnimation"},
        {"defaulted key of the wrong type", withMember(R"("isUnderline":"yes")"), false,
         CodingErrorKind::typeMismatch, "isUnderline"},
        {"background is a style, not a colour", withMember("").replace(R"("solid")", R"("black")").chopped(2) + "}",
         false, CodingErrorKind::dataCorrupted, "backgroundColor"},
        {"caption word without confidence",
         withMember(R"("wordTimings":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3302","word":"a","startTime":0,"duration":1}])"),
         false, CodingErrorKind::keyNotFound, "wordTimings[0].confidence"},
        {"keyframe list of the wrong type", withMember(R"("keyframes":{"opacity":{}})"), false,
         CodingErrorKind::typeMismatch, "keyframes.opacity"},
    });
    // The same null gives two outcomes: a defaulted number becomes 0, while an optional stays
    // empty.
    const auto null = decodeJson<TextOverlay>(withMember(R"("letterSpacing":null,"textBoxWidth":null)"));
    EXPECT_EQ(null->letterSpacing, 0);
    EXPECT_FALSE(null->textBoxWidth);
    // Stored values are not clamped.
    EXPECT_EQ(decodeJson<TextOverlay>(withMember(R"("scale":-40)"))->scale, -40);
}

TEST(TextOverlay, KeyframeQueriesAndProperties) {
    TextOverlay o(QStringLiteral("k"), 0, 1);
    // Creates a map entry with an empty list. Such an entry must not count as animation, so both
    // queries look at the lists and not just at the presence of the key.
    o.keyframes["opacity"] = {};
    EXPECT_FALSE(o.hasKeyframes());
    EXPECT_FALSE(o.hasKeyframes("opacity"));
    EXPECT_FALSE(o.hasKeyframes("scale"));
    o.keyframes["scale"] = {PropertyKeyframe(0, 2, EasingMode::linear)};
    EXPECT_TRUE(o.hasKeyframes());
    EXPECT_TRUE(o.hasKeyframes("scale"));

    const auto& properties = TextOverlay::keyframeableProperties();
    // These ranges are narrower than the render bounds tested below: font size ends at 200 here
    // but is rendered up to 1000, and scale ends at 3 here but at 20 there.
    const std::tuple<const char*, const char*, double, double> expected[] = {
        {"positionX", "X", 0, 1},         {"positionY", "Y", 0, 1},     {"opacity", "Opacity", 0, 1},
        {"fontSize", "Size", 12, 200},    {"scale", "Scale", 0.1, 3},   {"rotation", "Rotation", -360, 360},
    };
    // Has to be fatal, since the loop indexes the expected table by the property list's size.
    ASSERT_EQ(properties.size(), std::size(expected));
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto& [name, display, lo, hi] = expected[i];
        EXPECT_EQ(properties[i].name, name);
        EXPECT_EQ(properties[i].displayName, display);
        EXPECT_EQ(properties[i].minimum, lo);
        EXPECT_EQ(properties[i].maximum, hi);
    }
}

TEST(TextOverlay, RenderBoundsKeepStoredValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    TextOverlay o(QStringLiteral("big"), 0, 1);
    o.fontSize = 1e12;
    o.strokeWidth = 1e9;
    o.shadowRadius = -5;
    o.letterSpacing = -1e6;
    // Infinity is treated as a very large number and ends at the upper bound of 20, unlike NaN,
    // which has no side to be clamped to.
    o.scale = inf;
    EXPECT_EQ(o.renderFontSize(), 1000);
    EXPECT_EQ(o.renderStrokeWidth(), 100);
    EXPECT_EQ(o.renderShadowRadius(), 0);
    EXPECT_EQ(o.renderLetterSpacing(), -200);
    EXPECT_EQ(o.renderScale(), 20);
    EXPECT_EQ(o.fontSize, 1e12); // the stored value is as read
    // In-range values pass unchanged; NaN falls back to the initial value.
    const std::tuple<double (*)(double), double, double> cases[] = {
        {TextOverlay::boundedFontSize, 72, 72},      {TextOverlay::boundedFontSize, nan, 64},
        {TextOverlay::boundedFontSize, 0, 1},        {TextOverlay::boundedStrokeWidth, nan, 2},
        {TextOverlay::boundedShadowRadius, nan, 4},  {TextOverlay::boundedLetterSpacing, 3.5, 3.5},
        {TextOverlay::boundedScale, nan, 1},         {TextOverlay::boundedScale, 0.1, 0.1},
    };
    for (const auto& [bound, in, out] : cases) EXPECT_EQ(bound(in), out) << in;
}

TEST(TextOverlayEnums, CasesNamesAndTransforms) {
    EXPECT_EQ(allCases<FontWeight>().size(), 8u);
    EXPECT_EQ(displayName(FontWeight::semibold), "Semibold");
    EXPECT_EQ(displayName(TextTransform::capitalize), "Title Case");
    EXPECT_EQ(displayName(TextBackgroundStyle::rounded), "Rounded");
    EXPECT_EQ(displayName(TextAlignment::center), "Center");
    EXPECT_EQ(displayName(TextAnimation::slideLeft), "Slide Left");
    // Parsing takes the raw stored name, so a display name with a space gives no value.
    EXPECT_FALSE(enumFromRaw<TextAnimation>(u"Slide Left"));
    // Typewriter is the one animation that may not be used as an exit; looping over all cases
    // means a new one is expected to allow exit unless this line changes.
    for (const auto& entry : allCases<TextAnimation>())
        EXPECT_EQ(allowsExit(entry.value), entry.value != TextAnimation::typewriter) << entry.raw;

    // Capitalize raises the first letter after whitespace and lowers the rest, so "NASA's
    // DATA-driven" becomes "Nasa's Data-driven": neither an apostrophe nor a hyphen starts a word.
    // Double spaces, tabs and line breaks are kept. Uppercase can lengthen the text, as ß turns
    // into SS, so positions in the input need not fit the output.
    const std::tuple<TextTransform, const char*, const char*> cases[] = {
        {TextTransform::none, "hELLO wORLD", "hELLO wORLD"},
        {TextTransform::uppercase, "Straße 12", "STRASSE 12"},
        {TextTransform::lowercase, "ÉCOLE Mixed", "école mixed"},
        {TextTransform::capitalize, "hELLO  wORLD\tNEW\nline", "Hello  World\tNew\nLine"},
        {TextTransform::capitalize, "NASA's DATA-driven", "Nasa's Data-driven"},
        {TextTransform::capitalize, "", ""},
    };
    for (const auto& [transform, in, out] : cases)
        EXPECT_EQ(apply(transform, QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}
