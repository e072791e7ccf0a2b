// An edit whose cloud record cannot be built (its payload file cannot be written: the payload
// folder is not writable) is not sent, and the editor says so, with the reason, rather than
// "Synced"; the next launch that can write the payloads sends it. The editor is this test
// executable run again as a child process, whose payload folder is spoilt before the edit; on the
// embedded SQLite store and on a private PostgreSQL server.
#include "CrashedEditor.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

constexpr const char* unbuiltVariable = "CUTOVA_UNBUILT_EDITOR";

// Makes the editor's payload folder unusable to it: not writable, or, for a process run as root
// (which writes into a folder whatever its mode says), another user's.
bool spoilPayloadFolder() {
    const auto dir = CloudKitSchema::payloadDirectory();
    if (!dir) return false;
    if (::getuid() == 0) return ::chown(QFile::encodeName(*dir).constData(), 65534, 65534) == 0;
    return QFile::setPermissions(*dir, QFile::ReadOwner | QFile::ExeOwner);
}

// One launch: opens the project, makes the edit when `marker` names one, waits until nothing is
// in flight, and says how the project stands.
int runLaunch(const testing::CrashedEditorSetup& s) {
    CloudEditorInstance editor(testing::openContainer(s), s.home, Scheduler::Mode::realTime);
    auto settled = [&] {
        QElapsedTimer quiet, all;
        quiet.start();
        all.start();
        while (quiet.elapsed() < 500) {
            if (all.elapsed() > 120000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            if (editor.coordinator.hasCloudWorkInFlight() || editor.coordinator.syncState.get().kind == SyncState::Kind::syncing)
                quiet.restart();
        }
        return true;
    };
    editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get() || !settled()) return 4;
    editor.coordinator.performIncrementalSync();
    if (!settled()) return 4;
    if (!s.marker.isEmpty()) {
        if (!spoilPayloadFolder()) return 2;
        editor.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            p.timeline.videoTracks[0].clips[0].timelineStart += 0.5;
            p.timeline.markers.push_back(Marker(s.marker, 1.0, MarkerColor::blue));
        });
        if (!settled()) return 5;
    }
    const SyncState state = editor.coordinator.projectState(s.projectID);
    std::printf("state %d %s\nleft %s\n", int(state.kind), qPrintable(state.text),
                qPrintable(editor.coordinator.whatIsLeft(s.projectID).value_or(QStringLiteral("-"))));
    editor.quit();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

TEST(UnbuiltRecordChild, RunsOneLaunch) {
    const auto setup = testing::crashedEditorSetup();
    if (!setup || qEnvironmentVariable(unbuiltVariable) != QLatin1String("1")) GTEST_SKIP() << "the editor the unbuilt-record tests launch";
    std::fflush(stdout);
    std::_Exit(runLaunch(*setup));
}

QByteArray launch(testing::CrashedEditorSetup setup, const QString& marker, QString& failure) {
    setup.marker = marker;
    QProcess child;
    QProcessEnvironment env = testing::environmentFor(setup);
    env.insert(QString::fromLatin1(unbuiltVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UnbuiltRecordChild.*")});
    QByteArray said;
    if (!child.waitForStarted(30000) || !testing::waitForLine(child, "done", 240000, &said) || !child.waitForFinished(30000) ||
        child.exitCode() != 0)
        failure = QStringLiteral("the editor did not finish (%1): %2").arg(child.exitCode()).arg(QString::fromUtf8(child.readAllStandardError().right(1500)));
    said += child.readAllStandardOutput();
    if (!failure.isEmpty() || qEnvironmentVariableIsSet("CUTOVA_SHOW_CHILD")) said += child.readAllStandardError();
    return said;
}

class UnbuiltRecord : public testing::CloudBackendTest {};

TEST_P(UnbuiltRecord, AnEditThatCannotBePreparedIsSaidToBeUnsentAndGoesUpOnceItCan) {
    QTemporaryDir store, home;
    testing::CrashedEditorSetup setup;
    std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
        setup, *backend_, QString::fromLatin1(GetParam()), QStringLiteral("unbuilt"), store.path(), home.path());
    CloudEditorInstance other(std::move(container));
    other.coordinator.setup();
    ASSERT_TRUE(other.settle());
    other.app.createNewProject(QStringLiteral("Unbuilt"), ProjectSettings{});
    other.edit(QStringLiteral("Add Clips"), [](Project& p) {
        for (int i = 0; i < 20; ++i) p.timeline.videoTracks[0].clips.push_back(builders::clipAt(i * 3, 2));
    });
    other.coordinator.enableCloudSync(other.project().id);
    ASSERT_TRUE(other.settle());
    setup.projectID = other.project().id;
    {
        ProjectStorageService theirs(home.filePath(QStringLiteral("Projects")), other.scheduler);
        ASSERT_TRUE(theirs.saveProject(other.project(), {}));
    }
    // The editor opens the project once and takes the server's version as its own, as a device
    // that downloaded it would have.
    QString failure;
    (void)launch(setup, QString(), failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const QByteArray said = launch(setup, QStringLiteral("Unsent"), failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_FALSE(said.contains(QByteArray("state ") + QByteArray::number(int(SyncState::Kind::synced)) + ' ')) << said.toStdString();
    EXPECT_TRUE(said.contains("left 2 changes not sent")) << said.toStdString();
    EXPECT_TRUE(said.contains("the markers")) << said.toStdString();
    EXPECT_TRUE(said.contains("the track 'Video 1'")) << said.toStdString();
    // Why, in words: the folder refused the file, or was not the user's own.
    EXPECT_TRUE(said.contains("Permission denied") || said.contains("The payload folder cannot be made safely")) << said.toStdString();
    auto markers = other.engine.fetchMarkers(setup.projectID);
    ASSERT_TRUE(markers);
    EXPECT_TRUE(std::none_of(markers->begin(), markers->end(), [](const Marker& m) { return m.name == QLatin1String("Unsent"); }));

    // Writable again (each launch has a temporary folder of its own): the next launch sends what
    // was left, and nothing is left.
    const QByteArray again = launch(setup, QString(), failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_TRUE(again.contains("left -\n")) << again.toStdString();
    markers = other.engine.fetchMarkers(setup.projectID);
    ASSERT_TRUE(markers);
    EXPECT_EQ(std::count_if(markers->begin(), markers->end(), [](const Marker& m) { return m.name == QLatin1String("Unsent"); }), 1);
    auto tracks = other.engine.fetchTrackRecords(setup.projectID);
    ASSERT_TRUE(tracks);
    bool moved = false;
    for (const CloudRecord& r : tracks.value())
        if (auto track = CloudKitSchema::trackFromRecord(r); track && !track->clips.empty() && track->clips[0].timelineStart == 0.5) moved = true;
    EXPECT_TRUE(moved);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(UnbuiltRecord);

} // namespace
} // namespace cutova
