// A popover: a borderless popup frame holding one content view at the content's fixed size,
// placed below its anchor (above when the screen has no room). Clicking outside, Escape or the
// content closing its window ends it; the frame and its content are then deleted. Main thread only.
//
//   Popover::show(new FontBrowserView(...), familyButton);
#pragma once

#include <QFrame>
#include <QPointer>

namespace cutova {

class Popover : public QFrame {
    Q_OBJECT
  public:
    // Takes ownership of `content` and shows it at once.
    static Popover* show(QWidget* content, QWidget* anchor);
    QWidget* content() const { return content_; }

  private:
    Popover(QWidget* content, QWidget* anchor);
    QPointer<QWidget> content_;
};

} // namespace cutova
