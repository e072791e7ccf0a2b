#include "preview/RazorCursor.h"

#include "design/IconRegistry.h"

#include <QPainter>
#include <QPixmap>

#include <atomic>
#include <mutex>

namespace cutova {

namespace {

constexpr int kRazorSymbolSize = 18;
constexpr int kMargin = 3;
std::atomic<int> buildCount{0};

// The scissors at 18 px with a 3 px margin on every side for the 1.5 px shadow blur.
QCursor buildRazorCursor() {
    ++buildCount;
    const int side = kRazorSymbolSize + 2 * kMargin;
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF symbolRect(kMargin, kMargin, kRazorSymbolSize, kRazorSymbolSize);
        // The shadow: the symbol in black at alpha 0.8, spread over a 1.5 px blur by offsets.
        const QPointF offsets[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}, {0, 0}};
        for (const QPointF& offset : offsets)
            IconRegistry::paint(painter, symbolRect.translated(offset), u"scissors", QColor(0, 0, 0, 60), kRazorSymbolSize,
                                QFont::Medium);
        IconRegistry::paint(painter, symbolRect, u"scissors", Qt::white, kRazorSymbolSize, QFont::Medium);
    }
    return QCursor(QPixmap::fromImage(canvas), side / 2, side / 2);
}

} // namespace

const QCursor& razorCursor() {
    static std::once_flag once;
    static QCursor* cursor = nullptr;
    std::call_once(once, [] { cursor = new QCursor(buildRazorCursor()); }); // kept for the process
    return *cursor;
}

int razorCursorBuildCount() {
    return buildCount.load();
}

} // namespace cutova
