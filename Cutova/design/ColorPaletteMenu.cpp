/*
 * Fills a caller's menu with colour choices and draws their round swatches. Each item carries its
 * own colour in its handler, and the check mark is fixed when the items are added, so a menu must
 * be filled afresh once the current colour changes.
 */
#include "design/ColorPaletteMenu.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

namespace cutova {
namespace {

// The check mark stands at the trailing edge, where a menu shows shortcuts.
QString itemText(const QString& title, bool isCurrent) {
    return isCurrent ? title + QStringLiteral("\t") + QChar(0x2713) : title;
}

} // namespace

QPixmap colorSwatch(TimelineColor tag) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Sized in device pixels but painted in logical ones: at ratio 2 the pixmap is 24 by 24 while
    // the circle is still drawn as 12 by 12, which keeps it sharp.
    QPixmap swatch(QSize(12, 12) * ratio);
    swatch.setDevicePixelRatio(ratio);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(designColor(hexValue(tag).toLatin1().constData()));
    painter.drawEllipse(QRectF(0, 0, 12, 12));
    return swatch;
}

void addColorPaletteItems(QMenu& menu, std::optional<TimelineColor> currentColor, ColorSelection onSelectColor) {
    const auto add = [&](const QIcon& icon, const QString& title, std::optional<TimelineColor> color) {
        // Two empty optionals compare equal, which is what marks "Default" when there is no
        // current colour.
        const bool isCurrent = color == currentColor;
        QAction* item = menu.addAction(icon, itemText(title, isCurrent));
        item->setIconVisibleInMenu(true);
        item->setData(isCurrent);
        QObject::connect(item, &QAction::triggered, &menu, [onSelectColor, color] { onSelectColor(color); });
    };
    add(IconRegistry::icon(u"circle.dashed", 12, CutovaColors::textSecondary()), QObject::tr("Default"), std::nullopt);
    menu.addSeparator();
    for (const auto& entry : enumEntries(TimelineColor{}))
        add(QIcon(colorSwatch(entry.value)), displayName(entry.value), entry.value);
}

} // namespace cutova
