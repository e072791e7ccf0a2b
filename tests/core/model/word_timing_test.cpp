/*
 * Checks how timed caption words and caption highlight settings are coded as JSON. Word timings
 * must survive a round trip with their id and float confidence intact, and incomplete ones are
 * refused. Highlight styles are matched by raw value, and highlight colours are compared and
 * stored component by component without clamping.
 */
#include "model/WordTiming.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(WordTiming, CodingAndDecodeRules) {
    // The accented letter and the slash test text that a JSON writer might escape or mangle.
    const WordTiming word(QStringLiteral("héllo/world"), 0.32, 0.41, 0.87f);
    const WordTiming back = expectStableCoding(word);
    EXPECT_EQ(back.id, word.id);
    // As a double, 0.87f is about 0.8700000048, so widening it before writing would put extra
    // digits in the text checked below.
    EXPECT_EQ(back.confidence, 0.87f);
    const QByteArray text = encodeJson(word).value();
    EXPECT_EQ(writtenKeys(text), keyList({"id", "word", "startTime", "duration", "confidence"}));
    EXPECT_TRUE(text.contains("\"confidence\" : 0.87\n")); // written from the float's own digits

    // Ends in a comma with the object still open; the rows add the remaining members and the
    // closing brace.
    const QByteArray head = R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","word":"hi",)";
    expectDecodeRules<WordTiming>({
        {"complete", head + R"("startTime":0,"duration":1,"confidence":0.5})", true},
        {"confidence missing", head + R"("startTime":0,"duration":1})", false, CodingErrorKind::keyNotFound,
         "confidence"},
        {"word wrong type", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","word":7,"startTime":0,"duration":1,)"
                            R"("confidence":0.5})",
         false, CodingErrorKind::typeMismatch, "word"},
    });
}

TEST(CaptionHighlight, StylesAndColours) {
    const auto styles = allCases<CaptionHighlightStyle>();
    ASSERT_EQ(styles.size(), 6u);
    EXPECT_EQ(styles.front().value, CaptionHighlightStyle::none);
    EXPECT_EQ(styles.back().value, CaptionHighlightStyle::pop);
    EXPECT_EQ(displayName(CaptionHighlightStyle::pop), QStringLiteral("Pop In"));
    EXPECT_EQ(displayName(CaptionHighlightStyle::karaoke), QStringLiteral("Karaoke"));
    EXPECT_EQ(serializeJson(toJson(CaptionHighlightStyle::pop)), QByteArray("\"pop\"\n"));
    // The label Pop In is for display only; the stored form is pop, and the label is refused both
    // here and inside a decoded list.
    EXPECT_EQ(enumFromRaw<CaptionHighlightStyle>(u"Pop In"), std::nullopt);
    EXPECT_FALSE(decodeJson<std::vector<CaptionHighlightStyle>>(R"(["Pop In"])").ok());

    EXPECT_EQ(CaptionHighlightColor::yellow, (CaptionHighlightColor{1.0, 0.84, 0.0, 1.0}));
    EXPECT_EQ(CaptionHighlightColor::cyan, (CaptionHighlightColor{0.0, 0.9, 1.0, 1.0}));
    // Alpha takes part in equality, so a half-transparent white differs from white.
    EXPECT_FALSE(CaptionHighlightColor::white == (CaptionHighlightColor{1.0, 1.0, 1.0, 0.5}));
    expectStableCoding(CaptionHighlightColor::yellow);
    EXPECT_EQ(writtenKeys(encodeJson(CaptionHighlightColor::cyan).value()), keyList({"red", "green", "blue", "alpha"}));

    expectDecodeRules<CaptionHighlightColor>({
        {"out of range kept", R"({"red":2.0,"green":0,"blue":0,"alpha":1})", true},
        {"alpha missing", R"({"red":1,"green":0,"blue":0})", false, CodingErrorKind::keyNotFound, "alpha"},
    });
    // Red stays 2.0, so users of a decoded colour cannot assume components within 0 to 1.
    EXPECT_EQ(decodeJson<CaptionHighlightColor>(R"({"red":2.0,"green":0,"blue":0,"alpha":1})")->red, 2.0);
}
