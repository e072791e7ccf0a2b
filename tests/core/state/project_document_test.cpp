/*
 * Checks how a project document is read and written. A complete document is altered one spot at a
 * time, and each variant must either decode or fail with a given error kind at a given path. A
 * last test encodes an empty project and decodes it again, so that reader and writer are held to
 * the same keys.
 */
#include "state/ProjectDocument.h"

#include "StateTestSupport.h"

#include <QJsonDocument>

using namespace cutova;
using namespace cutova::testing;

namespace {

// A document with one library reference and one clip on "Video 1", playing different files so
// each URL can be swapped on its own.
QByteArray documentText() {
    ProjectData data;
    data.project = makeProject(QStringLiteral("Doc"));
    data.mediaReferences.push_back(reference(fileUrl("/media/library.mov"), MediaType::video, 4));
    data.project.timeline.videoTracks.front().clips.emplace_back(
        reference(fileUrl("/media/clip.mov"), MediaType::video, 2), 0.0);
    data.mediaBookmarks[uuidString(data.mediaReferences.front().id)] = QByteArray("bookmark");
    return encodeJson(data).value();
}

QByteArray with(QByteArray text, const char* from, const char* to) {
    // An unmatched `from` leaves the text unchanged, so the patterns have to repeat the encoder's
    // output exactly, with spaces around the colon and a backslash before each slash.
    return text.replace(from, to);
}

QByteArray without(const QByteArray& text, const char* key) {
    auto root = parseJsonText(text).toObject();
    root.remove(QString::fromLatin1(key));
    return QJsonDocument(root).toJson();
}

TEST(ProjectDocumentTest, ReadingRules) {
    const QByteArray valid = documentText();
    // A refused case also gives the error kind and the path of the offending value. Half a
    // document is not JSON at all, so its path is empty.
    const std::vector<DecodeCase> cases = {
        {"complete", valid, true},
        {"no version reads as 1", without(valid, "version"), true},
        {"any version is accepted", with(valid, "\"version\" : 1", "\"version\" : 7"), true},
        {"no bookmarks", without(valid, "mediaBookmarks"), false, CodingErrorKind::keyNotFound,
         "mediaBookmarks"},
        {"no library", without(valid, "mediaReferences"), false, CodingErrorKind::keyNotFound,
         "mediaReferences"},
        {"no project", without(valid, "project"), false, CodingErrorKind::keyNotFound, "project"},
        {"web URL in the library",
         with(valid, "file:\\/\\/\\/media\\/library.mov", "https:\\/\\/example.com\\/a.mov"), false,
         CodingErrorKind::dataCorrupted, "mediaReferences[0].url"},
        {"host-qualified file URL in a clip",
         with(valid, "file:\\/\\/\\/media\\/clip.mov", "file:\\/\\/server\\/clip.mov"), false,
         CodingErrorKind::dataCorrupted, "project.timeline.videoTracks[0].clips[0].mediaReference.url"},
        {"relative file URL", with(valid, "file:\\/\\/\\/media\\/library.mov", "file:library.mov"), false,
         CodingErrorKind::dataCorrupted, "mediaReferences[0].url"},
        {"truncated", valid.left(valid.size() / 2), false, CodingErrorKind::dataCorrupted, ""},
    };
    expectDecodeRules<ProjectData>(cases);
    // The table shows that a document without a version decodes; this shows which value it gets.
    EXPECT_EQ(decodeJson<ProjectData>(without(valid, "version")).value().version, 1);
}

TEST(ProjectDocumentTest, WritesEveryKeyAndEmptyCollections) {
    ProjectData data;
    data.project = makeProject(QStringLiteral("Empty"));
    const QByteArray text = encodeJson(data).value();
    EXPECT_EQ(writtenKeys(text), keyList({"version", "project", "mediaReferences", "mediaBookmarks"}));
    const QJsonObject root = parseJsonText(text).toObject();
    EXPECT_EQ(root.value("version").toInt(), 1);
    // The type is tested as well because toArray() returns an empty array for a missing key, and
    // isEmpty() alone would then pass.
    EXPECT_TRUE(root.value("mediaReferences").isArray() && root.value("mediaReferences").toArray().isEmpty());
    EXPECT_TRUE(root.value("mediaBookmarks").isObject() && root.value("mediaBookmarks").toObject().isEmpty());
    auto back = decodeJson<ProjectData>(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), data);
}

} // namespace
