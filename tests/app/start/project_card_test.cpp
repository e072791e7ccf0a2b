/*
 * Exercises a single project card on its own, fed with a hand-made summary, a clock the test moves
 * and callbacks that record their calls. The summary decides what is drawn and which menu entries
 * are offered, the clock decides the relative date, and clicks or menu entries come back through
 * the callbacks. No project store is involved, so the card needs nothing but those inputs. Events
 * are mostly sent straight to the widget, and just the menu test waits for a window to be on
 * screen.
 */
#include "start/ProjectCardView.h"

#include "core/state/StateTestSupport.h"
#include "support/AccessibleNames.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// The fixed time lies two hours before the manual clock's start, which the date test relies on.
// Damage and thumbnail stay unset, so a test that needs them fills them in afterwards.
ProjectSummary summary(std::optional<QString> resolution, std::optional<double> duration) {
    ProjectSummary s;
    s.id = makeUuid();
    s.name = QStringLiteral("Holiday");
    s.modifiedAt = QDateTime(QDate(2025, 3, 1), QTime(7, 30), Qt::UTC);
    s.resolutionLabel = std::move(resolution);
    s.duration = duration;
    return s;
}

// Durations are shortened as they grow: 12.5 seconds keeps its fraction, 125 seconds becomes 2m
// 5s, and 3725 seconds, which is 1h 2m 5s, drops the seconds. With neither part present the line
// is empty, without a stray dot.
TEST(ProjectCard, DetailsLineJoinsResolutionAndDurationWithAMiddleDotOnlyWhenBothExist) {
    const struct {
        std::optional<QString> resolution;
        std::optional<double> duration;
        QString expected;
    } rows[] = {
        {QStringLiteral("1080p"), 125.0, QStringLiteral("1080p \u00B7 2m 5s")},
        {QStringLiteral("1080p"), std::nullopt, QStringLiteral("1080p")},
        {std::nullopt, 12.5, QStringLiteral("12.5s")},
        {QStringLiteral("1080x1920"), 3725.0, QStringLiteral("1080x1920 \u00B7 1h 2m")},
        {std::nullopt, std::nullopt, QString()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProjectCardView::detailsLine(summary(row.resolution, row.duration)), row.expected)
            << row.expected.toStdString();
}

TEST(ProjectCard, DatesItsModificationRelativeToTheInjectedClock) {
    ManualWallClock clock; // 2025-03-01 09:30 UTC; the summary was modified at 07:30
    ProjectCardView card(summary(std::nullopt, std::nullopt), {}, clock);
    EXPECT_EQ(card.dateText(), QStringLiteral("2 hours ago"));
    // The same card is asked again, so the text must follow the clock rather than be fixed at
    // construction. By now 26 hours have passed, which counts as one whole day.
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(card.dateText(), QStringLiteral("1 day ago"));
}

// Three different failures must all end in the placeholder: a file that exists but cannot be
// decoded, a path with no file, and no path at all.
TEST(ProjectCard, ShowsThePlaceholderUnlessTheThumbnailFileIsAReadableImage) {
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("portrait.png"));
    QImage portrait(90, 160, QImage::Format_RGB32);
    portrait.fill(Qt::red);
    ASSERT_TRUE(portrait.save(picture));
    const QString corrupt = folder.filePath(QStringLiteral("corrupt.jpg"));
    ASSERT_TRUE(writeFileAtomically(corrupt, "not an image").ok());

    ManualWallClock clock;
    const struct {
        std::optional<QString> path;
        bool shows;
    } rows[] = {{picture, true},
                {corrupt, false},
                {folder.filePath(QStringLiteral("gone.jpg")), false},
                {std::nullopt, false}};
    for (const auto& row : rows) {
        ProjectSummary s = summary(std::nullopt, std::nullopt);
        s.thumbnailPath = row.path;
        ProjectCardView card(s, {}, clock);
        EXPECT_EQ(card.hasThumbnail(), row.shows) << row.path.value_or(QStringLiteral("none")).toStdString();
        // Picture or placeholder, the card keeps its 240-wide frame with a 135-high picture area.
        EXPECT_EQ(card.width(), 240 + 2 * ProjectCardView::outerMargin);
        EXPECT_EQ(ProjectCardView::thumbnailHeight, 135.0);
    }

    // A portrait picture fills the 16:9 area: its centre rows are drawn edge to edge.
    ProjectSummary s = summary(std::nullopt, std::nullopt);
    s.thumbnailPath = picture;
    ProjectCardView card(s, {}, clock);
    const QImage drawn = card.grab().toImage();
    // Scaled to fill, the 90x160 picture becomes 240 wide and about 427 high, and is cropped to
    // the 135 rows shown. Fitted inside instead, it would be only about 76 wide, and the samples 2
    // and 237 pixels from the left of the frame would miss the red. Row 60 lies well inside the
    // picture area.
    const int y = ProjectCardView::outerMargin + 60;
    EXPECT_EQ(QColor(drawn.pixel(ProjectCardView::outerMargin + 2, y)).red(), 255);
    EXPECT_EQ(QColor(drawn.pixel(ProjectCardView::outerMargin + 237, y)).red(), 255);
}

TEST(ProjectCard, ClickAndContextMenuCallExactlyTheirActions) {
    std::vector<QString> calls;
    ProjectCardActions actions;
    actions.onOpen = [&] { calls.push_back(QStringLiteral("open")); };
    actions.onRename = [&] { calls.push_back(QStringLiteral("rename")); };
    actions.onDuplicate = [&] { calls.push_back(QStringLiteral("duplicate")); };
    actions.onShowInFinder = [&] { calls.push_back(QStringLiteral("show")); };
    actions.onDelete = [&] { calls.push_back(QStringLiteral("delete")); };
    ManualWallClock clock;
    ProjectCardView card(summary(std::nullopt, std::nullopt), actions, clock);

    // Only the release is sent, with no press before it: the release is what opens the project.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(100, 60), card.mapToGlobal(QPointF(100, 60)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&card, &click);
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("open")});

    // Built without a parent, so the test owns the menu and can trigger its entries without
    // showing it.
    std::unique_ptr<QMenu> menu(card.makeContextMenu(nullptr));
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{"Open", "-", "Rename...", "Duplicate", "-", "Show in File Manager", "-",
                                    "Delete"}));
    // Drops the open recorded by the click, so the list below holds the menu's calls alone.
    // Triggering the entries from top to bottom then proves that each one calls its own action,
    // once.
    calls.clear();
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) action->trigger();
    EXPECT_EQ(calls, (std::vector<QString>{"open", "rename", "duplicate", "show", "delete"}));
    // The delete entry is marked through a dynamic property, so a renamed or missing property
    // fails here.
    EXPECT_TRUE(menu->actions().back()->property("destructive").toBool());
}

// The menu a card's context menu shows is on the accessibility tree while it shows, among the
// application's children where a screen reader looks for it, with its entries; closed, it is
// gone. A damaged project's card offers fewer entries, and its menu is found the same way.
TEST(ProjectCard, ItsMenuIsOnTheAccessibilityTreeWhileItShows) {
    ManualWallClock clock;
    ProjectSummary damaged = summary(std::nullopt, std::nullopt);
    // Setting the damage text is all it takes to make the card leave out Rename and Duplicate.
    damaged.damage = QStringLiteral("The file is not a project.");
    const struct {
        ProjectSummary summary;
        QStringList entries;
    } rows[] = {
        {summary(std::nullopt, std::nullopt), {"Open", "Rename...", "Duplicate", "Show in File Manager", "Delete"}},
        {damaged, {"Open", "Show in File Manager", "Delete"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entries.join(QLatin1Char(' ')).toStdString());
        // Each row has its own window, which owns the card, so nothing from the previous row can
        // be found in this one.
        QWidget window;
        auto* card = new ProjectCardView(row.summary, {}, clock, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Establishes that no menu is listed beforehand, so the one found later comes from this
        // request.
        EXPECT_TRUE(cutova::test::menusOnTheTree().empty());
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(40, 40), card->mapToGlobal(QPoint(40, 40)));
        QApplication::sendEvent(card, &request);
        auto* menu = card->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        EXPECT_EQ(cutova::test::menusOnTheTree(), std::vector<QStringList>{row.entries});
        // The menu may be deleted once it closes, and a plain pointer would then dangle. The
        // guarded pointer turns null instead, and the wait accepts either a deleted or a hidden
        // menu.
        QPointer<QMenu> open = menu;
        menu->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }));
        EXPECT_TRUE(cutova::test::menusOnTheTree().empty());
    }
}

// Enter and leave are sent directly, so the result does not depend on where the real pointer is
// and the card need not be shown.
TEST(ProjectCard, HoverFollowsThePointer) {
    ManualWallClock clock;
    ProjectCardView card(summary(std::nullopt, std::nullopt), {}, clock);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(card.isHovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(card.isHovering());
}

} // namespace
} // namespace cutova
