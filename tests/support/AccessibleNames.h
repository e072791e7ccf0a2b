// What a screen reader finds of the editor. `unnamedControls`: every button, slider, text field,
// spin box, combo box and text editor under a widget (hidden ones too, since a later phase or
// state shows them) whose accessible interface gives an empty name; a tool tip or a placeholder
// does not count, as Qt offers those only as the description. Qt's own parts (named "qt_...", as
// the menu bar's overflow arrow or a spin box's inner field) are Qt's to name. Each is described
// by its class, object name, tool tip and parents' object names, so a failure says which control
// it is. `menusOnTheTree`: the pop-up menus found from the application's root.
#pragma once

#include <QAbstractButton>
#include <QAccessibleInterface>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace cutova::test {

inline bool isNamedControl(const QWidget* widget) {
    // A scroll area's bars are the area's own (Qt names none of them).
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           // An editable combo box's field is the box itself to a screen reader.
           (qobject_cast<const QLineEdit*>(widget) && !qobject_cast<const QComboBox*>(widget->parentWidget()));
}

inline QStringList unnamedControls(const QWidget& root) {
    QStringList unnamed;
    for (QWidget* control : root.findChildren<QWidget*>()) {
        if (!isNamedControl(control) || control->objectName().startsWith(QLatin1String("qt_"))) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (!name.trimmed().isEmpty()) continue;
        QStringList path;
        for (const QObject* o = control->parent(); o && o != &root; o = o->parent())
            if (!o->objectName().isEmpty()) path.prepend(o->objectName());
        unnamed << QStringLiteral("%1 \"%2\" (tip \"%3\") in %4")
                       .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName(),
                            control->toolTip(), path.join(QLatin1Char('/')));
    }
    return unnamed;
}

// The pop-up menus a screen reader finds among the application's children (where a context
// menu is looked for), each as the names of its entries.
inline std::vector<QStringList> menusOnTheTree() {
    std::vector<QStringList> menus;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child || child->role() != QAccessible::PopupMenu) continue;
        EXPECT_EQ(root->indexOfChild(child), i);
        QStringList entries;
        for (int j = 0; j < child->childCount(); ++j)
            if (QAccessibleInterface* entry = child->child(j); entry && entry->role() != QAccessible::Separator)
                entries << entry->text(QAccessible::Name);
        menus.push_back(entries);
    }
    return menus;
}

} // namespace cutova::test
