// Small styling helpers every view shares: a colour as a style-sheet value, a plain-text label in
// a design-system font and colour, and a divider line. Main thread only.
#pragma once

#include "design/DesignSystem.h"

#include "design/IconRegistry.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace cutova {

// "#AARRGGBB", the form style sheets take.
inline QString cssColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// A plain-text label (never rich text: names come from users) on a transparent background.
inline QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

// A symbol of the icon registry as a small picture, for rows that pair a symbol with a text.
inline QLabel* makeSymbolLabel(const QString& symbol, int pixelSize, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(IconRegistry::pixmap(symbol, pixelSize, color));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// A horizontal 1-pixel line in the divider colour.
inline QWidget* makeDividerLine(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    return line;
}

} // namespace cutova
