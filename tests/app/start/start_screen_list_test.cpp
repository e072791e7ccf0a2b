// The start screen as a long-time user meets it: many projects, thumbnails, keys, scrolling and
// time passing while it stays open.
#include "StartTestSupport.h"

#include "design/AlertSheet.h"
#include "start/ProjectCardView.h"
#include "start/ProjectThumbnailCache.h"

#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace cutova::testing {
namespace {

// Fixture for lists long enough to scroll. Its tests call settle() before looking at cards
// wherever a listing, a scroll or a deletion has to take effect first.
class StartScreenListTest : public StartScreenTest {
  protected:
    // `count` projects named "Project 00" ..., newest first in that order.
    std::vector<Project> storeMany(int count) {
        // The second argument of store() is the project's age in minutes, so i + 1 makes "Project
        // 00" the newest at one minute and "Project 59" the oldest at sixty. The number is padded
        // to two digits, so 7 becomes "07" and all names up to 99 have the same length.
        std::vector<Project> out;
        for (int i = 0; i < count; ++i)
            out.push_back(store(QStringLiteral("Project %1").arg(i, 2, 10, QLatin1Char('0')), i + 1));
        return out;
    }
    // Brings the screen to rest. The listing has to finish first, then its posted events run. Qt
    // does not deliver deferred deletes from a plain processEvents() call made outside an event
    // loop, so they are sent by hand; without that, cards given to deleteLater() would linger. The
    // last pass handles whatever those deletions posted.
    void settle() {
        env.settleListing();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Names of the cards that exist as widgets at this moment, in screen order. In a long list
    // this is fewer than the projects listed.
    static QStringList cardNames(const ProjectBrowserView& screen) {
        QStringList out;
        for (ProjectCardView* card : screen.cards())
            out << card->summary().name;
        return out;
    }
    static void scrollTo(ProjectBrowserView& screen, int value) {
        // The scroll bar clamps the value to its range, so a target past the end lands on the last
        // row.
        screen.listScrollArea()->verticalScrollBar()->setValue(value);
        QApplication::processEvents();
    }
    static QImage solid(QColor colour) {
        QImage image(480, 270, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }
};

TEST_F(StartScreenListTest, OnlyTheRowsInViewHaveCardsAndScrollingBuildsTheRest) {
    const std::vector<Project> projects = storeMany(60);
    auto screen = makeScreen();
    settle();
    // Two different counts are compared here: listedCardCount() covers all 60 projects, while
    // cards() holds just the widgets built so far.
    EXPECT_EQ(screen->listedCardCount(), 60u);
    const std::size_t built = screen->cards().size();
    // Fatal on purpose, because front() below must not be called on an empty vector.
    ASSERT_GT(built, 0u);
    // The rows in view and one either side, three cards a row in this window.
    EXPECT_LE(built, 18u) << "cards are built for the rows in view, not for every project";
    EXPECT_EQ(screen->cards().front()->summary().name, QStringLiteral("Project 00"));

    // The far end is the strongest case: none of the rows built at the top are near it, so the
    // first cards must be dropped and the last ones built.
    QScrollBar* bar = screen->listScrollArea()->verticalScrollBar();
    scrollTo(*screen, bar->maximum());
    settle();
    EXPECT_LE(screen->cards().size(), 18u);
    ASSERT_FALSE(screen->cards().empty());
    EXPECT_EQ(screen->cards().back()->summary().name, QStringLiteral("Project 59"));
    EXPECT_FALSE(cardNames(*screen).contains(QStringLiteral("Project 00")));
    // A card built on scrolling acts on its own project.
    ProjectCardView* last = screen->cards().back();
    // The release is sent straight to the card, so no real pointer or window focus is involved. A
    // left-button release inside the card is enough to open its project.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(100, 60), last->mapToGlobal(QPointF(100, 60)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(last, &click);
    ASSERT_TRUE(app().hasProject());
    // projects.back() is the sixtieth project stored, "Project 59", the same one the last card
    // names. A card reused with a stale id would open another project.
    EXPECT_EQ(app().currentProject.get()->id, projects.back().id);
}

TEST_F(StartScreenListTest, ThumbnailsAreDecodedOncePerFileVersion) {
    // The cache is shared across the process, so pictures decoded by earlier tests could otherwise
    // be counted or reused in the exact figure checked below.
    ProjectThumbnailCache::shared().clear();
    const std::vector<Project> projects = storeMany(3);
    // Only the first of the three projects gets a picture, so filling the whole list costs exactly
    // one decode.
    ASSERT_TRUE(env.storage.saveThumbnail(projects[0].id, solid(Qt::red)).ok());
    auto screen = makeScreen();
    settle();
    ASSERT_TRUE(screen->cards().front()->hasThumbnail());
    const std::size_t decodes = ProjectThumbnailCache::shared().decodeCount();
    EXPECT_EQ(decodes, 1u);

    // Searching builds the card afresh; the picture comes from the cache.
    for (const char* text : {"Project 0", "Project 00", "", "Project"}) {
        // "Project 0" matches all three names, "Project 00" just the first, and "Project" all
        // three again. The card with the picture is therefore wanted for each of these texts while
        // its neighbours come and go.
        screen->setSearchText(QString::fromLatin1(text));
        settle();
    }
    EXPECT_EQ(ProjectThumbnailCache::shared().decodeCount(), decodes);

    // A rewritten thumbnail is a new file version: it is read again and shown.
    const QString path = env.storage.thumbnailURL(projects[0].id).toLocalFile();
    // Read before the rewrite, so that the new time can be set relative to the old one.
    const QDateTime before = QFileInfo(path).lastModified();
    ASSERT_TRUE(env.storage.saveThumbnail(projects[0].id, solid(Qt::blue)).ok());
    {
        // The same size and, on a coarse file system, the same second: only the time tells.
        QFile file(path);
        // setFileTime() works on an open file only. The enclosing block closes it again before the
        // list is refreshed.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Five seconds is more than a file system with whole-second times can round away, so the
        // two versions are sure to differ in their time.
        ASSERT_TRUE(file.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
    }
    // The picture was written directly through the storage, so the app state has to be told to
    // list the projects again.
    app().refreshRecentProjects();
    settle();
    // Exactly one more decode: the new version is read, and read once.
    EXPECT_EQ(ProjectThumbnailCache::shared().decodeCount(), decodes + 1);
    const QImage drawn = screen->cards().front()->grab().toImage();
    // A point inside the card's picture, measured from the card's outer margin. The limits leave
    // room for scaling and shading, yet still tell blue (0, 0, 255) from the earlier red (255, 0,
    // 0).
    const QColor middle = drawn.pixelColor(ProjectCardView::outerMargin + 120, ProjectCardView::outerMargin + 40);
    EXPECT_GT(middle.blue(), 200);
    EXPECT_LT(middle.red(), 60);
}

TEST_F(StartScreenListTest, ACreatedProjectIsListedAtOnce) {
    store("Older", 10);
    auto screen = makeScreen();
    settle();
    ASSERT_EQ(screen->listedCardCount(), 1u);
    // The new project reaches the list in steps: the write is started here, the scheduler then
    // delivers its outcome, and settle() lets the screen take in the new list.
    app().createNewProject(QStringLiteral("Fresh Start"), ProjectSettings{});
    env.scheduler.runDue(); // the write's outcome, on the turn after it lands
    settle();
    EXPECT_EQ(screen->listedCardCount(), 2u);
    EXPECT_TRUE(names(app().recentProjects.get()).contains(QStringLiteral("Fresh Start")));
}

TEST_F(StartScreenListTest, TheShortcutHintsAreLiveKeys) {
    store("Any", 1);
    auto screen = makeScreen();
    screen->activateWindow();
    // Shortcuts are matched against the active window, so keys sent before activation would be
    // lost and the checks would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    // Both rounds send the same keys. The second has the focus in the search field, where a line
    // edit gets the first chance to take a key for itself.
    for (bool fromSearchField : {false, true}) {
        if (fromSearchField) screen->searchField()->setFocus();
        // Reset in each round, otherwise the second would pass on the value left by the first.
        app().isShowingNewProjectSheet = false;
        QTest::keyClick(screen.get(), Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(app().isShowingNewProjectSheet.get()) << "Ctrl+N, search focused: " << fromSearchField;

        // The queued answer carries no file, so the panel is asked but no project opens and the
        // start screen stays up for the next round.
        env.panels.answers.push_back(std::nullopt);
        // Requests pile up over the rounds, so the check is for one more than before and not for a
        // fixed number.
        const std::size_t asked = env.panels.requests.size();
        QTest::keyClick(screen.get(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(env.panels.requests.size(), asked + 1) << "Ctrl+O, search focused: " << fromSearchField;
        EXPECT_EQ(env.panels.requests.back().title, QStringLiteral("Open Cutova Project"));
    }
}

TEST_F(StartScreenListTest, ReturnInTheDeleteConfirmationCancels) {
    const Project keep = store("Keep", 1);
    auto screen = makeScreen();
    // The menu is made without a parent, so the test owns it and frees it through the unique_ptr.
    std::unique_ptr<QMenu> menu(screen->cards().front()->makeContextMenu(nullptr));
    // Delete is the last entry of the card's menu; a new entry placed after it would break this
    // and the other tests that use back().
    menu->actions().back()->trigger();
    // Closing the sheet may destroy it. The QPointer turns null in that case, which the last check
    // relies on.
    QPointer<AlertSheet> box = screen->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    ASSERT_NE(box->button(box->cancelIndex()), nullptr);
    EXPECT_EQ(box->button(box->cancelIndex())->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(box->button(box->cancelIndex())->isDefault());
    // Return goes to the widget that has the focus inside the sheet, as a real key press would,
    // and to the sheet itself when there is none.
    QTest::keyClick(box->focusWidget() ? box->focusWidget() : box.data(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(env.stored(keep.id).has_value()) << "Return deleted the project";
    EXPECT_TRUE(box.isNull() || !box->isVisible());
}

TEST_F(StartScreenListTest, TheSearchFieldStaysPutWhileTyping) {
    storeMany(4);
    auto screen = makeScreen();
    settle();
    QLineEdit* field = screen->searchField();
    // Settles first, so that the position is measured after the grid has been rebuilt for the
    // latest text, then gives the field's top left corner in the screen's coordinates.
    const auto place = [&] {
        settle();
        return field->mapTo(screen.get(), QPoint(0, 0));
    };
    const QPoint start = place();
    field->setFocus();
    // Four projects are stored, "Project 00" to "Project 03". All four match up to "Project 0",
    // one is left at "Project 01" and none at "Project 01z", so the field is measured beside a
    // full grid, a single card and the no-matches view.
    for (const char* typed : {"P", "r", "o", "j", "e", "c", "t", " ", "0", "1", "z"}) {
        QTest::keyClicks(field, QString::fromLatin1(typed));
        EXPECT_EQ(place(), start) << "after typing up to '" << typed << "' (" << screen->cards().size()
                                  << " cards)";
    }
    EXPECT_TRUE(screen->isShowingNoMatches());
    screen->searchClearButton()->click();
    EXPECT_EQ(place(), start);
}

TEST_F(StartScreenListTest, RelativeDatesAreRepaintedAsTimePasses) {
    store("Dated", 5);
    auto screen = makeScreen();
    settle();
    // The pointer is kept through the refresh, so the new text must appear on the same card and
    // not on a rebuilt one.
    ProjectCardView* card = screen->cards().front();
    EXPECT_EQ(card->paintedDateText(), QStringLiteral("5 minutes ago"));
    // The clock and the scheduler are moved separately: the clock decides how old the project is,
    // the scheduler fires the periodic refresh. At 5 minutes plus 2 hours the text is cut to whole
    // hours.
    env.clock.advance(std::chrono::hours(2));
    env.scheduler.advance(ProjectBrowserView::dateRefreshInterval);
    QApplication::processEvents();
    EXPECT_EQ(card->paintedDateText(), QStringLiteral("2 hours ago"));
}

TEST_F(StartScreenListTest, AHoverHighlightFollowsThePointerAcrossAScroll) {
    storeMany(30);
    auto screen = makeScreen();
    settle();
    const std::size_t columns = 3;
    // A second row must exist, or nothing could slide under the pointer after the scroll.
    ASSERT_GE(screen->cards().size(), 2 * columns);
    ProjectCardView* first = screen->cards().front();
    // Taken in global coordinates before the scroll, because the card moves afterwards while this
    // point stays.
    const QPoint centre = first->mapToGlobal(first->rect().center());
    // The cursor position, the enter event and the under-mouse attribute are all set, so that each
    // way of asking where the pointer is names the first card.
    QCursor::setPos(centre);
    QEnterEvent enter(first->rect().center(), first->rect().center(), centre);
    QApplication::sendEvent(first, &enter);
    first->setAttribute(Qt::WA_UnderMouse, true);
    ASSERT_TRUE(first->isHovering());

    // The wheel moves the list one row up under a pointer that stays where it was.
    scrollTo(*screen, screen->listScrollArea()->verticalScrollBar()->value() + first->height());
    EXPECT_FALSE(first->isHovering()) << "the card scrolled away from the pointer still looks hovered";
    int hovered = 0;
    for (ProjectCardView* card : screen->cards()) {
        if (!card->isHovering()) continue;
        ++hovered;
        // A highlighted card must really lie under the fixed point. Together with the count of
        // one, this rules out both a stale highlight and a missing one.
        EXPECT_TRUE(card->rect().contains(card->mapFromGlobal(centre))) << card->summary().name.toStdString();
    }
    EXPECT_EQ(hovered, 1) << "the card now under the pointer shows it";
}

// A document copied or renamed by hand in the projects folder: listed once per project, by the id
// inside, and every card acts on the file it was listed from.
class StrayDocumentTest : public StartScreenListTest {
  protected:
    // Only builds the path; nothing is created on disk.
    QString inFolder(const char* name) const {
        return env.storage.projectsDirectory() + QLatin1Char('/') + QString::fromUtf8(name);
    }
    // Deletes through the same path as a user: the card's menu, then the sheet's "Delete" button.
    // When no card has that name, no menu is triggered and the null sheet reports it.
    void confirmDelete(ProjectBrowserView& screen, const QString& name) {
        for (ProjectCardView* card : screen.cards())
            if (card->summary().name == name) {
                std::unique_ptr<QMenu> menu(card->makeContextMenu(nullptr));
                menu->actions().back()->trigger();
                break;
            }
        AlertSheet* box = screen.deleteConfirmation();
        ASSERT_NE(box, nullptr) << name.toStdString();
        for (int i = 0; i < box->buttonCount(); ++i)
            if (box->button(i)->text() == QStringLiteral("Delete")) box->button(i)->click();
        settle();
    }
};

TEST_F(StrayDocumentTest, OneCardPerProjectAndDeleteRemovesTheCardsOwnFile) {
    const Project alpha = store("Alpha", 5);
    const Project beta = store("Beta", 10);
    const QString alphaCopy = inFolder("Alpha copy.cutova.json");
    const QString betaRenamed = inFolder("Beta renamed.cutova.json");
    // The copy holds the same id as the original, giving two files for one project. The rename
    // below gives the opposite case, one project whose only file is not at the path derived from
    // its id.
    ASSERT_TRUE(QFile::copy(env.projectFile(alpha.id), alphaCopy));
    ASSERT_TRUE(QFile::rename(env.projectFile(beta.id), betaRenamed));

    auto screen = makeScreen();
    settle();
    EXPECT_EQ(cardNames(*screen), (QStringList{"Alpha", "Beta"})) << "a copy is not a second project";
    // The summary carries the path the project was read from. Delete has to use it, since the path
    // built from Beta's id no longer exists.
    EXPECT_EQ(screen->cards().back()->summary().documentPath, betaRenamed);

    confirmDelete(*screen, QStringLiteral("Beta"));
    EXPECT_FALSE(QFile::exists(betaRenamed)) << "the card's own file was not deleted";
    EXPECT_TRUE(QFile::exists(env.projectFile(alpha.id)));
    EXPECT_TRUE(QFile::exists(alphaCopy));
    EXPECT_EQ(cardNames(*screen), QStringList{"Alpha"});
    EXPECT_EQ(screen->projectErrorAlert(), nullptr);

    // Alpha's card is its own document; once that is gone, the hand-made copy is what is left,
    // and its card deletes it in turn.
    confirmDelete(*screen, QStringLiteral("Alpha"));
    EXPECT_FALSE(QFile::exists(env.projectFile(alpha.id)));
    EXPECT_TRUE(QFile::exists(alphaCopy));
    ASSERT_EQ(cardNames(*screen), QStringList{"Alpha"});
    EXPECT_EQ(screen->cards().front()->summary().documentPath, alphaCopy);
    confirmDelete(*screen, QStringLiteral("Alpha"));
    EXPECT_FALSE(QFile::exists(alphaCopy));
    // With the last file gone the screen falls back from the list to the empty layout.
    EXPECT_FALSE(screen->isShowingListLayout());
    EXPECT_EQ(screen->projectErrorAlert(), nullptr);
}

TEST_F(StrayDocumentTest, OpeningARenamedFileMovesItToItsNameAndFailuresAreSaidInWords) {
    const Project gamma = store("Gamma", 5);
    const Project delta = store("Delta", 10);
    const QString gammaRenamed = inFolder("My Gamma.cutova.json");
    ASSERT_TRUE(QFile::rename(env.projectFile(gamma.id), gammaRenamed));
    auto screen = makeScreen();
    settle();
    ASSERT_EQ(cardNames(*screen), (QStringList{"Gamma", "Delta"}));

    // Delta's file goes behind the screen's back: its delete fails, and says so.
    ASSERT_TRUE(QFile::remove(env.projectFile(delta.id)));
    confirmDelete(*screen, QStringLiteral("Delta"));
    ASSERT_NE(screen->projectErrorAlert(), nullptr) << "a failed delete said nothing";
    EXPECT_TRUE(screen->projectErrorAlert()->message().startsWith(QStringLiteral("Could not delete \"Delta\".")))
        << screen->projectErrorAlert()->message().toStdString();
    // The alert is dismissed before going on, and by then the list no longer holds Delta.
    screen->projectErrorAlert()->button(0)->click();
    settle();
    EXPECT_EQ(cardNames(*screen), QStringList{"Gamma"});

    ProjectCardView* card = screen->cards().front();
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(100, 60), card->mapToGlobal(QPointF(100, 60)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(card, &click);
    ASSERT_TRUE(app().hasProject()) << app().projectLoadError->value_or(QString()).toStdString();
    EXPECT_EQ(app().currentProject.get()->id, gamma.id);
    // Opening moves "My Gamma.cutova.json" to the path derived from the project's id. Later saves
    // go to that path, so a file left under the old name would be a second copy.
    EXPECT_TRUE(QFile::exists(env.projectFile(gamma.id)));
    EXPECT_FALSE(QFile::exists(gammaRenamed)) << "the project would live in two files";
    app().closeProject();
    settle();
    // Counted after closing, so that anything written on close is included.
    EXPECT_EQ(env.listProjects().size(), 1u);
}

} // namespace
} // namespace cutova::testing
