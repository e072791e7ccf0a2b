/*
 * Runs the file helpers against a real file system, then checks the application folders and the
 * splitting of paths and file URLs. Fixture tests work in a temporary directory of their own, so
 * they can compare the full set of names left behind. Failed writes are provoked for real, by
 * lowering the process's file-size limit or by filling a tiny memory disk in a forked child; the
 * tests then look at the error, the old content and any leftover files. The path and URL tests at
 * the end touch no files and compare plain strings.
 */
#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using namespace cutova;

namespace {

// gtest builds a new fixture object for every test, so `dir` starts empty, and its destructor
// removes the folder with whatever the test left in it.
class FilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Parent folders must exist already, since opening a file doesn't create them. A failed ASSERT
    // here returns from `put` alone: the failure is recorded but the calling test runs on. The
    // data is flushed when `f` goes out of scope, so it is on disk once `put` returns.
    void put(const QString& name, const QByteArray& data) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Hidden entries are included so that a leftover temporary file shows up even if its name
    // starts with a dot. Sorting by name makes the result comparable with a literal list.
    QStringList names() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesAndReadsBack) {
    ASSERT_TRUE(writeFileAtomically(path("doc.json"), "first"));
    ASSERT_TRUE(writeFileAtomically(path("doc.json"), "second, longer"));
    auto data = readFile(path("doc.json"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data.value(), "second, longer");
    EXPECT_EQ(names(), QStringList{"doc.json"});
}

// Writing past the file-size limit fails half-way through, as a full disk would.
class FileSizeLimit {
public:
    // The signal must be ignored before the limit drops: a write past RLIMIT_FSIZE raises SIGXFSZ,
    // which by default kills the process, and only when it is ignored does the write return an
    // error instead. Just the soft limit is lowered, so an unprivileged process can raise it again
    // afterwards.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order, so the signal is never deadly while the low limit still holds.
    // Limit and handler belong to the whole process, which is why the object should live no longer
    // than the write under test.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(FilesTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporaryFile) {
    put("doc.json", "old content");
    Result<void> result;
    {
        // 64 bytes are allowed and 65,536 are written. The scope closes before the checks, so
        // neither they nor gtest's own output run under the limit.
        FileSizeLimit limit(64);
        result = writeFileAtomically(path("doc.json"), QByteArray(64 * 1024, 'x'));
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, "fileWrite");
    EXPECT_TRUE(result.error().message.startsWith("Could not save “doc.json”: ")) << result.error().message.toStdString();
    EXPECT_EQ(readFile(path("doc.json")).value(), "old content");
    EXPECT_EQ(names(), QStringList{"doc.json"});
}

// A real full disk: a 64 KiB memory file system, mounted in a private mount namespace by a forked
// child (single-threaded, as entering a namespace requires), holding an old file beside filler.
TEST_F(FilesTest, AFullDiskIsNamedAsTheCauseAndTheOldFileStays) {
    const QByteArray mountPoint = QFile::encodeName(path("small"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("small"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, which skips destructors; otherwise its copy of `dir`
    // would delete the folder the parent still uses. Its exit code is its only report: 77 means
    // the disk could not be set up, 2 to 8 name the step that failed.
    if (child == 0) {
        const bool root = ::geteuid() == 0;
        // Without root, a mount namespace can be had only together with a new user namespace,
        // inside which the process holds the rights to mount.
        if (::unshare(root ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0) ::_exit(77);
        // Has to come before the tmpfs mount: where "/" is shared, the new mount would otherwise
        // spread to the namespace the child came from.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
        const QString folder = QFile::decodeName(mountPoint);
        if (!writeFileAtomically(folder + "/doc.json", "old content")) ::_exit(2);
        QFile filler(folder + "/filler");
        if (!filler.open(QIODevice::WriteOnly)) ::_exit(3);
        const QByteArray block(4096, 'f');
        // The flush matters because QFile buffers: a full disk is noticed only when the data
        // reaches the system. With 64 KiB in total, the loop ends after at most 16 blocks of 4096
        // bytes.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // 32 KiB would fit on the empty 64 KiB disk, so it is the filler that makes this write
        // fail.
        const auto result = writeFileAtomically(folder + "/doc.json", QByteArray(32 * 1024, 'x'));
        if (result) ::_exit(4);
        if (result.error().cause != QStringLiteral("the disk is full")) ::_exit(5);
        if (result.error().message != QStringLiteral("Could not save “doc.json”: the disk is full.")) ::_exit(6);
        if (readFile(folder + "/doc.json").value() != "old content") ::_exit(7);
        // The two are doc.json and filler.
        if (QDir(folder).entryList(QDir::Files | QDir::Hidden).size() != 2) ::_exit(8); // no temporary left
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " of the child failed";
}

TEST_F(FilesTest, WriteErrorsNameTheFile) {
    // One target lacks its parent folder, the other is itself a folder. Both give the same kind,
    // and the error carries the path just as it was passed in.
    QDir(dir.path()).mkdir("folder");
    const struct {
        QString target;
        QString kind;
    } cases[] = {{path("missing/doc.json"), "fileWrite"}, {path("folder"), "fileWrite"}};
    for (const auto& c : cases) {
        auto result = writeFileAtomically(c.target, "x");
        ASSERT_FALSE(result) << c.target.toStdString();
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().path, c.target);
    }
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
}

TEST_F(FilesTest, ReadErrors) {
    QDir(dir.path()).mkdir("folder");
    auto missing = readFile(path("nope.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, "fileNotFound");
    EXPECT_EQ(missing.error().message, "The file “nope.json” doesn’t exist.");
    // A folder does exist, so reading it is a read error and not "not found".
    auto folder = readFile(path("folder"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, "fileRead");
}

TEST_F(FilesTest, CopyAndRemove) {
    put("a.jpg", "jpeg");
    ASSERT_TRUE(copyFile(path("a.jpg"), path("b.jpg")));
    EXPECT_EQ(readFile(path("b.jpg")).value(), "jpeg");
    EXPECT_FALSE(copyFile(path("a.jpg"), path("b.jpg"))) << "an existing destination is not overwritten";
    EXPECT_FALSE(copyFile(path("none.jpg"), path("c.jpg")));

    ASSERT_TRUE(removeFile(path("a.jpg")));
    EXPECT_FALSE(fileExists(path("a.jpg")));
    auto again = removeFile(path("a.jpg"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, "fileNotFound");
}

TEST_F(FilesTest, ListingSkipsHiddenEntriesAndFailsEmpty) {
    put("b.cutova.json", "{}");
    put(".hidden.cutova.json", "{}");
    put("notes.json", "{}");
    QDir(dir.path()).mkdir("sub");
    QStringList listed;
    for (const auto& e : listDirectory(dir.path())) {
        listed << QFileInfo(e.path).fileName();
        EXPECT_TRUE(e.modified.isValid());
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"b.cutova.json", "notes.json", "sub"}));
    // A missing folder lists as empty here, whereas enumerateDirectory reports it as an error.
    EXPECT_TRUE(listDirectory(path("missing")).empty());
}

TEST_F(FilesTest, EnumerationSkipsHiddenFoldersAndDoesNotFollowLinks) {
    QDir root(dir.path());
    root.mkpath("media/day1");
    root.mkpath(".cache/deep");
    root.mkpath("elsewhere");
    put("media/day1/a.mov", "");
    put("media/.b.mov", "");
    put(".cache/deep/c.mov", "");
    put("elsewhere/d.mov", "");
    QFile::link(path("elsewhere"), path("media/link"));
    auto found = enumerateDirectory(path("media"));
    ASSERT_TRUE(found);
    QStringList relative;
    for (const auto& p : *found) relative << QDir(path("media")).relativeFilePath(p);
    relative.sort();
    // The link itself is listed, but d.mov behind it is not. The folder day1 appears as an entry
    // beside its content, and the hidden .b.mov is left out.
    EXPECT_EQ(relative, (QStringList{"day1", "day1/a.mov", "link"}));
    EXPECT_FALSE(enumerateDirectory(path("missing")));
    EXPECT_FALSE(enumerateDirectory(path("elsewhere/d.mov")));
}

TEST_F(FilesTest, ReadableTest) {
    put("a.mov", "");
    EXPECT_TRUE(isReadableFile(path("a.mov")));
    // A folder counts as readable too, despite the function's name.
    EXPECT_TRUE(isReadableFile(dir.path()));
    EXPECT_FALSE(isReadableFile(path("missing.mov")));
    EXPECT_FALSE(isReadableFile(QString()));
}

// The expected values come from the environment at run time, so both variables need to be set: an
// unset one reads as empty and would leave just "/Cutova".
TEST(PathsTest, FoldersFollowTheXdgVariables) {
    EXPECT_EQ(applicationSupportDirectory(), qEnvironmentVariable("XDG_DATA_HOME") + "/Cutova");
    EXPECT_EQ(cachesDirectory(), qEnvironmentVariable("XDG_CACHE_HOME") + "/Cutova");
    EXPECT_EQ(temporaryDirectory(), QDir::tempPath());
}

TEST(PathsTest, CreateDirectoryMakesParentsAndAcceptsAnExistingFolder) {
    QTemporaryDir dir;
    const QString projects = dir.filePath("Cutova/Projects");
    ASSERT_TRUE(createDirectory(projects));
    EXPECT_TRUE(QFileInfo(projects).isDir());
    EXPECT_TRUE(createDirectory(projects));
    QFile file(dir.filePath("blocker"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto blocked = createDirectory(dir.filePath("blocker"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, "directoryCreate");
    EXPECT_FALSE(createDirectory(dir.filePath("blocker/sub")));
}

TEST(FileUrlTest, PathComponents) {
    // The last dot decides, and case is kept. A dot that starts or ends the name makes no
    // extension, so "/media/name." keeps its dot in the last column. A trailing slash is dropped
    // before the split: "/media/folder.d/" gives "folder.d", then "d" and "/media/folder".
    const struct {
        QString path, last, extension, withoutExtension;
    } table[] = {
        {"/media/clip.final.mp4", "clip.final.mp4", "mp4", "/media/clip.final"},
        {"/media/Clip.MOV", "Clip.MOV", "MOV", "/media/Clip"},
        {"/media/noext", "noext", "", "/media/noext"},
        {"/media/.profile", ".profile", "", "/media/.profile"},
        {"/media/name.", "name.", "", "/media/name."},
        {"/media/folder.d/", "folder.d", "d", "/media/folder"},
        {"/", "/", "", "/"},
        {"relative.txt", "relative.txt", "txt", "relative"},
        {"", "", "", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(lastPathComponent(row.path), row.last);
        EXPECT_EQ(pathExtension(row.path), row.extension);
        EXPECT_EQ(deletingPathExtension(row.path), row.withoutExtension);
    }
}

TEST(FileUrlTest, FileUrlsRoundTripAndOtherSchemesHaveNoPath) {
    // The "#" has to be written as %23, or the rest of the name would be read as the URL's
    // fragment and lost from the path.
    const QUrl url = fileUrl("/home/me/My Clip #1.mov");
    EXPECT_EQ(url.toEncoded(), "file:///home/me/My%20Clip%20%231.mov");
    EXPECT_EQ(filePath(url), QString("/home/me/My Clip #1.mov"));
    EXPECT_EQ(lastPathComponent(url), "My Clip #1.mov");
    EXPECT_EQ(pathExtension(url), "mov");
    EXPECT_EQ(deletingPathExtension(url), fileUrl("/home/me/My Clip #1"));
    EXPECT_EQ(filePath(QUrl("https://example.com/a.mov")), std::nullopt);
    EXPECT_EQ(filePath(QUrl("file:relative.mov")), std::nullopt);
    EXPECT_EQ(filePath(QUrl()), std::nullopt);
}

} // namespace
