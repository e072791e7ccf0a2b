// What cloud sync keeps on disk between launches: the merge bases of each project's tracks and the
// queue of operations waiting for the network, and how the engine and coordinator use them after
// a restart.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "cloud/SqliteCloudContainer.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudSyncCoordinator.h"
#include "sync/OfflineSyncQueue.h"
#include "sync/SyncBaseStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudDevice;
using testing::settle;

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

bool logged(const QString& category, const QString& text) {
    for (const LogEntry& e : LogStore::shared().entries())
        if (e.category == category && e.message.contains(text)) return true;
    return false;
}

Project fourTrackProject() {
    Project project(QStringLiteral("Bases"), ProjectSettings{});
    project.isCloudEnabled = true;
    project.timeline.videoTracks = {testing::baseTrack(), Track(QStringLiteral("Video 2"), TrackType::video)};
    project.timeline.audioTracks = {Track(QStringLiteral("Audio 1"), TrackType::audio)};
    project.timeline.textTracks = {testing::baseTextTrack()};
    project.timeline.markers.clear();
    return project;
}

std::vector<double> starts(const ClipList& clips) {
    std::vector<double> out;
    for (const Clip& clip : clips)
        out.push_back(clip.timelineStart);
    return out;
}

// --- merge bases

TEST(SyncBaseStore, SavesOneCompactFilePerTrackInTheProjectsFolder) {
    QTemporaryDir dir;
    SyncBaseStore store(dir.filePath(QStringLiteral("SyncBase")));
    const Project project = fourTrackProject();
    store.saveBase(project);
    store.flush(); // written on the store's own thread

    const QString folder = store.baseDirectory() + u'/' + uuidString(project.id);
    EXPECT_EQ(QDir(store.baseDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{uuidString(project.id)});
    EXPECT_EQ(uuidString(project.id), uuidString(project.id).toUpper());
    QStringList expected = {QStringLiteral("markers.json")};
    for (const Track& t : project.timeline.videoTracks) expected << QStringLiteral("track_%1.json").arg(uuidString(t.id));
    expected << QStringLiteral("track_%1.json").arg(uuidString(project.timeline.audioTracks[0].id));
    expected << QStringLiteral("texttrack_%1.json").arg(uuidString(project.timeline.textTracks[0].id));
    expected.sort();
    EXPECT_EQ(filesIn(folder), expected); // nothing else: no side file of the atomic writes is left
    EXPECT_EQ(readFile(folder + QStringLiteral("/markers.json")).value(), QByteArray("[]"));
    const QByteArray track = readFile(folder + QStringLiteral("/track_") + uuidString(project.timeline.videoTracks[0].id) + ".json").value();
    EXPECT_FALSE(track.contains('\n'));
    EXPECT_TRUE(track.startsWith("{\""));

    const Track& video = project.timeline.videoTracks[0];
    EXPECT_EQ(store.loadTrackBase(project.id, video.id), video);
    EXPECT_EQ(store.loadTrackBase(project.id, project.timeline.audioTracks[0].id), project.timeline.audioTracks[0]);
    EXPECT_EQ(store.loadTextTrackBase(project.id, project.timeline.textTracks[0].id), project.timeline.textTracks[0]);
    EXPECT_EQ(store.loadMarkersBase(project.id), std::vector<Marker>{});
    EXPECT_FALSE(store.loadTrackBase(project.id, project.timeline.textTracks[0].id));
    EXPECT_FALSE(store.loadTrackBase(project.id, makeUuid()));
    EXPECT_FALSE(store.loadTrackBase(makeUuid(), video.id));
}

TEST(SyncBaseStore, RemovedTracksKeepTheirBaseAndAMalformedFileReadsAsNone) {
    QTemporaryDir dir;
    SyncBaseStore store(dir.filePath(QStringLiteral("SyncBase")));
    Project project = fourTrackProject();
    project.timeline.markers = {Marker(QStringLiteral("Cue"), 2.0, MarkerColor::blue)};
    store.saveBase(project);
    const Track removed = project.timeline.videoTracks[1];
    project.timeline.videoTracks.pop_back();
    project.timeline.videoTracks[0].name = QStringLiteral("Renamed");
    store.saveBase(project);
    EXPECT_EQ(store.loadTrackBase(project.id, removed.id), removed);
    EXPECT_EQ(store.loadTrackBase(project.id, project.timeline.videoTracks[0].id)->name, QStringLiteral("Renamed"));
    EXPECT_EQ(store.loadMarkersBase(project.id), project.timeline.markers);

    const QString folder = store.projectDirectory(project.id);
    for (const QByteArray& bad : {QByteArray("{\"id\": "), QByteArray("[]"), QByteArray("{}")}) {
        ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/track_") + uuidString(removed.id) + ".json", bad));
        EXPECT_FALSE(store.loadTrackBase(project.id, removed.id)) << bad.toStdString();
    }
    ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/markers.json"), "{"));
    EXPECT_FALSE(store.loadMarkersBase(project.id));
    EXPECT_TRUE(store.loadTrackBase(project.id, project.timeline.videoTracks[0].id));
    EXPECT_TRUE(store.loadTextTrackBase(project.id, project.timeline.textTracks[0].id));
}

TEST(SyncBaseStore, DeletingAndClearingRemoveTheFolders) {
    QTemporaryDir dir;
    SyncBaseStore store(dir.filePath(QStringLiteral("SyncBase")));
    const Project project = fourTrackProject();
    store.deleteBase(project.id); // no folder yet: nothing happens
    store.saveBase(project);
    store.saveBase(fourTrackProject());
    store.deleteBase(project.id);
    store.flush();
    EXPECT_FALSE(QDir(store.projectDirectory(project.id)).exists());
    EXPECT_FALSE(store.loadTrackBase(project.id, project.timeline.videoTracks[0].id));
    EXPECT_FALSE(store.loadMarkersBase(project.id));
    store.clearAllBases();
    store.flush();
    EXPECT_TRUE(QDir(store.baseDirectory()).exists());
    EXPECT_TRUE(QDir(store.baseDirectory()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// --- the offline queue

class OfflineQueue : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("SyncQueue")); }
    QString file() const { return folder() + QStringLiteral("/pending_operations.json"); }
    void writeQueueFile(const QByteArray& text) {
        ASSERT_TRUE(createDirectory(folder()));
        ASSERT_TRUE(writeFileAtomically(file(), text));
    }
};

TEST_F(OfflineQueue, EnqueueKeepsOneEntryPerCaseAndProjectInThePrettyPrintedLayout) {
    OfflineSyncQueue queue(folder());
    EXPECT_FALSE(fileExists(file())); // no file until the first change
    const Uuid a = makeUuid(), b = makeUuid();
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(a));
    queue.flush(); // the file is written on the queue's own thread
    ASSERT_TRUE(removeFile(file()));
    LogStore::shared().clear();
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(a));
    queue.flush();
    EXPECT_FALSE(fileExists(file())); // a duplicate neither writes nor logs
    EXPECT_TRUE(LogStore::shared().entries().empty());
    queue.enqueue(OfflineSyncQueue::OperationType::deleteProject(a));
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(b));
    ASSERT_EQ(queue.queue().size(), 3u);
    EXPECT_TRUE(logged(QStringLiteral("OfflineSyncQueue"), QStringLiteral("Enqueued sync operation: uploadProject(") + uuidString(b)));

    queue.flush();
    const QByteArray text = readFile(file()).value();
    EXPECT_TRUE(text.contains("\n")); // pretty-printed
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 3);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.value("id").toString(), uuidString(queue.queue()[0].id));
    EXPECT_EQ(first.value("retryCount").toInt(-1), 0);
    EXPECT_FALSE(first.contains("lastAttemptAt"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(first.value("createdAt").toString())
                    .hasMatch());
    const QJsonObject type = first.value("type").toObject();
    EXPECT_EQ(type.keys(), QStringList{QStringLiteral("uploadProject")});
    EXPECT_EQ(type.value("uploadProject").toObject().keys(), QStringList{QStringLiteral("projectID")});
    EXPECT_EQ(parseUuid(type.value("uploadProject").toObject().value("projectID").toString()), a);
    EXPECT_EQ(array[1].toObject().value("type").toObject().keys(), QStringList{QStringLiteral("deleteProject")});

    // A restart reads the same queue back.
    OfflineSyncQueue again(folder());
    ASSERT_EQ(again.queue().size(), 3u);
    EXPECT_EQ(again.queue()[1].type, OfflineSyncQueue::OperationType::deleteProject(a));
    EXPECT_EQ(again.queue()[2].id, queue.queue()[2].id);
}

TEST_F(OfflineQueue, TheFifthFailureRemovesAnOperation) {
    OfflineSyncQueue queue(folder());
    queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(makeUuid()));
    const Uuid id = queue.queue()[0].id;
    for (int failures = 1; failures <= 4; ++failures) {
        queue.markFailed(id);
        ASSERT_EQ(queue.queue().size(), 1u);
        EXPECT_EQ(queue.queue()[0].retryCount, failures);
        EXPECT_TRUE(queue.queue()[0].lastAttemptAt);
    }
    queue.flush();
    EXPECT_EQ(OfflineSyncQueue(folder()).queue()[0].retryCount, 4); // each failure is on disk
    LogStore::shared().clear();
    queue.markFailed(id);
    EXPECT_FALSE(queue.hasPendingOperations());
    EXPECT_TRUE(logged(QStringLiteral("OfflineSyncQueue"), QStringLiteral("Operation exceeded max retries, removing: uploadProject(")));
    queue.flush();
    EXPECT_TRUE(OfflineSyncQueue(folder()).queue().empty());

    ASSERT_TRUE(removeFile(file()));
    queue.markFailed(makeUuid()); // unknown: nothing written
    queue.flush();
    EXPECT_FALSE(fileExists(file()));
    queue.markCompleted(makeUuid()); // unknown: the file is rewritten all the same
    queue.flush();
    EXPECT_EQ(QJsonDocument::fromJson(readFile(file()).value()).array().size(), 0);
    queue.clearAll();
    queue.flush();
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(file()).value()).isArray());
}

TEST_F(OfflineQueue, OperationsOfTheSameSecondComeBackInTheirStoredOrder) {
    const QString a = uuidString(makeUuid()), b = uuidString(makeUuid()), c = uuidString(makeUuid());
    writeQueueFile(QStringLiteral(R"([
      {"id": "%1", "type": {"uploadProject": {"projectID": "%1"}}, "retryCount": 0, "createdAt": "2026-03-01T10:00:05Z"},
      {"id": "%2", "type": {"deleteProject": {"projectID": "%2"}}, "retryCount": 2, "createdAt": "2026-03-01T10:00:00Z",
       "lastAttemptAt": null},
      {"id": "%3", "type": {"uploadProject": {"projectID": "%3"}, "other": 1}, "retryCount": 1, "createdAt": "2026-03-01T10:00:00Z",
       "lastAttemptAt": "2026-03-01T10:01:00Z"}
    ])").arg(a, b, c).toUtf8());
    OfflineSyncQueue queue(folder());
    ASSERT_EQ(queue.queue().size(), 3u);
    const auto pending = queue.pendingOperations();
    EXPECT_EQ(uuidString(pending[0].id), b);
    EXPECT_EQ(uuidString(pending[1].id), c);
    EXPECT_EQ(uuidString(pending[2].id), a);
    EXPECT_FALSE(pending[0].lastAttemptAt);
    EXPECT_EQ(pending[1].lastAttemptAt, QDateTime(QDate(2026, 3, 1), QTime(10, 1), Qt::UTC));
    EXPECT_EQ(uuidString(queue.queue()[0].id), a); // the queue keeps its own order
}

// A file that does not decode loads nothing, and is moved aside, not overwritten, by the next save.
TEST_F(OfflineQueue, AnUndecodableFileIsRejectedWholeAndMovedAside) {
    const QString id = uuidString(makeUuid());
    const QString element = QStringLiteral(R"({"id": "%1", "type": %2, "retryCount": 0, "createdAt": "2026-03-01T10:00:00Z"})");
    struct Case {
        const char* name;
        QString text;
        const char* why;
    } cases[] = {
        {"both cases", QStringLiteral("[%1]").arg(element.arg(id, QStringLiteral(R"({"uploadProject": {"projectID": "%1"}, "deleteProject": {"projectID": "%1"}})").arg(id))),
         "Invalid number of keys found, expected one."},
        {"no case", QStringLiteral("[%1]").arg(element.arg(id, QStringLiteral(R"({"renameProject": {"projectID": "%1"}})").arg(id))),
         "Invalid number of keys found, expected one."},
        {"no retry count", QStringLiteral(R"([{"id": "%1", "type": {"uploadProject": {"projectID": "%1"}}, "createdAt": "2026-03-01T10:00:00Z"}])").arg(id),
         "retryCount"},
        {"bad date", QStringLiteral("[%1]").arg(element.arg(id, QStringLiteral(R"({"uploadProject": {"projectID": "%1"}})").arg(id)).replace("10:00:00Z", "yesterday")),
         "ISO8601"},
        {"not json", QStringLiteral("[{"), ""},
        {"not an array", QStringLiteral("{}"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        writeQueueFile(c.text.toUtf8());
        LogStore::shared().clear();
        OfflineSyncQueue queue(folder());
        EXPECT_TRUE(queue.queue().empty());
        EXPECT_TRUE(logged(QStringLiteral("OfflineSyncQueue"), QStringLiteral("Failed to load sync queue: ")));
        EXPECT_TRUE(logged(QStringLiteral("OfflineSyncQueue"), QString::fromUtf8(c.why)));
        queue.enqueue(OfflineSyncQueue::OperationType::uploadProject(makeUuid()));
        queue.flush();
        const QStringList files = filesIn(folder());
        ASSERT_EQ(files.size(), 2);
        EXPECT_TRUE(files[1].startsWith(QStringLiteral("pending_operations.json.unreadable-"))) << files[1].toStdString();
        EXPECT_EQ(readFile(folder() + u'/' + files[1]).value(), c.text.toUtf8());
        EXPECT_EQ(OfflineSyncQueue(folder()).queue().size(), 1u);
    }

    QDir(folder()).removeRecursively();
    LogStore::shared().clear();
    EXPECT_TRUE(OfflineSyncQueue(folder()).queue().empty()); // no file: nothing logged
    EXPECT_FALSE(logged(QStringLiteral("OfflineSyncQueue"), QStringLiteral("Failed")));
}

// --- across a restart

// An upload that found no network is still queued at the next launch, which sends the stored
// project and keeps what it sent as the merge bases.
TEST(SyncAcrossRestarts, QueuedUploadsAndMergeBasesOutliveTheProcess) {
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("Cloud"));
    const QString queueFolder = dir.filePath(QStringLiteral("SyncQueue"));
    SyncBaseStore bases(dir.filePath(QStringLiteral("SyncBase")));
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    ProjectStorageService storage(dir.filePath(QStringLiteral("Projects")), scheduler);
    Project project = fourTrackProject();
    ASSERT_TRUE(storage.saveProject(project, {}));
    {
        CloudDevice a(cloud);
        OfflineSyncQueue queue(queueFolder);
        CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler, &storage, &queue);
        a.faults().networkDown = true;
        coordinator.projectDidSave(project);
        scheduler.advance(1s);
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_EQ(coordinator.offlineUploadCount(), 1u);
    }
    {
        CloudDevice a(cloud);
        CloudKitSyncEngine engine(a.container, a.identity, a.defaults, &bases);
        OfflineSyncQueue queue(queueFolder);
        ASSERT_EQ(queue.queue().size(), 1u);
        CloudSyncCoordinator coordinator(engine, a.identity, scheduler, &storage, &queue);
        coordinator.setup();
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_FALSE(queue.hasPendingOperations());
        EXPECT_TRUE(engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));
        // The base is the track as sent (its clock counts the upload).
        auto base = bases.loadTrackBase(project.id, project.timeline.videoTracks[0].id);
        ASSERT_TRUE(base);
        EXPECT_EQ(base->name, project.timeline.videoTracks[0].name);
        EXPECT_EQ(base->clips, project.timeline.videoTracks[0].clips);
    }
}

// An upload under way when the process ends (its answer never handled) is sent at the next
// launch: its queue entry was written before anything was sent.
TEST(SyncAcrossRestarts, AnUploadCutOffByTheProcessEndingIsSentAtTheNextLaunch) {
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("Cloud"));
    const QString queueFolder = dir.filePath(QStringLiteral("SyncQueue"));
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    ProjectStorageService storage(dir.filePath(QStringLiteral("Projects")), scheduler);
    Project project = fourTrackProject();
    ASSERT_TRUE(storage.saveProject(project, {}));
    {
        CloudDevice a(cloud);
        OfflineSyncQueue queue(queueFolder);
        auto coordinator = std::make_unique<CloudSyncCoordinator>(a.engine, a.identity, scheduler, &storage, &queue);
        std::atomic<bool> sending = false, cutOff = false;
        a.faults().beforeModify = [&] {
            sending = true;
            while (!cutOff) std::this_thread::sleep_for(5ms);
        };
        coordinator->projectDidSave(project);
        scheduler.advance(1s);
        ASSERT_TRUE(testing::waitFor([&] { return sending.load(); }, 10000));
        // The process ends while the first save is on its way: nothing of it reaches the server,
        // and its outcome is never handled.
        a.faults().modifyRefusal = CloudError(CloudErrorCode::networkFailure, QStringLiteral("Connection lost"));
        std::thread end([&] {
            std::this_thread::sleep_for(100ms);
            cutOff = true;
        });
        coordinator.reset();
        end.join();
        const RecordID track{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)};
        EXPECT_FALSE(a.engine.privateDatabase().fetchRecord(track));
    }
    {
        CloudDevice a(cloud);
        OfflineSyncQueue queue(queueFolder);
        ASSERT_EQ(queue.queue().size(), 1u);
        CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler, &storage, &queue);
        coordinator.setup();
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_FALSE(queue.hasPendingOperations());
        EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));
        const RecordID track{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)};
        EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(track));
    }
}

// The bases an earlier launch kept let this one merge another device's edit of the same track
// instead of calling it a conflict.
TEST(SyncAcrossRestarts, MergeBasesOfAnEarlierLaunchLetConcurrentEditsMerge) {
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("Cloud"));
    SyncBaseStore bases(dir.filePath(QStringLiteral("SyncBase")));
    Project project = fourTrackProject();
    // Both devices synced the project; this one kept its bases on disk and was then closed.
    CloudDevice b(cloud);
    ASSERT_TRUE(b.engine.uploadProject(project));
    ASSERT_TRUE(b.engine.uploadTracks(project));
    bases.saveBase(project);

    // The other device turns clip A down; this one, relaunched, renames the track and moves clip C.
    Project there = project;
    there.timeline.videoTracks[0].clips[0].volume = 0.5;
    ASSERT_TRUE(b.engine.uploadTracks(there));

    CloudDevice a(cloud);
    CloudKitSyncEngine engine(a.container, a.identity, a.defaults, &bases);
    Project here = project;
    here.timeline.videoTracks[0].name = QStringLiteral("Interview");
    here.timeline.videoTracks[0].clips[2].timelineStart = 7;
    auto sent = engine.uploadTracks(here);
    ASSERT_TRUE(sent) << sent.error().localizedDescription.toStdString();
    const RecordID trackID{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)};
    auto merged = CloudKitSchema::trackFromRecord(engine.privateDatabase().fetchRecord(trackID).value());
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->name, QStringLiteral("Interview"));
    EXPECT_EQ(merged->clips.size(), 3u);
    EXPECT_DOUBLE_EQ(merged->clips[0].volume, 0.5);
    EXPECT_DOUBLE_EQ(merged->clips[2].timelineStart, 7);

    // The same without the bases of the earlier launch is a conflict: nothing decides the clips,
    // so that track is left out and kept as a conflict, and the server keeps its version.
    CloudDevice c(cloud);
    Project other = project;
    other.timeline.videoTracks[0].clips[1].volume = 0.25;
    auto refused = c.engine.uploadTracks(other);
    ASSERT_TRUE(refused);
    const auto& conflicts = c.engine.syncedState(project.id).conflicts;
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts.begin()->first, trackID.recordName);
    EXPECT_EQ(conflicts.begin()->second.code, CloudErrorCode::serverRecordChanged);
    EXPECT_EQ(CloudKitSchema::trackFromRecord(c.engine.privateDatabase().fetchRecord(trackID).value())->name,
              QStringLiteral("Interview"));
}

// The store took a save whose answer this device never heard (the connection dropped, or the
// process was killed, before it came), and the device sends the track again, the same edit or a
// later one, in the same launch or the next: the version on the server is found to be its own, so
// the new one goes up on it and nothing is called a conflict.
TEST(SyncAcrossRestarts, ASaveWhoseAnswerWasLostIsTakenForOwnByTheSavesAfterIt) {
    enum class Change { moveClips, addMarker, removeTrack };
    struct Case {
        const char* name;
        Change change;
        bool relaunch;    // the next send is made by the next launch
        int editsBetween; // edits after the lost one before the next send (0: it is sent again)
        int lost;         // sends in a row whose answers are lost
    };
    const Case cases[] = {
        {"clips moved, sent again", Change::moveClips, false, 0, 1},
        {"clips moved, then a later edit", Change::moveClips, false, 1, 1},
        {"clips moved, then a later edit by the next launch", Change::moveClips, true, 1, 1},
        {"two lost answers, then a later edit by the next launch", Change::moveClips, true, 1, 2},
        {"a marker added, then another by the next launch", Change::addMarker, true, 1, 1},
        {"a track removed, then clips moved by the next launch", Change::removeTrack, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString cloud = dir.filePath(QStringLiteral("Cloud"));
        const QString basesFolder = dir.filePath(QStringLiteral("SyncBase"));
        Project project = fourTrackProject();
        const RecordZoneID zone = CloudKitSchema::projectZoneID(project.id);
        const RecordID trackID{uuidString(project.timeline.videoTracks[0].id), zone};
        const RecordID removedID{uuidString(project.timeline.videoTracks[1].id), zone};
        int step = 0;
        auto edit = [&](Project p, Change change) {
            ++step;
            if (change == Change::addMarker)
                p.timeline.markers.push_back(
                    Marker(QStringLiteral("Take %1").arg(step), step, MarkerColor::red));
            else if (change == Change::removeTrack && p.timeline.videoTracks.size() > 1)
                p.timeline.videoTracks.erase(p.timeline.videoTracks.begin() + 1);
            else
                for (Clip& clip : p.timeline.videoTracks[0].clips)
                    clip.timelineStart += 0.25;
            return p;
        };
        CloudDevice a(cloud);
        auto bases = std::make_unique<SyncBaseStore>(basesFolder);
        auto engine = std::make_unique<CloudKitSyncEngine>(a.container, a.identity, a.defaults, bases.get());
        ASSERT_TRUE(engine->uploadProject(project));
        ASSERT_TRUE(engine->uploadTracks(project));

        Project here = project;
        for (int i = 0; i < c.lost; ++i) {
            here = edit(here, c.change);
            a.faults().answersToLose = 1;
            EXPECT_FALSE(engine->uploadTracks(here)) << "the answer is lost";
        }
        if (c.relaunch) {
            engine.reset();
            bases.reset();
            bases = std::make_unique<SyncBaseStore>(basesFolder);
            engine = std::make_unique<CloudKitSyncEngine>(a.container, a.identity, a.defaults, bases.get());
        }
        for (int i = 0; i < c.editsBetween; ++i)
            here = edit(here, c.change == Change::removeTrack ? Change::moveClips : c.change);
        auto sent = engine->uploadTracks(here);
        ASSERT_TRUE(sent) << sent.error().localizedDescription.toStdString();
        EXPECT_TRUE(engine->syncedState(project.id).conflicts.empty());
        auto held = CloudKitSchema::trackFromRecord(engine->privateDatabase().fetchRecord(trackID).value());
        ASSERT_TRUE(held);
        EXPECT_EQ(starts(held->clips), starts(here.timeline.videoTracks[0].clips));
        auto markers = engine->fetchMarkers(project.id);
        ASSERT_TRUE(markers);
        EXPECT_EQ(markers->size(), here.timeline.markers.size());
        EXPECT_EQ(bool(engine->privateDatabase().fetchRecord(removedID)),
                  here.timeline.videoTracks.size() > 1);
    }
}

// A relaunch takes this device's snapshot of a cloud project over the project file when the
// snapshot is the newer, by when each was current here rather than when its writer got to it: a
// file of an older state written late (its write waited) does not hide the newer snapshot, and a
// file saved after the snapshot is kept.
TEST(SyncAcrossRestarts, TheSnapshotOrTheFileIsTakenByWhenEachWasCurrent) {
    struct Case {
        const char* name;
        bool fileFirst; // the file's state was asked to be written before the snapshot was kept
        const char* opened;
    };
    const Case cases[] = {
        {"an older file written after the snapshot", true, "Snapshot"},
        {"a newer file", false, "File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cloud, home;
        Project project = fourTrackProject();
        Project file = project, snapshot = project;
        file.name = QStringLiteral("File");
        file.timeline.videoTracks[0].clips[0].timelineStart += 1;
        snapshot.name = QStringLiteral("Snapshot");
        snapshot.timeline.videoTracks[0].clips[0].timelineStart += 2;
        {
            Scheduler scheduler(Scheduler::Mode::virtualTime);
            ProjectStorageService storage(home.filePath(QStringLiteral("Projects")), scheduler);
            ASSERT_TRUE(storage.saveProject(project, {}));
            OfflineSyncQueue queue(home.filePath(QStringLiteral("SyncQueue")));
            auto keepSnapshot = [&] {
                queue.keepSnapshot(std::make_shared<const Project>(snapshot));
                queue.flush();
            };
            if (!c.fileFirst) keepSnapshot();
            std::this_thread::sleep_for(30ms);
            // Asked for now; written when the debounce runs out, after whatever comes meanwhile.
            storage.scheduleAutoSave(file, {}, {});
            std::this_thread::sleep_for(30ms);
            if (c.fileFirst) keepSnapshot();
            std::this_thread::sleep_for(30ms);
            scheduler.advance(3s);
            ASSERT_EQ(storage.loadProject(project.id)->project.name, QStringLiteral("File"));
        }
        auto offline = std::make_unique<testing::FaultyContainer>(
            std::make_unique<SqliteCloudContainer>(cloud.path(), QStringLiteral("alice")));
        offline->faults().networkDown = true;
        testing::CloudEditorInstance device(std::move(offline), home.path());
        auto stored = device.storage.loadProject(project.id);
        ASSERT_TRUE(stored);
        device.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(device.settle());
        EXPECT_EQ(device.project().name.toStdString(), c.opened);
        const Project& expected = QString::fromLatin1(c.opened) == QStringLiteral("File") ? file : snapshot;
        EXPECT_EQ(starts(device.project().timeline.videoTracks[0].clips),
                  starts(expected.timeline.videoTracks[0].clips));
    }
}

} // namespace
} // namespace cutova
