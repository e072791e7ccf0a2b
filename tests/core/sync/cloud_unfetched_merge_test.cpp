// A device whose save met another device's edit of the same record saves the merge of both, but
// holds its own version until it fetches the merge back. When that fetch fails and the user edits
// the record again first, the next save must not write the device's version over the merge: the
// other device's edit stays, on the server and on both devices. For a track's clips, a text track's
// titles, the markers and the project's own fields; on the embedded SQLite store and on a private
// PostgreSQL server.
#include "CloudEditorInstance.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

// One record's three edits: B's first (saved as a merge with A's), A's, and B's next, made before
// B could fetch the merge; `holds` says which of the three a project holds.
struct UnfetchedMergeCase {
    const char* name;
    std::function<void(Project&)> bFirst, aEdit, bNext;
    std::function<QString(const Project&)> holds;
};

// The clips of "Shots" are told apart by their lengths (2, 3 and 4 s): a merge may reorder them.
Clip* clipAt(Project& p, int index) {
    for (Track& t : p.timeline.videoTracks)
        if (t.name == QLatin1String("Shots"))
            for (Clip& c : t.clips)
                if (c.mediaDuration == double(2 + index)) return &c;
    return nullptr;
}
const Clip* clipAt(const Project& p, int index) { return clipAt(const_cast<Project&>(p), index); }
TextOverlay* titleAt(Project& p, int index) {
    for (TextTrack& t : p.timeline.textTracks)
        if (t.name == QLatin1String("Titles")) return &t.overlays.at(std::size_t(index));
    return nullptr;
}
const TextOverlay* titleAt(const Project& p, int index) { return titleAt(const_cast<Project&>(p), index); }
bool hasMarker(const Project& p, const QString& name) {
    return std::any_of(p.timeline.markers.begin(), p.timeline.markers.end(), [&](const Marker& m) { return m.name == name; });
}

std::vector<UnfetchedMergeCase> unfetchedMergeCases() {
    auto marker = [](const char* name, double at) {
        return [=](Project& p) { p.timeline.markers.push_back(Marker(QString::fromLatin1(name), at, MarkerColor::blue)); };
    };
    return {
        {"track",
         [](Project& p) { clipAt(p, 0)->timelineStart = 40; }, [](Project& p) { clipAt(p, 2)->timelineStart = 30; },
         [](Project& p) { clipAt(p, 1)->timelineStart = 25; },
         [](const Project& p) {
             return QStringLiteral("%1 %2 %3").arg(clipAt(p, 0)->timelineStart).arg(clipAt(p, 2)->timelineStart).arg(clipAt(p, 1)->timelineStart);
         }},
        {"text track",
         [](Project& p) { titleAt(p, 0)->text = QStringLiteral("B first"); }, [](Project& p) { titleAt(p, 1)->text = QStringLiteral("A"); },
         [](Project& p) { titleAt(p, 0)->timelineStart = 12; },
         [](const Project& p) { return QStringLiteral("%1 %2 %3").arg(titleAt(p, 0)->text, titleAt(p, 1)->text).arg(titleAt(p, 0)->timelineStart); }},
        {"markers", marker("B first", 2), marker("A", 3), marker("B next", 4),
         [](const Project& p) {
             return QStringLiteral("%1 %2 %3").arg(hasMarker(p, QStringLiteral("B first"))).arg(hasMarker(p, QStringLiteral("A"))).arg(hasMarker(p, QStringLiteral("B next")));
         }},
        {"project fields",
         [](Project& p) { p.name = QStringLiteral("Named on B"); }, [](Project& p) { p.settings.frameRate = 25; },
         [](Project& p) { p.name = QStringLiteral("Named on B again"); },
         [](const Project& p) { return QStringLiteral("%1 %2").arg(p.name).arg(p.settings.frameRate); }},
    };
}

class UnfetchedMerge : public testing::CloudBackendTest {};

TEST_P(UnfetchedMerge, AnEditMadeBeforeTheMergeIsFetchedBackKeepsTheOtherDevicesEdit) {
    const QString user = freshName(QStringLiteral("unfetched"));
    for (const UnfetchedMergeCase& c : unfetchedMergeCases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bHome;
        CloudEditorInstance a(backend_->open(user));
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user));
        testing::FaultyDatabase& bFaults = faulty->faults();
        CloudEditorInstance b(std::move(faulty), bHome.path());
        a.coordinator.setup();
        b.coordinator.setup();
        ASSERT_TRUE(a.settle());
        ASSERT_TRUE(b.settle());

        Project project(QStringLiteral("Unfetched"), ProjectSettings{});
        Track shots(QStringLiteral("Shots"), TrackType::video);
        for (int i = 0; i < 3; ++i) shots.clips.push_back(builders::clipAt(i * 5, 2 + i));
        std::vector<TextOverlay> overlays(2);
        for (std::size_t i = 0; i < overlays.size(); ++i) {
            overlays[i].id = makeUuid();
            overlays[i].text = QStringLiteral("Title %1").arg(i);
            overlays[i].timelineStart = double(i) * 5;
            overlays[i].duration = 2;
        }
        project.timeline.videoTracks.push_back(shots);
        project.timeline.textTracks.push_back(TextTrack(QStringLiteral("Titles"), overlays));
        project.timeline.markers.push_back(Marker(QStringLiteral("Start"), 0.5, MarkerColor::blue));
        a.app.currentProject = project;
        a.coordinator.enableCloudSync(project.id);
        ASSERT_TRUE(a.settle());
        ASSERT_TRUE(b.storage.saveProject(a.project(), {}));
        b.app.openProject(ProjectSummary::of(a.project(), std::nullopt));
        b.coordinator.performIncrementalSync();
        ASSERT_TRUE(b.settle());
        const QString before = c.holds(b.project());

        // A's edit goes up; B fetches nothing of the project from now on, and its edit meets A's.
        bFaults.failingZone = CloudKitSchema::projectZoneID(project.id).zoneName;
        a.edit(QStringLiteral("A's edit"), c.aEdit);
        ASSERT_TRUE(testing::pumpUntil({&a}, [&] { return !a.coordinator.isUploadPending(project.id); }, 10000));
        ASSERT_TRUE(a.settle());
        b.edit(QStringLiteral("B's edit"), c.bFirst);
        ASSERT_TRUE(testing::pumpUntil({&b}, [&] { return !b.coordinator.isUploadPending(project.id); }, 10000));
        ASSERT_TRUE(b.settle());
        ASSERT_FALSE(b.engine.syncedState(project.id).mergedRecords.empty()) << "B's save was no merge with A's edit";
        // B edits the record again before it could fetch the merge.
        b.edit(QStringLiteral("B's next edit"), c.bNext);
        ASSERT_TRUE(testing::pumpUntil({&b}, [&] { return !b.coordinator.isUploadPending(project.id); }, 10000));
        ASSERT_TRUE(b.settle());

        // Once B fetches again, every device holds all three edits.
        bFaults.failingZone.clear();
        Project expected = project;
        c.bFirst(expected);
        c.aEdit(expected);
        c.bNext(expected);
        const QString all = c.holds(expected);
        ASSERT_NE(all, before);
        const bool converged = testing::pumpUntil({&a, &b}, [&] {
            a.coordinator.performIncrementalSync();
            b.coordinator.performIncrementalSync();
            return c.holds(a.project()) == all && c.holds(b.project()) == all;
        }, 15000);
        EXPECT_TRUE(converged) << "expected " << all.toStdString() << "; A holds " << c.holds(a.project()).toStdString()
                               << ", B holds " << c.holds(b.project()).toStdString();
        EXPECT_TRUE(a.coordinator.conflicts.get().empty());
        EXPECT_TRUE(b.coordinator.conflicts.get().empty());
        ASSERT_TRUE(a.settle());
        ASSERT_TRUE(b.settle());
    }
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(UnfetchedMerge);

} // namespace
} // namespace cutova
