/*
 * Wraps a content widget in a styled popup frame and places that frame next to its anchor. The
 * constructor builds the frame and takes over the content; the static show then sizes it before
 * choosing a position, because both the flip above the anchor and the clamping to the screen need
 * its final size.
 */
#include "design/Popover.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace cutova {

Popover::Popover(QWidget* content, QWidget* anchor) : QFrame(anchor, Qt::Popup), content_(content) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("popover"));
    setStyleSheet(
        QStringLiteral("QFrame#popover { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(cssColor(CutovaColors::backgroundSecondary()), cssColor(CutovaColors::divider())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    content->setParent(this);
    layout->addWidget(content);
}

Popover* Popover::show(QWidget* content, QWidget* anchor) {
    auto* popover = new Popover(content, anchor);
    popover->adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    QPoint at = below;
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (at.y() + popover->height() > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 4);
        // std::clamp needs its upper bound not below the lower; the inner max ensures that when
        // the popover is wider than the screen, which then pins it to the left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
        at.setY(std::max(at.y(), area.top()));
    }
    popover->move(at);
    // Qualified because the static show declared in Popover hides the inherited one.
    popover->QFrame::show();
    return popover;
}

} // namespace cutova
