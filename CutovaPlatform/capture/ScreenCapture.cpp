#include "capture/ScreenCapture.h"

#include "capture/CaptureSource.h"

#include <xcb/xcb.h>

namespace cutova {

namespace {

// $DISPLAY without its screen suffix (":0.1" → ":0"); empty when unset.
QString screenCaptureDisplayName() {
    QString name = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    const int dot = name.indexOf(QLatin1Char('.'), colon < 0 ? 0 : colon);
    if (colon >= 0 && dot > colon) name.truncate(dot);
    return name;
}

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

bool preflight() { return ScreenCaptureConnection().ok(); }
bool request() { return preflight(); }

QString noAccessDescription() {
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
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(x.connection)); it.rem; xcb_screen_next(&it), ++index)
        out.append({index, screenCaptureDisplayName(), QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels)});
    return out;
}

} // namespace ShareableContent

struct ScreenStream::Sources {
    std::unique_ptr<CaptureSource> screen;
    std::unique_ptr<CaptureSource> audio;
};

ScreenStream::ScreenStream(ScreenDisplay display, ScreenStreamConfiguration configuration)
    : display_(std::move(display)), configuration_(std::move(configuration)) {
    if (configuration_.capturesAudio) systemAudio_ = CaptureDeviceList::systemAudio();
}

ScreenStream::~ScreenStream() { stopCapture(); }

void ScreenStream::addOutput(OutputType type, Handler handler) {
    (type == OutputType::screen ? screenHandler_ : audioHandler_) = std::move(handler);
}

std::optional<QString> ScreenStream::startCapture() {
    if (sources_) return QStringLiteral("The screen capture is already running.");
    if (display_.x11Display.isEmpty() || !ScreenAccess::preflight()) return ScreenAccess::noAccessDescription();
    const QRect area = configuration_.sourceRect.value_or(QRect(QPoint(0, 0), display_.frame.size()));
    const QSize size = configuration_.size.isEmpty() ? area.size() : configuration_.size;
    if (size.width() < 2 || size.height() < 2 || !QRect(QPoint(0, 0), display_.frame.size()).contains(QRect(area.topLeft(), size)))
        return QStringLiteral("The area to record (%1×%2 at %3, %4) does not lie on the display.")
            .arg(size.width()).arg(size.height()).arg(area.x()).arg(area.y());

    CaptureDevice screen{QStringLiteral("x11:%1.%2").arg(display_.x11Display).arg(display_.displayID),
                         QStringLiteral("Display %1").arg(display_.displayID), CaptureMediaType::video,
                         QStringLiteral("x11grab"), QStringLiteral("%1.%2").arg(display_.x11Display).arg(display_.displayID),
                         {}};
    CaptureSourceOptions options;
    options.videoSize = size;
    options.frameRate = configuration_.frameRate;
    options.extraOptions.insert(QStringLiteral("grab_x"), QString::number(display_.frame.x() + area.x()));
    options.extraOptions.insert(QStringLiteral("grab_y"), QString::number(display_.frame.y() + area.y()));
    options.extraOptions.insert(QStringLiteral("draw_mouse"), configuration_.showsCursor ? "1" : "0");

    auto sources = std::make_unique<Sources>();
    Failure failure = failure_;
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
            sources->screen->stop();
            return error;
        }
    }
    sources_ = std::move(sources);
    return std::nullopt;
}

void ScreenStream::stopCapture() {
    if (!sources_) return;
    if (sources_->screen) sources_->screen->stop();
    if (sources_->audio) sources_->audio->stop();
}

bool ScreenStream::hasSystemAudio() const { return !systemAudio_.uniqueID.isEmpty(); }
int64_t ScreenStream::framesCaptured() const { return sources_ && sources_->screen ? sources_->screen->framesDelivered() : 0; }

} // namespace cutova
