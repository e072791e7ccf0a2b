#include "design/Accessibility.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <vector>

namespace cutova {

namespace {

const char* const kRoleProperty = "cutovaAccessibleRole";

// The application with the pop-ups on screen among its children, after its windows. Qt lists
// only the windows that are no pop-ups; a menu opened from a menu bar is reached through its
// bar, but a context menu or a popover was reachable from nowhere.
class ApplicationWithPopups : public QAccessibleApplication {
  public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(popups().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const std::vector<QWidget*> shown = popups();
        const int at = index - windows;
        return at >= 0 && at < int(shown.size()) ? QAccessible::queryAccessibleInterface(shown[std::size_t(at)])
                                                  : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || !child) return window;
        const std::vector<QWidget*> shown = popups();
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == child->object()) return QAccessibleApplication::childCount() + int(i);
        return -1;
    }

  private:
    // Shown menus and popovers that their own parent does not list.
    static std::vector<QWidget*> popups() {
        std::vector<QWidget*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowType() != Qt::Popup) continue;
            if (!qobject_cast<QMenu*>(widget) && !widget->inherits("cutova::Popover")) continue;
            QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(widget);
            if (!popup) continue;
            QAccessibleInterface* parent = popup->parent();
            if (parent && parent->object() != qApp && parent->indexOfChild(popup) >= 0) continue;
            shown.push_back(widget);
        }
        return shown;
    }
};

QAccessibleInterface* cutovaInterfaces(const QString& className, QObject* object) {
    if (object && object == QCoreApplication::instance() && qobject_cast<QApplication*>(object))
        return new ApplicationWithPopups;
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        const QVariant role = widget->property(kRoleProperty);
        // Only for the widget's own class: a role set on a plain widget holds for nothing derived.
        if (role.isValid() && className == QLatin1String(widget->metaObject()->className()))
            return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    }
    return nullptr;
}

} // namespace

void installAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&cutovaInterfaces);
}

Q_COREAPP_STARTUP_FUNCTION(installAccessibility)

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, int(role));
}

void announceAlert(QWidget* widget, const QString& text) {
    widget->setAccessibleName(text);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace cutova
