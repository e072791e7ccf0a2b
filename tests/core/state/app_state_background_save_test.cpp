// The app state's whole-project writes (a new project, imported media, the periodic round, the
// project being closed, relinked media, an imported project file, another device's changes) run
// on the store's save worker, never on the calling thread: with the
// worker's pool held busy, each call returns before anything reaches the disk, and once the
// pool is free the document is there, complete.
#include "foundation/Files.h"
#include "support/RunQueueWait.h"
#include "foundation/Json.h"
#include "state/AppState.h"
#include "state/ProjectDocument.h"
#include "state/SyncIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <functional>

using namespace cutova;

namespace {

// The app state over a real-time scheduler, as in the running editor.
struct RealTimeApp {
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::realTime};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ManualWallClock clock;
    ProjectStorageService storage{folder.filePath(QStringLiteral("Projects")), scheduler, clock};
    SyncIdentity identity{defaults};
    AppState app{services()};

    AppStateServices services() {
        AppStateServices out;
        out.scheduler = &scheduler;
        out.defaults = &defaults;
        out.clock = &clock;
        out.storage = &storage;
        out.syncIdentity = &identity;
        return out;
    }
};

// Holds the only thread of the global pool (which the save worker runs on) until released.
class BusyPool {
  public:
    BusyPool() : previous_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        busy_ = QtConcurrent::run([this] {
            started_.release();
            release_.acquire();
        });
        started_.acquire();
    }
    void release() {
        if (released_) return;
        released_ = true;
        release_.release();
        busy_.waitForFinished();
    }
    ~BusyPool() {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(previous_);
    }

  private:
    int previous_;
    QSemaphore started_, release_;
    QFuture<void> busy_;
    bool released_ = false;
};

Project projectOfClips(int clips) {
    Project project(QStringLiteral("Long"), ProjectSettings{});
    const MediaReference media(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")), QStringLiteral("take.mov"),
                               10, MediaType::video, 1920, 1080);
    for (int c = 0; c < clips; ++c)
        project.timeline.videoTracks.front().clips.push_back(Clip(media, c * 10.0));
    return project;
}

TEST(BackgroundSave, WholeSavesRunOnTheWorkerAndTheFileIsCompleteOnceTheyLand) {
    RealTimeApp env;
    const Project project = projectOfClips(500);
    const QString path = env.storage.documentPath(project.id);
    const auto stored = [&] { return readProjectDocument(path); };

    {
        BusyPool pool;
        env.app.adoptNewProject(project);
        EXPECT_FALSE(QFile::exists(path)); // not written on this thread
        pool.release();
        env.storage.waitForWrites();
    }
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->project.id, project.id);
    EXPECT_TRUE(stored()->project.timeline.videoTracks == project.timeline.videoTracks);

    QFile file(env.folder.filePath(QStringLiteral("a.mov")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("media") == 5);
    file.close();
    const MediaReference imported(QUrl::fromLocalFile(file.fileName()),
                                  QStringLiteral("a.mov"), 2, MediaType::video, 1920, 1080);
    {
        BusyPool pool;
        env.app.importMediaURLs({imported});
        EXPECT_TRUE(stored()->mediaReferences.empty());
        pool.release();
        env.storage.waitForWrites();
    }
    ASSERT_EQ(stored()->mediaReferences.size(), 1u);

    {
        BusyPool pool;
        env.app.currentProject.modify([](std::optional<Project>& p) { p->name = QStringLiteral("Closed"); });
        env.app.markProjectChanged();
        env.app.closeProject();
        EXPECT_EQ(stored()->project.name, QStringLiteral("Long"));
        pool.release();
        env.storage.waitForWrites();
    }
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->project.name, QStringLiteral("Closed"));
    EXPECT_EQ(stored()->project.timeline.videoTracks.front().clips.size(), 500u);
    EXPECT_EQ(stored()->mediaReferences.size(), 1u);
}

// Runs the main thread's events until `done` holds (or 10 s pass).
bool processUntil(const std::function<bool()>& done) {
    const cutova::test::MachineDeadline timer(10);
    while (!done() && !timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(BackgroundSave, RelinkingImportingAndRemoteChangesWriteOnTheWorker) {
    RealTimeApp env;
    Project project = projectOfClips(300); // its clips' media, /media/take.mov, is missing
    const QString path = env.storage.documentPath(project.id);
    env.app.adoptNewProject(project);
    env.storage.waitForWrites();
    ASSERT_TRUE(processUntil([&] { return !env.app.isSaving.get(); }));
    const auto stored = [&](const QString& document) { return readProjectDocument(document); };
    const auto firstClipURL = [&] { return stored(path)->project.timeline.videoTracks.front().clips.front().mediaReference.url; };

    // Relinking the missing media to a folder holding a file of its name.
    const QString found = env.folder.filePath(QStringLiteral("Found"));
    ASSERT_TRUE(QDir().mkpath(found));
    QFile take(found + QStringLiteral("/take.mov"));
    ASSERT_TRUE(take.open(QIODevice::WriteOnly) && take.write("media") == 5);
    take.close();
    {
        BusyPool pool;
        env.app.relinkMissingMedia(QUrl::fromLocalFile(found), {QStringLiteral("take.mov")});
        EXPECT_EQ(firstClipURL(), QUrl::fromLocalFile(QStringLiteral("/media/take.mov")));
        pool.release();
        env.storage.waitForWrites();
    }
    EXPECT_EQ(firstClipURL(), QUrl::fromLocalFile(take.fileName()));

    // Another device's changes to the open project.
    Project remote = *env.app.currentProject.get();
    remote.name = QStringLiteral("Renamed elsewhere");
    {
        BusyPool pool;
        env.app.applyRemoteProject(remote);
        EXPECT_EQ(stored(path)->project.name, QStringLiteral("Long"));
        pool.release();
        env.storage.waitForWrites();
    }
    EXPECT_EQ(stored(path)->project.name, QStringLiteral("Renamed elsewhere"));
    ASSERT_TRUE(processUntil([&] { return !env.app.hasUnsavedChanges.get(); }));

    // A project file from elsewhere, stored and then opened.
    Project outside = projectOfClips(200);
    outside.name = QStringLiteral("Imported");
    const QString file = env.folder.filePath(QStringLiteral("imported.json"));
    ProjectData document;
    document.project = outside;
    ASSERT_TRUE(writeFileAtomically(file, encodeJson(document).value()).ok());
    {
        BusyPool pool;
        env.app.importProjectFile(QUrl::fromLocalFile(file));
        EXPECT_FALSE(QFile::exists(env.storage.documentPath(outside.id)));
        pool.release();
        env.storage.waitForWrites();
    }
    ASSERT_TRUE(stored(env.storage.documentPath(outside.id)));
    EXPECT_TRUE(processUntil([&] {
        return env.app.currentProject.get() && env.app.currentProject.get()->id == outside.id;
    }));
    EXPECT_EQ(env.app.currentProject.get()->name, QStringLiteral("Imported"));
}

} // namespace
