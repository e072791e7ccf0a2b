/*
 * Checks the keyboard shortcuts sheet against a written-out list, against the real editor window
 * and on screen. The expected rows are compared with the sheet's table, then each key the table
 * names is looked up among the shortcuts of the window's actions, so that the help cannot promise
 * a key that does nothing. The same test opens and closes the sheet through the window, and the
 * last one measures a sheet shown on its own.
 */
#include "app/shell/ShellTestSupport.h"

#include "app/KeyboardShortcutsView.h"
#include "app/SheetPresenter.h"
#include "editor/EditorShortcuts.h"
#include "state/AppState.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QShortcut>

namespace cutova::testing {
namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// Compared by position, so the order of categories and rows counts as well as their text. The
// categories hold 11, 5, 14, 2, 8 and 4 rows, 44 in all, and a shortcut added to the sheet has to
// be added here and to the totals below.
const std::vector<std::pair<QString, Rows>> kExpected = {
    {"Playback",
     {{"Space", "Play/Pause"}, {"L", "Play forward (repeat to speed up)"}, {"J", "Play backward / step back"},
      {"K", "Pause"}, {"→", "Step forward one frame"}, {"←", "Step backward one frame"}, {"I", "Mark In"},
      {"O", "Mark Out"}, {"Alt+I", "Clear Mark In"}, {"Alt+O", "Clear Mark Out"}, {"Alt+X", "Clear In/Out Points"}}},
    {"Timeline Tools",
     {{"A", "Select tool"}, {"B", "Razor tool"}, {"S", "Split clip at playhead"}, {"N", "Toggle snapping"},
      {"P", "Toggle magnet (ripple)"}}},
    {"Editing",
     {{"Ctrl+Z", "Undo"}, {"Ctrl+Shift+Z", "Redo"}, {"Ctrl+A", "Select all clips"},
      {"Ctrl+Shift+A", "Detach or relink audio"}, {"Ctrl+C", "Copy"}, {"Ctrl+X", "Cut"}, {"Ctrl+V", "Paste"},
      {"Ctrl+D", "Duplicate"}, {"Delete", "Delete selected"}, {"Shift+Backspace", "Ripple delete"},
      {"Ctrl+G", "Group clips"}, {"Ctrl+Shift+G", "Ungroup clips"}, {"Shift+→", "Nudge clips forward"},
      {"Shift+←", "Nudge clips backward"}}},
    {"Markers", {{"M", "Jump to next marker"}, {"Shift+M", "Add marker"}}},
    {"View & Panels",
     {{"Ctrl+1", "Toggle media browser"}, {"Ctrl+2", "Toggle inspector"}, {"Ctrl+E", "Export"},
      {"Ctrl+=", "Zoom in timeline"}, {"Ctrl+-", "Zoom out timeline"}, {"Ctrl+0", "Zoom to fit"},
      {"F", "Toggle fullscreen preview"}, {"Esc", "Deselect / exit mode"}}},
    {"Other", {{"Ctrl+N", "New project"}, {"Ctrl+I", "Import media"}, {"T", "Add text overlay"},
               {"?", "Show keyboard shortcuts"}}},
};

// The keys a row names, as the window binds them.
QKeySequence boundKeys(QString keys) {
    // The sheet shows arrows where Qt reads key names, so "Shift+→" becomes "Shift+Right" before
    // parsing. The argument is a copy, and the row keeps its own text.
    keys.replace(QStringLiteral("→"), QStringLiteral("Right"))
        .replace(QStringLiteral("←"), QStringLiteral("Left"))
        .replace(QStringLiteral("Esc"), QStringLiteral("Escape"));
    // Portable text is read the same way in every locale.
    return QKeySequence::fromString(keys, QKeySequence::PortableText);
}

class KeyboardShortcutsSheetTest : public ShellTest {};

TEST_F(KeyboardShortcutsSheetTest, TableHoldsEveryRowInItsCategoryWithFreshIds) {
    const auto table = KeyboardShortcutsView::shortcutTable();
    // Has to stop the test on a mismatch, because the loop indexes both tables with the same
    // counter.
    ASSERT_EQ(table.size(), kExpected.size());
    std::size_t rows = 0;
    QSet<QUuid> ids;
    for (std::size_t c = 0; c < table.size(); ++c) {
        EXPECT_EQ(table[c].title, kExpected[c].first);
        Rows shown;
        for (const ShortcutItem& item : table[c].shortcuts) {
            shown.emplace_back(item.keys, item.action);
            ids.insert(item.id);
        }
        EXPECT_EQ(shown, kExpected[c].second) << kExpected[c].first.toStdString();
        rows += shown.size();
    }
    // A fixed total catches a row dropped from both the table and the expected list.
    EXPECT_EQ(rows, 44u);
    // The set discards duplicates, so equal counts mean that no two rows share an id.
    EXPECT_EQ(std::size_t(ids.size()), rows);
    // Each call builds the table with new ids, so an id cannot be used to find a row in a table
    // obtained earlier.
    EXPECT_NE(KeyboardShortcutsView::shortcutTable()[0].shortcuts[0].id, table[0].shortcuts[0].id);
}

TEST_F(KeyboardShortcutsSheetTest, EveryRowNamesKeysTheEditorWindowAnswers) {
    app().setHasCompletedOnboarding(true);
    MainWindowServices services = windowServices();
    // Takes the sheet factory from the application's default panels, because this test needs the
    // real sheet and looks inside it.
    services.editor.panels.keyboardShortcutsSheet = defaultEditorPanels().keyboardShortcutsSheet;
    auto window = makeWindow(std::move(services));
    // The editor exists once a project is open, and its actions have to be there before the
    // shortcuts are collected.
    createProject(QStringLiteral("Sheet"));
    settle();
    ASSERT_NE(window->editor(), nullptr);
    // Holds the primary shortcut of each action found in the window; a key bound only as an
    // alternative would not count.
    QSet<QKeySequence> bound;
    for (QAction* a : window->findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) bound.insert(a->shortcut());
    for (const auto& category : KeyboardShortcutsView::shortcutTable())
        for (const ShortcutItem& item : category.shortcuts) {
            const QKeySequence keys = boundKeys(item.keys);
            EXPECT_FALSE(keys.isEmpty()) << item.keys.toStdString();
            // Checks that the key is bound to some action, not that the action does what the row
            // says.
            EXPECT_TRUE(bound.contains(keys)) << item.keys.toStdString() << " (" << item.action.toStdString()
                                              << ") is not a key of the window";
        }

    // "?" presents the sheet over the editor; its close button ends it and clears the flag.
    QTest::keyClick(window.get(), Qt::Key_Question, Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(app().isShowingKeyboardShortcuts.get());
    // The presenter is kept so that it can be asked again after closing, when it must hold no
    // sheet.
    SheetPresenter* presenter = window->editor()->keyboardShortcutsSheet();
    ASSERT_NE(presenter, nullptr);
    auto* sheet = qobject_cast<KeyboardShortcutsView*>(presenter->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    settle();
    // The flag has to follow the sheet down, or the application would still believe that the sheet
    // is showing.
    EXPECT_FALSE(app().isShowingKeyboardShortcuts.get());
    EXPECT_EQ(presenter->sheet(), nullptr);
}

TEST_F(KeyboardShortcutsSheetTest, SheetLaysTheCategoriesOutTwoToARowWithAlignedActions) {
    // Layout needs neither a project nor a main window, so the sheet is shown by itself.
    KeyboardShortcutsView sheet;
    sheet.show();
    QApplication::processEvents();
    EXPECT_EQ(sheet.size(), QSize(700, 550));
    const QList<QWidget*> blocks = sheet.findChildren<QWidget*>(QStringLiteral("shortcutCategory"));
    ASSERT_EQ(blocks.size(), 6);
    std::map<QString, QPoint> at;
    // Positions are mapped into the sheet's coordinates, which makes blocks comparable whatever
    // containers they sit in.
    for (QWidget* block : blocks)
        at[block->property("categoryTitle").toString()] = block->mapTo(&sheet, QPoint(0, 0));
    // Row by row: Playback | Timeline Tools, Editing | Markers, View & Panels | Other.
    EXPECT_EQ(at["Playback"].y(), at["Timeline Tools"].y());
    EXPECT_LT(at["Playback"].x(), at["Timeline Tools"].x());
    EXPECT_EQ(at["Editing"].y(), at["Markers"].y());
    EXPECT_GT(at["Editing"].y(), at["Playback"].y());
    EXPECT_EQ(at["View & Panels"].y(), at["Other"].y());
    EXPECT_GT(at["View & Panels"].y(), at["Editing"].y());
    // Blocks in the same column share a left edge, even in different rows.
    EXPECT_EQ(at["Playback"].x(), at["Editing"].x());

    // 44 rows; the actions of rows with short keys start at the same place.
    const QList<QLabel*> actions = sheet.findChildren<QLabel*>(QStringLiteral("shortcutAction"));
    EXPECT_EQ(actions.size(), 44);
    std::map<QString, int> actionX;
    // Measured from two levels above the label, so the value is the offset within a category and
    // can be compared between categories.
    for (QLabel* label : actions)
        actionX[label->text()] = label->mapTo(label->parentWidget()->parentWidget(), QPoint(0, 0)).x();
    // "A" and "Space" differ in width and belong to different categories, yet their actions start
    // at the same offset.
    EXPECT_EQ(actionX["Select tool"], actionX["Play/Pause"]);
    EXPECT_EQ(actionX["Redo"], actionX["Undo"]) << "a wide cap widens its category's key column";
    // "Shift+Backspace" is far wider than "Ctrl+Z", so this would fail if each row sized its key
    // column by itself.
    EXPECT_EQ(actionX["Ripple delete"], actionX["Undo"]);
    // The grid scrolls: it is taller than the sheet.
    EXPECT_GT(sheet.scrollArea()->widget()->sizeHint().height(), sheet.scrollArea()->viewport()->height());
}

} // namespace
} // namespace cutova::testing
