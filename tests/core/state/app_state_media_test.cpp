/*
 * Checks how the app state turns media files into projects, library entries and clips, and how it
 * finds files that have gone missing. The tests call the app state and then play its surroundings
 * by hand: the importer's answer, the folder panel's reply and the passing of time all come from
 * the test environment. So the order of calls matters: a request comes first, then its answer,
 * then the scheduler steps that let a save run and report back. Results are read both from the
 * open project and from the stored file, since either could be right while the other is not.
 */
#include "state/AppState.h"

#include "StateTestSupport.h"

#include <QDir>

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

class MediaTest : public AppStateTest {
  protected:
    // Counts the plain files directly in the projects folder, so a test can compare the number
    // before and after to show that no project was written.
    qsizetype storedFiles() { return QDir(env.storage.projectsDirectory()).entryList(QDir::Files).size(); }
    // Needs an open project: the optional is dereferenced without a check. The reference points
    // into the current project, so fetch it again after a switch.
    const Timeline& timeline() { return app().currentProject.get()->timeline; }
    std::vector<double> starts(const Track& track) {
        std::vector<double> out;
        for (const Clip& c : track.clips)
            out.push_back(c.timelineStart);
        return out;
    }
};

// --- a project made from dropped files

TEST_F(MediaTest, FromMediaNamesTheProjectAfterTheFirstFile) {
    app().createProjectFromMedia({});
    EXPECT_FALSE(app().hasProject());
    EXPECT_TRUE(env.importer.requests.empty());

    // Only the last suffix is cut, so "clip.final.mp4" becomes "clip.final". In ".profile" the
    // only dot leads the name, and cutting there would leave an empty project name.
    const std::pair<const char*, const char*> names[] = {
        {"/m/Beach.mov", "Beach"}, {"/m/clip.final.mp4", "clip.final"}, {"/m/.profile", ".profile"}};
    for (const auto& [path, name] : names) {
        SCOPED_TRACE(path);
        app().createProjectFromMedia({fileUrl(path)});
        // The reference carries no picture size, which is why the settings below must equal the
        // defaults. From the second round on, the new project also takes the place of the one
        // already open.
        env.importer.answer({reference(fileUrl(path), MediaType::video, 3)});
        EXPECT_EQ(app().currentProject.get()->name, name);
        EXPECT_EQ(app().currentProject.get()->settings, ProjectSettings{});
    }
}

TEST_F(MediaTest, FromMediaLaysEachKindBackToBackAndTakesTheFirstVideosSize) {
    const QUrl video = env.writeFile("v.mov"), audio = env.writeFile("a.m4a"), image = env.writeFile("i.png");
    app().createProjectFromMedia({video, audio, image});
    ASSERT_EQ(env.importer.requests.size(), 1u);
    EXPECT_EQ(env.importer.requests.front(), (std::vector<QUrl>{video, audio, image}));
    EXPECT_FALSE(app().hasProject()); // nothing until the importer answers

    // The video and the image share the video track: the video fills 0 to 10 s, so the image
    // starts at 10. The audio has its own track and starts at 0 again.
    env.importer.answer({reference(video, MediaType::video, 10, 1280, 720),
                         reference(audio, MediaType::audio, 5), reference(image, MediaType::image, 4)});
    // The id is kept because the stored file is looked up by it further down.
    const Uuid id = app().currentProject.get()->id;
    const Track& videoTrack = timeline().videoTracks.front();
    EXPECT_EQ(videoTrack.name, "Video 1");
    EXPECT_EQ(starts(videoTrack), (std::vector<double>{0, 10}));
    EXPECT_EQ(videoTrack.clips[1].mediaReference.fileName, "i.png");
    EXPECT_EQ(starts(timeline().audioTracks.front()), (std::vector<double>{0}));
    EXPECT_EQ(app().currentProject.get()->settings.width, 1280);
    EXPECT_EQ(app().currentProject.get()->settings.height, 720);
    EXPECT_EQ(app().mediaReferences->size(), 3u);
    EXPECT_TRUE(app().hasUnsavedChanges.get()); // the placement is a change
    // Lets the debounced save run; the stored project must then hold both the video and the image
    // clip.
    env.scheduler.advance(2s);
    EXPECT_EQ(env.stored(id)->project.timeline.videoTracks.front().clips.size(), 2u);
    EXPECT_FALSE(app().undoRedoManager.canUndo.get()); // no undo step for the placement
}

TEST_F(MediaTest, FromMediaKeepsTheDefaultCanvasUnlessTheFirstVideoHasASize) {
    struct Case {
        const char* name;
        std::vector<MediaReference> answer;
    };
    // Only the first video counts: the 640x480 of the second one is not used as a fallback. A size
    // with one side at 0 is refused whole, so its height of 480 does not reach the canvas either.
    const Case cases[] = {
        {"audio only", {reference(fileUrl("/m/a.wav"), MediaType::audio, 3)}},
        {"first video without a size",
         {reference(fileUrl("/m/a.mov"), MediaType::video, 3),
          reference(fileUrl("/m/b.mov"), MediaType::video, 3, 640, 480)}},
        {"a zero size", {reference(fileUrl("/m/c.mov"), MediaType::video, 3, 0, 480)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().createProjectFromMedia({fileUrl("/m/x.mov")});
        // The canvas follows what the importer answers, not the requested URL, so the same request
        // serves every case.
        env.importer.answer(c.answer);
        EXPECT_EQ(app().currentProject.get()->settings.width, 1920);
        EXPECT_EQ(app().currentProject.get()->settings.height, 1080);
    }
    EXPECT_TRUE(timeline().videoTracks.front().clips.size() == 1); // the last case placed its video
}

TEST_F(MediaTest, FromMediaSkipsFilesThatFailedOrAreUnfitWithoutAdvancing) {
    app().createProjectFromMedia({fileUrl("/m/a.mov"), fileUrl("/m/b.mov"), fileUrl("/m/c.mov")});
    // The first has no usable length and the second is not a local file. Had the 2 s of the second
    // been counted, the third clip would start at 2 instead of 0.
    env.importer.answer({reference(fileUrl("/m/a.mov"), MediaType::video, std::nan("")),
                         reference(QUrl("https://example.com/b.mov"), MediaType::video, 2),
                         reference(fileUrl("/m/c.mov"), MediaType::video, 3)});
    EXPECT_EQ(starts(timeline().videoTracks.front()), (std::vector<double>{0}));
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    // The first call reaches the debounced save and the second delivers its outcome. The unsaved
    // flag clears only if the write succeeded, which a NaN length left in the project would
    // prevent.
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    EXPECT_FALSE(app().hasUnsavedChanges.get()); // the project stays storable

}

// Nothing importable among the dropped files: no project is made, and the reasons are shown.
TEST_F(MediaTest, FromMediaCreatesNothingWhenNothingIsImportable) {
    // With a project already open, both mistakes would show: replacing it changes the id, and
    // storing a new one changes the file count.
    const Uuid before = createProject("Open").id;
    const std::size_t stored = storedFiles();
    app().createProjectFromMedia({fileUrl("/m/notes.mp4"), fileUrl("/m/bad.mov")});
    // The two files fail in different ways: one comes back only as a message, the other as a
    // reference whose length is NaN. Neither leaves anything to place.
    env.importer.answer({reference(fileUrl("/m/bad.mov"), MediaType::video, std::nan(""))},
                        {QStringLiteral("\u201Cnotes.mp4\u201D is not a movie that can be read.")});
    EXPECT_EQ(app().currentProject.get()->id, before);
    EXPECT_EQ(storedFiles(), stored);
    ASSERT_TRUE(app().projectLoadError->has_value());
    EXPECT_TRUE(app().projectLoadError->value().contains("notes.mp4"));
    EXPECT_TRUE(app().projectLoadError->value().contains("is not a movie that can be read."));
}

TEST_F(MediaTest, FromMediaNeverReplacesAProjectOpenedWhileItsFilesWereImported) {
    // The request must still be waiting when the other project opens; answering it first would
    // test an ordinary import.
    app().createProjectFromMedia({fileUrl("/m/late.mov")});
    createProject("Opened meanwhile");
    // A full copy, so the comparison after the late answer notices a change to any compared part
    // of the project, not just to its id.
    const Project other = *app().currentProject.get();
    const std::size_t stored = storedFiles();

    env.importer.answer({reference(fileUrl("/m/late.mov"), MediaType::video, 5)});
    EXPECT_EQ(app().currentProject.get(), other);
    EXPECT_TRUE(app().mediaReferences->empty());
    // Well past the 2 s debounce, so a clip wrongly added by the late answer would have reached
    // the file by now.
    env.scheduler.advance(5s);
    EXPECT_TRUE(env.stored(other.id)->project.timeline.videoTracks.front().clips.empty());
    EXPECT_EQ(storedFiles(), stored);
}

// --- the library

TEST_F(MediaTest, ImportAddsNewUrlsOnceAndWritesAtOnce) {
    const Uuid id = createProject().id;
    const MediaReference a = reference(env.writeFile("a.mov"), MediaType::video, 2);
    MediaReference again = a;
    // Same URL under a new id: duplicates are recognised by URL, and the entry that came first
    // keeps its id.
    again.id = makeUuid();
    // Set by hand so that the check below proves the import's own write clears it.
    app().hasUnsavedChanges = true;
    // Moves the clock away from the creation time; otherwise the saved time could match without a
    // new write.
    env.clock.advance(std::chrono::seconds(30));
    app().importMediaURLs({a, again, a});
    env.scheduler.runDue(); // the write's outcome comes back on the next turn
    EXPECT_EQ(app().mediaReferences.get(), std::vector<MediaReference>{a});
    EXPECT_EQ(env.stored(id)->mediaReferences, std::vector<MediaReference>{a});
    EXPECT_EQ(app().lastSavedTime.get(), env.clock.now());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_FALSE(app().undoRedoManager.canUndo.get());
}

TEST_F(MediaTest, AnImportWhoseWriteFailsStaysUnsavedAndIsRetried) {
    const Uuid id = createProject().id;
    const QDateTime saved = *app().lastSavedTime.get();
    // The projects folder turns into a file: every write fails until it is a folder again.
    const QString folder = env.storage.projectsDirectory();
    // This also deletes the stored project, so the file read at the end can only come from the
    // retry.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    env.writeFile("Projects", "in the way");

    app().importMediaURLs({reference(env.writeFile("a.mov"), MediaType::video, 2)});
    env.scheduler.runDue();
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(app().lastSavedTime.get(), saved);
    EXPECT_TRUE(app().saveFailure.get());

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Waits out the retry delay with 2 s to spare. The test makes no further edit, so the save has
    // to be repeated without one.
    env.scheduler.advance(AppState::saveRetryDelay + 2s);
    env.scheduler.runDue();
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(env.stored(id)->mediaReferences.size(), 1u);
}

TEST_F(MediaTest, RemovingAReferenceKeepsTheClipsCopyAndClearsItsSelection) {
    createProject();
    const MediaReference a = reference(env.writeFile("a.mov"), MediaType::video, 2);
    const MediaReference b = reference(env.writeFile("b.mov"), MediaType::video, 2);
    app().importMediaURLs({a, b});
    // The clip holds its own copy of the reference, which is why it can outlive the library entry.
    app().currentProject.modify(
        [&](std::optional<Project>& p) { p->timeline.videoTracks.front().clips.emplace_back(a, 0.0); });
    app().selectedMediaReference = a;

    app().removeMediaReferences(a.id);
    EXPECT_EQ(app().mediaReferences.get(), std::vector<MediaReference>{b});
    EXPECT_FALSE(app().selectedMediaReference.get());
    EXPECT_EQ(timeline().videoTracks.front().clips.front().mediaReference, a);
    EXPECT_TRUE(app().isSaving.get()); // the debounced save was requested
}

// --- missing media

TEST_F(MediaTest, MissingMediaListsLibraryNamesThenClipNamesNotYetListed) {
    createProject();
    const MediaReference present = reference(env.writeFile("here.mov"), MediaType::video, 1);
    // Two different files with one name: the library part of the list has an entry per reference,
    // so "same.mov" is expected twice.
    const MediaReference goneA = reference(fileUrl(env.path("one/same.mov")), MediaType::video, 1);
    const MediaReference goneB = reference(fileUrl(env.path("two/same.mov")), MediaType::video, 1);
    const MediaReference folder = reference(fileUrl(env.path("dir.mov")), MediaType::video, 1);
    QDir().mkpath(env.path("dir.mov")); // a folder is not media
    const MediaReference web = reference(QUrl("https://example.com/web.mov"), MediaType::video, 1);
    app().mediaReferences = std::vector<MediaReference>{present, goneA, goneB, folder, web};
    const MediaReference clipOnly = reference(fileUrl(env.path("clip-only.wav")), MediaType::audio, 1);
    app().currentProject.modify([&](std::optional<Project>& p) {
        p->timeline.videoTracks.front().clips.emplace_back(goneA, 0.0); // already listed
        p->timeline.audioTracks.front().clips.emplace_back(clipOnly, 0.0);
    });

    app().checkMissingMedia();
    // Order matters here: library entries come in library order, then the name found only in a
    // clip. The web address counts as missing because it is no local file.
    EXPECT_EQ(app().inaccessibleMediaFileNames.get(),
              (std::vector<QString>{"same.mov", "same.mov", "dir.mov", "web.mov", "clip-only.wav"}));
}

TEST_F(MediaTest, LocatingAsksForAFolderOnlyWhenSomethingIsMissing) {
    app().locateMissingMedia();
    EXPECT_TRUE(env.panels.requests.empty());

    app().inaccessibleMediaFileNames = std::vector<QString>{"x.mov"};
    // An empty answer means that no folder was chosen, so this test ends at the request and no
    // search follows.
    env.panels.answers = {std::nullopt};
    app().locateMissingMedia();
    ASSERT_EQ(env.panels.requests.size(), 1u);
    const OpenPanelRequest& request = env.panels.requests.front();
    EXPECT_EQ(request.title, "Locate Missing Media");
    EXPECT_EQ(request.message, "Select a folder to search for missing media files");
    EXPECT_EQ(request.prompt, "Search");
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_FALSE(request.canChooseFiles);
    EXPECT_FALSE(request.allowsMultipleSelection);
}

TEST_F(MediaTest, RelinkingFindsFilesByNameInTheFolderTreeAndRepointsLibraryAndClips) {
    const Uuid id = createProject().id;
    // None of the three files is ever written under "old", so all of them start out missing.
    const MediaReference lost = reference(fileUrl(env.path("old/shot.mov")), MediaType::video, 1);
    const MediaReference hidden = reference(fileUrl(env.path("old/.secret.mov")), MediaType::video, 1);
    const MediaReference stillLost = reference(fileUrl(env.path("old/never.mov")), MediaType::video, 1);
    app().mediaReferences = std::vector<MediaReference>{lost, hidden, stillLost};
    app().currentProject.modify(
        [&](std::optional<Project>& p) { p->timeline.videoTracks.front().clips.emplace_back(lost, 0.0); });
    app().checkMissingMedia();
    ASSERT_EQ(app().inaccessibleMediaFileNames->size(), 3u);

    const QUrl found = env.writeFile("search/deep/shot.mov");
    env.writeFile("search/.secret.mov");         // hidden: never matched
    QDir().mkpath(env.path("search/never.mov")); // a folder with the name: not media
    env.panels.answers = {fileUrl(env.path("search"))};
    app().locateMissingMedia();
    env.scheduler.runDue();

    EXPECT_EQ(app().mediaReferences->at(0).url, found);
    // Only the URL changes. The id stays, so whatever refers to the entry by id still finds it.
    EXPECT_EQ(app().mediaReferences->at(0).id, lost.id);
    EXPECT_EQ(app().mediaReferences->at(1).url, hidden.url);
    EXPECT_EQ(timeline().videoTracks.front().clips.front().mediaReference.url, found);
    EXPECT_EQ(app().inaccessibleMediaFileNames.get(), (std::vector<QString>{".secret.mov", "never.mov"}));
    EXPECT_EQ(env.stored(id)->mediaReferences.at(0).url, found);
    env.scheduler.runDue();
    EXPECT_FALSE(app().hasUnsavedChanges.get()); // written at once: nothing is left to save
    // The library entry and the clip both point at the file, yet access to it is held once.
    EXPECT_EQ(SecurityScope::shared().accessCount(found), 1);
}

TEST_F(MediaTest, ARelinkThatFindsNothingChangesAndSavesNothing) {
    const Uuid id = createProject().id;
    app().mediaReferences =
        std::vector<MediaReference>{reference(fileUrl(env.path("gone.mov")), MediaType::video, 1)};
    app().checkMissingMedia();
    // The library above was set directly and not saved, so any write by the relink would change
    // these bytes.
    const QByteArray before = readFile(env.projectFile(id)).value();
    env.writeFile("empty/other.mov");
    // Called without the panel to cover two failures: a folder with no matching name, and a folder
    // that does not exist. Both must leave the missing list as it was.
    app().relinkMissingMedia(fileUrl(env.path("empty")));
    app().relinkMissingMedia(fileUrl(env.path("no such folder")));
    EXPECT_EQ(app().inaccessibleMediaFileNames.get(), std::vector<QString>{"gone.mov"});
    EXPECT_EQ(readFile(env.projectFile(id)).value(), before);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
}

} // namespace
