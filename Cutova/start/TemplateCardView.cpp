/*
 * Draws one template as a clickable card whose look depends on two flags, selected and hovered.
 * setSelected writes the first, the enter and leave events the second, and each asks for a
 * repaint. paintEvent reads both and works downwards: icon row, name, up to two caption lines.
 * sizeHint adds up the same heights and gaps, so the two have to change together.
 */
#include "start/TemplateCardView.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace cutova {

namespace {
constexpr double padding = 12;
constexpr double spacing = 8;
constexpr double symbolSize = 20;
} // namespace

TemplateCardView::TemplateCardView(ProjectTemplate projectTemplate, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), template_(std::move(projectTemplate)), selected_(isSelected) {
    // Read from template_, since projectTemplate has been moved from by now.
    setText(template_.name);
    setAccessibleName(template_.name);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(10);
}

// Nothing in the card reacts to a click by changing selected_, so its owner has to call this.
void TemplateCardView::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QColor TemplateCardView::fillColor() const {
    if (selected_) return CutovaColors::accent();
    return hovered_ ? CutovaColors::surfaceHover() : CutovaColors::surface();
}

QSize TemplateCardView::sizeHint() const {
    // Adds 12 + 20 + 8 + headline + 8 + two captions + 12. A 16 px headline and 14 px captions
    // give 104; fractional font heights are rounded up so the last line is not cut.
    const double h = padding * 2 + symbolSize + spacing +
                     QFontMetricsF(CutovaTypography::headline()).height() + spacing +
                     2 * QFontMetricsF(CutovaTypography::caption()).height();
    return QSize(240, int(std::ceil(h)));
}

void TemplateCardView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void TemplateCardView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void TemplateCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1 px border inside the widget: at width 100 the path
    // runs from 0.5 to 99.5 and the pen covers 0 to 100.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(selected_ ? CutovaColors::accent() : CutovaColors::border(), 1));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(card, 8, 8);

    const QRectF content = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
    double y = content.top();
    IconRegistry::paint(painter, QRectF(content.left(), y, symbolSize, symbolSize), template_.iconName,
                        selected_ ? QColor(Qt::white) : CutovaColors::accent(), symbolSize);

    // The ratio badge at the trailing end of the icon row.
    const QFont badgeFont = CutovaTypography::systemFont(10, QFont::Medium);
    const QString badge = displayName(template_.settings.canvasRatio);
    const QFontMetricsF badgeMetrics(badgeFont);
    const QSizeF badgeSize(badgeMetrics.horizontalAdvance(badge) + 12, badgeMetrics.height() + 4);
    const QRectF badgeRect(content.right() - badgeSize.width(), y + (symbolSize - badgeSize.height()) / 2,
                           badgeSize.width(), badgeSize.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected_ ? withOpacity(Qt::white, 0.2) : CutovaColors::surface());
    painter.drawRoundedRect(badgeRect, badgeRect.height() / 2, badgeRect.height() / 2);
    painter.setFont(badgeFont);
    painter.setPen(selected_ ? withOpacity(Qt::white, 0.8) : CutovaColors::textTertiary());
    painter.drawText(badgeRect, Qt::AlignCenter, badge);
    y += symbolSize + spacing;

    const QFontMetricsF headline(CutovaTypography::headline());
    painter.setFont(CutovaTypography::headline());
    painter.setPen(selected_ ? QColor(Qt::white) : CutovaColors::textPrimary());
    painter.drawText(QRectF(content.left(), y, content.width(), headline.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     headline.elidedText(template_.name, Qt::ElideRight, content.width()));
    y += headline.height() + spacing;

    const QFontMetricsF caption(CutovaTypography::caption());
    painter.setFont(CutovaTypography::caption());
    painter.setPen(selected_ ? withOpacity(Qt::white, 0.8) : CutovaColors::textSecondary());
    // At most two lines; the second is elided when the description runs longer.
    QTextLayout layout(template_.description, CutovaTypography::caption());
    layout.beginLayout();
    QStringList lines;
    for (int i = 0; i < 2; ++i) {
        // A line has no length until its width is set, and the next createLine starts where this
        // one ended. A description that fits on one line ends the loop here.
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(content.width());
        // The second entry takes all the remaining text (-1), not just what fits, because
        // elidedText adds its ellipsis only to text that is too wide.
        lines << template_.description.mid(line.textStart(), i == 1 ? -1 : line.textLength());
    }
    layout.endLayout();
    for (int i = 0; i < lines.size(); ++i) {
        // Wrapping can leave the space at the break on the end of the line; trimmed, it does not
        // count towards the width.
        const QString text = caption.elidedText(lines[i].trimmed(), Qt::ElideRight, content.width());
        painter.drawText(QRectF(content.left(), y + i * caption.height(), content.width(), caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

} // namespace cutova
