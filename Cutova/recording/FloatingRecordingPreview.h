// The floating preview of a screen recording: a small frameless window (240 × 160) above ordinary
// windows in the bottom-right corner of the recorded screen, showing the recording's live preview
// with a close button that appears while the pointer is over it. It never takes the keyboard
// focus; pressing anywhere else on it drags it. Closing it does not stop the recording.
//
// X11 captures the screen's pixels as shown, so unlike platforms that can leave one window out of
// a capture, the preview is part of a recording of the screen it sits on when the two overlap.
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace cutova {

class PlainButton;
class ScreenCapturePreviewView;
class ScreenPreviewSink;

// The preview's content: the live picture in a rounded black frame with a divider outline, and
// the close button in the top-right corner while hovered.
class PiPPreviewContent : public QWidget {
    Q_OBJECT
  public:
    PiPPreviewContent(std::shared_ptr<ScreenPreviewSink> sink, std::function<void()> onClose, QWidget* parent = nullptr);
    bool isHovered() const { return hovered_; }
    PlainButton* closeButton() const { return close_; }
    ScreenCapturePreviewView* previewView() const { return view_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setHovered(bool hovered);
    ScreenCapturePreviewView* view_;
    PlainButton* close_;
    bool hovered_ = false;
};

// The floating window: never the active window; a press on it starts a window move (the window
// manager's, else, when none runs, the panel follows the pointer itself until the release).
class DraggablePanel : public QWidget {
    Q_OBJECT
  public:
    explicit DraggablePanel(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::optional<QPoint> grabOffset_; // pointer minus the panel's top left, while it follows the pointer
};

class PiPPreviewPanelController : public QObject {
    Q_OBJECT
  public:
    explicit PiPPreviewPanelController(QObject* parent = nullptr);
    ~PiPPreviewPanelController() override;

    // Shows the preview on `screen` (the primary screen when null, else the first), closing one
    // already shown.
    void showPiPPreview(std::shared_ptr<ScreenPreviewSink> sink, QScreen* screen);
    void closePiPPreview();
    DraggablePanel* panel() const { return panel_; }

  private:
    QPointer<DraggablePanel> panel_;
};

} // namespace cutova
