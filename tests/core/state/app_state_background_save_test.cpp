// The app state's whole-project writes (a new project, imported media, the periodic round, the
// project being closed) run on the store's save worker, never on the calling thread: with the
// worker's pool held busy, each call returns before anything reaches the disk, and once the
// pool is free the document is there, complete.
#include "state/AppState.h"
#include "state/ProjectDocument.h"
#include "state/SyncIdentity.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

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

} // namespace
