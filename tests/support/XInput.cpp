/*
 * Sends fake key and button events through Xlib and XTEST, both loaded with dlopen and called
 * through pointers looked up by name. The constructor ends with either `display_` or `reason_`
 * set, and the public input methods do nothing without a display. Each batch of events ends in
 * flush(), so the server has handled it when the call returns.
 */
#include "support/XInput.h"

#include "support/RequiredServices.h"

#include <QScopeGuard>

#include <dlfcn.h>

#include <vector>

namespace cutova::testing {

namespace {

// The few Xlib and XTEST entry points used here, by their C signatures.
using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);
using StringToKeysym = unsigned long (*)(const char*);
using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
using Sync = int (*)(void*, int);
using QueryExtension = int (*)(void*, int*, int*, int*, int*);
using FakeKeyEvent = int (*)(void*, unsigned int, int, unsigned long);
using FakeButtonEvent = int (*)(void*, unsigned int, int, unsigned long);
using FakeMotionEvent = int (*)(void*, int, int, int, unsigned long);
using GetInputFocus = int (*)(void*, unsigned long*, int*);

// The compiler can't check the cast: F must match the C signature of the function named.
template <typename F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

} // namespace

XInput::XInput(const QString& display) {
    // Runs at every return below, so a failing step only has to set `reason_`.
    const auto report = qScopeGuard([this] {
        if (!reason_.isEmpty()) cutova::test::reportUnavailableService(reason_);
    });
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11_ || !xtst_) {
        reason_ = QStringLiteral("the X11 or XTEST library is not installed");
        return;
    }
    const QByteArray name = display.toLocal8Bit();
    void* d = symbol<OpenDisplay>(x11_, "XOpenDisplay")(display.isEmpty() ? nullptr : name.constData());
    if (!d) {
        reason_ = QStringLiteral("cannot connect to the X server %1").arg(display);
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!symbol<QueryExtension>(xtst_, "XTestQueryExtension")(d, &event, &error, &major, &minor)) {
        // `display_` is not set yet, so the destructor would not close this connection.
        symbol<CloseDisplay>(x11_, "XCloseDisplay")(d);
        reason_ = QStringLiteral("the X server has no XTEST extension");
        return;
    }
    display_ = d;
}

// The connection is closed first, because XCloseDisplay lives in the library unloaded last.
XInput::~XInput() {
    if (display_) symbol<CloseDisplay>(x11_, "XCloseDisplay")(display_);
    if (xtst_) dlclose(xtst_);
    if (x11_) dlclose(x11_);
}

// XSync waits for the server to process the requests; 0 keeps events already queued.
void XInput::flush() {
    symbol<Sync>(x11_, "XSync")(display_, 0);
}

bool XInput::pressChord(const QStringList& keysyms) {
    if (!display_) return false;
    // All names are resolved before the first press, so an unknown one returns false with no key
    // left down.
    std::vector<unsigned int> codes;
    for (const QString& name : keysyms) {
        const unsigned long sym = symbol<StringToKeysym>(x11_, "XStringToKeysym")(name.toLatin1().constData());
        // 0 means no such keysym, or no key for it. The keycode carries no modifiers, so a shifted
        // symbol needs its Shift named in the chord.
        const unsigned char code = sym ? symbol<KeysymToKeycode>(x11_, "XKeysymToKeycode")(display_, sym) : 0;
        if (!code) return false;
        codes.push_back(code);
    }
    const auto fake = symbol<FakeKeyEvent>(xtst_, "XTestFakeKeyEvent");
    // 1 presses and 0 releases: Shift_L, slash goes Shift down, slash down, slash up, Shift up.
    for (unsigned int code : codes) fake(display_, code, 1, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(display_, *it, 0, 0);
    flush();
    return true;
}

void XInput::click(QPoint global, int count, int button) {
    if (!display_) return;
    // Screen -1 is the one the pointer is on. The last 0, here and in the clicks, asks for no
    // delay, which keeps a double click quick.
    symbol<FakeMotionEvent>(xtst_, "XTestFakeMotionEvent")(display_, -1, global.x(), global.y(), 0);
    const auto fake = symbol<FakeButtonEvent>(xtst_, "XTestFakeButtonEvent");
    for (int i = 0; i < count; ++i) {
        fake(display_, unsigned(button), 1, 0);
        fake(display_, unsigned(button), 0, 0);
    }
    flush();
}

bool XInput::isFocusOnAWindow() {
    if (!display_) return false;
    unsigned long focus = 0;
    int revertTo = 0;
    symbol<GetInputFocus>(x11_, "XGetInputFocus")(display_, &focus, &revertTo);
    return focus > 1; // 0 is None, 1 PointerRoot
}

} // namespace cutova::testing
