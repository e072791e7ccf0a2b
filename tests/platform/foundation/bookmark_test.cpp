/*
 * Checks how a file is found again from a saved bookmark after it was renamed, replaced, deleted
 * or turned into something else. The fixture writes small files into a temporary directory, takes
 * a bookmark, changes the directory and resolves the bookmark. The outcome is a URL with a stale
 * flag, or an error with a message for the user. A stale result calls for a new bookmark made from
 * the URL it returned. The last test covers the separate counting of file accesses.
 */
#include "foundation/Bookmark.h"
#include "foundation/FileUrl.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace cutova;

namespace {

class BookmarkTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // The assertion leaves only this helper and not the test that called it, so a file that could
    // not be written shows up as a failure here and again in the steps that follow.
    void put(const QString& name, const QByteArray& data = "frames") const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A failure is recorded but does not stop the test, which goes on with an empty bookmark.
    // Resolving that fails in turn.
    QByteArray bookmarkOf(const QString& name) const {
        auto bookmark = createBookmark(fileUrl(path(name)));
        EXPECT_TRUE(bookmark) << (bookmark ? "" : bookmark.error().message.toStdString());
        return bookmark ? bookmark.value() : QByteArray();
    }
};

TEST_F(BookmarkTest, UnchangedFileResolvesToItselfNotStale) {
    put("clip.mov");
    const QByteArray bookmark = bookmarkOf("clip.mov");
    auto resolved = resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved.value(), (ResolvedBookmark{fileUrl(path("clip.mov")), false}));
}

TEST_F(BookmarkTest, RenamedFileIsFoundStaleAndItsFreshBookmarkIsNot) {
    put("clip.mov");
    // A second file in the same folder, so that the search for the renamed one has to pick the
    // right file and not just the first it meets.
    put("other.mov", "different");
    const QByteArray bookmark = bookmarkOf("clip.mov");
    ASSERT_TRUE(QFile::rename(path("clip.mov"), path("clip renamed.mov")));

    auto resolved = resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved.value(), (ResolvedBookmark{fileUrl(path("clip renamed.mov")), true}));

    auto fresh = createBookmark(resolved.value().url);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(resolveBookmark(fresh.value()).value(), (ResolvedBookmark{fileUrl(path("clip renamed.mov")), false}));
}

TEST_F(BookmarkTest, AnotherFileAtTheSamePathIsStale) {
    put("clip.mov", "original");
    const QByteArray bookmark = bookmarkOf("clip.mov");
    // Replaced the way editors save: a new file renamed over the old one.
    put("replacement.tmp", "replacement");
    ASSERT_TRUE(QFile::remove(path("clip.mov")));
    ASSERT_TRUE(QFile::rename(path("replacement.tmp"), path("clip.mov")));

    auto resolved = resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    // The path takes precedence: whatever regular file stands there now is returned, and the stale
    // flag tells the caller that it is not the one bookmarked.
    EXPECT_EQ(resolved.value(), (ResolvedBookmark{fileUrl(path("clip.mov")), true}));
}

TEST_F(BookmarkTest, RecycledInodeUnderANewNameIsNotTakenForARename) {
    // A file removed and another created in its folder may get the same inode; with a different
    // size and date it is not the bookmarked file.
    put("clip.mov", "original");
    const QByteArray bookmark = bookmarkOf("clip.mov");
    // Renaming keeps the inode, and the text appended below changes the size from 8 to 17 bytes.
    // This produces a known inode with other content without waiting for the file system to reuse
    // one.
    ASSERT_TRUE(QFile::rename(path("clip.mov"), path("unrelated.mov")));
    QFile f(path("unrelated.mov"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(" and more");
    // Closing writes out the buffered text. Until then the file could still show its old size and
    // pass for the bookmarked one.
    f.close();

    auto resolved = resolveBookmark(bookmark);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message, "The file “clip.mov” couldn’t be found.");
}

TEST_F(BookmarkTest, DeletedFileFailsCleanly) {
    put("clip.mov");
    const QByteArray bookmark = bookmarkOf("clip.mov");
    ASSERT_TRUE(QFile::remove(path("clip.mov")));
    auto resolved = resolveBookmark(bookmark);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, "bookmark");
    EXPECT_EQ(resolved.error().message, "The file “clip.mov” couldn’t be found.");
}

TEST_F(BookmarkTest, OnlyRegularFilesGetABookmark) {
    QDir(dir.path()).mkdir("folder");
    // Opening a FIFO for reading normally blocks until a writer appears, so a check that opened
    // the file before looking at its type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    put("target.mov");
    QFile::link(path("target.mov"), path("link.mov"));
    // The relative "file:clip.mov" has the file scheme but no absolute path, and it gets the same
    // refusal as a web address. A symbolic link to a regular file is accepted.
    const struct {
        QUrl url;
        QString message; // empty: succeeds
    } table[] = {
        {fileUrl(path("folder")), "“folder” is not a regular file."},
        {fileUrl(path("pipe")), "“pipe” is not a regular file."},
        {fileUrl(path("missing.mov")), "The file “missing.mov” doesn’t exist."},
        {QUrl("https://example.com/clip.mov"), "Only file URLs can be bookmarked."},
        {QUrl("file:clip.mov"), "Only file URLs can be bookmarked."},
        {fileUrl(path("link.mov")), ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.url.toString().toStdString());
        auto bookmark = createBookmark(row.url);
        if (row.message.isEmpty()) {
            ASSERT_TRUE(bookmark);
            // For the link this expects the link's own URL and not its target's, and the result is
            // not stale.
            EXPECT_EQ(resolveBookmark(bookmark.value()).value(), (ResolvedBookmark{row.url, false}));
        } else {
            ASSERT_FALSE(bookmark);
            EXPECT_EQ(bookmark.error().message, row.message);
        }
    }
}

TEST_F(BookmarkTest, PathThatBecameAFolderOrFifoDoesNotResolve) {
    put("a.mov");
    put("b.mov", "other");
    const QByteArray a = bookmarkOf("a.mov");
    const QByteArray b = bookmarkOf("b.mov");
    // Both files are removed before anything takes their paths, so neither bookmarked file can be
    // found elsewhere and only the folder and the FIFO are left to judge.
    ASSERT_TRUE(QFile::remove(path("a.mov")));
    ASSERT_TRUE(QFile::remove(path("b.mov")));
    QDir(dir.path()).mkdir("a.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("b.mov")).constData(), 0600), 0);
    for (const auto& bookmark : {a, b}) {
        auto resolved = resolveBookmark(bookmark);
        ASSERT_FALSE(resolved);
        // The message must name the wrong kind of file. Reporting the file as missing would
        // mislead, since something does exist at the path.
        EXPECT_TRUE(resolved.error().message.endsWith("is not a regular file.")) << resolved.error().message.toStdString();
    }
}

TEST_F(BookmarkTest, ForeignOrDamagedBytesAreRejected) {
    put("clip.mov");
    const QByteArray good = bookmarkOf("clip.mov");
    // Changes one field of a valid bookmark and leaves the others intact, so a rejection can be
    // put down to that field alone.
    auto edited = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = QJsonDocument::fromJson(good).object();
        object[key] = value;
        return QJsonDocument(object).toJson();
    };
    // The file holds "frames", 6 bytes, so this writes back the true size. It shows that rewriting
    // the JSON does no harm by itself, without which the rejections below would prove little.
    ASSERT_TRUE(resolveBookmark(edited("size", 6)));  // the untouched record resolves
    // The second entry passes its length because the bytes contain zeros, and a plain C string
    // would end at the first of them. The last one cuts a valid bookmark in half, which leaves
    // broken JSON.
    const QByteArray table[] = {
        QByteArray(),
        QByteArray("book\0\0\x02\0mark", 12), // another platform's bookmark
        "{\"format\":\"cutova-bookmark\"}",
        edited("version", 2),
        edited("format", "something-else"),
        edited("path", "media/clip.mov"),
        edited("inode", 12),
        edited("device", "-1"),
        good.left(good.size() / 2),
    };
    for (const auto& bytes : table) {
        auto resolved = resolveBookmark(bytes);
        EXPECT_FALSE(resolved) << bytes.toStdString();
    }
}

// Starts are counted for each URL and in total, so two starts of the same file need two stops.
TEST(SecurityScopeTest, CountsStartsAndStops) {
    SecurityScope scope;
    const QUrl a = fileUrl("/media/a.mov"), b = fileUrl("/media/b.mov");
    EXPECT_TRUE(scope.startAccessing(a));
    EXPECT_TRUE(scope.startAccessing(a));
    EXPECT_TRUE(scope.startAccessing(b));
    EXPECT_EQ(scope.accessCount(a), 2);
    EXPECT_EQ(scope.totalAccessCount(), 3);
    scope.stopAccessing(a);
    scope.stopAccessing(b);
    scope.stopAccessing(b); // one stop too many is ignored
    EXPECT_EQ(scope.accessCount(a), 1);
    EXPECT_EQ(scope.accessCount(b), 0);
    // Three starts less the two stops that counted. The surplus stop must not lower the total
    // either, or it would use up the access still open on the first file.
    EXPECT_EQ(scope.totalAccessCount(), 1);
}

} // namespace
