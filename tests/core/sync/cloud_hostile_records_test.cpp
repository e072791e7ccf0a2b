// Damaged and hostile track records reaching an open project: a clips payload that is malformed
// JSON, of the wrong type, nested far too deep, larger than any track, missing from the record,
// not the bytes whose digest the record states, or never cached on the receiving device. Each is refused and reported once; the receiving
// device keeps its clips, on screen and in its saved file, and goes on syncing. Run on the
// embedded SQLite store and on a private PostgreSQL server.
#include "CloudEditorInstance.h"

#include "core/timeline/TimelineBuilders.h"
#include "foundation/Log.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

std::size_t refusalsLogged() {
    const auto entries = LogStore::shared().entries();
    return std::size_t(std::count_if(entries.begin(), entries.end(), [](const LogEntry& e) {
        return e.category == QLatin1String("SyncCoordinator") && e.message.startsWith(QLatin1String("Refused the record"));
    }));
}

struct HostileCase {
    const char* name;
    // Spoils the server's copy of the track record; `folder` takes any file it writes.
    std::function<void(CloudRecord&, const QString& folder)> spoil;
    bool breaksReceiverCache = false; // the receiver cannot cache the payload it fetches
};

void attach(CloudRecord& r, const QString& folder, const char* name, const QByteArray& bytes) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    r.set(CloudKitSchema::TrackField::clipsPayload, CloudAsset{path});
    r.set(CloudKitSchema::TrackField::clipsPayloadHash, CloudKitSchema::payloadHash(bytes));
}

std::vector<HostileCase> hostileCases() {
    return {
        {"MalformedJson", [](CloudRecord& r, const QString& f) { attach(r, f, "malformed.json", "[{\"id\": \"7\", \"timelineStart\": "); }},
        {"ObjectInsteadOfArray", [](CloudRecord& r, const QString& f) { attach(r, f, "object.json", "{\"clips\": []}"); }},
        {"ArrayOfNumbers", [](CloudRecord& r, const QString& f) { attach(r, f, "numbers.json", "[1, 2, 3]"); }},
        {"Nested200000Deep",
         [](CloudRecord& r, const QString& f) {
             const int depth = 200000;
             attach(r, f, "deep.json", QByteArray(depth, '[') + QByteArray(depth, ']'));
         }},
        {"FortyFiveMegabytes",
         [](CloudRecord& r, const QString& f) {
             // An empty array padded with blanks: valid JSON that would empty the track.
             QByteArray bytes(45 * 1024 * 1024, ' ');
             bytes[0] = '[';
             bytes[bytes.size() - 1] = ']';
             attach(r, f, "large.json", bytes);
         }},
        {"PayloadMissing", [](CloudRecord& r, const QString&) { r.remove(CloudKitSchema::TrackField::clipsPayload); }},
        {"PayloadNotTheBytesItsRecordStates",
         [](CloudRecord& r, const QString& f) {
             // The empty list, stated as some other bytes: read as it is, it would empty the track.
             attach(r, f, "swapped.json", "[]");
             r.set(CloudKitSchema::TrackField::clipsPayloadHash, CloudKitSchema::payloadHash("[{}]"));
         }},
        {"PayloadWithoutAStatedDigest",
         [](CloudRecord& r, const QString& f) {
             attach(r, f, "unstated.json", "[]");
             r.remove(CloudKitSchema::TrackField::clipsPayloadHash);
         }},
        {"PayloadOfTheWrongKind",
         [](CloudRecord& r, const QString&) { r.set(CloudKitSchema::TrackField::clipsPayload, QStringLiteral("[]")); }},
        {"PayloadNotCached",
         [](CloudRecord& r, const QString& f) {
             // A real edit (one clip less) whose payload the receiver cannot write to its cache.
             attach(r, f, "edit.json", "[]");
         },
         true},
    };
}

class HostileRecords : public testing::CloudBackendTest {
  protected:
    QTemporaryDir scratch_;
    static inline int run_ = 0;
};

TEST_P(HostileRecords, AreRefusedReportedOnceAndTheLocalClipsStay) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const QString user = QStringLiteral("hostile") + QString::number(++run_);
        const QString cache = scratch_.filePath(QStringLiteral("cache%1").arg(run_));
        CloudStoreOptions receiverOptions;
        receiverOptions.assetCacheDirectory = cache;
        auto receiver = std::make_unique<CloudEditorInstance>(backend_->open(user, receiverOptions));
        auto writer = std::make_unique<CloudEditorInstance>(backend_->open(user));
        receiver->coordinator.setup();
        writer->coordinator.setup();
        ASSERT_TRUE(receiver->settle());
        ASSERT_TRUE(writer->settle());
        ASSERT_TRUE(receiver->coordinator.isAccountAvailable());

        receiver->app.createNewProject(QStringLiteral("Cut"), ProjectSettings{});
        receiver->edit(QStringLiteral("Add Clips"), [](Project& p) {
            for (int i = 0; i < 3; ++i) p.timeline.videoTracks[0].clips.push_back(builders::clipAt(i * 5, 2));
        });
        receiver->coordinator.enableCloudSync(receiver->project().id);
        ASSERT_TRUE(receiver->settle());
        receiver->app.saveProject();
        receiver->storage.flushPendingSave();
        const Uuid projectID = receiver->project().id;
        const Track before = receiver->project().timeline.videoTracks[0];
        ASSERT_EQ(before.clips.size(), 3u);

        if (c.breaksReceiverCache) {
            // The cache folder becomes a file: no payload can be written there any more.
            ASSERT_TRUE(QDir(cache).removeRecursively());
            QFile blocker(cache);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const std::size_t refusalsBefore = refusalsLogged();
        const RecordID trackRecord{uuidString(before.id), CloudKitSchema::projectZoneID(projectID)};
        auto server = writer->engine.privateDatabase().fetchRecord(trackRecord);
        ASSERT_TRUE(server) << server.error().localizedDescription.toStdString();
        CloudRecord spoiled = server.value();
        const QString folder = scratch_.filePath(QStringLiteral("payload%1").arg(run_));
        ASSERT_TRUE(QDir().mkpath(folder));
        c.spoil(spoiled, folder);
        auto saved = writer->engine.privateDatabase().modifyRecords({spoiled}, {}, SavePolicy::ifServerRecordUnchanged);
        ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();

        receiver->coordinator.performIncrementalSync();
        ASSERT_TRUE(receiver->settle());
        EXPECT_EQ(receiver->project().timeline.videoTracks[0].clips, before.clips);
        EXPECT_EQ(refusalsLogged(), refusalsBefore + 1);
        EXPECT_EQ(receiver->coordinator.syncState.get().kind, SyncState::Kind::error);
        EXPECT_TRUE(receiver->coordinator.syncState.get().text.contains(before.name));

        // Nothing of it reaches the saved file, and the next fetches report nothing more.
        receiver->app.saveProject();
        receiver->storage.flushPendingSave();
        auto stored = receiver->storage.loadProject(projectID);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->project.timeline.videoTracks[0].clips, before.clips);
        receiver->coordinator.performIncrementalSync();
        ASSERT_TRUE(receiver->settle());
        receiver->coordinator.performIncrementalSync();
        ASSERT_TRUE(receiver->settle());
        EXPECT_EQ(refusalsLogged(), refusalsBefore + 1);
        EXPECT_EQ(receiver->project().timeline.videoTracks[0].clips, before.clips);

        // The project goes on syncing: a sound version of the track written afterwards arrives.
        if (c.breaksReceiverCache) {
            ASSERT_TRUE(QFile::remove(cache));
            ASSERT_TRUE(QDir().mkpath(cache));
        }
        Track repaired = before;
        repaired.clips.pop_back();
        auto current = writer->engine.privateDatabase().fetchRecord(trackRecord);
        ASSERT_TRUE(current);
        auto sound = CloudKitSchema::trackRecord(repaired, 0, CloudKitSchema::projectRecordID(projectID), QStringLiteral("writer"));
        ASSERT_TRUE(sound);
        sound->recordChangeTag = current->recordChangeTag;
        ASSERT_TRUE(writer->engine.privateDatabase().modifyRecords({*sound}, {}, SavePolicy::ifServerRecordUnchanged));
        CloudKitSchema::removePayloadFiles(*sound);
        receiver->coordinator.performIncrementalSync();
        ASSERT_TRUE(receiver->settle());
        EXPECT_EQ(receiver->project().timeline.videoTracks[0].clips, repaired.clips);
        EXPECT_EQ(refusalsLogged(), refusalsBefore + 1);
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(HostileRecords);

} // namespace
} // namespace cutova
