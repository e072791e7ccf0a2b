/*
 * Draws the scissors glyph twice into a transparent 24 px pixmap, a dark copy one pixel lower and
 * then the white one over it, and keeps the resulting cursor in a function-local static.
 */
#include "timeline/frame/RazorCursor.h"

#include "design/IconRegistry.h"

#include <QPainter>
#include <QPixmap>

namespace cutova {

const QCursor& razorCursor() {
    static const QCursor cursor = [] {
        const int size = 24;
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is handed to the cursor.
            QPainter painter(&picture);
            const QRectF glyph(3, 3, 18, 18);
            IconRegistry::paint(painter, glyph.translated(0, 1), u"scissors", QColor(0, 0, 0, 160), 18);
            IconRegistry::paint(painter, glyph, u"scissors", Qt::white, 18);
        }
        return QCursor(picture, size / 2, size / 2);
    }();
    return cursor;
}

} // namespace cutova
