// The search field of sidebars and pickers: a rounded box on the surface colour holding a
// magnifier, a frameless line edit and, when asked for, a clear button that shows while there is
// text and empties the field. `makeChipStrip` lays chips out in a row that scrolls sideways when
// the sidebar is narrower than they are. Main thread only.
//
//   auto* box = new SearchBox({.name = "effectSearchBox", .placeholder = "Search effects...",
//                              .font = CutovaTypography::labelSmall(), .glassSize = 11}, parent);
//   connect(box->field(), &QLineEdit::textChanged, ...);
#pragma once

#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;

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

// The chips in a row with `margins` around and `spacing` between them, a stretch after the last,
// in a frameless scroll area as tall as the row that scrolls sideways without scroll bars.
QScrollArea* makeChipStrip(const std::vector<QWidget*>& chips, const QMargins& margins, int spacing,
                           QWidget* parent);

} // namespace cutova
