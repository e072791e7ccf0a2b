// A device killed with SIGKILL at random points of its edits of a three-track project (every clip
// moved, with the titles, a marker and the project's name) and of the uploads its next launch
// makes of what the killed one left: once the store took a save the device had no time to note,
// its next launch finds its own version on the server and carries on from it, instead of taking it
// for another device's edit of the same clips. Every round ends, after one more launch, with the
// server, the killed device and another device holding one version, and no conflict raised. The
// killed device is this test executable run again as a child process; on the embedded SQLite store
// and on a private PostgreSQL server. (The sync fault bench runs the same rounds many more times.)
#include "OwnSaveKills.h"

#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

// The child: a launch of the device the tests below kill.
TEST(OwnSaveKilledChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    const QByteArray seed = qgetenv(testing::ownSaveSeedVariable);
    if (!setup || seed.isEmpty()) GTEST_SKIP() << "the device the own-save kill tests launch";
    std::fflush(stdout);
    std::_Exit(testing::runOwnSaveLaunch(*setup, seed.toUInt()));
}

class OwnSaveAfterKill : public testing::CloudBackendTest {};

TEST_P(OwnSaveAfterKill, EveryRoundEndsWithOneVersionOnTheServerAndBothDevicesAndNoConflict) {
    QTemporaryDir store, home;
    testing::CrashedEditorSetup setup;
    std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
        setup, *backend_, QString::fromLatin1(GetParam()), QStringLiteral("ownsaves"), store.path(), home.path());
    CloudEditorInstance other(std::move(container));
    other.coordinator.setup();
    ASSERT_TRUE(other.settle());
    Project project = testing::ownSaveProject(150);
    other.app.currentProject = project;
    other.coordinator.enableCloudSync(project.id);
    ASSERT_TRUE(other.settle());
    setup.projectID = project.id;
    {
        ProjectStorageService theirs(home.filePath(QStringLiteral("Projects")), other.scheduler);
        ASSERT_TRUE(theirs.saveProject(other.project(), {}));
    }

    constexpr int rounds = 4, kills = 3;
    const auto result = testing::killOwnSaveRounds(setup, other, QCoreApplication::applicationFilePath(),
                                                   {QStringLiteral("--gtest_filter=OwnSaveKilledChild.*")}, rounds, kills, 41);
    EXPECT_EQ(result.converged, rounds);
    EXPECT_EQ(result.withConflicts, 0);
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join(QStringLiteral("\n")).toStdString();
    RecordProperty("rounds", result.rounds);
    RecordProperty("killedByParent", result.killedByParent);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(OwnSaveAfterKill);

} // namespace
} // namespace cutova
