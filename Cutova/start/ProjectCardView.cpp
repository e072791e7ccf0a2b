/*
 * Draws one project as a card and turns mouse input on it into the callbacks it was given. The
 * constructor fetches the thumbnail and fixes the widget's size; after that, painting reads the
 * stored summary, the hover value and the clock. The same card rectangle governs both drawing and
 * left clicks, so the margin around it belongs to the widget but not to the card. A summary that
 * carries damage text takes another path throughout: the reason replaces the picture, and the
 * context menu is shorter.
 */
#include "start/ProjectCardView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "model/TimeFormatter.h"
#include "start/ProjectThumbnailCache.h"

#include <QGuiApplication>

#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace cutova {

namespace {

constexpr double cornerRadius = 10;
constexpr double textPadding = 8;
constexpr double textSpacing = 4;

double lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

// Must match the text drawn in paintEvent: padding above and below, three lines in these three
// fonts, and the two gaps between them. A line or font changed there but not here leaves the text
// clipped or the card too tall.
double textBlockHeight() {
    return textPadding * 2 + lineHeight(CutovaTypography::bodySmall()) +
           lineHeight(CutovaTypography::caption()) + lineHeight(CutovaTypography::labelSmall()) +
           textSpacing * 2;
}

} // namespace

// The clock is kept as a pointer and read at each paint, so it must outlive the card. The summary
// is a copy of its own, so a changed project needs a new card.
ProjectCardView::ProjectCardView(ProjectSummary summary, ProjectCardActions actions, const WallClock& clock,
                                 QWidget* parent)
    : QWidget(parent), summary_(std::move(summary)), actions_(std::move(actions)), clock_(&clock),
      hover_(this, CutovaAnimations::fast) {
    // Decoded at the size the card shows it, once per file version: the start screen builds cards
    // again as they scroll into view and after every listing, and a rewritten thumbnail has a
    // new modification time.
    if (summary_.thumbnailPath) {
        // The image is requested in device pixels, so it stays sharp on dense screens: a ratio of
        // 2 asks for twice the width and height. The ratio never drops below 1, and is 1 when
        // there is no application object.
        const double ratio = std::max(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
        thumbnail_ = ProjectThumbnailCache::shared().image(
            *summary_.thumbnailPath,
            QSize(int(std::ceil(cardWidth * ratio)), int(std::ceil(thumbnailHeight * ratio))));
    }
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setAccessibleName(summary_.name);
    if (summary_.damage) {
        setAccessibleName(QStringLiteral("%1, damaged").arg(summary_.name));
        setAccessibleDescription(*summary_.damage);
        setToolTip(QStringLiteral("This project cannot be opened: %1").arg(*summary_.damage));
    }
}

// Absent values are left out together with their separator: a resolution of "1080p" without a
// duration gives just "1080p". With neither, the result is empty, and paintEvent still advances
// past the blank line, so the date keeps its place.
QString ProjectCardView::detailsLine(const ProjectSummary& summary) {
    QStringList parts;
    if (summary.resolutionLabel) parts << *summary.resolutionLabel;
    if (summary.duration) parts << TimeFormatter::formatDuration(*summary.duration);
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Worked out afresh on each call because the wording is relative to now; the same summary can give
// a different text later.
QString ProjectCardView::dateText() const {
    return TimeFormatter::formatRelativeDate(summary_.modifiedAt, clock_->now());
}

QSize ProjectCardView::sizeHint() const {
    return cellSize();
}

// Needs no card, so a layout can be computed before any is built. The height is rounded up because
// font heights can be fractional, and cutting the fraction off would crop the last line.
QSize ProjectCardView::cellSize() {
    return QSize(int(cardWidth) + 2 * outerMargin,
                 int(std::ceil(thumbnailHeight + textBlockHeight())) + 2 * outerMargin);
}

QRectF ProjectCardView::cardRect() const {
    return QRectF(outerMargin, outerMargin, cardWidth, height() - 2 * outerMargin);
}

void ProjectCardView::paintDamage(QPainter& painter, const QRectF& area) const {
    painter.fillRect(area, CutovaColors::backgroundSecondary());
    const QRectF inner = area.adjusted(textPadding, textPadding, -textPadding, -textPadding);
    const QRectF symbol(inner.left(), inner.top(), 18, 18);
    IconRegistry::paint(painter, symbol, u"exclamationmark.triangle.fill", CutovaColors::warning(), 16);
    painter.setFont(CutovaTypography::labelSmall());
    painter.setPen(CutovaColors::warning());
    // The 24 taken from the width is the 18 wide symbol plus the 6 gap, which ends the label at
    // the inner right edge.
    painter.drawText(QRectF(symbol.right() + 6, symbol.top(), inner.width() - 24, symbol.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Damaged"));
    // The reason, wrapped over what room there is; the tooltip and the alert on opening hold it whole.
    const QFont font = CutovaTypography::caption();
    const QFontMetricsF metrics(font);
    const QRectF reasonArea(inner.left(), symbol.bottom() + 6, inner.width(), inner.bottom() - symbol.bottom() - 6);
    // Only whole lines count: 50 of height at a spacing of 15 gives 3. At least one line is tried
    // even when the area is too low.
    const int lines = std::max(1, int(reasonArea.height() / metrics.lineSpacing()));
    QString reason;
    QString rest = *summary_.damage;
    for (int i = 0; i < lines && !rest.isEmpty(); ++i) {
        int fit = rest.size();
        // Starts with all the remaining text and steps back one word at a time until it fits. For
        // "Missing media file", fit goes from 18 to 13, leaving "Missing media", then to 7 if that
        // is still too wide. A word with no space before it is shortened by single characters. A
        // space at index 0 is not accepted, since it would give an empty line and no progress;
        // stopping at 1 ensures each pass consumes something.
        while (fit > 1 && metrics.horizontalAdvance(rest.left(fit)) > reasonArea.width()) {
            const int space = rest.lastIndexOf(u' ', fit - 1);
            fit = space > 0 ? space : fit - 1;
        }
        QString line = rest.left(fit);
        rest = rest.mid(fit).trimmed();
        // The last line takes all the text still left, so the ellipsis appears only when something
        // was really cut.
        if (i == lines - 1 && !rest.isEmpty())
            line = metrics.elidedText(line + QLatin1Char(' ') + rest, Qt::ElideRight, reasonArea.width());
        reason += (i ? QStringLiteral("\n") : QString()) + line;
    }
    painter.setFont(font);
    painter.setPen(CutovaColors::textSecondary());
    painter.drawText(reasonArea, Qt::AlignLeft | Qt::AlignTop, reason);
}

void ProjectCardView::paintThumbnail(QPainter& painter, const QRectF& area) const {
    if (summary_.damage) {
        paintDamage(painter, area);
        return;
    }
    if (!thumbnail_.isNull()) {
        // Scale to fill: the picture covers the area and the overflow is cut off.
        const QSizeF image = thumbnail_.size();
        // The larger ratio wins, so neither side falls short. A 400 by 400 image in a 200 by 100
        // area gives max(0.5, 0.25) = 0.5; the visible part is then 400 by 200 image pixels, taken
        // from 100 down, which crops top and bottom equally.
        const double scale = std::max(area.width() / image.width(), area.height() / image.height());
        const QSizeF shown(area.width() / scale, area.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2,
                            shown.width(), shown.height());
        painter.drawImage(area, thumbnail_, source);
    } else {
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        gradient.setColorAt(0, CutovaColors::surface());
        gradient.setColorAt(1, CutovaColors::backgroundSecondary());
        painter.fillRect(area, gradient);
        IconRegistry::paint(painter, area, u"film", withOpacity(CutovaColors::textTertiary(), 0.5), 28,
                            QFont::Light);
    }
    // Darkens the lowest 40 units, from 40% black at the edge to clear, over picture and
    // placeholder alike. Damaged cards have returned before this.
    QLinearGradient shade(0, area.bottom(), 0, area.bottom() - 40);
    shade.setColorAt(0, QColor(0, 0, 0, 102));
    shade.setColorAt(1, Qt::transparent);
    painter.fillRect(QRectF(area.left(), area.bottom() - 40, area.width(), 40), shade);
}

void ProjectCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = hover_.value();
    const QRectF card = cardRect();

    const double scale = 1.0 + 0.02 * t;
    // Moving the origin to the centre and back makes the card grow evenly on all sides, by 2% at
    // full hover. The growth spills into the outer margin, as painting stops at the widget's edge.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());

    QPainterPath outline;
    outline.addRoundedRect(card, cornerRadius, cornerRadius);

    // The accent glow: a few widening strokes fading out stand in for a blurred shadow.
    if (t > 0) {
        for (int i = 1; i <= 4; ++i) {
            // At full hover the opacity runs from 0.12 at width 2 down to 0.03 at width 8. The
            // strokes are centred on the outline, so their inner halves are covered by the card
            // filled next.
            painter.setPen(QPen(withOpacity(CutovaColors::accent(), 0.3 * t * (5 - i) / 10.0), 2.0 * i));
            painter.drawPath(outline);
        }
    }

    // The clip rounds the corners of the fill and thumbnail. It is undone before the border, which
    // would otherwise be trimmed by it; the hover scaling was set earlier and still applies there.
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(card, mixColors(CutovaColors::surface(), CutovaColors::surfaceHover(), t));
    paintThumbnail(painter, QRectF(card.left(), card.top(), card.width(), thumbnailHeight));

    const QRectF text =
        QRectF(card.left(), card.top() + thumbnailHeight, card.width(), card.height() - thumbnailHeight)
            .adjusted(textPadding, textPadding, -textPadding, -textPadding);
    double y = text.top();
    // Draws one line cut to the text width, then moves y down, so the order of the calls is the
    // order on the card.
    const auto line = [&](const QFont& font, const QColor& color, const QString& content) {
        painter.setFont(font);
        painter.setPen(color);
        const double h = lineHeight(font);
        const QString elided = QFontMetricsF(font).elidedText(content, Qt::ElideRight, text.width());
        painter.drawText(QRectF(text.left(), y, text.width(), h), Qt::AlignLeft | Qt::AlignVCenter, elided);
        y += h + textSpacing;
    };
    line(CutovaTypography::bodySmall(), CutovaColors::textPrimary(), summary_.name);
    if (summary_.damage)
        line(CutovaTypography::caption(), CutovaColors::error(), QStringLiteral("Cannot be opened"));
    else
        line(CutovaTypography::caption(), CutovaColors::textTertiary(), detailsLine(summary_));
    // Stored so that the text last drawn stays known after the clock has moved on.
    paintedDate_ = dateText();
    line(CutovaTypography::labelSmall(), CutovaColors::textTertiary(), paintedDate_);
    painter.restore();

    painter.setPen(QPen(mixColors(CutovaColors::border(), CutovaColors::borderFocused(), t), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the 1 wide stroke lies wholly inside the card's edge.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void ProjectCardView::enterEvent(QEnterEvent*) {
    hover_.setHovered(true);
}

void ProjectCardView::leaveEvent(QEvent*) {
    hover_.setHovered(false);
}

void ProjectCardView::mouseReleaseEvent(QMouseEvent* event) {
    // The release position decides, so dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && cardRect().contains(event->position()) && actions_.onOpen)
        actions_.onOpen();
}

QMenu* ProjectCardView::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(summary_.name);
    const QColor iconColor = CutovaColors::textSecondary();
    const auto entry = [&](const char* symbol, const QString& text, const std::function<void()>& action) {
        QAction* item = menu->addAction(IconRegistry::icon(QString::fromLatin1(symbol), 16, iconColor), text);
        // The callback is captured by copy, so the entry does not depend on the card's own
        // actions_. An unset one leaves an entry that does nothing.
        connect(item, &QAction::triggered, menu, [action] {
            if (action) action();
        });
        return item;
    };
    // Opening a damaged project says why it cannot be opened; renaming or copying it cannot work,
    // so only showing its file and deleting it are offered besides.
    entry("arrow.right.circle", QStringLiteral("Open"), actions_.onOpen);
    menu->addSeparator();
    if (!summary_.damage) {
        entry("pencil", QStringLiteral("Rename..."), actions_.onRename);
        entry("doc.on.doc", QStringLiteral("Duplicate"), actions_.onDuplicate);
        menu->addSeparator();
    }
    entry("folder", QStringLiteral("Show in File Manager"), actions_.onShowInFinder);
    menu->addSeparator();
    QAction* remove = entry("trash", QStringLiteral("Delete"), actions_.onDelete);
    // The destructive entry reads in the error colour, as a destructive button would.
    remove->setIcon(IconRegistry::icon(u"trash", 16, CutovaColors::error()));
    remove->setProperty("destructive", true);
    return menu;
}

void ProjectCardView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to live on the heap and delete itself when closed;
    // otherwise each right click would leave another menu behind until the card goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace cutova
