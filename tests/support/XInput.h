// Real input on a private X server (XvfbServer) through its XTEST extension: key presses and
// mouse clicks reach the X clients exactly as a keyboard's and a mouse's would, through the
// server's key map and the toolkit's own event translation (modifier state, double clicks,
// shortcut matching), which events built inside the toolkit skip.
//
// The X libraries are loaded when the object is made; tests skip with unavailableReason() when
// they or the extension are missing. Main thread of the test.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

namespace cutova::testing {

class XInput {
  public:
    // `display` as ":N"; empty for $DISPLAY.
    explicit XInput(const QString& display = QString());
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool isAvailable() const { return display_ != nullptr; }
    const QString& unavailableReason() const { return reason_; }

    // Presses the keys named by their X keysym names in order ("Shift_L", "slash"), then releases
    // them in reverse order: one chord. False when a name has no key on the server's map.
    bool pressChord(const QStringList& keysyms);
    // Moves the pointer to `global` (screen coordinates) and clicks the button (1 left) `count`
    // times in quick succession (2: a double click).
    void click(QPoint global, int count = 1, int button = 1);
    // Whether a window holds the keyboard focus (rather than none, or whichever the pointer is
    // over): once one does, the key presses made from then on go to it.
    bool isFocusOnAWindow();

  private:
    void flush();

    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    QString reason_;
};

} // namespace cutova::testing
