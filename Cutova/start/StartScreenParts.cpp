/*
 * Draws the start screen's header, entry buttons and drop overlay directly with QPainter, and
 * manages a grid that holds live widgets only for the rows near the viewport. The painted widgets
 * work out their vertical positions from font metrics on each paint. In the grid, new items,
 * resizes, moves and scrolling all end in layoutCards, which compares the visible rows with the
 * cards already built, removes those outside and asks the factory for the absent ones. Scrolling
 * then also corrects the cards' hover state, after the layout so that new cards are included.
 */
#include "start/StartScreenParts.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {
constexpr double iconSize = 64;
constexpr double headerSpacing = 8;
} // namespace

// The height of icon, title and subtitle with their gaps. paintEvent advances y by the same
// amounts, so a change to one must be made in both or the block is no longer centred.
double StartHeader::contentHeight() {
    return iconSize + headerSpacing + QFontMetricsF(CutovaTypography::largeTitle()).height() + headerSpacing +
           QFontMetricsF(CutovaTypography::bodySmall()).height();
}

StartHeader::StartHeader(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize StartHeader::sizeHint() const {
    // The glow's 240 by 240 frame sets the size; the icon and titles sit centred on it.
    return QSize(240, std::max(240, int(std::ceil(contentHeight()))));
}

void StartHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center();

    // The glow: the accent fading out from the centre, wide and soft.
    QRadialGradient glow(centre, 120);
    glow.setColorAt(0, withOpacity(CutovaColors::accent(), 0.12));
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), glow);

    // Half of the free height goes above the block: 130 points of content in a 240-high header
    // starts at y = 55.
    double y = (height() - contentHeight()) / 2;
    const QRectF iconRect(centre.x() - iconSize / 2, y, iconSize, iconSize);
    const QIcon appIcon = QApplication::windowIcon();
    // Without a window icon, a gradient tile with a film symbol takes the same square, so the
    // titles below do not shift.
    if (!appIcon.isNull()) {
        appIcon.paint(&painter, iconRect.toRect());
    } else {
        QLinearGradient fill(iconRect.topLeft(), iconRect.bottomRight());
        fill.setColorAt(0, CutovaColors::accentLight());
        fill.setColorAt(1, CutovaColors::accent());
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(iconRect, 14, 14);
        IconRegistry::paint(painter, iconRect, u"film", Qt::white, 36);
    }
    y += iconSize + headerSpacing;

    const QFont& titleFont = CutovaTypography::largeTitle();
    const QString title = QStringLiteral("Cutova");
    const QFontMetricsF titleMetrics(titleFont);
    const double titleWidth = titleMetrics.horizontalAdvance(title);
    const QRectF titleRect(centre.x() - titleWidth / 2, y, titleWidth, titleMetrics.height());
    QLinearGradient titleFill(titleRect.topLeft(), titleRect.topRight());
    titleFill.setColorAt(0, CutovaColors::accentLight());
    titleFill.setColorAt(1, CutovaColors::accent());
    // The title is turned into an outline so the gradient can fill it. addText takes the baseline,
    // not the top, hence the ascent added to y.
    QPainterPath titlePath;
    titlePath.addText(titleRect.left(), titleRect.top() + titleMetrics.ascent(), titleFont, title);
    painter.fillPath(titlePath, titleFill);
    y += titleMetrics.height() + headerSpacing;

    painter.setFont(CutovaTypography::bodySmall());
    painter.setPen(CutovaColors::textTertiary());
    painter.drawText(QRectF(0, y, width(), QFontMetricsF(CutovaTypography::bodySmall()).height()),
                     Qt::AlignCenter, QStringLiteral("Video Editor"));
}

EntryButton::EntryButton(Style style, QString symbol, QString title, QString shortcutHint, QWidget* parent)
    : QAbstractButton(parent), style_(style), symbol_(std::move(symbol)),
      shortcutHint_(std::move(shortcutHint)), hover_(this, CutovaAnimations::fast) {
    // The title is kept as the button's own text, which paintEvent reads back, so a later setText
    // changes what is drawn but not the accessible name.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
}

void EntryButton::enterEvent(QEnterEvent*) {
    hover_.setHovered(true);
}

void EntryButton::leaveEvent(QEvent*) {
    hover_.setHovered(false);
}

void EntryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = hover_.value();
    const bool primary = style_ == Style::primary;
    // Drawn within a margin so the 1.03 hover scale stays inside the widget.
    QRectF tile = QRectF(rect()).adjusted(3, 2, -3, -2);
    if (primary) {
        // The tile is 174 by 92 inside the 180 by 96 widget; at t = 1 it measures about 179.2 by
        // 94.8 and is not clipped.
        const double scale = 1.0 + 0.03 * t;
        // Moving the centre to the origin and back makes the tile grow evenly around its middle.
        // The symbol and texts are drawn under the same transform and grow with it.
        painter.translate(tile.center());
        painter.scale(scale, scale);
        painter.translate(-tile.center());
    }

    QColor symbolColor, titleColor, hintColor;
    if (primary) {
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, CutovaColors::accent());
        fill.setColorAt(1, withOpacity(CutovaColors::accent(), 0.8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(tile, 12, 12);
        symbolColor = titleColor = Qt::white;
        hintColor = withOpacity(Qt::white, 0.6);
    } else {
        painter.setPen(QPen(mixColors(CutovaColors::border(), CutovaColors::borderFocused(), t), 1));
        painter.setBrush(mixColors(CutovaColors::surface(), CutovaColors::surfaceHover(), t));
        // The half-point inset puts the one-point outline on whole pixels, so its straight edges
        // stay crisp.
        painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        symbolColor = mixColors(CutovaColors::textSecondary(), CutovaColors::accent(), t);
        titleColor = mixColors(CutovaColors::textSecondary(), CutovaColors::textPrimary(), t);
        hintColor = CutovaColors::textTertiary();
    }
    // Set after the tile is drawn, so on a disabled button the symbol and texts fade while the
    // tile keeps its full strength.
    if (!isEnabled()) painter.setOpacity(0.5);

    const double titleHeight = QFontMetricsF(CutovaTypography::headline()).height();
    const double hintHeight = QFontMetricsF(CutovaTypography::labelSmall()).height();
    // Symbol, title and hint with two gaps of 8; the steps of y below must add up to the same sum
    // to stay centred.
    const double total = 24 + 8 + titleHeight + 8 + hintHeight;
    double y = tile.center().y() - total / 2;
    IconRegistry::paint(painter, QRectF(tile.left(), y, tile.width(), 24), symbol_, symbolColor, 24,
                        QFont::Light);
    y += 24 + 8;
    painter.setFont(CutovaTypography::headline());
    painter.setPen(titleColor);
    painter.drawText(QRectF(tile.left(), y, tile.width(), titleHeight), Qt::AlignCenter, text());
    y += titleHeight + 8;
    painter.setFont(CutovaTypography::labelSmall());
    painter.setPen(hintColor);
    painter.drawText(QRectF(tile.left(), y, tile.width(), hintHeight), Qt::AlignCenter, shortcutHint_);
}

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts hidden, and stays so until its owner shows it.
    hide();
}

void DropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(24, 24, -24, -24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(CutovaColors::accent(), 0.08));
    painter.drawRoundedRect(area, 12, 12);
    QPen dash(withOpacity(CutovaColors::accent(), 0.5), 2);
    dash.setDashPattern({4, 2}); // in pen widths: 8 on, 4 off
    dash.setCapStyle(Qt::FlatCap);
    dash.setJoinStyle(Qt::MiterJoin);
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    // A two-point pen reaches one point to each side of its path, so the inset lines up the
    // dashes' outer edge with the fill.
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 12, 12);

    const double textHeight = QFontMetricsF(CutovaTypography::headline()).height();
    // Centres the 36-point symbol, a gap of 8 and the text as one block; the text therefore starts
    // 44 below the top.
    const double top = area.center().y() - (36 + 8 + textHeight) / 2;
    IconRegistry::paint(painter, QRectF(area.left(), top, area.width(), 36), u"arrow.down.doc",
                        CutovaColors::accent(), 36, QFont::Light);
    painter.setFont(CutovaTypography::headline());
    painter.setPen(CutovaColors::accent());
    painter.drawText(QRectF(area.left(), top + 44, area.width(), textHeight), Qt::AlignCenter,
                     QStringLiteral("Drop media to start editing"));
}

ProjectGrid::ProjectGrid(QSize cellSize, QWidget* parent) : QWidget(parent), cell_(cellSize) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a surrounding layout would not ask heightForWidth and would give the grid
    // the height of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ProjectGrid::setItems(std::size_t count, CardFactory factory) {
    for (auto& [index, card] : built_) {
        card->hide();
        card->deleteLater();
    }
    // Emptied before layoutCards runs, so that no index finds a card of the old list and each
    // visible one comes from the new factory.
    built_.clear();
    count_ = count;
    factory_ = std::move(factory);
    // The height depends on the count, so the parent layout has to ask again.
    updateGeometry();
    layoutCards();
}

void ProjectGrid::setScrollArea(QAbstractScrollArea* area) {
    scrollArea_ = area;
    // The viewport can change size while the grid keeps its own, for instance in height, which
    // brings other rows into view without a resize event here.
    area->viewport()->installEventFilter(this);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        layoutCards();
        syncHoverWithPointer();
    });
}

std::vector<QWidget*> ProjectGrid::cards() const {
    std::vector<QWidget*> out;
    out.reserve(built_.size());
    // The map is ordered by index, which gives list order whatever order the cards were built in.
    for (const auto& [index, card] : built_)
        out.push_back(card);
    return out;
}

// Cards carry an 8-point margin on each side for their hover lift and glow, so neighbours placed
// edge to edge already stand 16 points apart.
int ProjectGrid::columnsFor(int width) const {
    // Cells 256 wide fit three times into 800. A grid narrower than one cell still gets one
    // column, which also keeps the divisions by the column count valid.
    return std::max(1, width / std::max(1, cell_.width()));
}

int ProjectGrid::columnCount() const {
    return columnsFor(width());
}

int ProjectGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    // Rounds up so a partly filled last row counts: 7 cards in 3 columns give (7 + 2) / 3 = 3
    // rows, and no cards give 0.
    const int rows = int((count_ + std::size_t(columns) - 1) / std::size_t(columns));
    return rows * cell_.height();
}

// The width does not follow the number of cards, so the section around the grid keeps its place
// while a search narrows the list.
QSize ProjectGrid::sizeHint() const {
    const int w = cell_.width() * 3;
    return {w, heightForWidth(w)};
}

// One column and one row: the height comes from `heightForWidth` at the width given. The height
// of a single column would hold the section (and the whole list) at the height of every card
// stacked, a blank run below the last row.
QSize ProjectGrid::minimumSizeHint() const {
    return {cell_.width(), count_ > 0 ? cell_.height() : 0};
}

void ProjectGrid::resizeEvent(QResizeEvent*) {
    layoutCards();
}

void ProjectGrid::moveEvent(QMoveEvent*) {
    // A change of position, as when content above the grid grows, alters which rows the viewport
    // shows even though the size stays the same.
    layoutCards();
}

bool ProjectGrid::eventFilter(QObject* watched, QEvent* event) {
    // The pointer is a QPointer and becomes null when the scroll area is destroyed, so it is
    // tested before its viewport is used.
    if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) layoutCards();
    return QWidget::eventFilter(watched, event);
}

// The part of the grid the scroll area's viewport shows, in the grid's coordinates.
QRect ProjectGrid::visibleArea() const {
    if (!scrollArea_) return rect();
    const QWidget* viewport = scrollArea_->viewport();
    // mapFrom needs the viewport to be an ancestor of the grid. When the grid is scrolled wholly
    // out of view the intersection is empty, and layoutCards then keeps no cards.
    return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()) & rect();
}

void ProjectGrid::layoutCards() {
    const int columns = columnsFor(width());
    const std::size_t rows = (count_ + std::size_t(columns) - 1) / std::size_t(columns);
    const QRect visible = visibleArea();
    // The rows in view and one either side, so a short scroll finds its cards ready.
    std::size_t first = 0, last = 0; // rows [first, last)
    if (count_ > 0 && !visible.isEmpty() && cell_.height() > 0) {
        // With cells 200 high and 450 to 1049 visible, rows 2 to 5 are in view; first becomes 1
        // and last 7, so rows 1 to 6 are built.
        first = std::size_t(std::max(0, visible.top() / cell_.height() - 1));
        last = std::min(rows, std::size_t(visible.bottom() / cell_.height() + 2));
    }
    const std::size_t begin = first * std::size_t(columns);
    // The last row may be partly filled, so the end is held to the number of cards.
    const std::size_t end = std::min(count_, last * std::size_t(columns));
    for (auto it = built_.begin(); it != built_.end();) {
        if (it->first >= begin && it->first < end) {
            ++it;
            continue;
        }
        // Hidden at once because deletion waits for the event loop, and deferred because the card
        // may be in the middle of handling an event.
        it->second->hide();
        it->second->deleteLater();
        // erase returns the following entry, which keeps the loop valid while it removes.
        it = built_.erase(it);
    }
    // Fewer cards than columns are centred as a short row: in a width of 800 with 256-wide cells,
    // two cards start at x = 144. With three or more the left edge is 16, and a partly filled last
    // row lines up with it.
    const int used = std::min<int>(columns, int(count_)) * cell_.width();
    const int left = (width() - used) / 2;
    for (std::size_t i = begin; i < end; ++i) {
        // Indexing the map adds a null slot for an index not built yet, and the reference lets the
        // new card be stored there. The factory must be set and return a widget, which then
        // belongs to the grid.
        QWidget*& card = built_[i];
        if (!card) {
            card = factory_(i);
            card->setParent(this);
        }
        // Cards kept from before are placed again too, as a new width can change their column, row
        // and left edge.
        card->move(left + int(i % std::size_t(columns)) * cell_.width(), int(i / std::size_t(columns)) * cell_.height());
        // Changing a widget's parent hides it, so a new card needs an explicit show.
        card->show();
    }
}

void ProjectGrid::syncHoverWithPointer() {
    // The events below are delivered synchronously, so a handler that causes scrolling could come
    // back here; the flag ends such a nested call at once.
    if (!isVisible() || syncingHover_) return;
    syncingHover_ = true;
    const QPoint pointer = QCursor::pos();
    QWidget* under = QApplication::widgetAt(pointer);
    for (auto& [index, card] : built_) {
        // The pointer may be over a child inside the card, which still counts as being over the
        // card.
        const bool over = under && (under == card || card->isAncestorOf(under));
        // Qt's own under-mouse flag serves as the last known state, so a card hears only of a
        // change and gets no repeated enter or leave.
        if (over == card->testAttribute(Qt::WA_UnderMouse)) continue;
        // Sent events do not update the flag the way real pointer movement does, so it is set by
        // hand, and before the event so that handlers see the new value.
        card->setAttribute(Qt::WA_UnderMouse, over);
        if (over) {
            const QPointF local = card->mapFromGlobal(QPointF(pointer));
            // The event carries the same pointer position in card, window and screen coordinates.
            QEnterEvent enter(local, card->window()->mapFromGlobal(QPointF(pointer)), QPointF(pointer));
            QApplication::sendEvent(card, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(card, &leave);
        }
    }
    syncingHover_ = false;
}

} // namespace cutova
