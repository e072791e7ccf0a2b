/*
 * Shows a running screen recording in a small frameless window that stays on top, can be dragged
 * and does not take the focus. The controller builds a panel holding the content and, above it, an
 * outline, and places it on a screen. Mouse presses that the content leaves unhandled reach the
 * panel, which moves itself. The close button appears while the pointer is over the content, and
 * its click runs a callback that leads back to the controller, which hides the panel and deletes
 * it later.
 */
#include "recording/FloatingRecordingPreview.h"

#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "recording/CapturePreviewViews.h"
#include "recording/RecordSheetRules.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace cutova {

PiPPreviewContent::PiPPreviewContent(std::shared_ptr<ScreenPreviewSink> sink, std::function<void()> onClose,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("PiPPreviewContent"));
    setAttribute(Qt::WA_Hover);
    view_ = new ScreenCapturePreviewView(std::move(sink), this);
    view_->setCornerRadius(10);
    // Presses pass through the picture to the content and, unhandled there, on to the panel, so
    // the window can be dragged by its picture.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QColor symbol(255, 255, 255);
    symbol.setAlphaF(0.8f);
    close_ = new PlainButton({.symbol = QStringLiteral("xmark.circle.fill"), .symbolSize = 16, .foreground = symbol,
                              .padding = {6, 6, 6, 6}},
                             this);
    close_->setObjectName(QStringLiteral("pipCloseButton"));
    close_->setToolTip(QStringLiteral("Close the preview (the recording goes on)"));
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    close_->hide();
    resize(kFloatingPreviewSize);
}

void PiPPreviewContent::resizeEvent(QResizeEvent*) {
    view_->setGeometry(rect());
    const QSize s = close_->sizeHint();
    // Keeps the button in the top right corner at its preferred size.
    close_->setGeometry(width() - s.width(), 0, s.width(), s.height());
}

void PiPPreviewContent::setHovered(bool hovered) {
    hovered_ = hovered;
    close_->setVisible(hovered);
    if (hovered) close_->raise();
}

void PiPPreviewContent::enterEvent(QEnterEvent*) { setHovered(true); }
void PiPPreviewContent::leaveEvent(QEvent*) { setHovered(false); }

void PiPPreviewContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, Qt::black);
}

DraggablePanel::DraggablePanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void DraggablePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    grabOffset_.reset();
    // Where the platform takes over the move, the offset stays empty and mouseMoveEvent does
    // nothing, so the two ways of moving never compete.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // A press at (500, 400) on a panel at (460, 380) stores (40, 20); with the pointer at (510,
    // 405) the panel then moves to (470, 385).
    grabOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void DraggablePanel::mouseMoveEvent(QMouseEvent* event) {
    if (grabOffset_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *grabOffset_);
}

void DraggablePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) grabOffset_.reset();
}

namespace {

// The outline drawn over the content, in the divider colour.
class PiPPreviewOutline : public QWidget {
  public:
    explicit PiPPreviewOutline(QWidget* parent) : QWidget(parent) {
        // The outline lies over the whole content, so it must let the mouse through for hovering
        // and the close button to work.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(CutovaColors::divider(), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

PiPPreviewPanelController::PiPPreviewPanelController(QObject* parent) : QObject(parent) {}

PiPPreviewPanelController::~PiPPreviewPanelController() { closePiPPreview(); }

void PiPPreviewPanelController::showPiPPreview(std::shared_ptr<ScreenPreviewSink> sink, QScreen* screen) {
    // Removes an earlier panel first, so that a repeated call replaces it.
    closePiPPreview();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().front();
    auto* panel = new DraggablePanel;
    panel->setObjectName(QStringLiteral("FloatingRecordingPreview"));
    panel->setWindowTitle(QStringLiteral("Recording Preview"));
    // The panel is deleted late and can briefly outlive the controller; the guarded pointer turns
    // a click in that time into nothing.
    QPointer<PiPPreviewPanelController> self(this);
    auto* content = new PiPPreviewContent(std::move(sink), [self] {
        if (self) self->closePiPPreview();
    }, panel);
    auto* outline = new PiPPreviewOutline(panel);
    content->setGeometry(QRect(QPoint(0, 0), kFloatingPreviewSize));
    outline->setGeometry(QRect(QPoint(0, 0), kFloatingPreviewSize));
    outline->raise();
    // This raises the button only among the content's own children, above the picture; the outline
    // is still over it.
    content->closeButton()->raise();
    if (screen) panel->setScreen(screen);
    // With no screen at all, the panel keeps its standard size at the origin.
    panel->setGeometry(screen ? floatingPreviewFrame(screen->availableGeometry())
                              : QRect(QPoint(0, 0), kFloatingPreviewSize));
    panel_ = panel;
    panel->show();
}

void PiPPreviewPanelController::closePiPPreview() {
    if (panel_) {
        panel_->hide();
        // The call can come from the click of a button inside this very panel, so deletion waits
        // for the event loop while hiding takes effect at once.
        panel_->deleteLater();
    }
    panel_ = nullptr;
}

} // namespace cutova
