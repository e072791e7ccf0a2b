// Opening a project is not an edit of it. A stored project of three clips of a real movie is
// opened from its card in the real window (real composition builder, filmstrips and waveforms),
// left alone past the 2 s autosave and two rounds of the 60 s periodic save, closed and quit:
// its file keeps its bytes and its time, and "Saving…" never shows. An edit made afterwards is
// saved, with its own modification date.
#include "app/editor/EditorTestSupport.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "composition/CompositionService.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "preview/PreviewFrameFeed.h"
#include "start/ProjectCardView.h"
#include "support/WaitFor.h"

#include <QFileInfo>

namespace cutova::testing {
namespace {

class OpenWithoutEditTest : public EditorTest {
  protected:
    QByteArray storedBytes(const Uuid& id) const {
        QFile file(env.projectFile(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QDateTime storedTime(const Uuid& id) const { return QFileInfo(env.projectFile(id)).lastModified(); }

    // Three one-second clips of one movie, back to back, stored as the editor stores a project.
    Project storeThreeClips() {
        const QUrl movie = env.writeMovie(QStringLiteral("media/clip.mp4"));
        const MediaReference media = reference(movie, MediaType::video, 1.0, 64, 36);
        Project project = makeProject(QStringLiteral("Three Clips"));
        Track& track = project.timeline.videoTracks.front();
        for (int i = 0; i < 3; ++i) track.clips.emplace_back(media, double(i));
        EXPECT_TRUE(env.storage.saveProject(project, {media}).ok());
        return project;
    }

    ProjectCardView* cardOf(MainWindow& window, const Uuid& id) {
        ProjectCardView* found = nullptr;
        waitFor([&] {
            if (window.startScreen())
                for (ProjectCardView* card : window.startScreen()->cards())
                    if (card->summary().id == id) found = card;
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(OpenWithoutEditTest, OpeningFromTheCardWritesNothingUntilAnEdit) {
    const Project project = storeThreeClips();
    const QByteArray before = storedBytes(project.id);
    const QDateTime fileTime = storedTime(project.id);
    ASSERT_FALSE(before.isEmpty());
    // Time moves on, so a stamp or a write would show.
    env.clock.advance(std::chrono::minutes(5));

    app().setHasCompletedOnboarding(true);
    app().refreshRecentProjects();
    env.settleListing();
    int savingShown = 0;
    QObject watcher;
    app().isSaving.subscribe(&watcher, [&](bool saving) { savingShown += saving ? 1 : 0; });

    CompositionService composition;
    MainWindowServices services;
    services.start = startServices();
    services.editor.defaults = &env.defaults;
    services.editor.timeline.clock = &env.clock;
    services.editor.timeline.compositionBuilder = &composition; // on the real main scheduler
    MainWindow window(app(), services);
    window.resize(1280, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    AppDelegateServices delegateServices;
    delegateServices.storage = &env.storage;
    delegateServices.scheduler = &env.scheduler;
    AppDelegate delegate(app(), delegateServices);

    ProjectCardView* card = cardOf(window, project.id);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EditorView* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitFor([&] { return !editor->frameFeed().frame().isNull(); })) << "no frame reached the preview";

    // Quitting now would write only what changed: nothing did.
    delegate.applicationWillTerminate();
    // Past the autosave's delay and two rounds of the periodic save.
    env.scheduler.advance(3s);
    env.storage.waitForWrites();
    EXPECT_TRUE(storedBytes(project.id) == before) << "rewritten after the autosave's delay";
    env.scheduler.advance(AppState::periodicSaveInterval * 2 + 1s);
    env.storage.waitForWrites();
    env.scheduler.runDue();
    EXPECT_TRUE(storedBytes(project.id) == before) << "rewritten by the periodic save";
    EXPECT_EQ(storedTime(project.id), fileTime);
    EXPECT_EQ(app().currentProject.get()->modifiedAt, project.modifiedAt);
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(savingShown, 0) << "\"Saving…\" showed for a project only looked at";
    EXPECT_FALSE(app().saveFailure.get());

    // Back to the start screen: the card keeps its date, and the file its bytes.
    QTest::mouseClick(editor->toolbar()->backButton(), Qt::LeftButton);
    ASSERT_NE(window.startScreen(), nullptr);
    env.storage.waitForWrites();
    env.settleListing();
    EXPECT_TRUE(storedBytes(project.id) == before) << "rewritten on closing";
    ASSERT_FALSE(app().recentProjects->empty());
    EXPECT_EQ(app().recentProjects->front().modifiedAt, project.modifiedAt);

    // An edit is saved, and dated.
    card = cardOf(window, project.id);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    editor = window.editor();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->toolbar()->markerChip(), Qt::LeftButton);
    env.scheduler.advance(3s);
    env.storage.waitForWrites();
    env.scheduler.runDue();
    const auto stored = env.stored(project.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->project.timeline.markers.size(), 1u);
    EXPECT_GT(stored->project.modifiedAt, project.modifiedAt);
    EXPECT_GT(savingShown, 0);
}

} // namespace
} // namespace cutova::testing
