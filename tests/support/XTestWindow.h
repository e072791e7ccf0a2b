// A plain X window of the test's own, on the X server $DISPLAY names (an Xvfb the test started):
// filled with one colour, titled and classed like an application's window, destroyed with it.
#pragma once

#include "support/WaitFor.h"

#include <QByteArray>
#include <QList>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cutova::testing {

// A plain X window filled with one colour, named like an application's window.
class XTestWindow {
  public:
    struct Options {
        QRect frame;
        uint32_t colour = 0xff0000;
        QByteArray title;
        QByteArray applicationClass; // WM_CLASS class part; none when empty
        bool map = true;
        bool overrideRedirect = false;
    };

    explicit XTestWindow(const Options& o) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        const uint32_t values[] = {o.colour, o.overrideRedirect ? 1u : 0u};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(o.frame.x()),
                          int16_t(o.frame.y()), uint16_t(o.frame.width()), uint16_t(o.frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (!o.title.isEmpty()) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(o.title.size()), o.title.constData());
            const xcb_atom_t netName = atom("_NET_WM_NAME");
            const xcb_atom_t utf8 = atom("UTF8_STRING");
            const QByteArray unicode = o.title + " \xE2\x80\x94 \xC3\xA9"; // " — é": the UTF-8 name wins
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, netName, utf8, 8, uint32_t(unicode.size()),
                                unicode.constData());
        }
        if (!o.applicationClass.isEmpty()) {
            const QByteArray wmClass = o.applicationClass.toLower() + '\0' + o.applicationClass + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
        }
        if (o.map) xcb_map_window(connection_, id_);
        xcb_flush(connection_);
        if (o.map) waitFor([this] { return isViewable(); }, 5000);
    }
    ~XTestWindow() {
        if (connection_) xcb_disconnect(connection_); // the server destroys the window with its client
    }
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    uint32_t id() const { return id_; }

    // What a window manager publishes: its client windows, in its order, on the root window
    // (an empty list removes the property again).
    static void publishClientList(const QList<uint32_t>& ids) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
        if (ids.isEmpty())
            xcb_delete_property(c, screen->root, reply->atom);
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, reply->atom, XCB_ATOM_WINDOW, 32,
                                uint32_t(ids.size()), ids.constData());
        free(reply);
        syncWithServer(c);
        xcb_disconnect(c);
    }

  private:
    // A round trip: everything sent before has been handled by the server.
    static void syncWithServer(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    bool isViewable() {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, id_), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    xcb_connection_t* connection_ = nullptr;
    uint32_t id_ = 0;
};

} // namespace cutova::testing
