/*
 * Carries pictures from capture callbacks to small painted views, and draws a sound level as a
 * coloured bar. The camera session gets its samples either from a source it starts itself or from
 * a handler set on a session that already runs, and both store the newest picture and a running
 * count under one mutex. The two picture views poll such a count on a timer and repaint only when
 * it has changed, so frames that arrive between two ticks are skipped rather than queued. The
 * level bar has no timer and repaints when it is given a new value.
 */
#include "recording/CapturePreviewViews.h"

#include "capture/CaptureSession.h"
#include "capture/CaptureSource.h"
#include "design/DesignSystem.h"
#include "recording/RecordSheetRules.h"
#include "recording/ScreenPreviewSink.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <utility>

namespace cutova {

namespace {

// 66 ms gives about 15 ticks a second, in step with the 15 frames a second asked of the camera
// below.
constexpr int kCapturePreviewRefreshMs = 66;

// The rectangle `image` covers when it fills `bounds` (crop) or fits in it (letterbox), centred.
QRectF capturePreviewImageRect(QSizeF image, const QRectF& bounds, bool fill) {
    // Returning early keeps an empty image from causing a division by zero in the scale.
    if (image.isEmpty() || bounds.isEmpty()) return bounds;
    // A 640x480 image in 320x180 bounds has the ratios 0.5 and 0.375. Filling takes 0.5 and gives
    // 320x240, so 30 is cut off above and below; fitting takes 0.375 and gives 240x180, with 40
    // free on either side.
    const double scale = fill ? std::max(bounds.width() / image.width(), bounds.height() / image.height())
                              : std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF shown = image * scale;
    return {bounds.center().x() - shown.width() / 2, bounds.center().y() - shown.height() / 2, shown.width(),
            shown.height()};
}

} // namespace

CameraPreviewSession::CameraPreviewSession(const CaptureDevice& camera, QObject* parent)
    : QObject(parent), camera_(camera) {
    CaptureSourceOptions options;
    options.videoSize = captureModeForPreset(camera.modes, CapturePreset::medium);
    options.frameRate = 15;
    source_ = std::make_unique<CaptureSource>(camera, options);
    // The callback holds only a weak reference, so a sample delivered after this object is gone
    // finds nothing to lock and is dropped.
    std::weak_ptr<Frames> frames = frames_;
    failure_ = source_->start([frames](const SampleBuffer& sample) {
        if (sample.image.isNull()) return;
        if (auto f = frames.lock()) {
            std::lock_guard lock(f->mutex);
            f->frame = sample.image;
            ++f->count;
        }
    });
}

CameraPreviewSession::CameraPreviewSession(CaptureSession& running, const CaptureDevice& camera, QObject* parent)
    : QObject(parent), camera_(camera), tapped_(&running) {
    std::weak_ptr<Frames> frames = frames_;
    // Takes the session's preview handler until stopRunning() sets an empty one; the samples are
    // stored just as from an own source.
    running.setVideoPreviewHandler([frames](const SampleBuffer& sample) {
        if (sample.image.isNull()) return;
        if (auto f = frames.lock()) {
            std::lock_guard lock(f->mutex);
            f->frame = sample.image;
            ++f->count;
        }
    });
}

CameraPreviewSession::~CameraPreviewSession() { stopRunning(); }

// A tapped session counts as running for as long as the pointer is set; its own state is not
// asked.
bool CameraPreviewSession::isRunning() const { return tapped_ || (source_ && source_->isRunning()); }

void CameraPreviewSession::stopRunning() {
    if (source_) source_->stop();
    // The pointer is cleared as it is read, so a second call, such as the destructor's after an
    // explicit stop, does not touch the other session again.
    if (tapped_) std::exchange(tapped_, nullptr)->setVideoPreviewHandler({});
}

QImage CameraPreviewSession::latestFrame() const {
    std::lock_guard lock(frames_->mutex);
    return frames_->frame;
}

int64_t CameraPreviewSession::framesShown() const {
    std::lock_guard lock(frames_->mutex);
    return frames_->count;
}

CameraPreviewView::CameraPreviewView(QWidget* parent) : QWidget(parent), refresh_(new QTimer(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    refresh_->setInterval(kCapturePreviewRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] {
        // Without a session the count is -1, which no real count equals, so losing or gaining a
        // session also shows as a change.
        const int64_t shown = session_ ? session_->framesShown() : -1;
        if (shown != shown_) {
            shown_ = shown;
            update();
        }
    });
    refresh_->start();
}

void CameraPreviewView::setSession(CameraPreviewSession* session) {
    session_ = session;
    shown_ = -1;
    update();
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset keeps the one-pixel outline wholly inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    p.fillPath(shape, Qt::black);
    const QImage frame = session_ ? session_->latestFrame() : QImage();
    // The frame is tested before the running state, so the last picture stays up after a stop. A
    // running session with no frame yet shows plain black.
    if (!frame.isNull()) {
        p.save();
        p.setClipPath(shape);
        p.drawImage(capturePreviewImageRect(frame.size(), bounds, true), frame);
        p.restore();
    } else if (!session_ || !session_->isRunning()) {
        // No picture to show: say why rather than leave a black box.
        const QString why = session_ && session_->failure()
                                ? *session_->failure()
                                : QStringLiteral("The camera's picture cannot be shown: the camera serves only the "
                                                 "recording.");
        p.setPen(CutovaColors::textSecondary());
        p.setFont(CutovaTypography::caption());
        p.drawText(bounds.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, why);
    }
    // Drawn last, with the clip lifted, so that the picture does not cover the outline.
    p.setPen(QPen(CutovaColors::divider(), 1));
    p.drawPath(shape);
}

ScreenCapturePreviewView::ScreenCapturePreviewView(std::shared_ptr<ScreenPreviewSink> sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), refresh_(new QTimer(this)) {
    refresh_->setInterval(kCapturePreviewRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] {
        const int64_t shown = sink_ ? sink_->framesShown() : -1;
        if (shown != shown_) {
            shown_ = shown;
            update();
        }
    });
    refresh_->start();
}

void ScreenCapturePreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(shape);
    const QImage frame = sink_ ? sink_->latestFrame() : QImage();
    // Until the first frame comes nothing is painted, and what lies behind the view shows through.
    if (!frame.isNull()) p.drawImage(capturePreviewImageRect(frame.size(), QRectF(rect()), false), frame);
}

RecordingLevelMeterView::RecordingLevelMeterView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(8);
    setMinimumWidth(40);
}

void RecordingLevelMeterView::setLevelDB(float levelDB) {
    // NaN never equals itself, so without the second test a repeated NaN would repaint every time.
    if (levelDB == levelDB_ || (std::isnan(levelDB) && std::isnan(levelDB_))) return;
    levelDB_ = levelDB;
    update();
}

void RecordingLevelMeterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), 4, 4);
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, w, h), CutovaColors::surface());
    const LevelMeterZones z = levelMeterZones(levelDB_, w);
    if (z.green > 0) p.fillRect(QRectF(0, 0, z.green, h), CutovaColors::success());
    if (z.warning > 0) p.fillRect(QRectF(z.warningStart, 0, z.warning, h), CutovaColors::warning());
    if (z.error > 0) p.fillRect(QRectF(z.errorStart, 0, z.error, h), CutovaColors::error());
}

} // namespace cutova
