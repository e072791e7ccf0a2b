/*
 * Checks how file extensions map to media types and how a media reference is compared, described
 * and stored. Extension lookup ignores case, whereas the stored media type must match its raw text
 * exactly. Width and height are optional throughout: they are omitted when unset, accepted as
 * null, and both needed for a resolution text. The decode table then fixes which error kind and
 * key path each malformed document reports.
 */
#include "model/MediaReference.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(MediaType, ClassifiesExtensions) {
    struct Case {
        const char* extension;
        std::optional<MediaType> type;
    };
    // Mixed-case entries show that the lookup ignores case. A leading dot is not stripped, so
    // ".mp4" has no type, and neither do an empty extension and formats outside the list such as
    // "gif".
    const Case cases[] = {
        {"MOV", MediaType::video}, {"Mp4", MediaType::video}, {"m4v", MediaType::video},
        {"HEIC", MediaType::image}, {"jpeg", MediaType::image}, {"wav", MediaType::audio},
        {"M4A", MediaType::audio},  {"mpeg", std::nullopt},     {"aac", std::nullopt},
        {"gif", std::nullopt},      {".mp4", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(mediaTypeFromFileExtension(QString::fromUtf8(c.extension)), c.type);
    }
    // The order is part of the check, since vectors compare element by element.
    EXPECT_EQ(fileExtensions(MediaType::image),
              (std::vector<QString>{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("heic")}));
    // Raw enum values are case-sensitive, so "Video" is no media type here even though the
    // extension "MOV" is accepted above.
    EXPECT_EQ(enumFromRaw<MediaType>(u"Video"), std::nullopt);
}

TEST(MediaReference, ResolutionTextAndIdentity) {
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
    EXPECT_EQ(MediaReference(url, "a.mov", 3, MediaType::video, 1280, 720).resolutionText(), QStringLiteral("1280x720"));
    // A width without a height gives no text at all, not a partial one.
    EXPECT_EQ(MediaReference(url, "a.mov", 3, MediaType::video, 1280).resolutionText(), std::nullopt);
    EXPECT_EQ(MediaReference(url, "a.mov", 3, MediaType::video).resolutionText(), std::nullopt);

    const MediaReference a(url, "a.mov", 3, MediaType::video, 1280, 720);
    const MediaReference b(url, "a.mov", 3, MediaType::video, 1280, 720);
    // Two references built from the same arguments are still unequal, so equality cannot be used
    // to ask whether two of them point at the same file.
    EXPECT_FALSE(a == b);
    // Copying keeps the identity, yet changing only the URL makes the copy unequal: equality looks
    // at the contents too.
    MediaReference moved = a;
    moved.url = QUrl::fromLocalFile(QStringLiteral("/media/b.mov"));
    EXPECT_FALSE(moved == a);
}

TEST(MediaReference, WrittenKeysAndRoundTrip) {
    // The space and the # need escaping in a file URL. An unescaped # would begin a fragment, and
    // the path read back would stop at "my song ".
    const MediaReference song(QUrl::fromLocalFile(QStringLiteral("/music/my song #1.m4a")), "my song #1.m4a",
                              187.25, MediaType::audio);
    EXPECT_EQ(writtenKeys(encodeJson(song).value()), keyList({"id", "url", "fileName", "duration", "mediaType"}));
    const MediaReference back = expectStableCoding(song);
    EXPECT_EQ(back.url.toLocalFile(), QStringLiteral("/music/my song #1.m4a"));

    const MediaReference clip(QUrl::fromLocalFile(QStringLiteral("/v/clip.mp4")), "clip.mp4", 12, MediaType::video,
                              3840, 2160);
    EXPECT_EQ(writtenKeys(encodeJson(clip).value()),
              keyList({"id", "url", "fileName", "duration", "mediaType", "width", "height"}));
    expectStableCoding(clip);
}

TEST(MediaReference, DecodeRules) {
    const QByteArray head = R"({"id":"5A0C6E2B-1F3D-4E5A-8B7C-9D0E1F2A3B4C","url":"file:///v/a.mp4","fileName":"a.mp4",)";
    // Completes the shared head with the remaining members and the closing brace. The URL row
    // spells out its whole document, because the head already contains a valid URL.
    auto obj = [&](const char* rest) { return head + rest + "}"; };
    // The two bad sizes fail differently: 12.5 is a number that does not fit an integer, so it is
    // corrupted data, while the string "720" is a type mismatch. A bare "a.mp4" is refused as a
    // URL.
    expectDecodeRules<MediaReference>({
        {"no sizes", obj(R"("duration":4,"mediaType":"video")"), true},
        {"null sizes", obj(R"("duration":4,"mediaType":"video","width":null,"height":null)"), true},
        {"duration missing", obj(R"("mediaType":"video")"), false, CodingErrorKind::keyNotFound, "duration"},
        {"media type capitalised", obj(R"("duration":4,"mediaType":"Video")"), false, CodingErrorKind::dataCorrupted,
         "mediaType"},
        {"width not whole", obj(R"("duration":4,"mediaType":"video","width":12.5)"), false,
         CodingErrorKind::dataCorrupted, "width"},
        {"height wrong type", obj(R"("duration":4,"mediaType":"video","height":"720")"), false,
         CodingErrorKind::typeMismatch, "height"},
        {"url not a url", R"({"id":"5A0C6E2B-1F3D-4E5A-8B7C-9D0E1F2A3B4C","url":"a.mp4","fileName":"a.mp4",)"
                          R"("duration":4,"mediaType":"video"})",
         false, CodingErrorKind::dataCorrupted, "url"},
    });
    // Absent sizes must stay unset after decoding and not turn into 0, which would read as a real
    // size.
    auto plain = decodeJson<MediaReference>(obj(R"("duration":4,"mediaType":"image")"));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->width);
    EXPECT_FALSE(plain->height);
}
