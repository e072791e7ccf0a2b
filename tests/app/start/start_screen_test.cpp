/*
 * Drives the start screen through its buttons, cards, sheets and drops, and checks what reaches
 * the app state, the stored files and the recorded requests to panels, importer and workspace. Two
 * tests need no screen and call the name filter and the media filter directly. The others use a
 * fixture that supplies the environment; where a test needs projects, it stores them before
 * building the screen, so that the first listing already contains them. Outcomes that arrive
 * through posted events are checked after processEvents().
 */
#include "StartTestSupport.h"

#include "design/AlertSheet.h"
#include "start/ProjectCardView.h"
#include "start/RenameProjectSheet.h"
#include "start/StartScreenParts.h"

#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace cutova::testing {
namespace {

// Fills in just a fresh id and the name, which is all the filter test needs. The bytes are read as
// UTF-8, so accented names survive.
ProjectSummary named(const char* name) {
    ProjectSummary s;
    s.id = makeUuid();
    s.name = QString::fromUtf8(name);
    return s;
}

TEST(StartScreenFilter, MatchesNamesCaseInsensitivelyWithTheTextAsTyped) {
    // Input order is kept in the results. "abc" finds "Abc trip" and "ABC", while "abc " with its
    // space finds only the first, because "ABC" has nothing after the C. "ÜNÏ" finding "Ünïcode
    // Straße" shows that case is ignored beyond ASCII too.
    const std::vector<ProjectSummary> projects = {named("Abc trip"), named("ABC"), named("xyz"),
                                                  named("two words"), named("Ünïcode Straße")};
    const struct {
        QString search;
        QStringList expected;
    } rows[] = {
        {"", {"Abc trip", "ABC", "xyz", "two words", "Ünïcode Straße"}},
        {"abc", {"Abc trip", "ABC"}},
        {" ", {"Abc trip", "two words", "Ünïcode Straße"}}, // not trimmed: a space matches names with one
        {"abc ", {"Abc trip"}},
        {"ÜNÏ", {"Ünïcode Straße"}},
        {"nothing", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(names(ProjectBrowserView::filterProjects(projects, row.search)), row.expected)
            << row.search.toStdString();
}

TEST(StartScreenDrop, KeepsOnlyLocalMediaFilesInDropOrder) {
    // Each entry tests one rule: "B.MP4" and "song.Wav" show that the case of the extension does
    // not matter, "noext" has none, "clip.gif" is a picture type that is not taken, and the https
    // address ends in .mp4 but is not a local file.
    const QList<QUrl> dropped = {
        QUrl::fromLocalFile("/m/a.mov"),      QUrl::fromLocalFile("/m/notes.txt"),
        QUrl::fromLocalFile("/m/B.MP4"),      QUrl::fromLocalFile("/m/song.Wav"),
        QUrl::fromLocalFile("/m/noext"),      QUrl("https://host/c.mp4"),
        QUrl::fromLocalFile("/m/photo.HEIC"), QUrl::fromLocalFile("/m/clip.gif"),
    };
    const std::vector<QUrl> expected = {QUrl::fromLocalFile("/m/a.mov"), QUrl::fromLocalFile("/m/B.MP4"),
                                        QUrl::fromLocalFile("/m/song.Wav"),
                                        QUrl::fromLocalFile("/m/photo.HEIC")};
    EXPECT_EQ(ProjectBrowserView::supportedMediaURLs(dropped), expected);
}

TEST_F(StartScreenTest, FreshDataFolderShowsTheEmptyLayout) {
    auto screen = makeScreen();
    EXPECT_FALSE(screen->isShowingListLayout());
    EXPECT_TRUE(screen->cards().empty());
    EXPECT_TRUE(screen->newProjectButton()->isVisible());
    EXPECT_TRUE(screen->openProjectButton()->isVisible());
}

TEST_F(StartScreenTest, StoredProjectsShowAsCardsNewestFirstAndACorruptFileIsSkippedNotDeleted) {
    // Stored out of order on purpose: ages of 300, 5 and 60 minutes must come out as 5, 60, 300,
    // so the order cannot be that of storing.
    store("Oldest", 300);
    store("Newest", 5);
    store("Middle", 60);
    // The file gets a path like that of a real project, with a fresh id, so the listing will try
    // to read it and fail on its contents.
    const QString corrupt = env.storage.documentPath(makeUuid());
    ASSERT_TRUE(writeFileAtomically(corrupt, "{ not a project").ok());

    auto screen = makeScreen();
    ASSERT_TRUE(screen->isShowingListLayout());
    QStringList shown;
    for (ProjectCardView* card : screen->cards())
        shown << card->summary().name;
    EXPECT_EQ(shown, (QStringList{"Newest", "Middle", "Oldest"}));
    EXPECT_EQ(screen->cards().front()->dateText(), QStringLiteral("5 minutes ago"));

    // Goes straight to the app state, without the confirmation, to check that the screen follows a
    // change made elsewhere.
    app().deleteProject(screen->cards().front()->summary().id);
    QApplication::processEvents();
    EXPECT_EQ(screen->cards().size(), 2u);
    EXPECT_TRUE(fileExists(corrupt)) << "an unreadable project file is never removed";
}

TEST_F(StartScreenTest, SearchFiltersTheGridAndShowsNoMatchesWithTheSearchFieldKept) {
    store("Beach Day", 1);
    store("beach night", 2);
    store("Office", 3);
    auto screen = makeScreen();
    // The clear button is shown only while there is text to clear; the checks below follow it on
    // and off again.
    EXPECT_FALSE(screen->searchClearButton()->isVisible());

    screen->setSearchText(QStringLiteral("BEACH"));
    EXPECT_EQ(screen->cards().size(), 2u);
    EXPECT_TRUE(screen->searchClearButton()->isVisible());

    screen->setSearchText(QStringLiteral("zzz"));
    EXPECT_TRUE(screen->cards().empty());
    EXPECT_TRUE(screen->isShowingNoMatches());
    // A search without matches must not fall back to the empty layout meant for no projects at
    // all, since that would take away the field needed to change the text.
    EXPECT_TRUE(screen->isShowingListLayout());

    screen->searchClearButton()->click();
    EXPECT_EQ(screen->searchText(), QString());
    EXPECT_EQ(screen->cards().size(), 3u);
    EXPECT_FALSE(screen->searchClearButton()->isVisible());
}

TEST_F(StartScreenTest, RenameTrimsBlanksAndCannotCommitABlankName) {
    const Project project = store("Old Name", 10);
    // The rows run in order on one project, and "stored" is what the file holds after each. "  New
    // Name\t" is saved as "New Name", the two blank rows leave that untouched, and " Second " then
    // replaces it.
    const struct {
        QString typed;
        bool commits;
        QString stored;
    } rows[] = {
        {"  New Name\t", true, "New Name"},
        {"   ", false, "New Name"},
        {"", false, "New Name"},
        {" Second ", true, "Second"},
    };
    auto screen = makeScreen();
    for (const auto& row : rows) {
        // Only one project is stored, so front() is the one being renamed, with the name left by
        // the previous row.
        screen->beginRename(app().recentProjects->front());
        RenameProjectSheet* sheet = screen->renameSheet();
        ASSERT_NE(sheet, nullptr);
        // From the second row on, this also proves that the app's list was refreshed after the
        // last commit.
        EXPECT_EQ(sheet->nameField()->text(), app().recentProjects->front().name)
            << "opens on the current name";
        sheet->nameField()->setText(row.typed);
        EXPECT_EQ(sheet->renameButton()->isEnabled(), row.commits) << row.typed.toStdString();
        // Called directly, past the button, because a blank name must be refused here as well and
        // not just by disabling the button.
        EXPECT_EQ(sheet->commitRename(), row.commits);
        EXPECT_EQ(env.stored(project.id)->project.name, row.stored);
        EXPECT_EQ(sheet->isVisible(), !row.commits) << "a blank name leaves the sheet open";
        // A refused commit leaves the sheet up, so it is closed by hand and the next row opens its
        // own.
        if (!row.commits) sheet->cancelButton()->click();
        QApplication::processEvents();
    }
    EXPECT_EQ(screen->cards().front()->summary().name, QStringLiteral("Second"));
}

TEST_F(StartScreenTest, DeleteWaitsForTheConfirmation) {
    const Project keep = store("Keep", 1);
    // The order matters: "Cancel" must come first and leave the project in place, or the second
    // round would have no card to delete. Each round builds a fresh screen from what is stored.
    for (const char* choice : {"Cancel", "Delete"}) {
        auto screen = makeScreen();
        std::unique_ptr<QMenu> menu(screen->cards().front()->makeContextMenu(nullptr));
        menu->actions().back()->trigger();
        AlertSheet* box = screen->deleteConfirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete Project"));
        EXPECT_EQ(box->message(),
                  QStringLiteral("Are you sure you want to delete this project? This action cannot be undone."));
        // Buttons are found by their text, so the test does not depend on their order in the
        // sheet.
        for (int i = 0; i < box->buttonCount(); ++i)
            if (box->button(i)->text() == QLatin1String(choice)) box->button(i)->click();
        QApplication::processEvents();
        const bool deleted = QLatin1String(choice) == QLatin1String("Delete");
        // After "Cancel" the file, one card and the list layout remain; after "Delete" all three
        // are gone, because it was the only project.
        EXPECT_EQ(env.stored(keep.id).has_value(), !deleted) << choice;
        EXPECT_EQ(screen->cards().size(), deleted ? 0u : 1u) << choice;
        EXPECT_EQ(screen->isShowingListLayout(), !deleted) << choice;
    }
}

TEST_F(StartScreenTest, DroppedMixedFilesStartOneProjectFromTheSupportedOnes) {
    auto screen = makeScreen();
    QMimeData onlyText;
    onlyText.setUrls({QUrl::fromLocalFile(env.path("readme.txt"))});
    // With nothing usable in the drop it is refused outright, and the importer is never asked.
    EXPECT_FALSE(screen->handleDrop(onlyText));
    EXPECT_FALSE(app().hasProject());
    EXPECT_TRUE(env.importer.requests.empty());

    QMimeData mixed;
    const QList<QUrl> dropped = {QUrl::fromLocalFile(env.path("Trip.MOV")),
                                 QUrl::fromLocalFile(env.path("notes.txt")),
                                 QUrl::fromLocalFile(env.path("b.mp4"))};
    mixed.setUrls(dropped);
    EXPECT_TRUE(screen->handleDrop(mixed));
    // One request for the whole drop, holding Trip.MOV and b.mp4 in their dropped order, and not
    // one request per file.
    ASSERT_EQ(env.importer.requests.size(), 1u);
    EXPECT_EQ(env.importer.requests.front(), (std::vector<QUrl>{dropped[0], dropped[2]}));
    // The import finishes only when the test answers it. The new project then takes its name from
    // the first file without the extension, so Trip.MOV gives "Trip".
    env.importer.answer({reference(dropped[0], MediaType::video, 3)});
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->name, QStringLiteral("Trip"));
}

TEST_F(StartScreenTest, WithoutAMediaImporterTheDropTargetIsOff) {
    // The dropped file is of a supported kind, so the refusal can only come from the missing
    // importer. handleDrop() is called directly to show that it refuses by itself, even if a drop
    // got past acceptDrops().
    auto screen = makeScreen(/*canImportMedia=*/false);
    EXPECT_FALSE(screen->acceptDrops());
    QMimeData movie;
    movie.setUrls({QUrl::fromLocalFile(env.path("a.mov"))});
    EXPECT_FALSE(screen->handleDrop(movie));
    EXPECT_FALSE(app().hasProject());
}

TEST_F(StartScreenTest, ShowInFileManagerRevealsTheProjectFileOrOpensTheFolderWhenItIsGone) {
    const Project project = store("Shown", 1);
    auto screen = makeScreen();
    screen->revealProjectInFinder(project.id);
    EXPECT_EQ(workspace.revealed, std::vector<QString>{env.storage.documentPath(project.id)});
    // Fixes the file name on disk: the id in upper case without braces, then the suffix. Changing
    // the form would leave existing documents under names that no longer match their ids.
    EXPECT_TRUE(
        env.storage.documentPath(project.id)
            .endsWith(project.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".cutova.json")));

    // With the file gone there is nothing to select, so the second call must open the projects
    // folder.
    ASSERT_TRUE(QFile::remove(env.storage.documentPath(project.id)));
    screen->revealProjectInFinder(project.id);
    EXPECT_EQ(workspace.opened, std::vector<QString>{env.storage.projectsDirectory()});
}

TEST_F(StartScreenTest, EntryButtonsAndCardClicksGoThroughTheAppState) {
    const Project project = store("Open Me", 1);
    auto screen = makeScreen();
    screen->newProjectButton()->click();
    EXPECT_TRUE(app().isShowingNewProjectSheet.get());

    // An answer without a file, so the button's request is recorded but no project opens and the
    // card can still be clicked below.
    env.panels.answers.push_back(std::nullopt);
    screen->openProjectButton()->click();
    ASSERT_EQ(env.panels.requests.size(), 1u);
    EXPECT_EQ(env.panels.requests.front().title, QStringLiteral("Open Cutova Project"));

    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(100, 60), QPointF(100, 60), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen->cards().front(), &click);
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->id, project.id);
    // Opening a project must also leave the browser, otherwise the start screen would stay in
    // front of it.
    EXPECT_FALSE(app().isShowingProjectBrowser.get());
}

TEST_F(StartScreenTest, ProjectErrorAlertShowsTheTextAndClearsItWhenDismissed) {
    auto screen = makeScreen();
    // Setting the observed value is enough to raise the alert at once; no event processing is
    // needed before asking for it.
    app().projectLoadError = QStringLiteral("Could not open \"X\". The project file may be corrupted.");
    AlertSheet* alert = screen->projectErrorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Project Error"));
    EXPECT_EQ(alert->message(), QStringLiteral("Could not open \"X\". The project file may be corrupted."));
    alert->button(0)->click();
    QApplication::processEvents();
    // Dismissing must clear the value as well as close the alert, because the text lives in the
    // app state and not in the sheet.
    EXPECT_FALSE(app().projectLoadError->has_value());
    EXPECT_EQ(screen->projectErrorAlert(), nullptr);
}

} // namespace
} // namespace cutova::testing
