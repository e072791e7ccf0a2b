// The keyboard-shortcuts sheet: a read-only card of the editor's 44 shortcuts in six categories,
// two categories to a row, with Linux key names (Ctrl for Command, Alt for Option, Backspace for
// the key that deletes backwards). The table is data built into the view, not read from the real
// bindings; a test checks that every row names keys the window really answers. The editor window
// presents it while `AppState.isShowingKeyboardShortcuts` is true; the close button ends it.
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QUuid>

#include <vector>

class QAbstractButton;
class QScrollArea;

namespace cutova {

struct ShortcutItem {
    QUuid id; // new for every item each time the table is built
    QString keys;
    QString action;
};

struct ShortcutCategoryItems {
    QString title;
    std::vector<ShortcutItem> shortcuts;
};

class KeyboardShortcutsView : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = 700, sheetHeight = 550;
    // Key caps are centred in a column this wide (or as wide as the category's widest cap), so
    // the actions of a category line up.
    static constexpr int keyColumnWidth = 70;

    explicit KeyboardShortcutsView(QWidget* parent = nullptr);

    // The six categories in display order: Playback, Timeline Tools, Editing, Markers,
    // View & Panels, Other.
    static std::vector<ShortcutCategoryItems> shortcutTable();

    const std::vector<ShortcutCategoryItems>& categories() const { return categories_; }
    QAbstractButton* closeButton() const { return close_; }
    QScrollArea* scrollArea() const { return scroll_; }

  private:
    QWidget* makeCategory(const ShortcutCategoryItems& category, QWidget* parent);
    QWidget* makeRow(const ShortcutItem& item, QWidget* parent);

    std::vector<ShortcutCategoryItems> categories_;
    QAbstractButton* close_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

} // namespace cutova
