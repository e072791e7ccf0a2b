// What a launch removes of exports that never finished: exactly the hidden files that exports of
// ended processes recorded, still the same files; never a running export's file, a file nobody
// recorded, or one that has taken a recorded file's place.
#include "foundation/Files.h"
#include "media/UnfinishedExports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace cutova {
namespace {

void touch(const QString& path) {
    ASSERT_TRUE(writeFileAtomically(path, "partial movie").ok()) << path.toStdString();
}

// An export process that recorded its file and then ended without a word, as a crash does.
void recordInADeadProcess(const QString& path) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        new UnfinishedExportRecord(path); // never ended: the process goes first
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(UnfinishedExports, ALaunchRemovesOnlyWhatEndedExportsLeft) {
    QTemporaryDir dir;
    const QString crashed = dir.filePath(".movie.mp4.0000abcd.part");
    const QString unrecorded = dir.filePath(".other.mp4.12345678.part");
    const QString running = dir.filePath(".live.mp4.87654321.part");
    const QString replaced = dir.filePath(".swap.mp4.11111111.part");
    for (const QString& path : {crashed, unrecorded, running, replaced})
        touch(path);
    recordInADeadProcess(crashed);
    recordInADeadProcess(replaced);
    // Another file now holds the recorded name (written beside it, then renamed over it).
    touch(dir.filePath("new"));
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("new")).constData(), QFile::encodeName(replaced).constData()),
              0);
    UnfinishedExportRecord stillRunning(running);

    EXPECT_EQ(removeUnfinishedExports(), 1);
    EXPECT_FALSE(QFile::exists(crashed));
    EXPECT_TRUE(QFile::exists(unrecorded));
    EXPECT_TRUE(QFile::exists(running));
    EXPECT_TRUE(QFile::exists(replaced));
    // The ended exports' records are gone; the running one's stays until it ends.
    EXPECT_EQ(QDir(unfinishedExportsDirectory()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(removeUnfinishedExports(), 0);
}

} // namespace
} // namespace cutova
