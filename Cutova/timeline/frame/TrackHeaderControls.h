// The parts every track header of the column is built from: the 10-px symbol buttons of the
// button row, menu entries with a symbol, the in-place name field, and the fade that shows a
// header's delete button only while the pointer is over it. Used by the video and audio header
// and by the text and adjustment headers. Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QVariantAnimation;
class QWidget;

namespace cutova {

class PlainButton;

// A borderless button showing only its symbol at 10 px, taking no keyboard focus.
PlainButton* makeHeaderRowButton(QWidget* parent);
void setHeaderButton(PlainButton* button, const char* symbol, const QColor& color, const QString& help);

// A menu entry with a symbol (none when `symbol` is null or empty) calling `action` when chosen.
QAction* addHeaderMenuEntry(QMenu& menu, const char* symbol, const QString& text, std::function<void()> action);
// Marks an entry destructive: it reads in the error colour, as a destructive button would.
void makeDestructive(QAction* entry, const char* symbol);

// The one-line plain field a header renames its track in, hidden until editing starts.
QLineEdit* makeHeaderNameField(QWidget* parent);

// Fades a widget in (shown) and out (hidden at the end) over the design's fast animation.
class HeaderFade : public QObject {
    Q_OBJECT
  public:
    explicit HeaderFade(QWidget* target);
    void setShown(bool shown);
    bool isShown() const { return shown_; }

  private:
    QWidget* target_;
    QVariantAnimation* animation_;
    bool shown_ = false;
};

} // namespace cutova
