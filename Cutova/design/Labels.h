// Small styling helpers every view shares: a colour as a style-sheet value, and a plain-text
// label in a design-system font and colour. Main thread only.
#pragma once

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

} // namespace cutova
