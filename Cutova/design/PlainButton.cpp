/*
 * Draws a button from a style value holding its symbol, title, colours and spacing, and builds
 * menus on top of it. Setters change the style and ask for a repaint, and for a new layout where
 * the title or the whole style changes. The accessible name follows the title, or the tooltip when
 * there is no title, until someone sets another name. A menu button fills a new menu through its
 * builder at each click.
 */
#include "design/PlainButton.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace cutova {

PlainButton::PlainButton(PlainButtonStyle style, QWidget* parent) : QAbstractButton(parent), style_(std::move(style)) {
    setCursor(Qt::ArrowCursor);
    // Tab reaches the button, but a click does not take the focus from the widget being worked in.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    nameByTitle();
}

// Drops a shortcut in brackets at the end: "Undo (Ctrl+Z)" gives "Undo". Brackets holding a space
// or more than 16 characters are kept as part of the name.
QString nameInToolTip(const QString& toolTip) {
    static const QRegularExpression shortcut(QStringLiteral("\\s*\\([^\\s()]{1,16}\\)$"));
    return QString(toolTip).remove(shortcut).trimmed();
}

void PlainButton::nameByTitle() {
    // titleName_ remembers the last name given here; a different, non-empty accessible name was
    // set from outside and is left alone.
    if (!accessibleName().isEmpty() && accessibleName() != titleName_) return;
    titleName_ = style_.title.isEmpty() ? nameInToolTip(toolTip()) : style_.title;
    setAccessibleName(titleName_);
}

bool PlainButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTipChange) nameByTitle();
    return QAbstractButton::event(event);
}

void PlainButton::setButtonStyle(PlainButtonStyle style) {
    style_ = std::move(style);
    nameByTitle();
    updateGeometry();
    update();
}

void PlainButton::setSymbol(const QString& symbol) {
    if (symbol == style_.symbol) return;
    style_.symbol = symbol;
    update();
}

void PlainButton::setForeground(const QColor& color) {
    if (color == style_.foreground) return;
    style_.foreground = color;
    update();
}

void PlainButton::setSymbolColor(const QColor& color) {
    if (color == style_.symbolColor) return;
    style_.symbolColor = color;
    update();
}

void PlainButton::setTitle(const QString& title) {
    if (title == style_.title) return;
    style_.title = title;
    nameByTitle();
    updateGeometry();
    update();
}

QSize PlainButton::sizeHint() const {
    // A valid fixed size overrides the content. Otherwise a 16 pixel symbol, a spacing of 6, a 40
    // pixel title and a padding of 8 at each side give a width of 78.
    if (style_.fixedSize.isValid()) return style_.fixedSize;
    const QFontMetrics metrics(style_.font);
    int w = 0;
    int h = 0;
    if (!style_.symbol.isEmpty()) {
        w += int(std::ceil(style_.symbolSize));
        h = int(std::ceil(style_.symbolSize));
    }
    if (!style_.title.isEmpty()) {
        if (w > 0) w += style_.spacing;
        w += metrics.horizontalAdvance(style_.title);
        h = std::max(h, metrics.height());
    }
    return QSize(w + style_.padding.left() + style_.padding.right(),
                 h + style_.padding.top() + style_.padding.bottom());
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.7);
    if (style_.fill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), style_.radius, style_.radius);
        painter.fillPath(path, style_.fill);
    }
    const QFontMetrics metrics(style_.font);
    const int titleWidth = style_.title.isEmpty() ? 0 : metrics.horizontalAdvance(style_.title);
    const double symbolWidth = style_.symbol.isEmpty() ? 0 : style_.symbolSize;
    const double gap = (titleWidth > 0 && symbolWidth > 0) ? style_.spacing : 0;
    const QRectF inner = QRectF(rect()).marginsRemoved(QMarginsF(style_.padding));
    // Centres symbol, gap and title as one group; the gap counts only when both are present.
    double x = inner.center().x() - (symbolWidth + gap + titleWidth) / 2;
    if (symbolWidth > 0) {
        const QColor color = style_.symbolColor.isValid() ? style_.symbolColor : style_.foreground;
        IconRegistry::paint(painter, QRectF(x, inner.center().y() - symbolWidth / 2, symbolWidth, symbolWidth),
                            style_.symbol, color, style_.symbolSize, style_.symbolWeight);
        x += symbolWidth + gap;
    }
    if (titleWidth > 0) {
        painter.setFont(style_.font);
        painter.setPen(style_.foreground);
        painter.drawText(QRectF(x, inner.top(), titleWidth + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         style_.title);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // Back to full opacity, so the focus ring is not dimmed while the button is pressed. The
        // half-pixel inset below keeps the 1 pixel line inside the widget.
        painter.setOpacity(1);
        painter.setPen(QPen(CutovaColors::borderFocused(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_.radius, style_.radius);
    }
}

MenuButton::MenuButton(PlainButtonStyle style, MenuBuilder builder, QWidget* parent)
    : PlainButton(std::move(style), parent), builder_(std::move(builder)) {
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Built anew for each click, so the items show the state of that moment. popup returns at
        // once, and the menu deletes itself on closing.
        QMenu* menu = buildMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

QMenu* MenuButton::buildMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    if (builder_) builder_(*menu);
    return menu;
}

QAction* addCheckedItem(QMenu& menu, const QString& text, bool isCurrent, std::function<void()> action) {
    QAction* item = menu.addAction(text);
    if (isCurrent) item->setIcon(IconRegistry::icon(u"checkmark", 12, CutovaColors::textPrimary()));
    item->setIconVisibleInMenu(isCurrent);
    // Stores the state on the item too, so it can be read without looking at the icon.
    item->setData(isCurrent);
    // The action must hold a function, as an empty one throws when the item is picked.
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] { action(); });
    return item;
}

} // namespace cutova
