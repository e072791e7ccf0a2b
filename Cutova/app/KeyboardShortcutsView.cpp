/*
 * Builds a dialog of fixed size that lists shortcuts from a table written in code. The constructor
 * stores that table in categories_, puts a header with a close button above a scroll area, and
 * lays one block per category into a two-column grid. Each block is made of rows, a key cap beside
 * its action, and is measured once its rows exist so that the actions start at the same x. Object
 * names tie the steps together: the dialog's style rule and the measuring of the cap columns both
 * find their widgets by name.
 */
#include "app/KeyboardShortcutsView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {

namespace {

// The text is decoded as UTF-8 because some keys are arrows: "→" is three bytes, which a Latin-1
// conversion would turn into three wrong characters.
ShortcutItem shortcutRow(const char* keys, const char* action) {
    return {QUuid::createUuid(), QString::fromUtf8(keys), QString::fromUtf8(action)};
}

} // namespace

// The order here is the order on screen, both of the categories in the grid and of the rows within
// a category.
std::vector<ShortcutCategoryItems> KeyboardShortcutsView::shortcutTable() {
    // Linux key names: Ctrl stands for Command, Alt for Option, Ctrl before Shift as the desktop
    // writes them; the key that deletes backwards is Backspace.
    return {
        {QStringLiteral("Playback"),
         {shortcutRow("Space", "Play/Pause"), shortcutRow("L", "Play forward (repeat to speed up)"),
          shortcutRow("J", "Play backward / step back"), shortcutRow("K", "Pause"),
          shortcutRow("→", "Step forward one frame"), shortcutRow("←", "Step backward one frame"),
          shortcutRow("I", "Mark In"), shortcutRow("O", "Mark Out"), shortcutRow("Alt+I", "Clear Mark In"),
          shortcutRow("Alt+O", "Clear Mark Out"), shortcutRow("Alt+X", "Clear In/Out Points")}},
        {QStringLiteral("Timeline Tools"),
         {shortcutRow("A", "Select tool"), shortcutRow("B", "Razor tool"), shortcutRow("S", "Split clip at playhead"),
          shortcutRow("N", "Toggle snapping"), shortcutRow("P", "Toggle magnet (ripple)")}},
        {QStringLiteral("Editing"),
         {shortcutRow("Ctrl+Z", "Undo"), shortcutRow("Ctrl+Shift+Z", "Redo"), shortcutRow("Ctrl+A", "Select all clips"),
          shortcutRow("Ctrl+Shift+A", "Detach or relink audio"), shortcutRow("Ctrl+C", "Copy"),
          shortcutRow("Ctrl+X", "Cut"),
          shortcutRow("Ctrl+V", "Paste"), shortcutRow("Ctrl+D", "Duplicate"), shortcutRow("Delete", "Delete selected"),
          shortcutRow("Shift+Backspace", "Ripple delete"), shortcutRow("Ctrl+G", "Group clips"),
          shortcutRow("Ctrl+Shift+G", "Ungroup clips"), shortcutRow("Shift+→", "Nudge clips forward"),
          shortcutRow("Shift+←", "Nudge clips backward")}},
        {QStringLiteral("Markers"), {shortcutRow("M", "Jump to next marker"), shortcutRow("Shift+M", "Add marker")}},
        {QStringLiteral("View & Panels"),
         {shortcutRow("Ctrl+1", "Toggle media browser"), shortcutRow("Ctrl+2", "Toggle inspector"),
          shortcutRow("Ctrl+E", "Export"), shortcutRow("Ctrl+=", "Zoom in timeline"),
          shortcutRow("Ctrl+-", "Zoom out timeline"), shortcutRow("Ctrl+0", "Zoom to fit"),
          shortcutRow("F", "Toggle fullscreen preview"), shortcutRow("Esc", "Deselect / exit mode")}},
        {QStringLiteral("Other"),
         {shortcutRow("Ctrl+N", "New project"), shortcutRow("Ctrl+I", "Import media"),
          shortcutRow("T", "Add text overlay"), shortcutRow("?", "Show keyboard shortcuts")}},
    };
}

KeyboardShortcutsView::KeyboardShortcutsView(QWidget* parent) : QDialog(parent), categories_(shortcutTable()) {
    setObjectName(QStringLiteral("KeyboardShortcutsView"));
    setWindowTitle(tr("Keyboard Shortcuts"));
    setFixedSize(sheetWidth, sheetHeight);
    // The rule selects by object name, so the background applies to the dialog alone and not to
    // its children. The name set above and this selector must change together.
    setStyleSheet(QStringLiteral("#KeyboardShortcutsView { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    close_ = addSheetHeader(root, tr("Keyboard Shortcuts"), this, {.margins = {16, 16, 16, 16}, .divider = true});

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the two equally stretched columns share it. With
    // the horizontal bar off, anything wider is cut off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The longer selector reaches the body, a child of the viewport, and stops there, so the key
    // caps deeper down keep their own background.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setVerticalSpacing(24);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Fills the grid row by row: index 3 (Markers) lands in row 1, column 1, and index 4 in row 2,
    // column 0. Top alignment keeps a short category from being stretched to its neighbour's
    // height.
    for (std::size_t i = 0; i < categories_.size(); ++i)
        grid->addWidget(makeCategory(categories_[i], body), int(i / 2), int(i % 2), Qt::AlignLeft | Qt::AlignTop);
    // The first row below the blocks takes the spare height, (6 + 1) / 2 = 3 for six categories;
    // rounding up also clears a half-filled last row.
    grid->setRowStretch(int((categories_.size() + 1) / 2), 1);
    // The scroll area takes ownership of the body, which was created without a parent.
    scroll_->setWidget(body);
    root->addWidget(scroll_, 1);
}

QWidget* KeyboardShortcutsView::makeCategory(const ShortcutCategoryItems& category, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("shortcutCategory"));
    block->setProperty("categoryTitle", category.title);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeLabel(category.title, CutovaTypography::headline(), CutovaColors::textPrimary(), block));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // The rows are parented to the block, which lets the search below find their cap columns.
    for (const ShortcutItem& item : category.shortcuts)
        rows->addWidget(makeRow(item, block));
    column->addLayout(rows);
    // Caps wider than the column widen it for the whole category, so its actions still line up.
    const QList<QWidget*> capColumns = block->findChildren<QWidget*>(QStringLiteral("keyColumn"));
    // Starting from the minimum means the columns can only grow: if the widest hint is 96, every
    // column of this block gets 96, while other categories keep their own width.
    int widest = keyColumnWidth;
    for (QWidget* capColumn : capColumns)
        widest = std::max(widest, capColumn->sizeHint().width());
    // A second pass is needed because the widest hint is known only after all columns are
    // measured.
    for (QWidget* capColumn : capColumns)
        capColumn->setMinimumWidth(widest);
    return block;
}

QWidget* KeyboardShortcutsView::makeRow(const ShortcutItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shortcutRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // The cap sits centred in a column at least 70 wide.
    auto* column = new QWidget(row);
    // makeCategory looks the column up by this name; under another name it would miss the widening
    // and its action would fall out of line.
    column->setObjectName(QStringLiteral("keyColumn"));
    column->setMinimumWidth(keyColumnWidth);
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* cap = makeLabel(item.keys, CutovaTypography::timecode(), CutovaColors::textPrimary(), column);
    QFont capFont = cap->font();
    capFont.setPixelSize(12);
    cap->setFont(capFont);
    cap->setObjectName(QStringLiteral("keyCap"));
    // This replaces the label's whole style sheet, so the text colour is given again. The side
    // padding counts towards the width that makeCategory measures.
    cap->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                           .arg(cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::surface())));
    // The alignment keeps the cap at its own size; without it the coloured background would fill
    // the column.
    columnLayout->addWidget(cap, 0, Qt::AlignCenter);
    layout->addWidget(column);

    QLabel* action = makeLabel(item.action, CutovaTypography::bodySmall(), CutovaColors::textSecondary(), row);
    action->setObjectName(QStringLiteral("shortcutAction"));
    layout->addWidget(action);
    // Takes up the spare width when a longer row makes the block wider, so the action stays next
    // to its cap.
    layout->addStretch(1);
    return row;
}

} // namespace cutova
