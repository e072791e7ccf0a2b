// A stored project whose clips share one id, or whose track is listed twice, opens mended: every
// clip has an id of its own (so selecting, moving or deleting one no longer takes the other), the
// user is told in a toast, and the mended project is written back. Imported files are mended the
// same way before they are stored.
#include "StateTestSupport.h"

#include "state/ProjectDocument.h"

#include <unordered_set>

using namespace cutova;
using namespace cutova::testing;

namespace {

class AppStateRepairTest : public AppStateTest {
  protected:
    // A project of two clips that share the first one's id.
    Project twinClips(const QString& name) {
        Project project = makeProject(name);
        const MediaReference media = reference(env.writeFile("twin.mov"), MediaType::video, 4);
        Track& track = project.timeline.videoTracks.front();
        track.clips.emplace_back(media, 0.0);
        track.clips.emplace_back(media, 4.0);
        track.clips[1].id = track.clips[0].id;
        return project;
    }
    // The same project with its video track listed twice.
    static Project withTrackTwice(Project project) {
        project.timeline.videoTracks.push_back(project.timeline.videoTracks.front());
        return project;
    }

    static std::size_t distinctClipIDs(const Project& project) {
        std::unordered_set<Uuid> ids;
        for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips) ids.insert(clip.id);
        return ids.size();
    }
};

TEST_F(AppStateRepairTest, OpeningMendsRepeatedIdsSaysSoAndStoresTheMendedProject) {
    struct Case {
        const char* name;
        Project project;
        std::size_t clips;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"two clips sharing one id", twinClips("Twins"), 2, "1 clip repeated"},
        {"a duplicated track", withTrackTwice(twinClips("Double")), 4, "3 clips, 1 track repeated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(env.storage.saveProject(c.project, {}).ok());
        app().openProject(ProjectSummary::of(c.project, std::nullopt));
        ASSERT_TRUE(app().hasProject());
        const Project& open = *app().currentProject.get();
        EXPECT_EQ(distinctClipIDs(open), c.clips);
        ASSERT_TRUE(app().toastMessage.get());
        EXPECT_TRUE(app().toastMessage.get()->contains(QLatin1String(c.said))) << app().toastMessage.get()->toStdString();
        EXPECT_TRUE(app().toastMessage.get()->contains(c.project.name));
        // One clip is selected on its own.
        const Uuid first = open.timeline.videoTracks[0].clips[0].id;
        app().selectClip(first);
        EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{first});

        env.scheduler.advance(3s);
        env.storage.waitForWrites();
        const auto stored = env.stored(c.project.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(distinctClipIDs(stored->project), c.clips);
        EXPECT_TRUE(stored->repairs.isEmpty()); // nothing left to mend
    }
}

TEST_F(AppStateRepairTest, AnImportedFileIsMendedBeforeItIsStored) {
    const Project twins = twinClips("Imported Twins");
    ProjectData data;
    data.project = twins;
    const QUrl file = env.writeFile("outside/twins.json", encodeJson(data).value());
    app().importProjectFile(file);
    ASSERT_TRUE(app().hasProject()) << app().projectLoadError.get().value_or(QString()).toStdString();
    EXPECT_EQ(distinctClipIDs(*app().currentProject.get()), 2u);
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage.get()->contains(QStringLiteral("1 clip repeated")));
    const auto stored = env.stored(app().currentProject.get()->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(distinctClipIDs(stored->project), 2u);
}

} // namespace
