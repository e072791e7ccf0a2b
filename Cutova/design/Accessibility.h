// What assistive technology learns of the editor beyond each widget's own name: a role given to
// a painted widget that Qt cannot tell (a toast is an alert), an alert read out as it appears,
// and the pop-up menus and popovers on screen, which Qt leaves out of the application's
// children (a context menu would otherwise be found only through its focused item). Installed
// once per application, when it starts; main thread only.
#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace cutova {

// Installs the interfaces below; done when the application object is made, and harmless again.
void installAccessibility();

// The role a screen reader gives `widget`, set before it is first asked about (at construction).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Makes `widget` an alert named `text` and tells assistive technology that it appeared, so the
// text is read out without the focus moving to it.
void announceAlert(QWidget* widget, const QString& text);

} // namespace cutova
