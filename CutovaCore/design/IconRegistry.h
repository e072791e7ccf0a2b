// The one map from the symbol names views use ("folder", "doc.on.doc", "xmark") to pictures: each
// name has a glyph of the Material Design icon font; a name without one, or a system without the
// font, is drawn as a plain rounded square so a missing icon shows as a gap, never as a wrong
// picture. The table is fixed data; painting happens on the thread that owns the painter.
//
//   IconRegistry::paint(painter, rect, "folder", CutovaColors::accent());
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace cutova::IconRegistry {

// The font glyph of a symbol name; nothing for a name the table lacks.
std::optional<QChar> glyph(QStringView symbolName);

// The icon font at a pixel size and weight, loaded on first use; nothing when the font is not
// installed.
std::optional<QFont> iconFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// Draws the symbol centred in `rect`, `pixelSize` tall (the rect's height when 0).
void paint(QPainter& painter, const QRectF& rect, QStringView symbolName, const QColor& color,
           double pixelSize = 0, QFont::Weight weight = QFont::Normal);

// A square picture of the symbol for buttons and menus, drawn at the screen's pixel ratio.
QPixmap pixmap(QStringView symbolName, int pixelSize, const QColor& color,
               QFont::Weight weight = QFont::Normal);
QIcon icon(QStringView symbolName, int pixelSize, const QColor& color);

} // namespace cutova::IconRegistry
