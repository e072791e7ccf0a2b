// The search field of sidebars and pickers: a rounded box on the surface colour holding a
// magnifier, a frameless line edit and, when asked for, a clear button that shows while there is
// text and empties the field. `makeChipStrip` lays chips out in a row that scrolls sideways when
// the sidebar is narrower than they are: with the wheel (either direction) or a touchpad, and to
// a chip clicked while partly hidden; a fade with a chevron at each cut edge shows that the row
// goes on. Main thread only.
//
//   auto* box = new SearchBox({.name = "effectSearchBox", .placeholder = "Search effects...",
//                              .font = CutovaTypography::labelSmall(), .glassSize = 11}, parent);
//   connect(box->field(), &QLineEdit::textChanged, ...);
#pragma once

#include <QFont>
#include <QMargins>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLineEdit;

namespace cutova {

class PlainButton;

struct SearchBoxStyle {
    QString name; // the box's object name, which its style sheet selects
    QString placeholder;
    QFont font;
    int glassSize = 12;
    int radius = 6;
    QMargins padding{8, 6, 8, 6};
    int spacing = 6;
    int clearSize = 0; // the clear button's symbol size; 0: no clear button
};

class SearchBox : public QWidget {
    Q_OBJECT
  public:
    explicit SearchBox(const SearchBoxStyle& style, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    // None without a clear button.
    PlainButton* clearButton() const { return clear_; }
    // A control at the trailing edge, after the clear button.
    void addTrailing(QWidget* widget);

  private:
    QHBoxLayout* row_ = nullptr;
    QLineEdit* field_ = nullptr;
    PlainButton* clear_ = nullptr;
};

// A row of chips that scrolls sideways without scroll bars.
class ChipStrip : public QScrollArea {
    Q_OBJECT
  public:
    explicit ChipStrip(QWidget* parent = nullptr);
    // Whether chips lie beyond the left or the right edge (and the edge shows its fade).
    bool continuesLeft() const;
    bool continuesRight() const;

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateEdges();

    QWidget* leftEdge_ = nullptr;
    QWidget* rightEdge_ = nullptr;
};

// The chips in a row with `margins` around and `spacing` between them, a stretch after the last,
// in a ChipStrip as tall as the row.
QScrollArea* makeChipStrip(const std::vector<QWidget*>& chips, const QMargins& margins, int spacing,
                           QWidget* parent);

} // namespace cutova
