#include "state/ProjectStorageService.h"

#include "StateTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QThread>
#include <QTimer>

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

class ProjectStorageTest : public ::testing::Test {
  protected:
    StateEnvironment env;
    ProjectStorageService& storage = env.storage;
    LogCapture logs;

    std::vector<QString> storageLog() const { return logs.messages(QStringLiteral("ProjectStorage")); }

    // A project whose first video track plays `media` from 0.
    Project projectPlaying(const QString& name, const MediaReference& media) {
        Project p = makeProject(name);
        p.timeline.videoTracks.front().clips.emplace_back(media, 0.0);
        return p;
    }
};

TEST_F(ProjectStorageTest, SaveWritesOneDocumentNamedByTheUpperCaseIdWithABookmarkPerReachableFile) {
    const MediaReference present = reference(env.writeFile("a.mov"), MediaType::video, 3);
    const MediaReference gone = reference(fileUrl(env.path("gone.mov")), MediaType::video, 3);
    const Project p = projectPlaying(QStringLiteral("Trip"), present);

    ASSERT_TRUE(storage.saveProject(p, {present, gone}).ok());
    ASSERT_TRUE(storage.saveProject(p, {present, gone}).ok());

    const QStringList files = QDir(storage.projectsDirectory()).entryList(QDir::Files);
    EXPECT_EQ(files, QStringList{uuidString(p.id) + ".cutova.json"});
    auto stored = env.stored(p.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project, p);
    EXPECT_EQ(stored->mediaReferences, (std::vector<MediaReference>{present, gone}));
    ASSERT_EQ(stored->mediaBookmarks.size(), 1u); // the missing file is written without one
    EXPECT_TRUE(stored->mediaBookmarks.contains(uuidString(present.id)));
    EXPECT_TRUE(
        contains(storageLog(), "Failed to create bookmark for gone.mov: The file “gone.mov” doesn’t exist."));
}

TEST_F(ProjectStorageTest, AFailedWriteLeavesThePreviousDocument) {
    Project p = makeProject(QStringLiteral("Keep"));
    ASSERT_TRUE(storage.saveProject(p, {}).ok());
    const QByteArray before = readFile(env.projectFile(p.id)).value();

    p.settings.frameRate = std::nan("");
    auto failed = storage.saveProject(p, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.contains("non-finite")) << failed.error().message.toStdString();
    EXPECT_TRUE(failed.error().message.contains("project.settings.frameRate"));
    EXPECT_EQ(readFile(env.projectFile(p.id)).value(), before);
}

TEST_F(ProjectStorageTest, AutoSaveWritesOnce2sAfterTheLastRequestWithItsValues) {
    Project p = makeProject(QStringLiteral("First"));
    std::vector<AutoSaveOutcome::Status> outcomes;
    const auto record = [&](const AutoSaveOutcome& o) { outcomes.push_back(o.status); };

    storage.scheduleAutoSave(p, {}, record);
    env.scheduler.advance(1s);
    p.name = QStringLiteral("Second");
    storage.scheduleAutoSave(p, {}, record);
    env.scheduler.runDue();
    EXPECT_EQ(outcomes, (std::vector{AutoSaveOutcome::Status::superseded})); // learnt on the turn after

    env.scheduler.advance(1999ms);
    EXPECT_FALSE(storage.containsProject(p.id));
    env.scheduler.advance(1ms);
    ASSERT_TRUE(storage.containsProject(p.id));
    EXPECT_EQ(env.stored(p.id)->project.name, "Second");
    EXPECT_EQ(outcomes, (std::vector{AutoSaveOutcome::Status::superseded, AutoSaveOutcome::Status::saved}));
    EXPECT_FALSE(storage.pendingSaveProjectID());
}

TEST_F(ProjectStorageTest, AFailedAutoSaveIsLoggedAndReported) {
    Project p = makeProject(QStringLiteral("Broken"));
    p.settings.frameRate = INFINITY;
    std::optional<AutoSaveOutcome> outcome;
    storage.scheduleAutoSave(p, {}, [&](const AutoSaveOutcome& o) { outcome = o; });
    env.scheduler.advance(2s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, AutoSaveOutcome::Status::failed);
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(contains(storageLog(), "Auto-save failed: " + outcome->error->message));
}

TEST_F(ProjectStorageTest, FlushWritesThePendingSaveNowAndCancelOnlyDropsItsOwnProject) {
    const Project a = makeProject(QStringLiteral("A"));
    std::vector<AutoSaveOutcome::Status> outcomes;
    storage.scheduleAutoSave(a, {}, [&](const AutoSaveOutcome& o) { outcomes.push_back(o.status); });
    storage.cancelPendingSave(makeUuid()); // another project's: no effect
    EXPECT_EQ(storage.pendingSaveProjectID(), a.id);

    storage.flushPendingSave();
    EXPECT_TRUE(storage.containsProject(a.id));
    EXPECT_EQ(outcomes, (std::vector{AutoSaveOutcome::Status::saved}));
    env.scheduler.advance(5s);
    EXPECT_EQ(outcomes.size(), 1u); // the timer's cancellation reports nothing more

    const Project b = makeProject(QStringLiteral("B"));
    storage.scheduleAutoSave(b, {}, [&](const AutoSaveOutcome& o) { outcomes.push_back(o.status); });
    storage.cancelPendingSave(b.id);
    EXPECT_FALSE(storage.pendingSaveProjectID());
    storage.flushPendingSave(); // a cancelled save is gone, not flushed
    env.scheduler.advance(5s);
    EXPECT_FALSE(storage.containsProject(b.id));
    EXPECT_EQ(outcomes.back(), AutoSaveOutcome::Status::superseded);
}

TEST_F(ProjectStorageTest, DeletingAProjectCancelsItsPendingSave) {
    const Project p = makeProject(QStringLiteral("Doomed"));
    ASSERT_TRUE(storage.saveProject(p, {}).ok());
    storage.scheduleAutoSave(p, {});
    ASSERT_TRUE(storage.deleteProject(p.id).ok());
    env.scheduler.advance(10s);
    EXPECT_FALSE(storage.containsProject(p.id)); // not brought back by the late write
}

TEST_F(ProjectStorageTest, LoadFollowsARenamedFileRewritesOnceAndKeepsTheAccessBooks) {
    const QUrl original = env.writeFile("media/clip.mov");
    const MediaReference media = reference(original, MediaType::video, 3);
    const Project p = projectPlaying(QStringLiteral("Moved"), media);
    ASSERT_TRUE(storage.saveProject(p, {media}).ok());
    ASSERT_TRUE(QFile::rename(env.path("media/clip.mov"), env.path("media/renamed.mov")));
    const QUrl renamed = fileUrl(env.path("media/renamed.mov"));

    auto loaded = storage.loadProject(p.id);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
    EXPECT_EQ(loaded->mediaReferences.front().url, renamed);
    EXPECT_EQ(loaded->project.timeline.videoTracks.front().clips.front().mediaReference.url, renamed);
    EXPECT_EQ(env.stored(p.id)->mediaReferences.front().url, renamed); // rewritten with the fresh bookmark
    EXPECT_TRUE(contains(storageLog(), "Refreshed 1 stale bookmark(s)"));

    LogStore::shared().clear();
    ASSERT_TRUE(storage.loadProject(p.id).ok());
    EXPECT_FALSE(contains(storageLog(), "Refreshed 1 stale bookmark(s)")); // nothing stale any more

    EXPECT_EQ(storage.accessedSecurityScopedURLs(), (std::vector<QUrl>{renamed, renamed}));
    EXPECT_EQ(SecurityScope::shared().accessCount(renamed), 2);
    storage.stopAccessingSecurityScopedURLs(1);
    EXPECT_EQ(SecurityScope::shared().accessCount(renamed), 1);
    storage.stopAccessingSecurityScopedURLs();
    EXPECT_TRUE(storage.accessedSecurityScopedURLs().empty());
    EXPECT_EQ(SecurityScope::shared().accessCount(renamed), 0);
}

TEST_F(ProjectStorageTest, AnUnresolvableBookmarkKeepsTheStoredUrlAndTheLoadSucceeds) {
    const QUrl url = env.writeFile("lost.mov");
    const MediaReference media = reference(url, MediaType::video, 3);
    const Project p = projectPlaying(QStringLiteral("Lost"), media);
    ASSERT_TRUE(storage.saveProject(p, {media}).ok());
    ASSERT_TRUE(QFile::remove(env.path("lost.mov")));

    auto loaded = storage.loadProject(p.id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->mediaReferences.front().url, url);
    EXPECT_EQ(loaded->project.timeline.videoTracks.front().clips.front().mediaReference.url, url);
    EXPECT_TRUE(contains(storageLog(), "Failed to resolve bookmark: The file “lost.mov” couldn’t be found."));
    EXPECT_TRUE(storage.accessedSecurityScopedURLs().empty());
}

TEST_F(ProjectStorageTest, LoadingAMissingOrDamagedDocumentFailsWithAReadableError) {
    auto missing = storage.loadProject(makeUuid());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.contains("doesn’t exist"));

    const Project p = makeProject(QStringLiteral("Cut short"));
    ASSERT_TRUE(storage.saveProject(p, {}).ok());
    const QByteArray full = readFile(env.projectFile(p.id)).value();
    ASSERT_TRUE(writeFileAtomically(env.projectFile(p.id), full.left(full.size() - 20)).ok());
    auto truncated = storage.loadProject(p.id);
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().kind, "coding");
    EXPECT_FALSE(truncated.error().message.isEmpty());
}

TEST_F(ProjectStorageTest, ListingDecodesEveryDocumentNewestFirstAndNamesTheDamaged) {
    const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    const Project older = makeProject(QStringLiteral("Older"), base);
    const Project newer =
        projectPlaying(QStringLiteral("Newer"), reference(env.writeFile("n.mov"), MediaType::video, 7.5));
    Project newest = makeProject(QStringLiteral("Newest"), base.addDays(2));
    Project mid = newer;
    mid.modifiedAt = base.addDays(1);
    for (const Project* p : std::initializer_list<const Project*>{&older, &mid, &newest})
        ASSERT_TRUE(storage.saveProject(*p, {}).ok());
    ASSERT_TRUE(storage.saveThumbnail(newest.id, FakeThumbnailService::solid(Qt::blue)).ok());
    // Not project documents, or not decodable ones:
    env.writeFile("Projects/notes.json", "{}");
    env.writeFile("Projects/.hidden.cutova.json", readFile(env.projectFile(older.id)).value());
    const Uuid cut = makeUuid();
    env.writeFile("Projects/" + uuidString(cut) + ".cutova.json", "{\"version\": 1");

    auto list = env.listProjects();
    ASSERT_EQ(list.size(), 4u);
    // The document cut short is listed, dated by its file (the newest here), with the reason.
    const ProjectSummary damaged = list.front();
    list.erase(list.begin());
    EXPECT_EQ(damaged.id, cut);
    EXPECT_EQ(damaged.name, uuidString(cut));
    ASSERT_TRUE(damaged.damage);
    EXPECT_FALSE(damaged.damage->isEmpty());
    EXPECT_EQ(damaged.documentPath, env.projectFile(cut));
    EXPECT_FALSE(damaged.duration);
    EXPECT_EQ(list[0].name, "Newest");
    EXPECT_EQ(list[1].name, "Newer");
    EXPECT_EQ(list[2].name, "Older");
    for (const ProjectSummary& summary : list) EXPECT_FALSE(summary.damage);
    EXPECT_EQ(list[0].thumbnailPath, storage.existingThumbnailPath(newest.id));
    EXPECT_FALSE(list[1].thumbnailPath);
    EXPECT_EQ(list[1].duration, 7.5);
    EXPECT_FALSE(list[0].duration); // an empty timeline has none
    EXPECT_EQ(list[0].resolutionLabel, "1080p");
}

// A listing reuses what it decoded while a document keeps its size and modification time; a
// document changed by anyone, a new one and a removed one show at the next listing.
TEST_F(ProjectStorageTest, ListingFollowsDocumentsChangedSinceTheLastListing) {
    const Project a = makeProject(QStringLiteral("A"));
    const Project b = makeProject(QStringLiteral("B"));
    ASSERT_TRUE(storage.saveProject(a, {}).ok());
    ASSERT_TRUE(storage.saveProject(b, {}).ok());
    ASSERT_EQ(env.listProjects().size(), 2u);

    // Rewritten by another program, with the same length of name.
    ProjectData outside = readProjectDocument(env.projectFile(a.id)).value();
    outside.project.name = QStringLiteral("Z");
    ASSERT_TRUE(writeFileAtomically(env.projectFile(a.id), encodeJson(outside).value()).ok());
    QFile file(env.projectFile(a.id));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    Project c = makeProject(QStringLiteral("C"));
    ASSERT_TRUE(storage.saveProject(c, {}).ok());
    ASSERT_TRUE(storage.deleteProject(b.id).ok());

    std::vector<QString> names;
    for (const ProjectSummary& summary : env.listProjects())
        names.push_back(summary.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{"C", "Z"}));
}

TEST_F(ProjectStorageTest, TheIdInsideADocumentIdentifiesItAndDatesKeepWholeSeconds) {
    Project p = makeProject(QStringLiteral("Inner"));
    p.modifiedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0, 750), Qt::UTC);
    ASSERT_TRUE(storage.saveProject(p, {}).ok());
    const QString renamed = storage.projectsDirectory() + "/" + uuidString(makeUuid()) + ".cutova.json";
    ASSERT_TRUE(QFile::rename(env.projectFile(p.id), renamed));
    const auto list = env.listProjects();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().id, p.id);
    EXPECT_EQ(list.front().modifiedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
}

TEST_F(ProjectStorageTest, DuplicateAppendsCopyAndCopiesTheThumbnailWhenThereIsOne) {
    Project trip = makeProject(QStringLiteral("Trip"));
    trip.isCloudEnabled = true;
    trip.syncStatus = SyncStatus::synced;
    ASSERT_TRUE(storage.saveProject(trip, {}).ok());

    env.clock.advance(std::chrono::hours(1));
    auto copy = storage.duplicateProject(trip.id);
    ASSERT_TRUE(copy.ok());
    auto stored = env.stored(copy.value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project.name, "Trip Copy");
    EXPECT_FALSE(stored->project.isCloudEnabled);
    EXPECT_EQ(stored->project.syncStatus, SyncStatus::local);
    EXPECT_EQ(stored->project.createdAt, env.clock.now());
    EXPECT_EQ(stored->project.timeline, trip.timeline);
    EXPECT_FALSE(storage.existingThumbnailPath(copy.value())); // none to copy, and no error

    ASSERT_TRUE(storage.saveThumbnail(copy.value(), FakeThumbnailService::solid(Qt::green)).ok());
    auto second = storage.duplicateProject(copy.value());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(env.stored(second.value())->project.name, "Trip Copy Copy");
    const auto thumbnail = storage.existingThumbnailPath(second.value());
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(QImage(*thumbnail).size(), QSize(32, 18)); // a real JPEG
}

TEST_F(ProjectStorageTest, RenameAndDelete) {
    Project p = makeProject(QStringLiteral("Before"));
    ASSERT_TRUE(storage.saveProject(p, {}).ok());
    env.clock.advance(std::chrono::minutes(5));
    ASSERT_TRUE(storage.renameProject(p.id, QStringLiteral("")).ok()); // taken as given
    EXPECT_EQ(env.stored(p.id)->project.name, "");
    EXPECT_EQ(env.stored(p.id)->project.modifiedAt, env.clock.now());
    EXPECT_FALSE(storage.renameProject(makeUuid(), QStringLiteral("x")).ok());

    ASSERT_TRUE(storage.deleteProject(p.id).ok()); // no thumbnail is fine
    EXPECT_FALSE(storage.containsProject(p.id));

    const Uuid ghost = makeUuid();
    ASSERT_TRUE(storage.saveThumbnail(ghost, FakeThumbnailService::solid(Qt::red)).ok());
    EXPECT_FALSE(storage.deleteProject(ghost).ok()); // no document: an error, the thumbnail stays
    EXPECT_TRUE(storage.existingThumbnailPath(ghost));
}

TEST_F(ProjectStorageTest, AFolderRemovedWhileRunningMakesSavesFailAndTheListingEmpty) {
    ASSERT_TRUE(storage.saveProject(makeProject(QStringLiteral("x")), {}).ok());
    ASSERT_TRUE(QDir(storage.projectsDirectory()).removeRecursively());
    EXPECT_FALSE(storage.saveProject(makeProject(QStringLiteral("y")), {}).ok());
    EXPECT_TRUE(env.listProjects().empty());
}

} // namespace

namespace {

// Listings on the real event loop. Documents stored by an earlier run of the app (another store
// over the same folder) are unknown to a new store: it publishes what it knows at once, decodes the
// rest on the thread pool and publishes the full listing on the main thread.
class ProjectListingTest : public ::testing::Test {
  protected:
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::realTime};
    ManualWallClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    const QString projects = folder.filePath(QStringLiteral("Projects"));

    struct Publications {
        std::vector<std::vector<ProjectSummary>> received;
        bool offMainThread = false;
        ProjectStorageService::ListingHandler handler() {
            return [this](std::vector<ProjectSummary> summaries) {
                offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
                received.push_back(std::move(summaries));
            };
        }
        std::vector<QString> lastNames() const {
            std::vector<QString> names;
            for (const ProjectSummary& summary : received.back())
                if (!summary.damage) names.push_back(summary.name); // the damaged one is checked apart
            return names;
        }
    };

    // Three projects an hour apart (the newest first in a listing), stored by an earlier run, and a
    // document that does not decode.
    std::vector<Project> storeEarlier() {
        ProjectStorageService earlier(projects, scheduler, clock);
        std::vector<Project> stored;
        for (int i = 0; i < 3; ++i) {
            Project p = makeProject(QStringLiteral("P%1").arg(i),
                                    QDateTime(QDate(2025, 4, 1), QTime(8 + i, 0, 0, 250), Qt::UTC));
            p.timeline.videoTracks.front().clips.emplace_back(
                reference(fileUrl(folder.filePath("m.mov")), MediaType::video, 2.0 + i), 0.0);
            EXPECT_TRUE(earlier.saveProject(p, {}).ok());
            stored.push_back(p);
        }
        EXPECT_TRUE(
            writeFileAtomically(projects + "/" + uuidString(makeUuid()) + ".cutova.json", "{\"version\": 1")
                .ok());
        return stored;
    }

    // Runs the event loop until no listing of the store waits for decodes.
    void settle(ProjectStorageService& store) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!store.isListingPending()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a hang fails below, it does not block
        loop.exec();
        ASSERT_FALSE(store.isListingPending());
    }

    // What a store that knows nothing lists once everything is decoded.
    std::vector<ProjectSummary> coldListing() {
        ProjectStorageService cold(projects, scheduler, clock);
        Publications seen;
        cold.listProjects(seen.handler());
        settle(cold);
        return seen.received.back();
    }
};

TEST_F(ProjectListingTest, AColdListingPublishesAtOnceThenTheDecodedDocumentsOnTheMainThread) {
    const auto stored = storeEarlier();
    ProjectStorageService store(projects, scheduler, clock);
    Publications seen;
    store.listProjects(seen.handler());
    // Nothing was decoded on this thread before the call returned.
    ASSERT_EQ(seen.received.size(), 1u);
    EXPECT_TRUE(seen.received[0].empty());
    EXPECT_TRUE(store.isListingPending());

    settle(store);
    ASSERT_EQ(seen.received.size(), 2u);
    EXPECT_FALSE(seen.offMainThread);
    EXPECT_EQ(seen.lastNames(), (std::vector<QString>{"P2", "P1", "P0"}));
    ASSERT_EQ(seen.received.back().size(), 4u);
    EXPECT_TRUE(seen.received.back()[0].damage); // dated by its file, today
    EXPECT_EQ(seen.received.back()[3].duration, 2.0);
    EXPECT_EQ(seen.received.back()[3].modifiedAt, QDateTime(QDate(2025, 4, 1), QTime(8, 0), Qt::UTC));

    // Unchanged documents, the undecodable one included, are not read again: complete at once.
    store.listProjects(seen.handler());
    EXPECT_FALSE(store.isListingPending());
    ASSERT_EQ(seen.received.size(), 3u);
    EXPECT_EQ(seen.received[2], seen.received[1]);
}

// Saves, renames, duplicates and deletes of the store itself list at once, exactly as a decode of
// the documents would.
TEST_F(ProjectListingTest, TheStoresOwnWritesListAtOnceAsADecodeWould) {
    const auto stored = storeEarlier();
    ProjectStorageService store(projects, scheduler, clock);
    Publications seen;
    store.listProjects(seen.handler());
    settle(store);

    Project fresh =
        makeProject(QStringLiteral("Fresh"), QDateTime(QDate(2025, 5, 1), QTime(7, 0, 0, 999), Qt::UTC));
    fresh.timeline.videoTracks.front().clips.emplace_back(
        reference(fileUrl(folder.filePath("m.mov")), MediaType::video, 9.5), 1.0);
    ASSERT_TRUE(store.saveProject(fresh, {}).ok());
    clock.advance(std::chrono::milliseconds(61500));
    ASSERT_TRUE(store.renameProject(stored[0].id, QStringLiteral("Renamed")).ok());
    ASSERT_TRUE(store.duplicateProject(stored[1].id).ok());
    ASSERT_TRUE(store.deleteProject(stored[2].id).ok());

    store.listProjects(seen.handler());
    EXPECT_FALSE(store.isListingPending());
    EXPECT_EQ(seen.lastNames(), (std::vector<QString>{"P1 Copy", "Renamed", "Fresh", "P1"}));
    EXPECT_EQ(seen.received.back(), coldListing());
}

// A document changed by another program shows what it held until its decode lands.
TEST_F(ProjectListingTest, AChangedDocumentShowsItsLastSummaryUntilDecoded) {
    const auto stored = storeEarlier();
    ProjectStorageService store(projects, scheduler, clock);
    Publications seen;
    store.listProjects(seen.handler());
    settle(store);

    const QString path = store.documentPath(stored[1].id);
    ProjectData outside = readProjectDocument(path).value();
    outside.project.name = QStringLiteral("Changed elsewhere");
    ASSERT_TRUE(writeFileAtomically(path, encodeJson(outside).value()).ok());

    store.listProjects(seen.handler());
    ASSERT_EQ(seen.received.size(), 3u);
    EXPECT_EQ(seen.lastNames(), (std::vector<QString>{"P2", "P1", "P0"}));
    EXPECT_TRUE(store.isListingPending());
    settle(store);
    ASSERT_EQ(seen.received.size(), 4u);
    EXPECT_EQ(seen.lastNames(), (std::vector<QString>{"P2", "Changed elsewhere", "P0"}));
}

// Only the newest request publishes its full listing; a project deleted while its document was
// being decoded does not come back; a request whose context is gone publishes nothing more.
TEST_F(ProjectListingTest, ANewerListingSupersedesAWaitingOneAndDeletionsStayDeleted) {
    const auto stored = storeEarlier();
    {
        ProjectStorageService store(projects, scheduler, clock);
        Publications first;
        Publications second;
        store.listProjects(first.handler());
        ASSERT_TRUE(store.isListingPending());
        ASSERT_TRUE(store.deleteProject(stored[0].id).ok());
        store.listProjects(second.handler());
        settle(store);
        EXPECT_EQ(first.received.size(), 1u);
        ASSERT_EQ(second.received.size(), 2u);
        EXPECT_EQ(second.lastNames(), (std::vector<QString>{"P2", "P1"}));
    }
    {
        // The waiting listing scanned the folder before the delete; it still leaves the project out.
        ProjectStorageService store(projects, scheduler, clock);
        Publications seen;
        store.listProjects(seen.handler());
        ASSERT_TRUE(store.deleteProject(stored[1].id).ok());
        settle(store);
        ASSERT_EQ(seen.received.size(), 2u);
        EXPECT_EQ(seen.lastNames(), (std::vector<QString>{"P2"}));
    }
    {
        ProjectStorageService store(projects, scheduler, clock);
        Publications seen;
        auto context = std::make_unique<QObject>();
        store.listProjects(seen.handler(), context.get());
        context.reset();
        settle(store);
        EXPECT_EQ(seen.received.size(), 1u);
    }
}

// A listing's decodes share the global pool with everything else, down to one thread on a small
// machine: no decode task waits for another, so several stores listing at once on a pool of one
// or two threads all finish.
TEST_F(ProjectListingTest, ListingsFinishOnAPoolOfOneOrTwoThreads) {
    const auto stored = storeEarlier();
    QThreadPool* pool = QThreadPool::globalInstance();
    const int usual = pool->maxThreadCount();
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        pool->setMaxThreadCount(threads);
        std::vector<std::unique_ptr<ProjectStorageService>> stores;
        std::vector<Publications> seen(4);
        for (Publications& publications : seen) {
            stores.push_back(std::make_unique<ProjectStorageService>(projects, scheduler, clock));
            stores.back()->listProjects(publications.handler());
        }
        for (auto& store : stores)
            settle(*store);
        for (const Publications& publications : seen)
            EXPECT_EQ(publications.lastNames(), (std::vector<QString>{"P2", "P1", "P0"}));
    }
    pool->setMaxThreadCount(usual);
}

} // namespace

namespace {

// Autosaves on the real event loop: the document is put together, encoded and written on a
// worker thread, its outcome comes on the main thread, and a save or a deletion of the same
// document asked for while that write is under way has the last word whichever finishes first.
class BackgroundAutoSaveTest : public ::testing::Test {
  protected:
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::realTime};
    ManualWallClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    ProjectStorageService store{folder.path(), scheduler, clock};

    // A project large enough that its write takes a while: `clips` clips on the first video track.
    Project largeProject(const QString& name, int clips) {
        Project p = makeProject(name);
        const MediaReference media = reference(fileUrl(folder.filePath("m.mov")), MediaType::video, 4.0);
        for (int i = 0; i < clips; ++i)
            p.timeline.videoTracks.front().clips.emplace_back(media, i * 4.0);
        return p;
    }

    // Runs the event loop until `done` holds (a hang fails the caller's checks, it does not block).
    void runUntil(const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!done()) loop.exec();
    }
};

TEST_F(BackgroundAutoSaveTest, TheDocumentIsWrittenOffTheMainThreadAndReportedOnIt) {
    const Project p = largeProject(QStringLiteral("Big"), 3000);
    std::optional<AutoSaveOutcome> outcome;
    bool onMainThread = false;
    store.scheduleAutoSave(p, {}, [&](const AutoSaveOutcome& o) {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome = o;
    });
    runUntil([&] { return outcome.has_value(); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, AutoSaveOutcome::Status::saved);
    EXPECT_TRUE(onMainThread);
    auto stored = readProjectDocument(store.documentPath(p.id));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().project, p);
}

TEST_F(BackgroundAutoSaveTest, ASaveOrDeletionAskedForDuringTheWriteHasTheLastWord) {
    for (const bool deleting : {false, true}) {
        Project p = largeProject(deleting ? QStringLiteral("Deleted") : QStringLiteral("Older"), 3000);
        std::optional<AutoSaveOutcome> outcome;
        store.scheduleAutoSave(p, {}, [&](const AutoSaveOutcome& o) { outcome = o; });
        // Once the debounce has run out, the write is on its way on a worker.
        runUntil([&] { return !store.pendingSaveProjectID(); });
        if (deleting) {
            ASSERT_TRUE(store.saveProject(p, {}).ok()); // so that there is a document to delete
            EXPECT_TRUE(store.deleteProject(p.id).ok());
        } else {
            p.name = QStringLiteral("Newer");
            EXPECT_TRUE(store.saveProject(p, {}).ok());
        }
        runUntil([&] { return outcome.has_value(); });
        ASSERT_TRUE(outcome);
        EXPECT_NE(outcome->status, AutoSaveOutcome::Status::failed);
        if (deleting) {
            EXPECT_FALSE(store.containsProject(p.id));
        } else {
            auto stored = readProjectDocument(store.documentPath(p.id));
            ASSERT_TRUE(stored.ok());
            EXPECT_EQ(stored.value().project.name, "Newer");
        }
    }
}

} // namespace
