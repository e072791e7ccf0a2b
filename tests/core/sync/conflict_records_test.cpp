// The engine's tools for a save the server refused because its copy changed: the two records out
// of the error, the merge of a track's two records against its base, and the forced retry.
#include "CloudSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "sync/CloudKitSchema.h"
#include "sync/SyncBaseStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudDevice;

TEST(ConflictRecords, OnlyAServerRecordChangedErrorWithBothRecordsYieldsThePair) {
    const RecordID id{QStringLiteral("T"), RecordZoneID{QStringLiteral("Project-X"), QStringLiteral("alice")}};
    auto client = std::make_shared<const CloudRecord>(CloudKitSchema::trackRecordType, id);
    // Client and server share one ID and differ in record type alone, so the two type checks in
    // the loop show which record landed in first and which in second.
    auto server = std::make_shared<const CloudRecord>(CloudKitSchema::markersRecordType, id);
    struct Case {
        const char* name;
        CloudErrorCode code;
        std::shared_ptr<const CloudRecord> client, server;
        bool pair;
    } cases[] = {
        {"both records", CloudErrorCode::serverRecordChanged, client, server, true},
        {"no server record", CloudErrorCode::serverRecordChanged, client, nullptr, false},
        {"no client record", CloudErrorCode::serverRecordChanged, nullptr, server, false},
        {"network failure", CloudErrorCode::networkFailure, client, server, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudError error(c.code, QStringLiteral("changed"));
        error.clientRecord = c.client;
        error.serverRecord = c.server;
        auto pair = CloudKitSyncEngine::conflictRecords(error);
        ASSERT_EQ(bool(pair), c.pair);
        if (pair) {
            EXPECT_EQ(pair->first.recordType, CloudKitSchema::trackRecordType);
            EXPECT_EQ(pair->second.recordType, CloudKitSchema::markersRecordType);
        }
    }
}

// Gives each test a cloud device, a base store and an engine over both, plus a project with one
// video and one text track. No base is saved here: a test that wants a three-way merge has to call
// saveBase itself. Member order matters, since the device and the base store are built from paths
// inside dir, the engine takes the address of bases, and projectRecord is derived from the
// project's id.
class MergeRemoteTrack : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    CloudDevice device{dir.filePath(QStringLiteral("Cloud"))};
    SyncBaseStore bases{dir.filePath(QStringLiteral("SyncBase"))};
    CloudKitSyncEngine engine{device.container, device.identity, device.defaults, &bases};
    Project project = [] {
        Project p(QStringLiteral("Merge"), ProjectSettings{});
        p.timeline.videoTracks = {testing::baseTrack()};
        p.timeline.textTracks = {testing::baseTextTrack()};
        return p;
    }();
    RecordID projectRecord = CloudKitSchema::projectRecordID(project.id);

    // Makes a track record as if it had come from the server. An empty name keeps the one
    // trackRecord chose. The change tag follows the sort order, so record(local, 0) carries
    // "tag-0" and record(remote, 3) carries "tag-3", and a test can tell whose tag survived a
    // merge.
    CloudRecord record(const Track& track, std::int64_t sortOrder, const QString& name = {}) {
        CloudRecord r = *CloudKitSchema::trackRecord(track, sortOrder, projectRecord, QStringLiteral("device"));
        if (!name.isEmpty()) r.recordID.recordName = name;
        r.recordChangeTag = QStringLiteral("tag-%1").arg(sortOrder);
        return r;
    }
};

TEST_F(MergeRemoteTrack, WithABaseBothSidesEditsMergeUnderTheServersIDAndOrder) {
    // Saved while the project still holds the unedited track, so both edited copies below differ
    // from the base only by their own changes.
    bases.saveBase(project);
    Track local = project.timeline.videoTracks[0], remote = local;
    // The two sides touch different things: local renames the track and moves clip 2, remote
    // changes the volume of clip 0. None of the edits compete, so all three must be found in the
    // merged track.
    local.name = QStringLiteral("Interview");
    local.clips[2].timelineStart = 7;
    remote.clips[0].volume = 0.5;
    const CloudRecord server = record(remote, 3, QStringLiteral("server-name"));
    auto merged = engine.mergeRemoteTrack(record(local, 0, QStringLiteral("local-name")), server, project.id);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->recordID, server.recordID);
    EXPECT_EQ(merged->recordChangeTag, server.recordChangeTag);
    EXPECT_EQ(merged->integer(CloudKitSchema::TrackField::sortOrder), 3); // not 0: the track order stays
    auto track = CloudKitSchema::trackFromRecord(*merged);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name, QStringLiteral("Interview"));
    EXPECT_DOUBLE_EQ(track->clips[0].volume, 0.5);
    EXPECT_DOUBLE_EQ(track->clips[2].timelineStart, 7);
    // Comes after the track has been read back from the record, because it removes the files that
    // belong to the record's payload.
    CloudKitSchema::removePayloadFiles(*merged);
}

TEST_F(MergeRemoteTrack, WithoutABaseOnlyEqualClipListsMerge) {
    Track local = project.timeline.videoTracks[0], remote = local;
    remote.vectorClock[QStringLiteral("R")] = 5; // only the bookkeeping differs
    const CloudRecord server = record(remote, 4, QStringLiteral("server-name"));
    // The sort orders 1 and 4 and the differing names make it visible that the merged record is
    // built on the server's, even though both sides hold the same clips.
    auto same = engine.mergeRemoteTrack(record(local, 1), server, project.id);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->recordID, server.recordID);
    EXPECT_EQ(same->integer(CloudKitSchema::TrackField::sortOrder), 4);
    EXPECT_EQ(CloudKitSchema::trackFromRecord(*same)->clips, remote.clips);
    CloudKitSchema::removePayloadFiles(*same);

    // One moved clip makes the lists differ, and with no base nothing tells which side moved it,
    // so no merge is returned.
    local.clips[2].timelineStart = 7;
    EXPECT_FALSE(engine.mergeRemoteTrack(record(local, 1), record(remote, 1), project.id));

    // A text track's record is no track record.
    const CloudRecord text = *CloudKitSchema::textTrackRecord(project.timeline.textTracks[0], 2000, projectRecord, QStringLiteral("d"));
    // The text record is tried in either position, since one unsuitable argument is enough to rule
    // out the merge.
    EXPECT_FALSE(engine.mergeRemoteTrack(text, record(remote, 1), project.id));
    EXPECT_FALSE(engine.mergeRemoteTrack(record(remote, 1), text, project.id));
    CloudKitSchema::removePayloadFiles(text);
}

TEST_F(MergeRemoteTrack, RetrySaveWritesOverTheServerOrPassesTheErrorOn) {
    // This leaves the track's own record absent from the server, which the first retry relies on;
    // uploadTracks further down puts it there.
    ASSERT_TRUE(engine.uploadProject(project));
    Track track = project.timeline.videoTracks[0];
    track.name = QStringLiteral("Forced");
    CloudRecord stale = record(track, 0);
    // With a tag the server never gave out, the later retry can only succeed by writing regardless
    // of the tag.
    stale.recordChangeTag = QStringLiteral("not the server's");
    // A version of a record the server does not hold is not made anew.
    auto missing = engine.retrySave(stale);
    ASSERT_FALSE(missing);
    // The refusal comes wrapped: the outer error lists one failed record, and the reason is that
    // entry's code.
    ASSERT_EQ(missing.error().partialErrors.size(), 1u);
    EXPECT_EQ(missing.error().partialErrors.begin()->second.code, CloudErrorCode::serverRecordChanged);
    EXPECT_FALSE(engine.privateDatabase().fetchRecord(stale.recordID));

    ASSERT_TRUE(engine.uploadTracks(project));
    // The very record that was refused above, tag included, now goes through, because the server
    // holds a copy to write over.
    ASSERT_TRUE(engine.retrySave(stale));
    auto stored = engine.privateDatabase().fetchRecord(stale.recordID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->string(CloudKitSchema::TrackField::name), QStringLiteral("Forced"));

    // Switched on only now, so that the retries above reach the server. This failure concerns the
    // whole request, so its code is on the error itself and not inside partialErrors.
    device.faults().networkDown = true;
    auto failed = engine.retrySave(stale);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, CloudErrorCode::networkFailure);
    EXPECT_EQ(failed.error().localizedDescription, QStringLiteral("No network"));
    // The same record is used for all three retries, so its files have to stay until the last one
    // is done.
    CloudKitSchema::removePayloadFiles(stale);
}

} // namespace
} // namespace cutova
