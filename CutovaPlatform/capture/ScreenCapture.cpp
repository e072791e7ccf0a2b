/*
 * Queries the X server through short-lived xcb connections and turns a display, a rectangle or a
 * window into options for CaptureSource, which does the capturing. The displays and window IDs
 * that ShareableContent finds can be used to set up a ScreenStream. Handlers have to be set before
 * startCapture, because it copies them into the callbacks it gives to the sources. sources_ stays
 * null until the whole start has succeeded, and stopCapture and the counters rely on that.
 */
#include "capture/ScreenCapture.h"

#include "capture/CaptureSource.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace cutova {

namespace {

// $DISPLAY without its screen suffix (":0.1" → ":0"); empty when unset.
QString screenCaptureDisplayName() {
    // Searching for the dot from the last colon on keeps the dots of a host name: "host.lan:1.0"
    // has its colon at 8 and that dot at 10, so it becomes "host.lan:1".
    QString name = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    const int dot = name.indexOf(QLatin1Char('.'), colon < 0 ? 0 : colon);
    if (colon >= 0 && dot > colon) name.truncate(dot);
    return name;
}

// Holds one connection for a scope, so that early returns close it too. xcb_connect gives a
// non-null object even when it fails: ok() therefore asks for the error state, and a failed
// connection still has to be disconnected.
struct ScreenCaptureConnection {
    xcb_connection_t* connection = nullptr;
    ScreenCaptureConnection() {
        const QByteArray name = screenCaptureDisplayName().toLocal8Bit();
        if (!name.isEmpty()) connection = xcb_connect(name.constData(), nullptr);
    }
    ~ScreenCaptureConnection() {
        if (connection) xcb_disconnect(connection);
    }
    bool ok() const { return connection && !xcb_connection_has_error(connection); }
};

} // namespace

namespace ScreenAccess {

// The temporary connection closes at the end of the statement, so the answer holds for that moment
// only.
bool preflight() { return ScreenCaptureConnection().ok(); }
bool request() { return preflight(); }

QString noAccessDescription() {
    // With both variables set, as under Xwayland, an X server was expected to answer, so the
    // second text applies.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("This Wayland session gives no access to the screen. Screen recording needs an X11 "
                              "session or Xwayland.");
    return QStringLiteral("No X11 display answers, so the screen cannot be recorded.");
}

} // namespace ScreenAccess

namespace ShareableContent {

std::optional<QList<ScreenDisplay>> displays(QString* error) {
    ScreenCaptureConnection x;
    if (!x.ok()) {
        if (error) *error = ScreenAccess::noAccessDescription();
        return std::nullopt;
    }
    QList<ScreenDisplay> out;
    uint32_t index = 0;
    // The index counts along with the iterator and so is the X screen number. Each screen has a
    // root window of its own, which is why every frame starts at 0,0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(x.connection)); it.rem; xcb_screen_next(&it), ++index)
        out.append({index, screenCaptureDisplayName(), QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels)});
    return out;
}

namespace {

xcb_atom_t screenCaptureAtom(xcb_connection_t* c, const char* name) {
    // The 1 asks for an existing atom only. A name the server does not know gives XCB_ATOM_NONE,
    // which screenCaptureProperty reports as an absent property.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// The bytes of a window property (at most 64 KiB), or nothing when it is absent.
std::optional<QByteArray> screenCaptureProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                                xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // The length limit is counted in 32-bit units: 16384 × 4 = 65536 bytes.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 16384), nullptr);
    if (!reply) return std::nullopt;
    std::optional<QByteArray> out;
    // A missing property still gets a reply, with type XCB_ATOM_NONE. One of a different type than
    // asked for comes back without bytes, so the result is then empty rather than absent.
    if (reply->type != XCB_ATOM_NONE)
        out = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply) *
                                                                                      (reply->format / 8));
    free(reply);
    return out;
}

std::optional<QString> screenCaptureText(const std::optional<QByteArray>& bytes, bool utf8) {
    // Empty counts as no text, which lets get() fall back from _NET_WM_NAME to WM_NAME.
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    QByteArray text = *bytes;
    if (text.endsWith('\0')) text.chop(1);
    return utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

QList<xcb_window_t> screenCaptureTopLevels(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList) {
    QList<xcb_window_t> out;
    // A list that is present but empty is returned as it is; an absent one leads to the root's
    // children.
    if (auto list = screenCaptureProperty(c, root, clientList, XCB_ATOM_WINDOW)) {
        const auto* ids = reinterpret_cast<const xcb_window_t*>(list->constData());
        for (qsizetype i = 0; i < list->size() / qsizetype(sizeof(xcb_window_t)); ++i) out << ids[i];
        return out;
    }
    // No window manager: the root's mapped children are the top-level windows.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        // The attributes are null when the window closed after the tree was read. Input-only
        // windows are skipped because they have no contents to show.
        if (attributes && !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            out << children[i];
        free(attributes);
    }
    free(tree);
    return out;
}

} // namespace

std::optional<Content> get(bool onScreenWindowsOnly, QString* error) {
    ScreenCaptureConnection x;
    if (!x.ok()) {
        if (error) *error = ScreenAccess::noAccessDescription();
        return std::nullopt;
    }
    xcb_connection_t* c = x.connection;
    Content content;
    const xcb_atom_t clientList = screenCaptureAtom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t netName = screenCaptureAtom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = screenCaptureAtom(c, "UTF8_STRING");
    uint32_t index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++index) {
        const xcb_window_t root = it.data->root;
        const QRect screenRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels);
        const ScreenDisplay display{index, screenCaptureDisplayName(), screenRect};
        content.displays.append(display);
        for (xcb_window_t id : screenCaptureTopLevels(c, root, clientList)) {
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
            // A window manager usually puts a client inside a frame window, and the geometry's
            // position is relative to that parent. Translating the client's 0,0 gives its place on
            // the root: a borderless client at 4,24 in a frame at 100,100 lands at 104,124.
            xcb_translate_coordinates_reply_t* origin =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
            // A window can close between these requests; it is then left out, and the replies that
            // did arrive are still freed below.
            if (attributes && geometry && origin) {
                ScreenWindow window;
                window.windowID = id;
                window.display = display;
                window.frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
                // Partial overlap is enough: on a screen 1920 wide, a window at x 1900 counts and
                // one at x 1920 does not. Being covered by other windows makes no difference.
                window.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && window.frame.intersects(screenRect);
                window.title = screenCaptureText(screenCaptureProperty(c, id, netName, utf8), true);
                if (!window.title) window.title = screenCaptureText(screenCaptureProperty(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING), false);
                // WM_CLASS holds the instance and the class name, each ended by a NUL.
                if (auto wmClass = screenCaptureProperty(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
                    // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty last part, so the
                    // class is at index 1.
                    const QList<QByteArray> parts = wmClass->split('\0');
                    if (parts.size() >= 2 && !parts[1].isEmpty()) window.applicationName = QString::fromLatin1(parts[1]);
                }
                if (window.isOnScreen || !onScreenWindowsOnly) content.windows.append(window);
            }
            free(attributes);
            free(geometry);
            free(origin);
        }
    }
    return content;
}

} // namespace ShareableContent

struct ScreenStream::Sources {
    std::unique_ptr<CaptureSource> screen;
    std::unique_ptr<CaptureSource> audio;
};

ScreenStream::ScreenStream(ScreenDisplay display, ScreenStreamConfiguration configuration)
    : display_(std::move(display)), configuration_(std::move(configuration)) {
    // Looked up once here, so hasSystemAudio() can answer before the capture starts. When audio is
    // not wanted, systemAudio_ keeps its default value.
    if (configuration_.capturesAudio) systemAudio_ = CaptureDeviceList::systemAudio();
}

ScreenStream::~ScreenStream() { stopCapture(); }

// There is one handler for each type, so a second call replaces the first.
void ScreenStream::addOutput(OutputType type, Handler handler) {
    (type == OutputType::screen ? screenHandler_ : audioHandler_) = std::move(handler);
}

std::optional<QString> ScreenStream::startCapture() {
    if (sources_) return QStringLiteral("The screen capture is already running.");
    if (display_.x11Display.isEmpty() || !ScreenAccess::preflight()) return ScreenAccess::noAccessDescription();
    QRect bounds(QPoint(0, 0), display_.frame.size()); // what the grab must lie within
    QRect area = configuration_.sourceRect.value_or(bounds);
    if (configuration_.windowID) {
        ScreenCaptureConnection x;
        xcb_get_geometry_reply_t* geometry =
            x.ok() ? xcb_get_geometry_reply(x.connection, xcb_get_geometry(x.connection, *configuration_.windowID), nullptr)
                   : nullptr;
        if (!geometry) return QStringLiteral("The window to record is no longer open.");
        bounds = QRect(0, 0, geometry->width, geometry->height);
        // The default has to be taken again, because the one above was the whole display.
        area = configuration_.sourceRect.value_or(bounds);
        free(geometry);
    }
    // A configured size wins over the rectangle's own, which then supplies only the top left
    // corner.
    const QSize size = configuration_.size.isEmpty() ? area.size() : configuration_.size;
    // Tests the rectangle really grabbed. On a 1920×1080 display, 200×100 at 1720,0 just fits,
    // while at 1800,0 it would reach 2000 and is refused.
    if (size.width() < 2 || size.height() < 2 || !bounds.contains(QRect(area.topLeft(), size)))
        return QStringLiteral("The area to record (%1×%2 at %3, %4) does not lie on the %5.")
            .arg(size.width()).arg(size.height()).arg(area.x()).arg(area.y())
            .arg(configuration_.windowID ? QStringLiteral("window") : QStringLiteral("display"));

    // Puts back the screen suffix that screenCaptureDisplayName() cut off: display ":0" with ID 1
    // is opened as ":0.1".
    CaptureDevice screen{QStringLiteral("x11:%1.%2").arg(display_.x11Display).arg(display_.displayID),
                         QStringLiteral("Display %1").arg(display_.displayID), CaptureMediaType::video,
                         QStringLiteral("x11grab"), QStringLiteral("%1.%2").arg(display_.x11Display).arg(display_.displayID),
                         {}};
    CaptureSourceOptions options;
    options.videoSize = size;
    options.frameRate = configuration_.frameRate;
    // Offsets for a window count from its own corner, those for a display from the root, hence the
    // added frame origin.
    if (configuration_.windowID) {
        options.extraOptions.insert(QStringLiteral("window_id"), QString::number(*configuration_.windowID));
        options.extraOptions.insert(QStringLiteral("grab_x"), QString::number(area.x()));
        options.extraOptions.insert(QStringLiteral("grab_y"), QString::number(area.y()));
    } else {
        options.extraOptions.insert(QStringLiteral("grab_x"), QString::number(display_.frame.x() + area.x()));
        options.extraOptions.insert(QStringLiteral("grab_y"), QString::number(display_.frame.y() + area.y()));
    }
    options.extraOptions.insert(QStringLiteral("draw_mouse"), configuration_.showsCursor ? "1" : "0");

    auto sources = std::make_unique<Sources>();
    // Copied so that the callbacks, which run on capture threads, do not read this object's
    // members.
    Failure failure = failure_;
    // CaptureSource reports only a description, so each callback is bound to its output type here.
    auto failed = [failure](OutputType type) -> CaptureSource::Failure {
        return [failure, type](const QString& description) {
            if (failure) failure(type, description);
        };
    };
    sources->screen = std::make_unique<CaptureSource>(screen, options);
    Handler onFrame = screenHandler_;
    if (auto error = sources->screen->start([onFrame](const SampleBuffer& s) { if (onFrame) onFrame(s); },
                                            failed(OutputType::screen)))
        return error;
    if (hasSystemAudio()) {
        sources->audio = std::make_unique<CaptureSource>(systemAudio_, CaptureSourceOptions{});
        Handler onAudio = audioHandler_;
        if (auto error = sources->audio->start([onAudio](const SampleBuffer& s) { if (onAudio) onAudio(s); },
                                               failed(OutputType::audio))) {
            // The screen is already capturing at this point and must not outlive a failed start.
            sources->screen->stop();
            return error;
        }
    }
    // Handed over last, so every failure above leaves sources_ null and startCapture can be tried
    // again.
    sources_ = std::move(sources);
    return std::nullopt;
}

void ScreenStream::stopCapture() {
    if (!sources_) return;
    // The sources are stopped but kept, so the counters below go on asking them after a stop.
    if (sources_->screen) sources_->screen->stop();
    if (sources_->audio) sources_->audio->stop();
}

bool ScreenStream::hasSystemAudio() const { return !systemAudio_.uniqueID.isEmpty(); }
int64_t ScreenStream::framesCaptured() const { return sources_ && sources_->screen ? sources_->screen->framesDelivered() : 0; }
std::optional<double> ScreenStream::firstFrameTime() const {
    return sources_ && sources_->screen ? sources_->screen->firstSampleTime() : std::nullopt;
}

} // namespace cutova
