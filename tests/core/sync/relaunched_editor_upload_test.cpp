// An editor launched again remembers what it last synced of a project: its first edit sends the
// records that edit changed (and deletes the track it removed), not every track of the project,
// nor the project record, again. Checked on the server, by the change tags of the records, on the embedded SQLite store
// and on a private PostgreSQL server.
#include "CloudEditorInstance.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

#include <map>

namespace cutova {
namespace relaunched_editor_upload {

using testing::CloudEditorInstance;

// Launches one editor after another on the same home folder and account, so whatever a new launch
// knows of the last sync comes from disk or from the server. The test compares the change tags
// from before and after an edit to see which records were sent.
class RelaunchedEditor : public testing::CloudBackendTest {
  protected:
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    std::unique_ptr<CloudEditorInstance> launch() {
        auto editor = std::make_unique<CloudEditorInstance>(backend_->open(user_), home_.path());
        editor->coordinator.setup();
        EXPECT_TRUE(editor->settle());
        return editor;
    }

    // Opens the project from local storage, as a relaunched editor would, and settles so that work
    // started by opening is over before any tags are read.
    void open(CloudEditorInstance& editor) {
        auto stored = editor.storage.loadProject(projectID_);
        ASSERT_TRUE(stored) << stored.error().message.toStdString();
        editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(editor.settle());
    }

    // The change tag of each of the project's records on the server (the project record's too).
    std::map<QString, QString> serverTags(CloudEditorInstance& editor) {
        // Maps record name to change tag. Saving a record gives it a new tag, so an equal tag
        // later means the record was not written again.
        std::map<QString, QString> tags;
        auto project = editor.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(projectID_));
        EXPECT_TRUE(project);
        if (project) tags[project->recordID.recordName] = project->recordChangeTag.value_or(QString());
        auto records = editor.engine.fetchTrackRecords(projectID_);
        EXPECT_TRUE(records);
        if (records)
            for (const CloudRecord& r : records.value()) tags[r.recordID.recordName] = r.recordChangeTag.value_or(QString());
        return tags;
    }

    QTemporaryDir home_;
    // One name for the whole test, so each launch reaches the same account. The number repeats
    // after 1,000,000 ms, about 17 minutes, which keeps runs close in time apart.
    QString user_ = QStringLiteral("relaunch") + QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000);
    Uuid projectID_;
};

TEST_P(RelaunchedEditor, TheFirstEditAfterARelaunchSendsOnlyWhatItChanged) {
    {
        auto editor = launch();
        editor->app.createNewProject(QStringLiteral("Relaunched"), ProjectSettings{});
        editor->edit(QStringLiteral("Add Clips"), [](Project& p) {
            Timeline& t = p.timeline;
            t.videoTracks.push_back(Track(QStringLiteral("Video 2"), TrackType::video));
            t.audioTracks.push_back(Track(QStringLiteral("Audio 2"), TrackType::audio));
            // The new project already had one video and one audio track, so there are now four,
            // with 20 clips each. The pointers are taken after the push_backs, which could have
            // moved the tracks in memory.
            for (Track* track : {&t.videoTracks[0], &t.videoTracks[1], &t.audioTracks[0], &t.audioTracks[1]})
                for (int i = 0; i < 20; ++i) track->clips.push_back(builders::clipAt(i * 3, 2));
        });
        editor->coordinator.enableCloudSync(editor->project().id);
        ASSERT_TRUE(editor->settle());
        projectID_ = editor->project().id;
        editor->quit();
    }
    struct Edit {
        const char* name;
        std::function<void(Project&)> change;
        // Called with the project as it is after the edit. An empty string means that none of the
        // compared records may get a new tag.
        std::function<QString(const Project&)> changedRecord; // the one record whose tag moves
        bool removesTrack;
    };
    // The edits build on one another, since each launch opens what the one before saved. The
    // removal in the fourth leaves one audio track for the fifth.
    const std::vector<Edit> edits = {
        {"one clip's volume on the second video track",
         [](Project& p) { p.timeline.videoTracks[1].clips[3].volume = 0.25; },
         [](const Project& p) { return uuidString(p.timeline.videoTracks[1].id); }, false},
        {"an audio track renamed", [](Project& p) { p.timeline.audioTracks[0].name = QStringLiteral("Voice"); },
         [](const Project& p) { return uuidString(p.timeline.audioTracks[0].id); }, false},
        {"a marker added",
         [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("Here"), 1, MarkerColor::red)); },
         [](const Project&) { return QString(); }, false},
        {"the second audio track removed", [](Project& p) { p.timeline.audioTracks.pop_back(); },
         [](const Project&) { return QString(); }, true},
        {"the project renamed", [](Project& p) { p.name = QStringLiteral("Renamed"); },
         [](const Project& p) { return uuidString(p.id); }, false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        auto editor = launch();
        open(*editor);
        const std::map<QString, QString> before = serverTags(*editor);
        // Four tracks and the project record make 5. After the fourth edit removes a track, the
        // last round starts with 4.
        ASSERT_GE(before.size(), 4u);
        Project beforeEdit = editor->project();
        editor->edit(QStringLiteral("Edit"), e.change);
        const QString changed = e.changedRecord(editor->project());
        editor->scheduler.advance(CloudSyncCoordinator::uploadDelay); // the upload starts once the delay is over
        ASSERT_TRUE(editor->settle());
        // Without this, unchanged tags could simply mean that the upload had not run yet.
        ASSERT_FALSE(editor->coordinator.isUploadPending(projectID_));
        const std::map<QString, QString> after = serverTags(*editor);
        // The loop below visits only names known before the edit, so this count is what would show
        // an extra record.
        EXPECT_EQ(after.size(), before.size() - (e.removesTrack ? 1 : 0));
        for (const auto& [name, tag] : before) {
            SCOPED_TRACE(name.toStdString());
            auto now = after.find(name);
            if (now == after.end()) {
                EXPECT_TRUE(e.removesTrack) << "a record went that the edit did not remove";
                continue;
            }
            // An empty changed matches no record name, so after the marker edit and the track
            // removal every remaining record must keep its tag.
            if (name == changed) EXPECT_NE(now->second.toStdString(), tag.toStdString()) << "the edited track did not go up";
            else EXPECT_EQ(now->second.toStdString(), tag.toStdString()) << "a track the edit left alone was sent again";
        }
        if (!changed.isEmpty()) {
            // What went up is the edit.
            auto records = editor->engine.fetchTrackRecords(projectID_);
            ASSERT_TRUE(records);
            for (const CloudRecord& r : records.value()) {
                if (r.recordID.recordName != changed) continue;
                auto track = CloudKitSchema::trackFromRecord(r);
                ASSERT_TRUE(track);
                const auto& list = track->type == TrackType::video ? editor->project().timeline.videoTracks
                                                                     : editor->project().timeline.audioTracks;
                // Looked up by id and not by position, as the server may return the records in
                // another order.
                auto here = std::find_if(list.begin(), list.end(), [&](const Track& t) { return t.id == track->id; });
                ASSERT_NE(here, list.end());
                EXPECT_TRUE(track->clips == here->clips);
                EXPECT_EQ(track->name.toStdString(), here->name.toStdString());
            }
        }
        // Ends this launch before the next one opens the same home folder.
        editor->quit();
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(RelaunchedEditor);

} // namespace relaunched_editor_upload
} // namespace cutova
