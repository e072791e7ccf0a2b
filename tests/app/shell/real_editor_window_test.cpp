// Where the editor's window opens, with the editor's own binary on private X servers of several
// sizes, with and without a window manager (openbox): a stored place and size that still fit the
// screen are kept exactly, and any other (a bigger screen gone, a window larger than the screen,
// one left off to a side, maximised or full screen when it closed) opens wholly on the screen and
// no larger than it, also once it is made a normal window again.
#include "RealEditor.h"
#include "app/MainWindow.h"
#include "support/RequiredServices.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace cutova::testing {
namespace {

// The editor's top-level window as the X server has it, seen from outside the editor.
class EditorWindowOnScreen {
  public:
    explicit EditorWindowOnScreen(qint64 pid) : pid_(uint32_t(pid)) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~EditorWindowOnScreen() { xcb_disconnect(connection_); }
    EditorWindowOnScreen(const EditorWindowOnScreen&) = delete;
    EditorWindowOnScreen& operator=(const EditorWindowOnScreen&) = delete;

    // The window's own area in screen coordinates, and the frame around it (none when no window
    // manager drew one); an empty area while the window is not shown.
    struct Place {
        QRect area;
        QMargins frame;
        QRect outer() const { return area.marginsAdded(frame); }
    };
    Place place() {
        const uint32_t window = find(root_);
        if (!window) return {};
        Place place;
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        if (geometry && origin) place.area = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        free(geometry);
        free(origin);
        const std::vector<uint32_t> extents = cardinals(window, "_NET_FRAME_EXTENTS");
        if (extents.size() == 4)
            place.frame = QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
        return place;
    }

    // Asks the window manager to make the window a normal one again, as its title bar's button does.
    void restoreToNormal() {
        const uint32_t window = find(root_);
        if (!window) return;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_WM_STATE");
        message.data.data32[0] = 0; // remove
        message.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        message.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        message.data.data32[3] = 1;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        message.data.data32[1] = atom("_NET_WM_STATE_FULLSCREEN");
        message.data.data32[2] = 0;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    bool isNormal() {
        const uint32_t window = find(root_);
        if (!window) return false;
        for (const uint32_t state : cardinals(window, "_NET_WM_STATE"))
            if (state == atom("_NET_WM_STATE_MAXIMIZED_VERT") || state == atom("_NET_WM_STATE_MAXIMIZED_HORZ") ||
                state == atom("_NET_WM_STATE_FULLSCREEN"))
                return false;
        return true;
    }

  private:
    // The shown window of the editor's process with a title, searched through the frames a window
    // manager puts around its clients.
    uint32_t find(uint32_t parent) {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        uint32_t found = 0;
        for (int i = 0; i < count && !found; ++i) {
            const xcb_window_t child = children[i];
            auto* attributes =
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, child), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable) continue;
            const std::vector<uint32_t> pid = cardinals(child, "_NET_WM_PID");
            if (pid.size() == 1 && pid[0] == pid_ && hasTitle(child))
                found = child;
            else
                found = find(child);
        }
        free(tree);
        return found;
    }
    bool hasTitle(uint32_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        const bool titled = reply && xcb_get_property_value_length(reply) > 0;
        free(reply);
        return titled;
    }
    std::vector<uint32_t> cardinals(uint32_t window, const char* name) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint32_t pid_ = 0;
};

std::string areaText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

struct StoredPlace {
    const char* name;
    QSize screen;
    const char* stored; // as the editor writes it when its window closes
    bool keptExactly;   // else only wholly on the screen and no larger than it
};

// A laptop's screen (1280×720) where a monitor's (1920×1080) was, and the screens' other sizes.
const StoredPlace kStoredPlaces[] = {
    {"fits: kept where it was", {1280, 720}, "100,80,1000,600", true},
    {"fits the big screen still there", {1920, 1080}, "200,100,1600,900", true},
    {"the monitor's area on the laptop", {1280, 720}, "200,100,1600,1000", false},
    {"off to the bottom right", {1280, 720}, "1000,500,1000,650", false},
    {"its corner beyond the laptop's screen", {1280, 720}, "1500,900,1000,650", false},
    {"larger than the screen", {1280, 720}, "0,0,2400,1800", false},
    {"above and left of the screen", {1280, 720}, "-900,-500,1000,650", false},
    {"on a screen to the right that is gone", {1280, 720}, "2100,100,1200,700", false},
    {"smaller than the window's usual least size", {800, 600}, "50,40,1000,700", false},
    {"maximised on the monitor", {1280, 720}, "200,100,1600,1000,maximized", false},
    {"full screen on the monitor", {1280, 720}, "200,100,1600,1000,fullScreen", false},
    {"maximised, its area fitting", {1280, 720}, "120,90,1000,600,maximized", true},
    {"nothing stored, on a small screen", {800, 600}, "", false},
};

TEST(RealEditorWindowTest, TheWindowOpensWhollyOnTheScreenAndKeepsAStoredAreaThatFits) {
    for (const StoredPlace& c : kStoredPlaces) {
        XvfbServer server(c.screen);
        if (!server.isRunning()) GTEST_SKIP() << server.unavailableReason().toStdString();
        for (const Display& display : kDisplays) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << display.name);
            std::optional<WindowManager> manager;
            if (display.managed) {
                manager.emplace(server.display());
                if (!manager->isRunning()) {
                    ADD_FAILURE() << "openbox is not installed or did not start";
                    continue;
                }
            }
            EditorHome home;
            const QString text = QString::fromLatin1(c.stored);
            if (!text.isEmpty()) {
                UserDefaults settings(home.folder.filePath(QStringLiteral("config/Cutova/Cutova.conf")));
                settings.set(MainWindow::geometryKey, text);
            }
            const QRect stored = parseWindowGeometry(text).value_or(std::pair{QRect(), Qt::WindowStates()}).first;
            const QRect screen(QPoint(0, 0), c.screen);
            Editor editor(home, server.display(), {});
            ASSERT_TRUE(editor.says("First paint of the start screen")) << editor.log.toStdString();
            EditorWindowOnScreen window(editor.process.processId());
            EditorWindowOnScreen::Place place;
            const auto wholeAndOnScreen = [&] {
                place = window.place();
                return !place.area.isEmpty() && screen.contains(place.outer());
            };
            // The window manager may still be placing it: waited for, never timed.
            if (c.keptExactly && text.count(QLatin1Char(',')) == 3) {
                EXPECT_TRUE(waitFor([&] { return wholeAndOnScreen() && place.area == stored; }, 20000))
                    << "opened at " << areaText(place.area) << " for " << areaText(stored);
            } else {
                EXPECT_TRUE(waitFor(wholeAndOnScreen, 20000))
                    << "opened at " << areaText(place.area) << " framed by " << areaText(place.outer()) << " on "
                    << areaText(screen);
            }
            const bool storedAState = text.count(QLatin1Char(',')) == 4;
            if (storedAState && display.managed)
                EXPECT_TRUE(waitFor([&] { return !window.isNormal(); }, 20000)) << "opened as a normal window";
            if (storedAState) {
                // Maximised or full screen, then made a normal window: its area is on the screen too.
                window.restoreToNormal();
                const bool normal = waitFor([&] { return window.isNormal(); }, 20000);
                EXPECT_TRUE(normal || !display.managed) << "the window manager never made it normal";
                if (c.keptExactly)
                    EXPECT_TRUE(waitFor([&] { return wholeAndOnScreen() && place.area == stored; }, 20000))
                        << "back at " << areaText(place.area) << " for " << areaText(stored);
                else
                    EXPECT_TRUE(waitFor(wholeAndOnScreen, 20000))
                        << "back at " << areaText(place.area) << " framed by " << areaText(place.outer()) << " on "
                        << areaText(screen);
            }
        }
    }
}

} // namespace
} // namespace cutova::testing
