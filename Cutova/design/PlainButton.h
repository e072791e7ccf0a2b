// The plain button of toolbars, sidebars and the preview bar: only its label is drawn (a symbol,
// a title, or both side by side), optionally on a rounded fill (chips, the Publish and Export
// buttons). It is never drawn disabled: each action tests its own conditions. Pressing dims the
// label a little so a click is seen. Its accessible name is its title, or for a button showing
// only a symbol its tool tip without the shortcut in brackets, unless another name was set. `MenuButton` is the same label opening a menu whose items are
// built afresh at every opening, so check marks follow the current value. Main thread only.
//
//   auto* chip = new PlainButton({.symbol = "textformat", .symbolSize = 13, .title = "Text",
//                                 .font = CutovaTypography::caption(),
//                                 .foreground = CutovaColors::textSecondary(),
//                                 .fill = CutovaColors::surface(), .radius = 4,
//                                 .padding = {8, 2, 8, 2}}, parent);
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include <functional>

class QMenu;

namespace cutova {

struct PlainButtonStyle {
    QString symbol; // a symbol name of the icon registry; empty: title only
    double symbolSize = 14;
    QFont::Weight symbolWeight = QFont::Medium;
    QString title; // empty: symbol only
    QFont font;
    QColor foreground = Qt::white; // title, and symbol unless symbolColor is set
    QColor symbolColor;            // invalid: the foreground
    QColor fill;                   // invalid: nothing behind the label
    double radius = 0;
    QMargins padding;
    int spacing = 6;
    QSize fixedSize; // invalid: the label's natural size plus padding
};

class PlainButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PlainButton(PlainButtonStyle style, QWidget* parent = nullptr);

    const PlainButtonStyle& buttonStyle() const { return style_; }
    void setButtonStyle(PlainButtonStyle style);
    void setSymbol(const QString& symbol);
    void setForeground(const QColor& color);
    void setSymbolColor(const QColor& color);
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // The title (or the tool tip) as the accessible name, unless the caller named the button
    // otherwise.
    void nameByTitle();

    PlainButtonStyle style_;
    QString titleName_; // the accessible name nameByTitle last gave
};

class MenuButton : public PlainButton {
    Q_OBJECT
  public:
    using MenuBuilder = std::function<void(QMenu& menu)>;
    MenuButton(PlainButtonStyle style, MenuBuilder builder, QWidget* parent = nullptr);

    // A fresh menu with the current items, owned by the caller (what a click opens).
    QMenu* buildMenu(QWidget* parent = nullptr) const;

  private:
    MenuBuilder builder_;
};

// What a tool tip names, without a trailing shortcut in brackets: "Razor tool (B)" names "Razor
// tool", "Toggle inspector (Ctrl+2)" "Toggle inspector".
QString nameInToolTip(const QString& toolTip);

// A menu item of the design: the text followed, for the current value only, by the "checkmark"
// symbol at the trailing edge.
QAction* addCheckedItem(QMenu& menu, const QString& text, bool isCurrent, std::function<void()> action);

} // namespace cutova
