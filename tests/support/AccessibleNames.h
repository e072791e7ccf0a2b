// The buttons a screen reader would announce without a name: every QAbstractButton under a widget
// (hidden ones too, since a later phase or state shows them) whose accessible interface gives an
// empty name. Qt's own parts (named "qt_...", as the menu bar's overflow arrow) are Qt's to name. Each is described by its class, object name, tool tip and parents' object names, so
// a failure says which button it is.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace cutova::test {

inline QStringList unnamedButtons(const QWidget& root) {
    QStringList unnamed;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (!name.trimmed().isEmpty() || button->objectName().startsWith(QLatin1String("qt_"))) continue;
        QStringList path;
        for (const QObject* o = button->parent(); o && o != &root; o = o->parent())
            if (!o->objectName().isEmpty()) path.prepend(o->objectName());
        unnamed << QStringLiteral("%1 \"%2\" (tip \"%3\") in %4")
                       .arg(QString::fromLatin1(button->metaObject()->className()), button->objectName(),
                            button->toolTip(), path.join(QLatin1Char('/')));
    }
    return unnamed;
}

} // namespace cutova::test
