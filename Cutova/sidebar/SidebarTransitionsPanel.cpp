/*
 * Shows the transitions of one category as a grid of tiles and applies the clicked one to a clip.
 * The category and the search text are the only inputs of the grid: a change of either runs
 * rebuildTiles(), which replaces the tiles and has layoutTiles() place them, while a resize only
 * places them again. A tile tells a click from a drag by how far the pointer moved. A click calls
 * applyTransition(), which picks the target clip and asks the timeline; a drag hands over mime
 * data and leaves the rest to the drop target.
 */
#include "sidebar/SidebarTransitionsPanel.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {

namespace {

// Both the minimum width of a tile and the column count in layoutTiles() come from these two
// values, so a column is never planned narrower than its tile allows.
constexpr int kTileMinWidth = 80;
constexpr int kTileSpacing = 6;

// One transition: its symbol on a tinted square over its name; click applies, drag carries it.
class TransitionTile : public QWidget {
  public:
    TransitionTile(TransitionType type, std::function<void(TransitionType)> onClick, QWidget* parent)
        : QWidget(parent), type_(type), onClick_(std::move(onClick)) {
        setObjectName(QStringLiteral("tile_") + rawValue(type));
        // From top to bottom: 6 pixels of margin, the 36 pixel symbol, a gap of 3, two lines of
        // the name and 6 more of margin. paintEvent() places its parts by the same sums, so the
        // two must change together.
        setFixedHeight(36 + 3 + 2 * QFontMetrics(CutovaTypography::systemFont(9)).height() + 12);
        setMinimumWidth(kTileMinWidth);
        setCursor(Qt::PointingHandCursor);
        // The name has room for two lines only; the tooltip gives it in full.
        setToolTip(displayName(type));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath background;
        background.addRoundedRect(rect(), 6, 6);
        p.fillPath(background, CutovaColors::surface());
        const QRectF icon(width() / 2.0 - 18, 6, 36, 36);
        QPainterPath square;
        square.addRoundedRect(icon, 8, 8);
        p.fillPath(square, withOpacity(CutovaColors::accent(), 0.1));
        IconRegistry::paint(p, icon, iconName(type_), CutovaColors::accent(), 18);
        p.setFont(CutovaTypography::systemFont(9));
        p.setPen(CutovaColors::textPrimary());
        // The symbol ends at y = 42, so the text starts at 45 and gets height() - 51, which is
        // exactly the two lines reserved in the constructor.
        p.drawText(QRectF(4, icon.bottom() + 3, width() - 8, height() - icon.bottom() - 9),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, displayName(type_));
    }
    // Only remembers the press. Whether it becomes a click or a drag is settled by the move and
    // release handlers.
    void mousePressEvent(QMouseEvent* e) override { pressPos_ = e->position().toPoint(); pressed_ = true; }
    void mouseMoveEvent(QMouseEvent* e) override {
        // The distance is the sum of both axes: with a start distance of 10, a move of 6 across
        // and 4 down begins the drag, while 5 and 4 is still a click.
        if (!pressed_ || (e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
        // Cleared before the drag starts, so a release that follows it cannot also apply the
        // transition as a click.
        pressed_ = false;
        auto* drag = new QDrag(this);
        // The drag takes ownership of the mime data.
        drag->setMimeData(SidebarTransitionsPanel::dragPayload(type_));
        drag->setPixmap(IconRegistry::pixmap(iconName(type_), 28, CutovaColors::accent()));
        drag->exec(Qt::CopyAction);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // pressed_ is written after the callback returns, so the callback must not delete this
        // tile. applyTransition() itself does not rebuild the grid.
        if (pressed_ && rect().contains(e->position().toPoint()) && onClick_) onClick_(type_);
        pressed_ = false;
    }

  private:
    TransitionType type_;
    std::function<void(TransitionType)> onClick_;
    QPoint pressPos_;
    bool pressed_ = false;
};

} // namespace

SidebarTransitionsPanel::SidebarTransitionsPanel(AppState& appState, TimelineViewModel& timelineVM, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM) {
    setObjectName(QStringLiteral("transitionsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchBox = new SearchBox({.name = QStringLiteral("transitionSearchBox"),
                                     .placeholder = QStringLiteral("Search transitions..."),
                                     .font = CutovaTypography::labelSmall(),
                                     .glassSize = 11,
                                     .clearSize = 10},
                                    this);
    search_ = searchBox->field();
    search_->setObjectName(QStringLiteral("transitionSearch"));
    clear_ = searchBox->clearButton();
    clear_->setObjectName(QStringLiteral("clearSearch"));
    // rebuildTiles() uses empty_, tileHost_ and grid_, which are made further down, so the field's
    // text must not be set before the constructor has reached its end.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildTiles(); });
    auto* searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(8, 8, 8, 6);
    searchOuter->addWidget(searchBox);
    column->addLayout(searchOuter);

    // The chips scroll sideways when the sidebar is narrower than they are.
    for (const auto& entry : enumEntries(TransitionCategory{})) {
        const TransitionCategory value = entry.value;
        auto* chip = new OptionChip(QString::fromUtf8(entry.raw), value == category_, this);
        chip->setObjectName(QStringLiteral("category_") + QString::fromUtf8(entry.raw));
        connect(chip, &QAbstractButton::clicked, this, [this, value] { setSelectedCategory(value); });
        // chips_ keeps the order of enumEntries(); setSelectedCategory() pairs the two by index.
        chips_.push_back(chip);
    }
    column->addWidget(makeChipStrip({chips_.begin(), chips_.end()}, {8, 0, 8, 6}, 4, this));
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    column->addWidget(line);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(8, 8, 8, 8);
    contentColumn->setSpacing(12);
    auto* hint = makeLabel(QStringLiteral("Drag a transition onto a clip junction, or select a clip and tap to apply."),
                           CutovaTypography::systemFont(9), CutovaColors::textTertiary(), content);
    hint->setWordWrap(true);
    hint->setContentsMargins(6, 0, 6, 0);
    contentColumn->addWidget(hint);
    empty_ = makeLabel(QStringLiteral("No transitions found"), CutovaTypography::labelSmall(), CutovaColors::textTertiary(),
                       content);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 12, 0, 12);
    contentColumn->addWidget(empty_);
    tileHost_ = new QWidget(content);
    grid_ = new QGridLayout(tileHost_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(kTileSpacing);
    contentColumn->addWidget(tileHost_);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // The panel's width is not settled yet at this point; the resize that gives it its real width
    // lays the tiles out again.
    rebuildTiles();
}

// Needs no panel, as both inputs are parameters. An empty text matches the whole category;
// otherwise the display name must contain the text, spaces included, so " in" finds only names
// with a space before "in".
std::vector<TransitionType> SidebarTransitionsPanel::filteredTransitions(TransitionCategory category,
                                                                          const QString& searchText) {
    std::vector<TransitionType> result;
    const QString needle = searchText.toLower();
    for (TransitionType type : transitionTypes(category))
        if (needle.isEmpty() || displayName(type).toLower().contains(needle)) result.push_back(type);
    return result;
}

// The result has no parent: the caller owns it until it is given to a drag.
QMimeData* SidebarTransitionsPanel::dragPayload(TransitionType type) {
    auto* data = new QMimeData;
    data->setText(rawValue(type));
    return data;
}

void SidebarTransitionsPanel::setSelectedCategory(TransitionCategory category) {
    category_ = category;
    const auto entries = enumEntries(TransitionCategory{});
    // Each chip is set, not just the old and new one, so the highlight is right whatever the chips
    // showed before.
    for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(entries[i].value == category);
    rebuildTiles();
}

QString SidebarTransitionsPanel::searchText() const {
    return search_->text();
}

QWidget* SidebarTransitionsPanel::clearButton() const {
    return clear_;
}

std::optional<Uuid> SidebarTransitionsPanel::transitionTargetClipID() const {
    // The outer star reads the observable and gives an optional; a clip that waits for a choice
    // goes before the selection.
    if (*appState_.pendingTransitionClipID) return *appState_.pendingTransitionClipID;
    return appState_.selectedClipID();
}

void SidebarTransitionsPanel::applyTransition(TransitionType type) {
    const std::optional<Uuid> target = transitionTargetClipID();
    // Without a target, or with a clip that cannot take a transition, the click does nothing and a
    // waiting clip goes on waiting.
    if (!target || !timelineVM_.canAddTransition(*target)) return;
    timelineVM_.addTransition(type, *target, Transition::defaultDuration);
    // The choice has been made, so the next click falls back to the selected clip.
    appState_.pendingTransitionClipID = std::nullopt;
}

void SidebarTransitionsPanel::rebuildTiles() {
    // Deleting a widget also takes it out of its layout. An immediate delete works because
    // rebuilds come from the search field, a chip or the constructor, not from a tile's own event
    // handler.
    for (QWidget* tile : tiles_) delete tile;
    tiles_.clear();
    for (TransitionType type : filteredTransitions(category_, search_->text()))
        tiles_.push_back(new TransitionTile(type, [this](TransitionType t) { applyTransition(t); }, tileHost_));
    empty_->setVisible(tiles_.empty());
    tileHost_->setVisible(!tiles_.empty());
    // Makes layoutTiles() see a changed column count. Without it, new tiles under an unchanged
    // width would meet the early return and never enter the grid.
    columns_ = 0;
    layoutTiles();
}

void SidebarTransitionsPanel::layoutTiles() {
    // The 16 is the content's left and right margin of 8 each.
    const int available = std::max(kTileMinWidth, width() - 16);
    // n tiles have only n - 1 gaps, hence the extra spacing in the dividend. At a width of 260
    // this gives (244 + 6) / 86 = 2 columns; three need 3 * 80 + 2 * 6 = 252 pixels, so they
    // appear from 268 on.
    const int columns = std::max(1, (available + kTileSpacing) / (kTileMinWidth + kTileSpacing));
    if (columns == columns_) return;
    columns_ = columns;
    for (QWidget* tile : tiles_) grid_->removeWidget(tile);
    // A grid layout does not forget columns it once had. Going from three to two, the third would
    // keep its stretch and go on taking a share of the width, so all are reset first.
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    // Fills row by row: with three columns, tile 5 lands in row 1, column 2.
    for (size_t i = 0; i < tiles_.size(); ++i) grid_->addWidget(tiles_[i], int(i) / columns, int(i) % columns);
    for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
}

void SidebarTransitionsPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTiles();
}

} // namespace cutova
