/*
 * Holds at most one view, filling the whole slot, and paints a plain background while there is
 * none.
 */
#include "editor/EditorSlot.h"

#include "design/DesignSystem.h"

#include <QPainter>
#include <QVBoxLayout>

namespace cutova {

EditorSlot::EditorSlot(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void EditorSlot::setContent(QWidget* view) {
    if (view == content_) return;
    // The QPointer is null if the view was already destroyed elsewhere, so nothing is deleted
    // twice.
    delete content_.data();
    content_ = view;
    if (view) {
        view->setParent(this);
        layout()->addWidget(view);
        // Changing the parent hides a widget, so it has to be shown again.
        view->show();
    }
    update();
}

void EditorSlot::paintEvent(QPaintEvent*) {
    if (content_) return;
    QPainter painter(this);
    painter.fillRect(rect(), CutovaColors::backgroundSecondary());
}

} // namespace cutova
