// An editor killed with SIGKILL 0.1 to 1 s after an edit, launch after launch: each edit (a
// marker) reaches the server exactly once, whether the kill came before the upload, during it or
// after it, before the project file was written or after, and another device has every one of
// them. In some launches, drawn at random, the kill falls as the edit is being made, possibly
// before it is written anywhere: such an edit may be lost, but never doubled, and whatever the
// killed editor kept reaches the server and the other device alike. The killed editor is this test executable run again as a child process (the child test
// below) over one home folder kept across its launches. Run on the embedded SQLite store and on a
// private PostgreSQL server. (The same rounds on a 10,000-clip project are in the sync bench.)
#include "CrashedEditor.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

// The child: a launch of the editor the tests below kill.
TEST(KilledEditorChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    if (!setup) GTEST_SKIP() << "the editor the killed-editor tests launch";
    std::fflush(stdout);
    std::_Exit(testing::runCrashedEditor(*setup));
}

int count(const std::vector<Marker>& markers, const QString& name) {
    return int(std::count_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.name == name; }));
}

class KilledEditor : public testing::CloudBackendTest {};

TEST_P(KilledEditor, EveryEditReachesTheServerOnceAndTheOtherDeviceKeepsIt) {
    QTemporaryDir store, home;
    testing::CrashedEditorSetup setup;
    std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
        setup, *backend_, QString::fromLatin1(GetParam()), QStringLiteral("killed"), store.path(), home.path());
    CloudEditorInstance other(std::move(container));
    other.coordinator.setup();
    ASSERT_TRUE(other.settle());
    other.app.createNewProject(QStringLiteral("Killed"), ProjectSettings{});
    other.edit(QStringLiteral("Add Clips"), [](Project& p) {
        for (int i = 0; i < 300; ++i) p.timeline.videoTracks[0].clips.push_back(builders::clipAt(i * 3, 2));
    });
    other.coordinator.enableCloudSync(other.project().id);
    ASSERT_TRUE(other.settle());
    setup.projectID = other.project().id;
    // The killed editor's copy of the project, as after opening it from the cloud.
    {
        ProjectStorageService theirs(home.filePath(QStringLiteral("Projects")), other.scheduler);
        ASSERT_TRUE(theirs.saveProject(other.project(), {}));
    }

    QStringList markers;
    for (int round = 1; round <= 6; ++round) markers << QStringLiteral("Take %1").arg(round);
    const auto rounds = testing::killEditorRounds(setup, QCoreApplication::applicationFilePath(),
                                                  {QStringLiteral("--gtest_filter=KilledEditorChild.*")}, markers, 11, 0.5);
    ASSERT_TRUE(rounds.failure.isEmpty()) << rounds.failure.toStdString();
    auto mayBeLost = [&](const QString& marker) { return rounds.killedBeforeWritten.at(std::size_t(markers.indexOf(marker))); };
    // What the killed editor kept after its last launch; an edit killed before it was written
    // counts as made only when it is in there.
    ProjectStorageService kept(home.filePath(QStringLiteral("Projects")), other.scheduler);
    auto killedCopy = kept.loadProject(setup.projectID);
    ASSERT_TRUE(killedCopy);
    auto expected = [&](const QString& marker) { return mayBeLost(marker) ? count(killedCopy->project.timeline.markers, marker) : 1; };

    auto onServer = other.engine.fetchMarkers(setup.projectID);
    ASSERT_TRUE(onServer) << onServer.error().localizedDescription.toStdString();
    auto names = [](const std::vector<Marker>& list) {
        std::string text;
        for (const Marker& m : list) text += " '" + m.name.toStdString() + "'";
        return text;
    };
    ASSERT_TRUE(testing::pumpUntil(
        {&other}, [&] {
            other.coordinator.performIncrementalSync();
            return std::all_of(markers.begin(), markers.end(),
                               [&](const QString& m) { return count(other.project().timeline.markers, m) == expected(m); });
        },
        20000))
        << "on the server:" << names(onServer.value()) << "; on the other device:" << names(other.project().timeline.markers)
        << "; killed after (ms):" << ::testing::PrintToString(rounds.killedAfterMs);
    // What the killed editor kept is what the server and the other device hold.
    onServer = other.engine.fetchMarkers(setup.projectID);
    ASSERT_TRUE(onServer);
    for (const QString& marker : markers) {
        SCOPED_TRACE(marker.toStdString() + (mayBeLost(marker) ? " (killed before it was written)" : ""));
        EXPECT_LE(expected(marker), 1);
        EXPECT_EQ(count(onServer.value(), marker), expected(marker));
        EXPECT_EQ(count(other.project().timeline.markers, marker), expected(marker));
    }
    RecordProperty("killedBeforeWritten", int(std::count(rounds.killedBeforeWritten.begin(), rounds.killedBeforeWritten.end(), true)));
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(KilledEditor);

} // namespace
} // namespace cutova
