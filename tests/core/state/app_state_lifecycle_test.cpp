/*
 * Drives an AppState through creating, opening, closing, renaming, duplicating, deleting and
 * importing projects, and compares what it holds in memory with the documents in the store. A test
 * usually puts a project on disk behind the app state's back, calls one action, then reads both
 * the observable properties and the stored document. The store, the user defaults (the
 * lastOpenedProjectID key), the undo history and the access to media files are shared state that
 * these actions must move together. Most tests run on the virtual scheduler, so work put off to
 * the next turn happens when the test runs it; one test uses a real-time scheduler to catch writes
 * racing on the worker.
 */
#include "state/AppState.h"

#include "model/ProjectTemplate.h"

#include "StateTestSupport.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Builds its starting points through two routes: storeProject writes straight to the store, so the
// project is on disk but not open, while the selection helpers set the app state's properties by
// hand. The pair selectAndMarkEverything and expectNothingSelectedOrMarked covers the same nine
// properties; a new kind of selection has to be added to both, or its reset goes unchecked.
class LifecycleTest : public AppStateTest {
  protected:
    // A stored project, not open, with one clip of a real file, listed in the recent projects.
    Project storeProject(const QString& name,
                         const QDateTime& modified = QDateTime(QDate(2025, 2, 1), QTime(9, 0), Qt::UTC)) {
        // The given date becomes both the creation and the modification date, which is what lets a
        // test decide the order of the recent list.
        Project p = makeProject(name, modified);
        // The media file has to exist on disk, because opening the project reports media it cannot
        // reach, and a test expects that report to be empty. The file takes the project's name, so
        // projects of different names do not share media.
        const MediaReference media = reference(env.writeFile(name + ".mov"), MediaType::video, 4);
        p.timeline.videoTracks.front().clips.emplace_back(media, 0.0);
        EXPECT_TRUE(env.storage.saveProject(p, {media}).ok());
        // The save above bypasses the app state, so its recent list has to be told to read the
        // store again.
        app().refreshRecentProjects();
        return p;
    }
    // Made from the project in hand rather than from the store's listing, so a test can also ask
    // to open a project that was never saved.
    ProjectSummary summaryOf(const Project& p) { return ProjectSummary::of(p, std::nullopt); }

    // Leaves something of every project-scoped kind selected or marked.
    void selectAndMarkEverything() {
        // The ids are random and belong to no clip, overlay or marker. That is enough here, as the
        // checks ask whether the properties are empty, not what they pointed at.
        app().selectedClipIDs = UuidSet{makeUuid()};
        app().selectedTextOverlayIDs = UuidSet{makeUuid()};
        app().selectedMarkerID = makeUuid();
        app().selectedTransitionClipID = makeUuid();
        app().pendingTransitionClipID = makeUuid();
        app().selectedAdjustmentLayerID = makeUuid();
        app().selectedMediaReference = reference(fileUrl("/m/x.mov"), MediaType::video, 1);
        app().markInTime = 1.0;
        app().markOutTime = 2.0;
    }
    void expectNothingSelectedOrMarked() {
        EXPECT_TRUE(app().selectedClipIDs->empty());
        EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
        EXPECT_FALSE(app().selectedMarkerID.get());
        EXPECT_FALSE(app().selectedTransitionClipID.get());
        EXPECT_FALSE(app().pendingTransitionClipID.get());
        EXPECT_FALSE(app().selectedAdjustmentLayerID.get());
        EXPECT_FALSE(app().selectedMediaReference.get());
        EXPECT_FALSE(app().markInTime.get());
        EXPECT_FALSE(app().markOutTime.get());
    }
};

TEST_F(LifecycleTest, ANewProjectIsOpenedStoredAndRemembered) {
    // Leaves an open sheet, an undo step and a playhead at 9 behind, so that the resets checked
    // below differ from a fresh app state's values.
    app().isShowingNewProjectSheet = true;
    app().undoRedoManager.pushSnapshot(makeProject("old"), {}, "Old Edit");
    app().setCurrentTime(9);
    ProjectSettings settings;
    settings.width = 1280;
    settings.height = 720;
    app().createNewProject("Holiday", settings);

    const Project& p = *app().currentProject.get();
    EXPECT_EQ(p.name, "Holiday");
    EXPECT_EQ(p.settings, settings);
    // The clock is pinned and moves when a test advances it, so the creation and save times can be
    // compared for equality instead of within a tolerance.
    EXPECT_EQ(p.createdAt, env.clock.now());
    EXPECT_EQ(p.timeline.videoTracks.front().name, "Video 1");
    EXPECT_EQ(p.timeline.audioTracks.front().name, "Audio 1");
    EXPECT_EQ(p.timeline.textTracks.front().name, "Text 1");
    EXPECT_FALSE(app().isShowingProjectBrowser.get());
    EXPECT_FALSE(app().isShowingNewProjectSheet.get());
    EXPECT_EQ(app().currentTime(), 0.0);
    EXPECT_FALSE(app().undoRedoManager.canUndo.get());
    // Read without waiting for the worker: over the virtual scheduler the first write is done when
    // createNewProject returns.
    EXPECT_EQ(env.stored(p.id)->project, p);
    EXPECT_EQ(app().lastSavedTime.get(), env.clock.now());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(env.defaults.string("lastOpenedProjectID"), uuidString(p.id));
    EXPECT_TRUE(app().isPeriodicSaveRunning());
}

// In memory the whole project must be equal, so adoption may not give it a new id or new dates. On
// disk the comparison goes part by part, because dates with a fraction of a second would make
// whole projects differ.
TEST_F(LifecycleTest, ATemplateProjectIsAdoptedAsItIsBuilt) {
    const Project built =
        ProjectTemplateRegistry::shared().templates().front().createProject("From Template");
    app().createProjectFromTemplate(built);
    EXPECT_EQ(app().currentProject.get(), built);
    const Project stored = env.stored(built.id)->project; // dates lose their fraction of a second
    EXPECT_EQ(stored.timeline, built.timeline);
    EXPECT_EQ(stored.settings, built.settings);
}

TEST_F(LifecycleTest, AdoptingOrOpeningClearsThePreviousProjectsSelectionAndMarks) {
    const Project stored = storeProject("Stored");
    createProject("First");
    selectAndMarkEverything();
    createProject("Second");
    expectNothingSelectedOrMarked();

    // The first round has just emptied everything, so it is filled again; otherwise the check
    // after openProject would pass even if opening cleared nothing.
    selectAndMarkEverything();
    app().openProject(summaryOf(stored));
    expectNothingSelectedOrMarked();
}

TEST_F(LifecycleTest, AProjectHoldingANonFiniteNumberIsRefusedWhereItEnters) {
    createProject("Open");
    const Project open = *app().currentProject.get();
    ProjectSettings broken;
    // JSON has no way to write NaN, so such a project could not be stored and read back; it has to
    // be stopped before it becomes the open one.
    broken.frameRate = std::nan("");
    app().createNewProject("Broken", broken);
    EXPECT_EQ(app().currentProject.get(), open); // nothing replaced
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    EXPECT_EQ(app().toastMessage.get(), "Could not create the project: the project holds an invalid number.");
    // The listing decodes the documents in the store's folder, so a count of 1 means that \"Open\"
    // is there and nothing was written for \"Broken\".
    EXPECT_EQ(env.listProjects().size(), 1u);
}

TEST_F(LifecycleTest, OpeningLoadsTheStoredProjectAndItsLibrary) {
    const Project stored = storeProject("Stored");
    createProject("Scratch");
    // The undo step, the playhead at 5 and the stale missing-file name belong to \"Scratch\"; each
    // would be wrong if it outlived the switch to the stored project.
    app().undoRedoManager.pushSnapshot(*app().currentProject.get(), {}, "Edit");
    app().setCurrentTime(5);
    app().inaccessibleMediaFileNames = std::vector<QString>{"old.mov"};

    app().openProject(summaryOf(stored));
    EXPECT_EQ(app().currentProject.get()->id, stored.id);
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().fileName, "Stored.mov");
    EXPECT_EQ(app().currentTime(), 0.0);
    EXPECT_FALSE(app().undoRedoManager.canUndo.get());
    EXPECT_TRUE(app().inaccessibleMediaFileNames->empty()); // its media are all there
    EXPECT_EQ(env.defaults.string("lastOpenedProjectID"), uuidString(stored.id));
    EXPECT_FALSE(app().isShowingProjectBrowser.get());
}

TEST_F(LifecycleTest, AFailedOpenExplainsItselfAndLeavesTheOpenProjectAsItWas) {
    const Project damaged = storeProject("Damaged");
    const Project other = storeProject("Other");
    const QByteArray text = readFile(env.projectFile(damaged.id)).value();
    // Keeping the first third of the bytes cuts the JSON before its closing brace, so decoding
    // must fail although the file exists and can be read.
    ASSERT_TRUE(writeFileAtomically(env.projectFile(damaged.id), text.left(text.size() / 3)).ok());

    app().openProject(summaryOf(other));
    // A copy of the project, taken while it is open, against which the state after the failed
    // opens is compared.
    const Project open = *app().currentProject.get();
    app().undoRedoManager.pushSnapshot(open, {}, "Edit");
    app().selectedClipIDs = UuidSet{open.timeline.videoTracks.front().clips.front().id};
    // One access is held, for the media of \"Other\". An open that let go of the old media before
    // it had read the new document would lose it.
    const auto access = env.storage.accessedSecurityScopedURLs();
    ASSERT_EQ(access.size(), 1u);
    // The bytes are kept so that the failed open can also be shown not to have written the project
    // that stays open.
    const QByteArray otherFile = readFile(env.projectFile(other.id)).value();

    app().openProject(summaryOf(damaged));
    ASSERT_TRUE(app().projectLoadError.get());
    EXPECT_TRUE(app().projectLoadError.get()->startsWith(
        "Could not open \"Damaged\". The project file may be corrupted.\n\n"));
    // The fixed text with the name \"Damaged\" is 62 characters long, counting the two line
    // breaks, so a size above 70 means that a reason of at least 9 characters follows it.
    EXPECT_GT(app().projectLoadError.get()->size(), 70);
    EXPECT_EQ(app().currentProject.get(), open);
    EXPECT_TRUE(app().undoRedoManager.canUndo.get()); // history kept
    EXPECT_EQ(app().selectedClipIDs->size(), 1u);
    EXPECT_EQ(env.storage.accessedSecurityScopedURLs(), access); // media access kept
    EXPECT_EQ(readFile(env.projectFile(other.id)).value(), otherFile);

    // A missing file fails the same way.
    ProjectSummary ghost = summaryOf(makeProject("Ghost"));
    // The message of the first failure is still set at this point; looking for the name \"Ghost\"
    // tells the new message from the old one.
    app().openProject(ghost);
    EXPECT_TRUE(app().projectLoadError.get()->startsWith("Could not open \"Ghost\"."));
    EXPECT_EQ(app().currentProject.get(), open);
}

TEST_F(LifecycleTest, OpeningAnotherProjectReleasesOnlyThePreviousMediaAccess) {
    const Project a = storeProject("A");
    const Project b = storeProject("B");
    app().openProject(summaryOf(a));
    // Copied before the next open, which replaces the library that this address is read from.
    const QUrl aMedia = app().mediaReferences->front().url;
    app().openProject(summaryOf(b));
    // Zero means that the accesses started for this file were ended equally often; one start
    // without its stop would leave the count at 1.
    EXPECT_EQ(SecurityScope::shared().accessCount(aMedia), 0);
    EXPECT_EQ(env.storage.accessedSecurityScopedURLs(),
              (std::vector<QUrl>{app().mediaReferences->front().url}));
}

TEST_F(LifecycleTest, ClosingWritesTheProjectAndResetsTheEditorState) {
    const Project p = storeProject("Closing");
    app().openProject(summaryOf(p));
    // Changes the project in memory alone; markProjectChanged then flags it, and closing has to
    // write it without waiting for an autosave.
    app().currentProject.modify([](std::optional<Project>& project) { project->name = "Renamed in memory"; });
    app().markProjectChanged();
    selectAndMarkEverything();
    app().isPlaying = true;
    app().closeProject();

    EXPECT_EQ(env.stored(p.id)->project.name, "Renamed in memory");
    // The new name in the list shows that it was refreshed after the write; refreshed before, it
    // would still say \"Closing\".
    EXPECT_EQ(app().recentProjects->front().name, "Renamed in memory");
    EXPECT_FALSE(app().currentProject.get());
    EXPECT_TRUE(app().mediaReferences->empty());
    EXPECT_TRUE(app().isShowingProjectBrowser.get());
    EXPECT_FALSE(app().isPlaying.get());
    EXPECT_FALSE(app().lastSavedTime.get());
    EXPECT_FALSE(app().isPeriodicSaveRunning());
    // reopenLastProject reads this key, so a project the user has closed must not stay remembered
    // there.
    EXPECT_FALSE(env.defaults.contains("lastOpenedProjectID"));
    EXPECT_TRUE(env.storage.accessedSecurityScopedURLs().empty());
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_FALSE(app().markInTime.get());
}

TEST_F(LifecycleTest, OpeningAndClosingWithoutAnEditLeavesTheFileAsItWas) {
    const Project p = storeProject("Looked at");
    const QString file = env.projectFile(p.id);
    const auto read = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = read();
    const QDateTime modified = QFileInfo(file).lastModified();
    // The reader gives empty bytes when the file cannot be opened, and two such results would
    // compare equal; this makes sure there is real content to compare.
    ASSERT_FALSE(before.isEmpty());
    // Moves the pinned clock away from the stored dates, so a save that stamps the current time
    // would change the bytes.
    env.clock.advance(std::chrono::minutes(5));
    app().openProject(summaryOf(p));
    env.scheduler.advance(200s); // past the periodic save's rounds
    app().closeProject();
    app().openProject(summaryOf(p));
    // Leaves the project by the other route, replacement by another project, after closeProject
    // has covered the first.
    app().openProject(summaryOf(storeProject("Another")));
    EXPECT_EQ(read(), before);
    // The file's own time also catches a rewrite with identical bytes, which the comparison above
    // cannot see.
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
    EXPECT_EQ(env.stored(p.id)->project.modifiedAt, p.modifiedAt);
}

TEST_F(LifecycleTest, ClosingWithNothingOpenResetsButWritesNothing) {
    // Set by hand to the opposite of what closing must leave, since no project was opened to hide
    // the browser. The random id in the defaults plays the same part for the remembered project.
    app().isShowingProjectBrowser = false;
    env.defaults.set("lastOpenedProjectID", uuidString(makeUuid()));
    app().closeProject();
    EXPECT_TRUE(app().isShowingProjectBrowser.get());
    EXPECT_FALSE(env.defaults.contains("lastOpenedProjectID"));
    EXPECT_TRUE(env.listProjects().empty());
}

TEST_F(LifecycleTest, RenamingTheOpenProjectChangesItsNameOnlyAndReportsFailures) {
    createProject("Draft");
    const Uuid id = app().currentProject.get()->id;
    const QDateTime modified = app().currentProject.get()->modifiedAt;
    // Renaming writes to the store too, but that must not pass for a save of the other edits, so
    // this flag has to be still set afterwards.
    app().hasUnsavedChanges = true;
    // Without this step the rename would carry the same time as the creation, and the check that
    // the date moved could not hold.
    env.clock.advance(std::chrono::minutes(1));
    app().renameProject(id, "Final");
    EXPECT_EQ(app().currentProject.get()->name, "Final");
    // The open project takes the rename's date, so writing it later keeps that date.
    EXPECT_EQ(app().currentProject.get()->modifiedAt, env.stored(id)->project.modifiedAt);
    EXPECT_NE(app().currentProject.get()->modifiedAt, modified);
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(env.stored(id)->project.name, "Final");
    EXPECT_EQ(app().recentProjects->front().name, "Final");

    // No stored project has this id. The failure is expected as a log line, and the last line is
    // checked because it is the newest.
    app().renameProject(makeUuid(), "Nothing");
    ASSERT_FALSE(appLog().empty());
    EXPECT_TRUE(appLog().back().startsWith("Failed to rename project: "));
}

TEST_F(LifecycleTest, DuplicateAndDeleteRefreshTheRecentList) {
    const Project trip = storeProject("Trip");
    app().duplicateProject(trip.id);
    ASSERT_EQ(app().recentProjects->size(), 2u);
    // Searched by name, so the test does not depend on whether the copy or its original comes
    // first in the list.
    const auto copy = std::find_if(app().recentProjects->begin(), app().recentProjects->end(),
                                   [](const ProjectSummary& s) { return s.name == "Trip Copy"; });
    ASSERT_NE(copy, app().recentProjects->end());

    // Deleting refreshes the list that this iterator points into, so it must not be used after
    // this call.
    app().deleteProject(copy->id);
    ASSERT_EQ(app().recentProjects->size(), 1u);
    EXPECT_EQ(app().recentProjects->front().name, "Trip");

    // Unknown ids make both actions fail; the size of 1 at the end shows that neither failure
    // disturbed the list.
    app().duplicateProject(makeUuid());
    EXPECT_TRUE(appLog().back().startsWith("Failed to duplicate project: "));
    app().deleteProject(makeUuid());
    EXPECT_TRUE(appLog().back().startsWith("Failed to delete project: "));
    EXPECT_EQ(app().recentProjects->size(), 1u);
}

TEST_F(LifecycleTest, RecentProjectsAreListedNewestFirst) {
    const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Stored as January, March, February, an order in which neither the order of storing nor its
    // reverse gives the expected result, so a pass has to come from sorting by date.
    storeProject("January", base);
    storeProject("March", base.addMonths(2));
    storeProject("February", base.addMonths(1));
    std::vector<QString> names;
    for (const auto& s : app().recentProjects.get())
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<QString>{"March", "February", "January"}));
}

TEST_F(LifecycleTest, TheOpenPanelAsksForOneJsonFileAndCancelChangesNothing) {
    env.panels.answers = {std::nullopt};
    app().showOpenProjectPanel();
    // Runs what was put off to the next turn before checking, so that \"nothing changed\" does not
    // merely mean \"not yet\".
    env.scheduler.runDue();
    ASSERT_EQ(env.panels.requests.size(), 1u);
    const OpenPanelRequest& request = env.panels.requests.front();
    EXPECT_EQ(request.title, "Open Cutova Project");
    EXPECT_EQ(request.prompt, "Open");
    EXPECT_EQ(request.allowedExtensions, QStringList{"json"});
    EXPECT_TRUE(request.canChooseFiles);
    EXPECT_FALSE(request.canChooseDirectories);
    EXPECT_FALSE(request.allowsMultipleSelection);
    EXPECT_FALSE(app().currentProject.get());
    EXPECT_TRUE(env.listProjects().empty());
}

TEST_F(LifecycleTest, ImportStoresTheFileUnderItsIdAndOpensIt) {
    // A second store in a folder of its own produces a genuine project document that the app
    // state's store does not know.
    ProjectStorageService elsewhere(env.path("Elsewhere"), env.scheduler, env.clock);
    Project p = makeProject("Imported");
    const MediaReference media = reference(env.writeFile("imported.mov"), MediaType::video, 2);
    ASSERT_TRUE(elsewhere.saveProject(p, {media}).ok());

    env.panels.answers = {fileUrl(elsewhere.documentPath(p.id))};
    app().showOpenProjectPanel();
    env.scheduler.runDue(); // the import runs on the next turn

    ASSERT_TRUE(app().currentProject.get());
    EXPECT_EQ(app().currentProject.get()->id, p.id);
    EXPECT_EQ(app().mediaReferences.get(), std::vector<MediaReference>{media});
    // The bookmarks are keyed by the media's id, so the import has to keep that id as well as the
    // project's.
    EXPECT_TRUE(env.stored(p.id)->mediaBookmarks.contains(uuidString(media.id))); // a fresh bookmark
    EXPECT_EQ(app().recentProjects->size(), 1u);
}

// A file whose project has the id of a stored project replaces the stored one, and the list
// holds it once; the store's own file simply opens, and nothing is written. Each file is chosen
// twice, in File > Open, from the start screen and over an open project.
TEST_F(LifecycleTest, OpeningAFileOfAStoredProjectNeverMakesACopy) {
    struct Case {
        const char* name;
        bool storesOwnFile; // else a copy kept elsewhere, edited there
        bool openFirst;     // the project is open, with an edit not yet written, when it is chosen
    };
    const Case cases[] = {
        {"the store's own file", true, false},
        {"the store's own file of the open project", true, true},
        {"a copy edited elsewhere", false, false},
        {"a copy edited elsewhere, of the open project", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one environment, so each starts by emptying it. Closing may write, so the
        // writes are awaited before the documents are deleted.
        if (app().hasProject()) app().closeProject();
        env.storage.waitForWrites();
        for (const ProjectSummary& summary : env.listProjects())
            ASSERT_TRUE(env.storage.deleteProject(summary.id).ok());
        const Project stored = storeProject("Original");
        if (c.openFirst) {
            app().openProject(env.listProjects().front());
            app().changeProjectFields(
                [](Project& p) { p.timeline.markers.emplace_back("Unsaved", 1.0, MarkerColor::red); });
            // Guards the case itself: if the edit were already on disk, the checks for a lost or a
            // late edit would prove nothing.
            ASSERT_TRUE(env.storage.pendingSaveProjectID() || app().hasUnsavedChanges.get());
        }
        QString chosen = env.projectFile(stored.id);
        if (!c.storesOwnFile) {
            // Taken from the stored document, not from the open project, so the copy lacks the
            // \"Unsaved\" marker and can be told from the open version by its markers as well as
            // by its name.
            ProjectData data = readProjectDocument(env.projectFile(stored.id)).value();
            data.project.name = "Edited elsewhere";
            chosen = env.path("elsewhere/outside.cutova.json");
            QDir().mkpath(QFileInfo(chosen).path());
            ASSERT_TRUE(writeFileAtomically(chosen, encodeJson(data).value()).ok());
        }
        const QString expectedName = c.storesOwnFile ? "Original" : "Edited elsewhere";
        // The second pass chooses the same file over the project that the first pass left open, so
        // a case with openFirst false covers both the start screen and an open project.
        for (int time = 0; time < 2; ++time) {
            SCOPED_TRACE(time);
            env.storage.waitForWrites();
            const QByteArray bytesBefore = readFile(env.projectFile(stored.id)).value();
            const QDateTime fileTimeBefore = QFileInfo(env.projectFile(stored.id)).lastModified();
            // Noted before the file is chosen, because opening may itself write the edit. With an
            // edit pending the stored file may change; without one, choosing the store's own file
            // must leave its bytes and time alone.
            const bool editPending = app().hasUnsavedChanges.get() || env.storage.pendingSaveProjectID();

            env.panels.answers = {fileUrl(chosen)};
            app().showOpenProjectPanel();
            env.scheduler.runDue(); // the choice is taken on the next turn
            // The choice can queue a write, and the landing of that write can put more work on the
            // scheduler, so waiting and running alternate until the project is open.
            env.storage.waitForWrites();
            env.scheduler.runDue();
            // Past the autosave's delay: a pending write of the version it replaced never lands.
            env.scheduler.advance(std::chrono::seconds(3));
            env.storage.waitForWrites();
            env.scheduler.runDue();

            ASSERT_TRUE(app().currentProject.get());
            EXPECT_EQ(app().currentProject.get()->id, stored.id);
            EXPECT_EQ(app().currentProject.get()->name, expectedName);
            const std::vector<ProjectSummary> listed = env.listProjects();
            ASSERT_EQ(listed.size(), 1u) << "a copy was made";
            EXPECT_EQ(listed.front().id, stored.id);
            EXPECT_EQ(listed.front().name, expectedName);
            EXPECT_EQ(env.stored(stored.id)->project.name, expectedName);
            EXPECT_FALSE(app().projectLoadError.get());
            if (c.storesOwnFile && !editPending) {
                EXPECT_EQ(readFile(env.projectFile(stored.id)).value(), bytesBefore) << "opening it wrote it";
                EXPECT_EQ(QFileInfo(env.projectFile(stored.id)).lastModified(), fileTimeBefore);
            }
            if (c.storesOwnFile && c.openFirst) {
                // Exactly one marker: the edit made before the file was chosen has to survive, and
                // the second pass must not repeat it.
                EXPECT_EQ(env.stored(stored.id)->project.timeline.markers.size(), 1u)
                    << "the open edit was lost";
            }
            if (!c.storesOwnFile) {
                EXPECT_TRUE(env.stored(stored.id)->project.timeline.markers.empty());
            }
        }
    }
}

// The open project replaced by a file of its id: what it held is written before the file, never
// after it, even when the project is left (closed, another one opened) or the editor quits while
// the file is being stored, before it opens. On the application's real-time scheduler, whose save
// worker writes the file while the main thread goes on.
TEST_F(LifecycleTest, TheOpenProjectsEditNeverLandsOverAFileThatReplacesIt) {
    // The scheduler is declared before the storage and the app states that point to it, so it
    // outlives them. The storage gets its own folder, as the environment's store runs on the
    // virtual scheduler.
    Scheduler scheduler(Scheduler::Mode::realTime);
    ProjectStorageService storage(env.path(QStringLiteral("RealTimeProjects")), scheduler, env.clock);
    AppStateServices services = env.services();
    // The other services stay the environment's fakes; the scheduler and the storage are replaced
    // together, because the storage lands its writes on the scheduler it was built with.
    services.scheduler = &scheduler;
    services.storage = &storage;
    const auto store = [&storage](const QString& name) {
        const Project p = makeProject(name, QDateTime(QDate(2025, 2, 1), QTime(9, 0), Qt::UTC));
        EXPECT_TRUE(storage.saveProject(p, {}).ok());
        return p;
    };
    const Project other = store("Other");
    struct Case {
        const char* name;
        std::function<void(AppState&)> leave; // done while the file is being stored
    };
    const Case cases[] = {
        {"closed", [](AppState& app) { app.closeProject(); }},
        {"another project opened", [&](AppState& app) { app.openProject(ProjectSummary::of(other, std::nullopt)); }},
        // As the editor quits: what is unsaved or pending goes to the worker, and the process waits.
        {"quitting",
         [&](AppState& app) {
             if (app.hasUnsavedChanges.get() || storage.pendingSaveProjectID()) app.saveInBackground();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app(services);
        const Project stored = store("Original");
        app.openProject(ProjectSummary::of(stored, std::nullopt));
        app.changeProjectFields([](Project& p) { p.timeline.markers.emplace_back("Unsaved", 1.0, MarkerColor::red); });
        // Read from disk while the marker exists in memory alone. A marker in the final document
        // would therefore mean that the open project's version was written last.
        ProjectData data = readProjectDocument(storage.documentPath(stored.id)).value();
        data.project.name = "Edited elsewhere";
        const QString chosen = env.path(QStringLiteral("elsewhere/%1.cutova.json").arg(c.name));
        QDir().mkpath(QFileInfo(chosen).path());
        ASSERT_TRUE(writeFileAtomically(chosen, encodeJson(data).value()).ok());

        app.importProjectFile(fileUrl(chosen)); // stored on the worker, opened once it landed
        // Called with no event processing in between, so the import has been handed over but the
        // file has not yet been opened when the project is left.
        c.leave(app);
        // In all three cases the imported project must end up open, even after a close or after
        // another project was opened. The wait's result is not used; if it runs out, the checks
        // below fail.
        waitFor([&] {
            storage.waitForWrites();
            return app.currentProject.get() && app.currentProject.get()->id == stored.id &&
                   app.currentProject.get()->name == "Edited elsewhere";
        }, 20000);
        storage.waitForWrites();

        const auto onDisk = readProjectDocument(storage.documentPath(stored.id));
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->project.name, "Edited elsewhere") << "the replaced version was written over the file";
        EXPECT_TRUE(onDisk->project.timeline.markers.empty());
        EXPECT_EQ(app.currentProject.get() ? app.currentProject.get()->name : QString(), "Edited elsewhere");
        app.closeProject();
        storage.waitForWrites();
        // Lets landings already posted to the main thread run while this round's app state still
        // exists.
        QCoreApplication::processEvents();
        ASSERT_TRUE(storage.deleteProject(stored.id).ok());
    }
}

TEST_F(LifecycleTest, ABadImportExplainsItselfAndStoresNothing) {
    createProject("Open");
    const Project open = *app().currentProject.get();
    struct Bad {
        const char* name;
        QByteArray contents;
    };
    // A well-formed document whose single media reference is a web address, so it decodes as JSON
    // and has to be refused for its content. Its first 100 bytes serve as the truncated case.
    ProjectData withWebMedia;
    withWebMedia.project = makeProject("Web");
    withWebMedia.mediaReferences.push_back(reference(QUrl("https://example.com/a.mov"), MediaType::video, 1));
    const Bad cases[] = {
        {"not json", "hello"},
        {"truncated", encodeJson(withWebMedia).value().left(100)},
        {"web media", encodeJson(withWebMedia).value()},
        {"wrong shape", "{\"version\": 1, \"project\": []}"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, so that the message checked below comes from this file and not
        // from the previous one.
        app().projectLoadError = std::nullopt;
        const QUrl file = env.writeFile(QStringLiteral("bad-%1.json").arg(c.name), c.contents);
        app().importProjectFile(file);
        ASSERT_TRUE(app().projectLoadError.get());
        EXPECT_TRUE(app().projectLoadError.get()->startsWith(
            "Could not import the selected file. It may not be a valid Cutova project.\n\n"));
        EXPECT_TRUE(appLog().back().startsWith("Failed to import project: "));
        EXPECT_EQ(app().currentProject.get(), open);
        // Still just \"Open\": a refused import must not leave a document behind in the store.
        EXPECT_EQ(env.listProjects().size(), 1u);
    }
}

TEST_F(LifecycleTest, ReopenLastProjectOpensTheRememberedOneOnly) {
    const Project p = storeProject("Remembered");
    // A value that is no id must be passed over, leaving the start screen with no project open.
    env.defaults.set("lastOpenedProjectID", "not a uuid");
    app().reopenLastProject();
    EXPECT_FALSE(app().hasProject());
    // The remembered id has to be found whatever the case of its letters.
    env.defaults.set("lastOpenedProjectID", uuidString(p.id).toLower());
    app().reopenLastProject();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->id, p.id);
}

} // namespace

namespace {

// Stores projects whose media are in the library alone, with no clip on the timeline, so the
// thumbnail's source has to be picked from the library. The order of the given list is the
// library's order, on which the choice of the first video depends.
class ThumbnailOnOpenTest : public LifecycleTest {
  protected:
    // Stores a project whose library is the given kinds of media, in order.
    ProjectSummary storeWithLibrary(const std::vector<std::pair<const char*, MediaType>>& media) {
        Project p = makeProject("Library");
        std::vector<MediaReference> library;
        for (const auto& [name, type] : media)
            library.push_back(reference(env.writeFile(name), type, 2));
        EXPECT_TRUE(env.storage.saveProject(p, library).ok());
        return ProjectSummary::of(p, std::nullopt);
    }
};

TEST_F(ThumbnailOnOpenTest, OpeningMakesAMissingThumbnailFromTheFirstVideoOnly) {
    const ProjectSummary mixed = storeWithLibrary(
        {{"i.png", MediaType::image}, {"A.mov", MediaType::video}, {"B.mov", MediaType::video}});
    // The fake service answers inside the call, so the thumbnail file can be checked at once. The
    // image comes first in the library to show that position alone does not decide.
    app().openProject(mixed);
    ASSERT_EQ(env.thumbnails.requested.size(), 1u);
    EXPECT_EQ(env.thumbnails.requested.front().fileName, "A.mov");
    EXPECT_TRUE(env.storage.existingThumbnailPath(mixed.id));

    app().openProject(mixed); // the file exists now: no new request
    EXPECT_EQ(env.thumbnails.requested.size(), 1u);

    const ProjectSummary noVideo =
        storeWithLibrary({{"s.wav", MediaType::audio}, {"p.png", MediaType::image}});
    // Opened twice: a library without video asks for no thumbnail, so the count stays at 1 however
    // often the project is opened.
    app().openProject(noVideo);
    app().openProject(noVideo);
    EXPECT_EQ(env.thumbnails.requested.size(), 1u);
    EXPECT_FALSE(env.storage.existingThumbnailPath(noVideo.id));

    env.thumbnails.image = std::nullopt; // the service has no image: no file, the next open asks again
    const ProjectSummary failing = storeWithLibrary({{"C.mov", MediaType::video}});
    app().openProject(failing);
    app().openProject(failing);
    // The fake records a request before it answers, even when it has no image: 1 from the mixed
    // library plus 2 failed opens makes 3. A failure is thus not remembered, and the next open
    // tries again.
    EXPECT_EQ(env.thumbnails.requested.size(), 3u);
    EXPECT_FALSE(env.storage.existingThumbnailPath(failing.id));
}

} // namespace
