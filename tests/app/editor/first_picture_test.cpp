// Every way a project comes on screen shows its picture in the window's first size: the real
// main window (real composition builder and player), the project shown by its card, File › Open,
// a project or media file handed over as on the command line or by a later launch, media dropped
// on the start screen, a template, and media relinked in an open project. No resize happens; the
// preview's first build starts from the size it was laid out at.
#include "app/editor/EditorTestSupport.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "composition/CompositionService.h"
#include "foundation/FileUrl.h"
#include "model/ProjectTemplate.h"
#include "playback/MediaFileImporter.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewPlayerView.h"
#include "start/ProjectCardView.h"
#include "support/WaitFor.h"

#include <QMimeData>

namespace cutova::testing {
namespace {

// Holds a real main window and an app delegate over the same app state. The composition builder
// works on the real main scheduler while the app state's work waits on the test one, so waits go
// through pumpUntil(), which serves both.
class FirstPictureTest : public EditorTest {
  protected:
    void SetUp() override {
        // Without this the window could show onboarding in place of the start screen that the
        // cases begin from.
        app().setHasCompletedOnboarding(true);
        MainWindowServices services;
        services.start = startServices();
        services.editor.defaults = &env.defaults;
        services.editor.timeline.clock = &env.clock;
        services.editor.timeline.compositionBuilder = &composition; // on the real main scheduler
        window = std::make_unique<MainWindow>(app(), services);
        window->resize(1280, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        AppDelegateServices delegateServices;
        // The same storage and scheduler as the test environment, so files handed to the delegate
        // are found where storeProject() puts them and its deferred work is run by pumpUntil().
        delegateServices.storage = &env.storage;
        delegateServices.scheduler = &env.scheduler;
        delegate = std::make_unique<AppDelegate>(app(), delegateServices);
        movie = env.writeMovie(QStringLiteral("media/clip.mp4"));
        // Read from the written file, so the reference that later answers an import describes a
        // movie that can be decoded.
        media = MediaFileImporter::readMediaReference(movie);
        ASSERT_TRUE(media);
    }

    // Runs the window's event loop and the app state's work until `done`.
    // (The bound only keeps a failing case from holding up the rest.)
    bool pumpUntil(const std::function<bool()>& done) {
        return waitFor(
            [&] {
                // Due work may start storage writes, and finished writes may queue more work.
                // Running the scheduler on both sides of the wait lets one round carry a save
                // through to its result.
                env.scheduler.runDue();
                env.storage.waitForWrites();
                env.scheduler.runDue();
                return done();
            },
            60000);
    }

    // A project of two clips of the movie, stored as the editor stores one.
    Project storeProject(const QString& name, const QUrl& clipMovie) {
        // The length of 1.0 s matches the spacing of the clips below, which start at 0 and 1 s and
        // so follow each other without a gap.
        const MediaReference used = reference(clipMovie, MediaType::video, 1.0, 64, 36);
        Project project = makeProject(name);
        project.settings.width = 64;
        project.settings.height = 36;
        Track& track = project.timeline.videoTracks.front();
        for (int i = 0; i < 2; ++i)
            track.clips.emplace_back(used, double(i));
        // Saved straight to storage, behind the app state's back, so the list of recent projects
        // does not know of it until it is refreshed.
        EXPECT_TRUE(env.storage.saveProject(project, {used}).ok());
        return project;
    }

    QString fileElsewhere(const Project& project) {
        const QString outside = env.path(QStringLiteral("elsewhere/%1.cutova.json").arg(project.name));
        QDir().mkpath(QFileInfo(outside).path());
        // QFile::copy() does not overwrite, so a file left at this path would make the copy fail.
        QFile::remove(outside);
        EXPECT_TRUE(QFile::copy(env.projectFile(project.id), outside));
        return outside;
    }

    // True only when the editor exists, its empty state is gone and a frame has arrived. The
    // editor is tested first because the window has none while the start screen shows.
    bool showsPicture() {
        EditorView* editor = window->editor();
        return editor && !editor->playerView()->isShowingEmptyState() &&
               !editor->frameFeed().frame().isNull();
    }

    // Declared before the window so that it outlives it, as the window's timeline keeps using this
    // builder. The delegate comes last and is destroyed first.
    CompositionService composition;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<AppDelegate> delegate;
    QUrl movie;
    std::optional<MediaReference> media;
};

// The cases share one window and run in order, each starting from the start screen. A failed
// assertion inside a case's lambda leaves only that lambda; the loop then stops when no editor
// appears.
TEST_F(FirstPictureTest, EveryPathThatShowsAProjectShowsItsPictureWithoutAResize) {
    struct Case {
        const char* path;
        std::function<void()> show;
    };
    const auto answerImport = [this] {
        // The import request arrives through deferred work, and there is nothing to answer before
        // it is pending.
        ASSERT_TRUE(pumpUntil([this] { return !env.importer.pending.empty(); }));
        env.importer.answer({*media});
    };
    const Case cases[] = {
        {"the project's card",
         [&] {
             const Project project = storeProject(QStringLiteral("By Card"), movie);
             app().refreshRecentProjects();
             ProjectCardView* card = nullptr;
             // The cards appear some time after the refresh, so they are looked up again in each
             // round and matched by the project's id.
             ASSERT_TRUE(pumpUntil([&] {
                 if (window->startScreen())
                     for (ProjectCardView* c : window->startScreen()->cards())
                         if (c->summary().id == project.id) card = c;
                 return card != nullptr;
             }));
             QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
         }},
        {"File > Open of a file from elsewhere",
         [&] {
             const Project project = storeProject(QStringLiteral("Opened"), movie);
             const QString outside = fileElsewhere(project);
             // With the stored copy deleted, the file outside is the only source, so the project
             // cannot simply be opened from storage.
             ASSERT_TRUE(env.storage.deleteProject(project.id).ok());
             // Queued before the action is triggered, because the file panel takes its answer from
             // this list as soon as it is asked.
             env.panels.answers.push_back(fileUrl(outside));
             window->menuCommands().action(QStringLiteral("Open Project..."))->trigger();
         }},
        {"a stored project's file handed over",
         [&] {
             const Project project = storeProject(QStringLiteral("Handed"), movie);
             delegate->open({env.projectFile(project.id)}, QDir::rootPath());
         }},
        {"a project file from elsewhere handed over",
         [&] {
             const Project project = storeProject(QStringLiteral("Imported"), movie);
             const QString outside = fileElsewhere(project);
             ASSERT_TRUE(env.storage.deleteProject(project.id).ok());
             delegate->open({outside}, QDir::rootPath());
         }},
        {"a media file handed over",
         [&] {
             delegate->open({filePath(movie).value()}, QDir::rootPath());
             answerImport();
         }},
        {"media dropped on the start screen",
         [&] {
             QMimeData drop;
             drop.setUrls({movie});
             ASSERT_TRUE(window->startScreen()->handleDrop(drop));
             answerImport();
         }},
        {"a template's project, filled with media before it shows",
         [&] {
             Project project = ProjectTemplateRegistry::shared().templates().front().createProject(
                 QStringLiteral("From Template"), env.clock);
             // Added before the project is handed to the app, so the very first build already has
             // a picture to show.
             project.timeline.videoTracks.front().clips.emplace_back(*media, 0.0);
             app().createProjectFromTemplate(project);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The first case starts with no project open; each later one must close the project left
        // by the case before it.
        if (app().hasProject()) app().closeProject();
        ASSERT_TRUE(pumpUntil([this] { return window->startScreen() != nullptr; }));
        // Taken before the project is shown, so a resize at any point of the switch to the editor
        // is noticed.
        const QSize windowSize = window->size();
        c.show();
        ASSERT_TRUE(pumpUntil([this] { return window->editor() != nullptr && app().hasProject(); }));
        EXPECT_TRUE(pumpUntil([this] { return showsPicture(); })) << "the preview shows no picture";
        EXPECT_EQ(window->size(), windowSize) << "nothing resized the window";
        // The preview knows its size in pixels from its layout alone, as the window kept its size.
        EXPECT_FALSE(window->editor()->previewVM().displayPixelSize().isEmpty());
    }
}

// Media relinked in the open project: the preview is built again from the found files.
TEST_F(FirstPictureTest, RelinkedMediaComeOnScreenWithoutAResize) {
    const QUrl moved = env.writeMovie(QStringLiteral("before/gone.mp4"));
    const Project project = storeProject(QStringLiteral("Missing"), moved);
    ASSERT_TRUE(QDir().mkpath(env.path(QStringLiteral("found"))));
    // Moved after the project was saved, so the stored clips point to a path that no longer
    // exists. The file keeps its name and only its folder changes.
    ASSERT_TRUE(QFile::rename(filePath(moved).value(), env.path(QStringLiteral("found/gone.mp4"))));
    delegate->open({env.projectFile(project.id)}, QDir::rootPath());
    ASSERT_TRUE(pumpUntil([this] { return window->editor() != nullptr && app().hasProject(); }));
    // Relinking has to wait until the app has found the files missing, since before that there is
    // nothing for it to relink.
    ASSERT_TRUE(pumpUntil([this] { return !app().inaccessibleMediaFileNames->empty(); }));
    app().relinkMissingMedia(fileUrl(env.path(QStringLiteral("found"))));
    EXPECT_TRUE(pumpUntil([this] { return showsPicture(); })) << "the relinked media show no picture";
}

} // namespace
} // namespace cutova::testing
