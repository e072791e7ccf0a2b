/*
 * Shows a list of collaborators as overlapping badges. Each list delivered by the presence
 * subscription replaces the stored copy and leads to refresh, which adapts visibility and size.
 * The badges are not stored: sizeHint, painting and the tool tip lookup each call badges() again,
 * so they agree on the geometry as long as the list is the same.
 */
#include "editor/CollaboratorsView.h"

#include "design/CollaboratorColors.h"
#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "model/TimeFormatter.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace cutova {

CollaboratorsView::CollaboratorsView(CollaboratorPresence& presence, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("collaboratorsView"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    presence.collaborators().subscribe(
        this,
        [this](const std::vector<CollaboratorInfo>& list) {
            list_ = list;
            refresh();
        },
        Delivery::currentThenChanges);
}

// Takes the first character of at most two words, so "one two three" gives "OT". A name of spaces
// only has no words and gives "?".
QString CollaboratorsView::initials(const QString& name) {
    const QStringList words = name.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    for (const QString& word : words) {
        if (out.size() == 2) break;
        out += word.front().toUpper();
    }
    return out.isEmpty() ? QStringLiteral("?") : out;
}

std::vector<CollaboratorsView::Badge> CollaboratorsView::badges() const {
    std::vector<Badge> out;
    // When the list is too long, one place is given up for the "+N" badge: five people get five
    // badges, but six get four and a "+2".
    const int shown = int(list_.size()) > maximumBadges ? maximumBadges - 1 : int(list_.size());
    // Badges start 18 px apart, 24 less the overlap of 6, so the third one begins at 36.
    auto rectAt = [](int index) { return QRect(index * (badgeSize - overlap), 0, badgeSize, badgeSize); };
    for (int i = 0; i < shown; ++i) {
        const CollaboratorInfo& c = list_[i];
        out.push_back({rectAt(i), initials(c.userName), collaboratorCursorColor(c.cursorColor),
                       QStringLiteral("%1 — playhead at %2").arg(c.userName, TimeFormatter::formatTime(c.currentTime))});
    }
    if (shown < int(list_.size())) {
        QStringList rest;
        for (int i = shown; i < int(list_.size()); ++i) rest << list_[i].userName;
        out.push_back({rectAt(shown), QStringLiteral("+%1").arg(list_.size() - shown), CutovaColors::surfaceHover(),
                       rest.join(QLatin1Char('\n'))});
    }
    return out;
}

QSize CollaboratorsView::sizeHint() const {
    const auto all = badges();
    // QRect::right() is the last pixel inside, hence the 1 added: five badges end at 95 and need a
    // width of 96.
    return all.empty() ? QSize(0, badgeSize) : QSize(all.back().rect.right() + 1, badgeSize);
}

void CollaboratorsView::refresh() {
    setVisible(!list_.empty());
    updateGeometry();
    // The size is fixed, so it has to be set again whenever the number of badges changes.
    setFixedSize(sizeHint());
    update();
}

void CollaboratorsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(CutovaTypography::labelSmall());
    for (const Badge& badge : badges()) {
        // A ring of the toolbar's background keeps overlapping badges apart.
        painter.setPen(QPen(CutovaColors::backgroundSecondary(), 2));
        painter.setBrush(badge.color);
        // The 2 px pen is centred on the outline; the inset of 1 keeps the ring within the badge's
        // rectangle.
        painter.drawEllipse(QRectF(badge.rect).adjusted(1, 1, -1, -1));
        painter.setPen(CutovaColors::textPrimary());
        painter.drawText(badge.rect, Qt::AlignCenter, badge.text);
    }
}

bool CollaboratorsView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const auto all = badges();
    // The topmost (rightmost) badge under the pointer.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->rect.contains(help->pos())) {
            // Passing the rectangle lets Qt hide the tip once the pointer leaves this badge.
            QToolTip::showText(help->globalPos(), it->toolTip, this, it->rect);
            return true;
        }
    QToolTip::hideText();
    return true;
}

CollaboratorsView* installCollaboratorsView(EditorToolbar& toolbar, CollaboratorPresence& presence) {
    auto* view = new CollaboratorsView(presence, &toolbar);
    // The cast is unchecked: the toolbar's layout must be a QHBoxLayout. If the Publish button
    // were not directly in it, indexOf would give -1 and the view would go to the end of the row.
    auto* row = static_cast<QHBoxLayout*>(toolbar.layout());
    row->insertWidget(row->indexOf(toolbar.publishButton()), view);
    return view;
}

} // namespace cutova
