// The snapshot the offline queue keeps of an edited project switches from one version to the next
// at once: a write that fails between two track files, or a process killed with SIGKILL anywhere
// in a write, leaves the version before it whole, so a clip moved from one track to another is
// on exactly one of them after a relaunch. The killed writer is this test executable run again as
// a child process (the child test below) over a folder the parent keeps.
#include "foundation/Uuid.h"
#include "model/Project.h"
#include "sync/OfflineSyncQueue.h"

#include "foundation/Files.h"
#include "foundation/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include <signal.h>

namespace cutova {
namespace snapshot_generations {

constexpr int trackCount = 4;
constexpr int clipsPerTrack = 2500; // 10,000 clips

Uuid fixedID(int kind, int index) {
    return *parseUuid(QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 10, QLatin1Char('0')).arg(index, 12, 10, QLatin1Char('0')));
}

// Two video and two audio tracks of clips with fixed ids, and a text track: the same in every
// process.
Project baseProject() {
    Project project(QStringLiteral("Round 0"), ProjectSettings{});
    project.id = fixedID(1, 0);
    project.isCloudEnabled = true;
    project.timeline.videoTracks.clear();
    project.timeline.audioTracks.clear();
    project.timeline.textTracks.clear();
    project.timeline.markers.clear();
    MediaReference media(QUrl::fromLocalFile(QStringLiteral("/media/clip.mov")), QStringLiteral("clip.mov"), 100, MediaType::video);
    media.id = fixedID(6, 0);
    for (int t = 0; t < trackCount; ++t) {
        Track track(QStringLiteral("Track %1").arg(t), t < 2 ? TrackType::video : TrackType::audio);
        track.id = fixedID(2, t);
        std::vector<Clip> clips;
        for (int c = 0; c < clipsPerTrack; ++c) {
            Clip clip(media, double(c));
            clip.id = fixedID(3, t * clipsPerTrack + c);
            clip.mediaDuration = 1;
            clip.label = QStringLiteral("clip %1").arg(t * clipsPerTrack + c);
            clips.push_back(clip);
        }
        track.clips = ClipList(std::move(clips));
        (t < 2 ? project.timeline.videoTracks : project.timeline.audioTracks).push_back(std::move(track));
    }
    TextTrack text(QStringLiteral("Text"), {TextOverlay(QStringLiteral("round 0"), 0, 2)});
    text.id = fixedID(4, 0);
    text.overlays.front().id = fixedID(5, 0);
    project.timeline.textTracks.push_back(text);
    return project;
}

Track& trackAt(Project& project, int index) {
    return index < 2 ? project.timeline.videoTracks[std::size_t(index)] : project.timeline.audioTracks[std::size_t(index - 2)];
}

// Round `round`'s edit: the first clip of one track moves to the end of the next, and the text
// says which round it is.
void applyRound(Project& project, int round) {
    Track& from = trackAt(project, round % trackCount);
    Track& to = trackAt(project, (round + 1) % trackCount);
    if (!from.clips.empty()) {
        Clip moved = from.clips[0];
        from.clips.erase(from.clips.begin());
        to.clips.push_back(moved);
    }
    project.timeline.textTracks.front().overlays.front().text = QStringLiteral("round %1").arg(round);
    project.name = QStringLiteral("Round %1").arg(round);
}

Project projectAfter(int rounds) {
    Project project = baseProject();
    for (int round = 1; round <= rounds; ++round) applyRound(project, round);
    return project;
}

int roundOf(const Project& project) { return project.name.mid(6).toInt(); }

// Every clip of the base project is on exactly one track.
::testing::AssertionResult everyClipOnce(const Project& project) {
    std::map<Uuid, int> seen;
    for (const auto* list : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *list)
            for (const Clip& clip : track.clips) ++seen[clip.id];
    for (int i = 0; i < trackCount * clipsPerTrack; ++i) {
        const int count = seen.count(fixedID(3, i)) ? seen[fixedID(3, i)] : 0;
        if (count != 1) return ::testing::AssertionFailure() << "clip " << i << " is on " << count << " tracks";
    }
    if (seen.size() != std::size_t(trackCount * clipsPerTrack)) return ::testing::AssertionFailure() << "clips that are not the project's";
    return ::testing::AssertionSuccess();
}

// The snapshot as a relaunched editor reads it when it opens the project.
std::optional<Project> readBack(const QString& folder, const Uuid& id) {
    OfflineSyncQueue queue(folder);
    auto kept = queue.readSnapshotInOrder(id);
    queue.flush();
    return *kept;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

// Files of the snapshot a reader would never look at: anything but the manifest and what it names.
QStringList unnamedFiles(const QString& folder) {
    QStringList unnamed = filesIn(folder);
    unnamed.removeAll(QStringLiteral("snapshot.json"));
    auto manifest = readFile(folder + QStringLiteral("/snapshot.json"));
    if (!manifest) return unnamed;
    const QJsonObject files = parseJsonText(manifest.value()).toObject().value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) unnamed.removeAll(it.value().toString());
    return unnamed;
}

TEST(SnapshotGenerations, AWriteThatFailsAnywhereLeavesTheSnapshotBeforeItWhole) {
    const Project before = projectAfter(1);
    Project after = before;
    applyRound(after, 2); // a clip moves from track 2 to track 3, and the text changes
    applyRound(after, 3); // and one from track 3 to track 0
    // The edit writes three track files (in track order), the text track's and the manifest: it
    // fails at each.
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(::testing::Message() << "the write of file " << failing << " fails");
        QTemporaryDir dir;
        {
            OfflineSyncQueue queue(dir.path());
            queue.keepSnapshot(std::make_shared<const Project>(before));
            queue.flush();
            int written = 0;
            QStringList refused;
            queue.setSnapshotWriteCheck([&](const QString& name) {
                if (++written != failing) return true;
                refused << name;
                return false;
            });
            queue.keepSnapshot(std::make_shared<const Project>(after));
            queue.flush();
            ASSERT_EQ(refused.size(), 1);
            if (failing == 5) {
                EXPECT_EQ(refused.front(), QStringLiteral("snapshot.json"));
            }
        }
        const auto read = readBack(dir.path(), before.id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->timeline, before.timeline);
        EXPECT_TRUE(everyClipOnce(*read));
        // The files the failed write left are gone once the project is opened again.
        const QString folder = dir.filePath(QStringLiteral("snapshot_") + uuidString(before.id));
        EXPECT_EQ(unnamedFiles(folder), QStringList());
        // The next edit goes through whole, on top of what was on the disk.
        {
            OfflineSyncQueue queue(dir.path());
            (void)queue.readSnapshotInOrder(before.id);
            queue.keepSnapshot(std::make_shared<const Project>(after));
            queue.flush();
        }
        const auto next = readBack(dir.path(), before.id);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->timeline, after.timeline);
        EXPECT_TRUE(everyClipOnce(*next));
        EXPECT_EQ(unnamedFiles(folder), QStringList());
    }
}

// A snapshot folder of the layout before generations (its manifest "project.json", one
// "track_<id>.json" per track) is read as it is, and the next write replaces it with the new one.
TEST(SnapshotGenerations, ASnapshotOfTheEarlierLayoutIsReadAndReplaced) {
    QTemporaryDir dir;
    const Project project = projectAfter(5);
    const QString folder = dir.filePath(QStringLiteral("snapshot_") + uuidString(project.id));
    ASSERT_TRUE(QDir().mkpath(folder));
    Project manifest = project;
    for (auto* list : {&manifest.timeline.videoTracks, &manifest.timeline.audioTracks})
        for (Track& track : *list) {
            ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/track_") + uuidString(track.id) + QStringLiteral(".json"),
                                            encodeJson(track.clips).value()));
            track.clips = ClipList();
        }
    for (TextTrack& track : manifest.timeline.textTracks) {
        ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/texttrack_") + uuidString(track.id) + QStringLiteral(".json"),
                                        encodeJson(track.overlays).value()));
        track.overlays.clear();
    }
    ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/project.json"), encodeJson(manifest).value()));

    {
        OfflineSyncQueue queue(dir.path());
        EXPECT_EQ(queue.snapshotPath(project.id), folder + QStringLiteral("/project.json"));
        const auto read = queue.snapshot(project.id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->timeline, project.timeline);
        EXPECT_EQ(read->name, project.name);
    }
    Project edited = project;
    applyRound(edited, 6);
    {
        OfflineSyncQueue queue(dir.path());
        const auto kept = queue.readSnapshotInOrder(project.id);
        queue.flush();
        ASSERT_TRUE(kept->has_value());
        EXPECT_EQ((*kept)->timeline, project.timeline);
        queue.keepSnapshot(std::make_shared<const Project>(edited));
        queue.flush();
        EXPECT_EQ(queue.snapshotPath(project.id), folder + QStringLiteral("/snapshot.json"));
    }
    EXPECT_FALSE(fileExists(folder + QStringLiteral("/project.json")));
    EXPECT_EQ(unnamedFiles(folder), QStringList());
    const auto read = readBack(dir.path(), project.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->timeline, edited.timeline);
}

// An edit of one track writes that track's file and the manifest alone; the others' files stay.
TEST(SnapshotGenerations, AnEditWritesOnlyTheTracksItChanged) {
    QTemporaryDir dir;
    OfflineSyncQueue queue(dir.path());
    Project project = projectAfter(0);
    queue.keepSnapshot(std::make_shared<const Project>(project));
    queue.flush();
    QStringList written;
    queue.setSnapshotWriteCheck([&](const QString& name) {
        written << name;
        return true;
    });
    trackAt(project, 2).clips[7].volume = 0.5;
    queue.keepSnapshot(std::make_shared<const Project>(project));
    queue.flush();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].startsWith(QStringLiteral("track_") + uuidString(trackAt(project, 2).id)));
    EXPECT_EQ(written[1], QStringLiteral("snapshot.json"));
    written.clear();
    project.timeline.markers.push_back(Marker(QStringLiteral("Mark"), 1, MarkerColor::red));
    queue.keepSnapshot(std::make_shared<const Project>(project));
    queue.flush();
    EXPECT_EQ(written, QStringList{QStringLiteral("snapshot.json")});
    const QString folder = dir.filePath(QStringLiteral("snapshot_") + uuidString(project.id));
    EXPECT_EQ(filesIn(folder).size(), std::size_t(trackCount + 2)); // the tracks, the text track, the manifest
    EXPECT_EQ(queue.snapshot(project.id)->timeline, project.timeline);
}

constexpr const char* writerVariable = "CUTOVA_SNAPSHOT_WRITER";

// The child: opens the snapshot as the editor does, then writes one round after another until
// it is killed, saying "wrote <round>" once each round is on the disk.
TEST(SnapshotWriterChild, WritesUntilKilled) {
    const QString folder = qEnvironmentVariable(writerVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "the writer the snapshot kill test launches";
    OfflineSyncQueue queue(folder);
    auto kept = queue.readSnapshotInOrder(baseProject().id);
    queue.flush();
    Project project = kept->has_value() ? **kept : baseProject();
    for (int round = roundOf(project) + 1; round < 1000000; ++round) {
        applyRound(project, round);
        queue.keepSnapshot(std::make_shared<const Project>(project));
        queue.flush();
        std::printf("wrote %d\n", round);
        std::fflush(stdout);
    }
    std::_Exit(0);
}

TEST(SnapshotGenerations, AWriterKilledAnywhereLeavesOneWholeSnapshot) {
    QTemporaryDir dir;
    std::mt19937 random(86);
    std::uniform_int_distribution<int> delay(30, 400);
    int lastAcknowledged = 0, kills = 0, torn = 0;
    std::set<int> roundsRead;
    for (int launch = 0; launch < 20; ++launch) {
        SCOPED_TRACE(::testing::Message() << "launch " << launch);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(writerVariable), dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SnapshotWriterChild.*")});
        ASSERT_TRUE(child.waitForStarted(30000));
        // Killed once it has begun to write, at a random moment after.
        QByteArray output;
        QElapsedTimer started;
        started.start();
        while (!output.contains("wrote ") && started.elapsed() < 60000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(50);
            output += child.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains("wrote ")) << child.readAllStandardError().toStdString();
        QThread::msleep(unsigned(delay(random)));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
        ++kills;
        output += child.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("wrote ")) lastAcknowledged = std::max(lastAcknowledged, line.mid(6).toInt());

        const auto read = readBack(dir.path(), baseProject().id);
        ASSERT_TRUE(read.has_value());
        const int round = roundOf(*read);
        // What was on the disk stays; the round being written is there whole or not at all.
        EXPECT_GE(round, lastAcknowledged);
        EXPECT_LE(round, lastAcknowledged + 1);
        if (read->timeline != projectAfter(round).timeline) ++torn;
        EXPECT_EQ(read->timeline, projectAfter(round).timeline) << "round " << round;
        EXPECT_TRUE(everyClipOnce(*read));
        roundsRead.insert(round);
        lastAcknowledged = round;
    }
    EXPECT_EQ(kills, 20);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(roundsRead.size(), 10u); // the writer got on between the kills
}

} // namespace snapshot_generations
} // namespace cutova
