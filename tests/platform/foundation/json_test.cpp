/*
 * Checks the JSON layer in both directions through small local types, whose toJson overloads build
 * an object member by member and whose fromJson overloads read it back with JsonObjectReader. The
 * decoding tests vary one base document and compare the kind and path of the error; the encoding
 * tests compare exact bytes. A group of unusual encoders then holds the text streamed by
 * encodeJson against the text serializeJson makes from a finished tree. The rest covers UUIDs,
 * Base64, URLs, numbers at the edge of their type and strings with unpaired surrogates.
 */
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cutova;

namespace {

enum class Shade { light, dark };
// The text in the document is the raw value, not the enumerator's name. The two differ for `dark`,
// so "Dark Mode" decodes while "dark" is refused as corrupt.
CUTOVA_ENUM_RAW_VALUES(Shade, {Shade::light, "light"}, {Shade::dark, "Dark Mode"})

struct Inner {
    double level = 0;
    Shade shade = Shade::light;
};
JsonValue toJson(const Inner& v) { return JsonObjectBuilder().add("level", v.level).add("shade", v.shade); }
// Only `level` must be there: {"level":0.5} decodes with the light shade, while {"shade":"Dark
// Mode"} fails with keyNotFound at `level`.
void fromJson(const JsonNode& node, Inner& out) {
    JsonObjectReader r(node);
    out.level = r.required<double>("level");
    out.shade = r.withDefault("shade", Shade::light);
}

struct Outer {
    Uuid id;
    QString name;
    std::optional<QString> label;
    int count = 0;
    bool flag = false;
    std::vector<Inner> items;
    std::map<QString, double> params;
    QDateTime when;
};
// The order of these calls is the order of the members in the text. An empty `label` leaves its
// key out altogether; it is not written as null.
JsonValue toJson(const Outer& v) {
    return JsonObjectBuilder()
        .add("id", v.id)
        .add("name", v.name)
        .addIfPresent("label", v.label)
        .add("count", v.count)
        .add("flag", v.flag)
        .add("items", v.items)
        .add("params", v.params)
        .add("when", v.when);
}
// Takes in the three ways to read a member: required, optional and with a default. The default of
// 7 for `count` differs from the field's initial 0, so a test that sees 7 knows the reader
// supplied it.
void fromJson(const JsonNode& node, Outer& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.label = r.optional<QString>("label");
    out.count = r.withDefault("count", 7);
    out.flag = r.withDefault("flag", false);
    out.items = r.withDefault("items", std::vector<Inner>{});
    out.params = r.withDefault("params", std::map<QString, double>{});
    out.when = r.required<QDateTime>("when");
}

// Holds just the three required members, so it decodes as it stands and a test can add or spoil
// one thing at a time. The UUID is in lower case, which reading accepts although writing gives
// upper case.
const char* kBase = R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"a/b","when":"2025-03-01T09:30:00Z"})";

// Cuts off the closing brace, appends the member and closes the object again. Nothing already in
// kBase is replaced, so a member with a repeated key would appear twice; the "required null" case
// therefore also removes the original name.
QByteArray withMember(const char* member) {
    QByteArray text(kBase);
    text.chop(1);
    return text + "," + member + "}";
}

} // namespace

TEST(Json, AccessorsTellMissingNullAndWrongType) {
    // `path` is the expected place of the error: members joined by dots, array items as a
    // zero-based index, as in items[1].level. It is empty when the document as a whole is at
    // fault. `kind` and `path` are looked at only if `ok` is false.
    struct Case {
        const char* name;
        QByteArray text;
        bool ok;
        CodingErrorKind kind;
        const char* path;
    };
    // A value of the wrong JSON type is a typeMismatch; one of the right type that the field can't
    // hold is dataCorrupted. So "3" as a string mismatches `count`, while 2.5 is a number but no
    // integer, hence corrupt. Null counts as absent for optional and defaulted members, but gives
    // valueNotFound for a required one. UUIDs in braces are refused, though QUuid itself would
    // parse them.
    const Case cases[] = {
        {"required present", kBase, true, {}, ""},
        {"required missing", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","when":"2025-03-01T09:30:00Z"})", false,
         CodingErrorKind::keyNotFound, "name"},
        {"required null", withMember(R"("name":null)").replace(R"("name":"a/b",)", ""), false,
         CodingErrorKind::valueNotFound, "name"},
        {"required wrong type", QByteArray(kBase).replace(R"("a/b")", "5"), false, CodingErrorKind::typeMismatch, "name"},
        {"optional null is absent", withMember(R"("label":null)"), true, {}, ""},
        {"optional wrong type", withMember(R"("label":3)"), false, CodingErrorKind::typeMismatch, "label"},
        {"default null", withMember(R"("count":null)"), true, {}, ""},
        {"default wrong type", withMember(R"("count":"3")"), false, CodingErrorKind::typeMismatch, "count"},
        {"integer with fraction", withMember(R"("count":2.5)"), false, CodingErrorKind::dataCorrupted, "count"},
        {"bool from number", withMember(R"("flag":1)"), false, CodingErrorKind::typeMismatch, "flag"},
        {"unknown enum raw value", withMember(R"("items":[{"level":1,"shade":"dark"}])"), false,
         CodingErrorKind::dataCorrupted, "items[0].shade"},
        {"nested missing", withMember(R"("items":[{"level":1},{"shade":"Dark Mode"}])"), false,
         CodingErrorKind::keyNotFound, "items[1].level"},
        {"dictionary value wrong type", withMember(R"("params":{"gain":"x"})"), false, CodingErrorKind::typeMismatch,
         "params.gain"},
        {"bad uuid", QByteArray(kBase).replace("e621e1f8-", "e621e1f8"), false, CodingErrorKind::dataCorrupted, "id"},
        {"uuid with braces", QByteArray(kBase).replace("\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"",
                                                       "\"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}\""),
         false, CodingErrorKind::dataCorrupted, "id"},
        {"date with fractions", QByteArray(kBase).replace("09:30:00Z", "09:30:00.250Z"), false,
         CodingErrorKind::dataCorrupted, "when"},
        {"date with offset", QByteArray(kBase).replace("09:30:00Z", "10:30:00+01:00"), true, {}, ""},
        {"unknown keys ignored", withMember(R"("extra":{"deep":[1,2]})"), true, {}, ""},
        {"not json", "{\"id\":", false, CodingErrorKind::dataCorrupted, ""},
        {"root not an object", "[1,2]", false, CodingErrorKind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decodeJson<Outer>(c.text);
        // Must stop the test on a surprise: the lines below read the error, which exists only if
        // decoding failed.
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().message().toStdString());
        if (!c.ok) {
            EXPECT_EQ(result.error().kind, c.kind);
            EXPECT_EQ(result.error().path, QString::fromUtf8(c.path));
        }
    }
}

TEST(Json, DefaultsAndOptionalsDecode) {
    auto result = decodeJson<Outer>(withMember(R"("items":[{"level":0.5}])"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->count, 7);
    EXPECT_FALSE(result->label.has_value());
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_EQ(result->items[0].shade, Shade::light);
    EXPECT_EQ(result->when, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    // 10:30 at an offset of one hour is 09:30 UTC, and QDateTime compares instants, so both
    // documents hold the same time.
    auto offset = decodeJson<Outer>(QByteArray(kBase).replace("09:30:00Z", "10:30:00+01:00"));
    ASSERT_TRUE(offset.ok());
    EXPECT_EQ(offset->when, result->when);
}

TEST(Json, WritesInDeclarationOrderPrettyAndEscaped) {
    Outer v;
    v.id = *parseUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    v.name = QStringLiteral("a/b \"q\"");
    v.count = 0;
    v.items = {{0.1, Shade::dark}};
    // The map orders its keys, so "a" is written before "z" whatever the order here. Negative zero
    // comes out as plain 0.
    v.params = {{QStringLiteral("z"), 1e21}, {QStringLiteral("a"), -0.0}};
    // The 999 milliseconds are dropped in the text, which holds whole seconds.
    v.when = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 999), Qt::UTC);
    auto text = encodeJson(v);
    ASSERT_TRUE(text.ok());
    // Fixes the layout byte for byte: two spaces per level, a space on both sides of the colon,
    // slashes escaped and a newline at the end. There is no "label" line because the optional is
    // empty.
    const QByteArray expected = R"({
  "id" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
  "name" : "a\/b \"q\"",
  "count" : 0,
  "flag" : false,
  "items" : [
    {
      "level" : 0.1,
      "shade" : "Dark Mode"
    }
  ],
  "params" : {
    "a" : 0,
    "z" : 1e+21
  },
  "when" : "2025-03-01T09:30:00Z"
}
)";
    EXPECT_EQ(text.value(), expected);

    auto back = decodeJson<Outer>(text.value());
    ASSERT_TRUE(back.ok()) << back.error().message().toStdString();
    // The round trip is compared as text, not field by field, because the time has lost its
    // milliseconds on the way out and would not equal the one in `v`.
    EXPECT_EQ(encodeJson(back.value()).value(), text.value());
    EXPECT_EQ(back->name, v.name);
}

TEST(Json, EmptyContainersAreWrittenAndShortestDoublesRoundTrip) {
    Outer v;
    // A default-constructed QDateTime is invalid, so the otherwise empty value is given a real
    // date.
    v.when = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QByteArray text = encodeJson(v).value();
    EXPECT_TRUE(text.contains("\"items\" : []"));
    EXPECT_TRUE(text.contains("\"params\" : {}"));
    EXPECT_FALSE(text.contains("label"));

    // Compared for exact equality, so the text must carry enough digits to bring back the same
    // double: 0.1 + 0.2 needs 0.30000000000000004, not 0.3.
    for (double d : {5.772588722239782, 1.0 / 3.0, 1e-300, 123456789.125, 0.1 + 0.2}) {
        v.params = {{QStringLiteral("x"), d}};
        auto back = decodeJson<Outer>(encodeJson(v).value());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->params.at(QStringLiteral("x")), d);
    }
    // A float is written with the digits a float needs. Widened to double first, it would read
    // 0.8999999761581421.
    EXPECT_EQ(serializeJson(toJson(0.9f)), QByteArray("0.9\n"));
}

TEST(Json, NonFiniteNumberFailsTheWriteWithItsPath) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Outer v;
        v.when = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        // JSON has no notation for NaN or infinity. The bad value sits in the second item, so the
        // path has to name index 1 and not merely the array.
        v.items = {{1.0, Shade::light}, {bad, Shade::light}};
        auto text = encodeJson(v);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().kind, CodingErrorKind::invalidValue);
        EXPECT_EQ(text.error().path, QStringLiteral("items[1].level"));
        EXPECT_TRUE(text.error().message().contains(QStringLiteral("items[1].level")));
    }
}

namespace {

// Encoders that do not simply begin their object and hand it back: the streamed document must
// still come out as the tree's.
struct BuiltApart {
    Inner inner;
    Inner other;
};
JsonValue toJson(const BuiltApart& v) {
    const JsonValue inner = toJson(v.inner); // begun before the object that holds it
    // `other` is encoded by add while this object is already under way, so one object holds a
    // child finished before it and a child made within it.
    return JsonObjectBuilder().addValue("inner", inner).add("other", v.other);
}

struct Forwarded {
    std::vector<Inner> items;
};
// The result is an array with no object of its own around it. The call is qualified because the
// toJson overloads of this unnamed namespace hide those of cutova, and a vector of Inner would not
// lead the lookup there.
JsonValue toJson(const Forwarded& v) {
    return cutova::toJson(v.items);
}

struct Chosen {
    bool plain = false;
    Inner inner;
};
// With `plain` set, `full` already holds a member and is still alive when the second builder
// starts. None of it may show in the output, which must be just the object with "plain".
JsonValue toJson(const Chosen& v) {
    JsonObjectBuilder full;
    full.add("inner", v.inner);
    if (v.plain) return JsonObjectBuilder().add("plain", true).build(); // the first one is dropped
    return full.build();
}

struct Holder {
    std::vector<BuiltApart> apart;
    std::vector<Forwarded> forwarded;
    std::vector<Chosen> chosen;
    std::map<QString, Inner> named;
};
// `chosen` is encoded first and passed on as a finished value; for the other members, add does the
// encoding. Both ways in are thus covered at the same level.
JsonValue toJson(const Holder& v) {
    return JsonObjectBuilder()
        .add("apart", v.apart)
        .add("forwarded", v.forwarded)
        .addValue("chosen", cutova::toJson(v.chosen))
        .add("named", v.named);
}

} // namespace

TEST(Json, StreamedDocumentIsTheTreesWhateverTheEncodersDo) {
    Holder v;
    v.apart = {{{1.5, Shade::dark}, {2.5, Shade::light}}};
    // The first entry has no items and must come out as an empty array, the second holds one.
    v.forwarded = {{}, {{{0.25, Shade::light}}}};
    // The key ends in a backslash, so escaping is tested on keys as well as on values.
    v.named = {{QStringLiteral("k\\"), {3, Shade::dark}}};
    for (const bool plain : {false, true}) {
        v.chosen = {{plain, {4, Shade::light}}};
        // The tree is built whole and then written, which makes it the reference for the streamed
        // text.
        const QByteArray tree = serializeJson(toJson(v));
        auto streamed = encodeJson(v);
        ASSERT_TRUE(streamed.ok());
        EXPECT_EQ(streamed.value(), tree);
        // Makes sure the pass took the branch it was meant to: level 4 occurs nowhere else in `v`.
        EXPECT_TRUE(tree.contains(plain ? "\"plain\" : true" : "\"level\" : 4"));
    }
    // Each part alone, where the odd encoder is the document itself.
    EXPECT_EQ(encodeJson(v.apart.front()).value(), serializeJson(toJson(v.apart.front())));
    EXPECT_EQ(encodeJson(v.forwarded.back()).value(), serializeJson(toJson(v.forwarded.back())));
    // `chosen` still has the value from the last pass, with `plain` true, so here the dropped
    // builder was begun at the root of the document.
    EXPECT_EQ(encodeJson(v.chosen.front()).value(), serializeJson(toJson(v.chosen.front())));
    EXPECT_EQ(encodeJson(QStringLiteral("a/b")).value(), QByteArray("\"a\\/b\"\n"));
}

TEST(Json, UuidTextIsUpperCaseAndParsedStrictly) {
    const Uuid id = makeUuid();
    const QString text = uuidString(id);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(parseUuid(text.toLower()), id);
    // Compares the text with Qt's own formatting for the null UUID, all bits set, a fixed mix of
    // digits and a random one.
    for (const Uuid& other : {Uuid(), *parseUuid(QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")),
                              *parseUuid(QStringLiteral("0123abcd-4567-89ef-0a1b-2c3d4e5f6789")), makeUuid()})
        EXPECT_EQ(uuidString(other), other.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(parseUuid(QStringLiteral("not-a-uuid")).has_value());
    // This one has the expected 36 characters but no hyphens, so checking the length alone would
    // let it through.
    EXPECT_FALSE(parseUuid(QStringLiteral("E621E1F8C36C495A93FC0C247A3E6E5F0000")).has_value());
}

TEST(Json, Base64AndUrlsRoundTrip) {
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    const QByteArray blob("\x00\x01\xfe\xff", 4);
    EXPECT_EQ(serializeJson(toJson(blob)), QByteArray("\"AAH+\\/w==\"\n"));
    QByteArray out;
    const QJsonValue v(QStringLiteral("AAH+/w=="));
    CodingPath root;
    fromJson(JsonNode{v, root}, out);
    EXPECT_EQ(out, blob);
    const QJsonValue bad(QStringLiteral("@@@"));
    // Called directly, fromJson throws its CodingError; decodeJson hands errors back in its result
    // instead.
    EXPECT_THROW(fromJson(JsonNode{bad, root}, out), CodingError);

    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/my clip.mp4"));
    EXPECT_EQ(serializeJson(toJson(url)), QByteArray("\"file:\\/\\/\\/tmp\\/my%20clip.mp4\"\n"));
    // An address without a scheme is refused when read, not taken as a local path.
    const QJsonValue relative(QStringLiteral("clip.mp4"));
    QUrl parsed;
    EXPECT_THROW(fromJson(JsonNode{relative, root}, parsed), CodingError);

    // Addresses holding runs of "#" come back as they were saved, and save again to the same text.
    for (const QUrl& address :
         {QUrl(QStringLiteral("file:///media/take###2.mov")), QUrl(QStringLiteral("https://example.com/a?x=1#b##c")),
          QUrl::fromLocalFile(QStringLiteral("/media/take###2.mov")), QUrl(QStringLiteral("file:///media/a.mov#"))}) {
        SCOPED_TRACE(address.toString().toStdString());
        const QByteArray saved = serializeJson(toJson(address));
        QUrl reopened;
        // QJsonDocument parses only an object or an array at the root, so the bare string is
        // wrapped in brackets and taken out again as item 0.
        fromJson(JsonNode{QJsonDocument::fromJson("[" + saved + "]").array().at(0), root}, reopened);
        EXPECT_EQ(reopened, address);
        EXPECT_EQ(reopened.toString(), address.toString());
        EXPECT_EQ(serializeJson(toJson(reopened)), saved);
    }
}

namespace {

// Pairs a float with a double, so that the limits of both types can be tested. It is only ever
// decoded, hence no toJson of its own.
struct Reading {
    float confidence = 0;
    double level = 0;
};
void fromJson(const JsonNode& node, Reading& out) {
    JsonObjectReader r(node);
    out.confidence = r.required<float>("confidence");
    out.level = r.withDefault("level", 0.0);
}

} // namespace

TEST(Json, NumbersOutsideTheirFieldAreCorruptAndEdgesDecode) {
    struct Case {
        const char* name;
        QByteArray text;
        bool ok;
        float confidence;
    };
    // 1e39 is a fine double but beyond the largest float, about 3.4e38, so the check has to happen
    // on narrowing. As a double, 3.4028235e+38 lies slightly above the exact float maximum, yet it
    // is how that maximum is written and must decode to it. Too small is no error: 1e-50 becomes
    // zero. 1e400 is beyond even a double.
    const Case cases[] = {
        {"beyond float range", R"({"confidence":1e39})", false, 0},
        {"beyond float range, negative", R"({"confidence":-3.5e38})", false, 0},
        {"largest float as written", R"({"confidence":3.4028235e+38})", true,
         std::numeric_limits<float>::max()},
        {"below float range becomes zero", R"({"confidence":1e-50})", true, 0.0f},
        {"beyond double range", R"({"confidence":1,"level":1e400})", false, 0},
        {"ordinary", R"({"confidence":0.75})", true, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decodeJson<Reading>(c.text);
        ASSERT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(result->confidence, c.confidence);
            // Writing both values again also tells zero from negative zero in the bits that
            // equality ignores, as far as their text differs.
            EXPECT_EQ(serializeJson(toJson(result->confidence)), serializeJson(toJson(c.confidence)));
        } else {
            EXPECT_EQ(result.error().kind, CodingErrorKind::dataCorrupted);
        }
    }
    auto corrupt = decodeJson<Reading>(R"({"confidence":1e39})");
    EXPECT_EQ(corrupt.error().path, QStringLiteral("confidence"));
}

TEST(Json, StringsSurviveARoundTripUnitForUnit) {
    const QChar lone[] = {QChar(0xD800)};
    const QChar loneLow[] = {QChar(u'a'), QChar(0xDC01), QChar(u'b')};
    // The right way round, D83D DE00 is the pair for U+1F600; swapped, these are two unpaired
    // halves.
    const QChar reversed[] = {QChar(0xDE00), QChar(0xD83D)};
    struct Case {
        const char* name;
        QString text;
        QByteArray written;
    };
    const Case cases[] = {
        {"lone high surrogate", QString(lone, 1), R"("\ud800")"},
        {"lone low surrogate between letters", QString(loneLow, 3), R"("a\udc01b")"},
        {"pair in the wrong order", QString(reversed, 2), R"("\ude00\ud83d")"},
        {"paired surrogates stay UTF-8", QStringLiteral("x\U0001F600y"), "\"x\xF0\x9F\x98\x80y\""},
        {"two- and three-byte characters", QStringLiteral("\u00e9\u20ac"), "\"\xC3\xA9\xE2\x82\xAC\""},
        {"control character", QStringLiteral("a\x01"), R"("a\u0001")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serializeJson(toJson(c.text)), c.written + "\n");
        const QByteArray document = serializeJson(toJson(std::vector<QString>{c.text}));
        auto back = decodeJson<std::vector<QString>>(document);
        ASSERT_TRUE(back.ok());
        // Compares code unit by code unit, so a surrogate turned into a replacement character on
        // the way would fail here.
        EXPECT_EQ(back->at(0), c.text);
    }
    // Read from a document, a lone surrogate is kept and written back the same way.
    auto read = decodeJson<std::vector<QString>>(R"(["\ud800"])");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->at(0), QString(lone, 1));
    EXPECT_TRUE(serializeJson(toJson(read.value())).contains(R"("\ud800")"));
}
