// Reading a menu the way a person reads it, without popping it up: its entries in order.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

#include <vector>

namespace cutova::testing {

// "text" per item (a trailing tab and check mark cut), "-" per divider, "[Title]" per section.
inline std::vector<QString> menuEntries(const QMenu& menu) {
    std::vector<QString> out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            out.push_back(action->text().isEmpty() ? QStringLiteral("-") : QStringLiteral("[") + action->text() + "]");
        else
            out.push_back(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    return out;
}

inline QAction* menuEntry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && action->text().section(QLatin1Char('\t'), 0, 0) == text) return action;
    return nullptr;
}

} // namespace cutova::testing
