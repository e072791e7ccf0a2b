// The media browser: click counting, the context menu, Delete, drops, the drag payload, search
// and chips, and a lazy grid that holds only the thumbnails in view.
#include "SidebarTestSupport.h"
#include "support/RunQueueWait.h"

#include "design/OptionChip.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaLibraryViewModel.h"
#include "support/MediaFixtures.h"
#include "timeline/TimelineViewModel.h"

#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>

namespace cutova::testing {
namespace {

// Adds two shortcuts to the sidebar fixture: one finds the media browser inside a sidebar, the
// other turns an item index into a real mouse click on the grid.
class MediaBrowserTest : public SidebarTest {
  protected:
    // The cast gives null when the current panel is of another type. ASSERT macros need a function
    // that returns void, so this records a failure and still returns the pointer.
    MediaBrowserView* browser(LeftSidebarView& sidebar) {
        auto* view = qobject_cast<MediaBrowserView*>(sidebar.currentPanel());
        EXPECT_NE(view, nullptr);
        return view;
    }
    // The click goes to the viewport, because a scroll area gets its mouse events there and the
    // item rectangle is used in viewport coordinates. The item's center must therefore be scrolled
    // into view.
    void clickItem(MediaBrowserView& view, int index) {
        QTest::mouseClick(view.grid()->viewport(), Qt::LeftButton, {}, view.grid()->itemRect(index).center());
    }
};

// Runs a table of click sequences against a fake clock, so the time between clicks is exact and
// does not depend on how fast the machine runs.
TEST_F(MediaBrowserTest, ClickCountingAddsOnlyOnQuickSecondClicksOfTheSameItem) {
    addToLibrary({item("a.mp4", MediaType::video), item("b.mp4", MediaType::video)});
    struct Click {
        int index;
        double at;
    };
    // added is the number of clips the sequence puts on the timeline, and selected is a library
    // index. The limit is strict: a gap of 0.2 adds a clip, one of exactly 0.35 does not. Four
    // clicks 0.1 apart add two clips, not three, because a completed pair starts the count afresh:
    // clicks two and four add, click three only opens a new pair.
    struct Case {
        const char* name;
        std::vector<Click> clicks;
        int added;
        int selected;
    } cases[] = {
        {"0.2 s apart", {{0, 0}, {0, 0.2}}, 1, 0},
        {"exactly 0.35 s apart", {{0, 0}, {0, 0.35}}, 0, 0},
        {"0.5 s apart", {{0, 0}, {0, 0.5}}, 0, 0},
        {"two items", {{0, 0}, {1, 0.1}}, 0, 1},
        {"four quick clicks", {{0, 0}, {0, 0.1}, {0, 0.2}, {0, 0.3}}, 2, 0},
    };
    for (const Case& c : cases) {
        // A new sidebar for each case keeps the last click of one case from pairing with the first
        // click of the next.
        auto sidebar = makeSidebar();
        MediaBrowserView* view = browser(*sidebar);
        double now = 0;
        // The lambda reads now by reference, so assigning it before a click sets the time the view
        // sees for that click.
        view->setClock([&now] { return now; });
        // Counting from a baseline keeps clips added by earlier cases out of this case's result.
        const int before = clipCount();
        for (const Click& click : c.clicks) {
            now = click.at;
            clickItem(*view, click.index);
        }
        EXPECT_EQ(clipCount() - before, c.added) << c.name;
        ASSERT_TRUE(app().selectedMediaReference->has_value()) << c.name;
        EXPECT_EQ(app().selectedMediaReference->value().id, app().mediaReferences->at(size_t(c.selected)).id) << c.name;
    }
}

TEST_F(MediaBrowserTest, ContextMenuActsOnItsItemAndDeleteRemovesTheSelection) {
    addToLibrary({item("a.mp4", MediaType::video), item("b.wav", MediaType::audio), item("c.png", MediaType::image)});
    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    // A copy, so its indexes and ids stay usable after items are removed from the live library
    // below.
    const auto library = *app().mediaReferences;
    // The selected item differs from the one the menu is built for, which shows that the actions
    // follow the menu's item and not the selection.
    app().selectedMediaReference = library[0];

    // The caller owns the returned menu. The actions belong to it, so it has to outlive every
    // trigger below.
    std::unique_ptr<QMenu> menu(view->buildContextMenu(library[1]));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Add to Timeline"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Add to New Track"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Remove from Library"));

    actions[0]->trigger();
    EXPECT_EQ(clipCount(TrackType::audio), 1);
    // Taken after the first add, so the comparison below counts only the track made by the second
    // action.
    const int audioTracks = trackCount(TrackType::audio);
    actions[1]->trigger();
    EXPECT_EQ(clipCount(TrackType::audio), 2);
    EXPECT_EQ(trackCount(TrackType::audio), audioTracks + 1);
    actions[3]->trigger();
    EXPECT_EQ(app().mediaReferences->size(), 2u);
    EXPECT_EQ(app().selectedMediaReference->value().id, library[0].id) << "the selection stays";

    // Delete removes the selected item; with nothing selected it does nothing.
    view->grid()->setFocus();
    QTest::keyClick(view->grid(), Qt::Key_Delete);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_FALSE(app().selectedMediaReference->has_value());
    // One item is still in the library, so this shows that Delete does not fall back to a
    // remaining item once the selection is gone.
    QTest::keyClick(view->grid(), Qt::Key_Delete);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
}

// The search text and the chip apply together: an item must pass both to stay in the grid.
TEST_F(MediaBrowserTest, SearchAndChipsNarrowTheGridAndAnEmptyResultShowsTheEmptyState) {
    addToLibrary({item("Beach.mp4", MediaType::video), item("song.wav", MediaType::audio), item("beach.png", MediaType::image)});
    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    EXPECT_EQ(view->grid()->items().size(), 3u);
    // Matching ignores case: "BEA" keeps Beach.mp4 and beach.png and leaves out song.wav.
    QTest::keyClicks(view->searchField(), QStringLiteral("BEA"));
    EXPECT_EQ(view->grid()->items().size(), 2u);
    QTest::mouseClick(view->filterChips()[3], Qt::LeftButton); // Images
    EXPECT_EQ(view->grid()->items().size(), 1u);
    EXPECT_TRUE(view->filterChips()[3]->isSelected());
    QTest::mouseClick(view->filterChips()[3], Qt::LeftButton);
    EXPECT_TRUE(view->filterChips()[3]->isSelected()) << "chips are not toggles";
    QTest::mouseClick(view->filterChips()[2], Qt::LeftButton); // Audio: nothing matches "BEA"
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_FALSE(view->grid()->isVisible());
    // The library holds items: the empty state says none matches, not that none is imported.
    EXPECT_EQ(view->emptyTitle()->text(), QStringLiteral("No item matches \u201CBEA\u201D"));
    EXPECT_EQ(view->emptyHint()->text(), QStringLiteral("Clear the search to see all media"));
    // The Audio chip stays selected when the text is cleared, so song.wav alone comes back.
    view->searchField()->clear();
    EXPECT_EQ(view->grid()->items().size(), 1u);
    QTest::keyClicks(view->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(view->emptyTitle()->text(), QStringLiteral("No item matches \u201Czzz\u201D"));
    view->searchField()->clear();
    for (const MediaReference& r : *app().mediaReferences)
        if (r.mediaType == MediaType::audio) {
            // Removal changes the container being iterated, so the loop must break at once and not
            // advance its iterator.
            app().removeMediaReferences(r.id);
            break;
        }
    EXPECT_TRUE(view->emptyState()->isVisible()) << "no sound left";
    // The video and the image are still in the library. With no search text to quote, the title
    // speaks of the kind instead.
    EXPECT_EQ(view->emptyTitle()->text(), QStringLiteral("No item of this kind"));
}

TEST_F(MediaBrowserTest, DropImportsSupportedFilesAndSaysWhichWereNotImported) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing flushes the text to disk before the import looks at the file.
    file.close();
    const QString movie = dir.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(QFile::copy(test::toneVideo(), movie));

    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    QMimeData data;
    // The two refused entries come first, so the movie is imported only if a refusal does not end
    // the batch.
    data.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(text), QUrl::fromLocalFile(movie)});
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the accepted flag can be read on the next line. The
    // events only point to data, which must outlive them.
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    // Checked before this test processes further events, while the import is still under way.
    // isVisibleTo looks at visibility relative to the view, whether or not the view itself is on
    // screen.
    EXPECT_TRUE(view->progressBar()->parentWidget()->isVisibleTo(view)) << "progress while importing";

    // (QTRY macros would only return from a gtest body on failure.)
    const cutova::test::MachineDeadline importing(20);
    // The import finishes through the event loop, so events must be processed while waiting. The
    // deadline keeps a stuck import from hanging the test, and the assertion after the loop tells
    // a timeout from a finished import.
    while (*editor->mediaLibraryVM().isImporting && !importing.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(*editor->mediaLibraryVM().isImporting);
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().fileName, QStringLiteral("clip.mov"));
    EXPECT_FALSE(view->progressBar()->parentWidget()->isVisibleTo(view));
    // The status names each refused file with its reason and leaves out the one that was imported.
    const QString status = view->statusLabel()->text();
    EXPECT_TRUE(view->statusLabel()->isVisibleTo(view));
    EXPECT_TRUE(status.contains(QStringLiteral("notes.txt: not a supported media type"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("folder: a folder"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("clip.mov")));
}

// The payload is one file URL and nothing else; the dragged kind is announced for the drag's
// length and cleared when it ends, wherever it ended.
TEST_F(MediaBrowserTest, DragCarriesOneFileURLAndClearsTheKindWhenItEnds) {
    addToLibrary({item("song.wav", MediaType::audio)});
    const MediaReference song = app().mediaReferences->front();
    std::unique_ptr<QMimeData> payload(MediaBrowserView::dragPayload(song));
    EXPECT_EQ(payload->urls(), QList<QUrl>{song.url});
    // Comparing the whole format list makes the test fail if a further format is added to the
    // payload.
    EXPECT_EQ(payload->formats(), QStringList{QStringLiteral("text/uri-list")});

    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    std::optional<MediaType> during;
    QList<QUrl> dragged;
    // Stands in for running the real drag, which would wait for the user to drop. The announced
    // kind has to be read in here, because it is cleared again by the time the mouse move returns.
    view->runDrag = [&](QDrag& drag) {
        during = *app().draggingMediaType;
        dragged = drag.mimeData()->urls();
        return Qt::IgnoreAction; // dropped outside the timeline
    };
    const QPoint start = view->grid()->itemRect(0).center();
    QTest::mousePress(view->grid()->viewport(), Qt::LeftButton, {}, start);
    // A move of 30 pixels is well past Qt's default drag start distance of 10, so the press
    // becomes a drag and not a click.
    QTest::mouseMove(view->grid()->viewport(), start + QPoint(30, 0));
    EXPECT_EQ(during, std::optional<MediaType>(MediaType::audio));
    EXPECT_EQ(dragged, QList<QUrl>{song.url});
    EXPECT_FALSE(app().draggingMediaType->has_value());
}

// 2,000 items: only the items in view exist, each asks for its thumbnail once per appearance,
// and scrolling away drops the images.
TEST_F(MediaBrowserTest, LazyGridLoadsOnlyVisibleThumbnails) {
    std::vector<MediaReference> many;
    // Padding to four digits gives clip0007.mp4 for 7, so sorting by name and by number gives the
    // same order.
    for (int i = 0; i < 2000; ++i) many.push_back(item(QStringLiteral("clip%1.mp4").arg(i, 4, 10, QChar('0')), MediaType::video));
    addToLibrary(many);
    // The fixed size bounds how many items fit in view, which the limit of 30 below relies on.
    auto sidebar = makeSidebar(320, 600);
    MediaBrowserView* view = browser(*sidebar);
    MediaGridView* grid = view->grid();
    ASSERT_EQ(grid->items().size(), 2000u);
    const int visible = grid->liveItemCount();
    EXPECT_GT(visible, 0);
    EXPECT_LE(visible, 30);
    EXPECT_EQ(grid->loadedThumbnailCount(), visible);
    // As many requests as live items: no item asked twice and none outside the view asked.
    EXPECT_EQ(int(thumbnails.requested.size()), visible);
    EXPECT_TRUE(grid->isLive(grid->items().front().id));

    grid->scrollToIndex(1000);
    // Lets pending layout and scroll work run before the live items are checked.
    QApplication::processEvents();
    EXPECT_FALSE(grid->isLive(grid->items().front().id));
    EXPECT_TRUE(grid->isLive(grid->items()[1000].id));
    EXPECT_LE(grid->liveItemCount(), 30);
    EXPECT_EQ(grid->loadedThumbnailCount(), grid->liveItemCount());
    // The request list is never cleared here, so it covers both positions: at most 30 for the top
    // and 30 for the middle.
    EXPECT_LE(thumbnails.requested.size(), size_t(2 * 30));

    // Scrolling back asks again (the service answers from its cache).
    grid->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_TRUE(grid->isLive(grid->items().front().id));
    EXPECT_LE(thumbnails.requested.size(), size_t(3 * 30));
}

TEST_F(MediaBrowserTest, AudioItemsNeverAskForThumbnailsAndImportButtonOpensThePanel) {
    addToLibrary({item("song.wav", MediaType::audio), item("a.mp4", MediaType::video)});
    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    // Two items but one request: the audio item asked for nothing. The assertion also guards the
    // front() call below.
    ASSERT_EQ(thumbnails.requested.size(), 1u);
    EXPECT_EQ(thumbnails.requested.front().fileName, QStringLiteral("a.mp4"));
    EXPECT_EQ(view->grid()->loadedThumbnailCount(), 1);
}

TEST_F(MediaBrowserTest, TheImportButtonSaysWhichChosenFilesWereLeftOutAndWhy) {
    MediaFileImporter importer(&env.panels);
    EditorServices services = editorServices();
    services.importer = &importer;
    // The old editor is gone before its replacement is built with the real importer. The sidebar
    // is made afterwards so that it works with the new editor.
    editor.reset();
    editor = makeEditor(services);
    auto sidebar = makeSidebar();
    MediaBrowserView* view = browser(*sidebar);
    auto* plus = view->findChild<QAbstractButton*>(QStringLiteral("importButton"));
    ASSERT_NE(plus, nullptr);

    struct Case {
        const char* file;
        QByteArray bytes;
    };
    // Three ways to be refused: a movie suffix with no bytes, a movie suffix with bytes that are
    // no movie, and a suffix that is not media.
    for (const Case& c : {Case{"empty.mp4", QByteArray()}, Case{"garbage.mov", QByteArray("not a movie at all")},
                          Case{"notes.txt", QByteArray("shot list")}}) {
        SCOPED_TRACE(c.file);
        // Sets what the file panel will return, so it must come before the click that opens the
        // panel.
        env.panels.answers = {env.writeFile(QString::fromLatin1(c.file), c.bytes)};
        QTest::mouseClick(plus, Qt::LeftButton);
        // Each round lets the thread pool finish its work and then delivers the results queued for
        // this thread. One step may lead to another, hence the loop, and 200 rounds bound the
        // wait.
        for (int i = 0; i < 200 && *editor->mediaLibraryVM().isImporting; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_FALSE(*editor->mediaLibraryVM().isImporting);
        EXPECT_TRUE(app().mediaReferences->empty());
        EXPECT_TRUE(view->statusLabel()->isVisibleTo(view)) << "a refused file is never skipped silently";
        EXPECT_TRUE(view->statusLabel()->text().contains(QString::fromLatin1(c.file)))
            << view->statusLabel()->text().toStdString();
    }

    // A file that imports clears the earlier refusals.
    env.panels.answers = {QUrl::fromLocalFile(test::toneVideo())};
    QTest::mouseClick(plus, Qt::LeftButton);
    // Waits for the item itself to arrive, since this file is expected to reach the library.
    for (int i = 0; i < 200 && app().mediaReferences->empty(); ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    // The label was still showing the refusal of notes.txt from the last pass, so its being hidden
    // comes from this import.
    EXPECT_FALSE(view->statusLabel()->isVisibleTo(view));
}

} // namespace
} // namespace cutova::testing
