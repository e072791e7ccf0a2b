#include "start/StartScreenParts.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QApplication>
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

    double y = (height() - contentHeight()) / 2;
    const QRectF iconRect(centre.x() - iconSize / 2, y, iconSize, iconSize);
    const QIcon appIcon = QApplication::windowIcon();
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
        const double scale = 1.0 + 0.03 * t;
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
        painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        symbolColor = mixColors(CutovaColors::textSecondary(), CutovaColors::accent(), t);
        titleColor = mixColors(CutovaColors::textSecondary(), CutovaColors::textPrimary(), t);
        hintColor = CutovaColors::textTertiary();
    }
    if (!isEnabled()) painter.setOpacity(0.5);

    const double titleHeight = QFontMetricsF(CutovaTypography::headline()).height();
    const double hintHeight = QFontMetricsF(CutovaTypography::labelSmall()).height();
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
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 12, 12);

    const double textHeight = QFontMetricsF(CutovaTypography::headline()).height();
    const double top = area.center().y() - (36 + 8 + textHeight) / 2;
    IconRegistry::paint(painter, QRectF(area.left(), top, area.width(), 36), u"arrow.down.doc",
                        CutovaColors::accent(), 36, QFont::Light);
    painter.setFont(CutovaTypography::headline());
    painter.setPen(CutovaColors::accent());
    painter.drawText(QRectF(area.left(), top + 44, area.width(), textHeight), Qt::AlignCenter,
                     QStringLiteral("Drop media to start editing"));
}

ProjectGrid::ProjectGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ProjectGrid::setCards(std::vector<QWidget*> cards) {
    for (QWidget* old : cards_) {
        old->hide();
        old->deleteLater();
    }
    cards_ = std::move(cards);
    for (QWidget* card : cards_) {
        card->setParent(this);
        card->show();
    }
    place();
    updateGeometry();
}

// Cards carry an 8-point margin on each side for their hover lift and glow, so neighbours placed
// edge to edge already stand 16 points apart.
int ProjectGrid::columnsFor(int width) const {
    if (cards_.empty()) return 1;
    return std::max(1, width / cards_.front()->width());
}

int ProjectGrid::columnCount() const {
    return columnsFor(width());
}

int ProjectGrid::heightForWidth(int width) const {
    if (cards_.empty()) return 0;
    const int columns = columnsFor(width);
    const int rows = int((cards_.size() + columns - 1) / columns);
    return rows * cards_.front()->height();
}

QSize ProjectGrid::sizeHint() const {
    const int w = cards_.empty() ? 0 : cards_.front()->width() * 3;
    return {w, heightForWidth(w)};
}

QSize ProjectGrid::minimumSizeHint() const {
    const int w = cards_.empty() ? 0 : cards_.front()->width();
    return {w, heightForWidth(w)};
}

void ProjectGrid::resizeEvent(QResizeEvent*) {
    place();
}

void ProjectGrid::place() {
    if (cards_.empty()) return;
    const int columns = columnsFor(width());
    const int cellWidth = cards_.front()->width();
    const int cellHeight = cards_.front()->height();
    const int used = std::min<int>(columns, int(cards_.size())) * cellWidth;
    const int left = (width() - used) / 2;
    for (std::size_t i = 0; i < cards_.size(); ++i)
        cards_[i]->move(left + int(i) % columns * cellWidth, int(i) / columns * cellHeight);
}

} // namespace cutova
