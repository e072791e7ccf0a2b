// The screen-region picker: `RegionSelectionOverlay` dims a whole display, lets the user drag out
// a rectangle (at least 100 × 100), adjust it with eight handles and confirm (Return, "Confirm")
// or cancel (Escape, "Cancel"). Its coordinates are the display's own: origin at the display's
// top-left corner, y down, exactly as large as the display, which is the form the recording
// service takes a region in. Confirm hands the selection back standardised (an inverted
// selection's positive extents) and cut to the display; it does nothing before a selection exists.
//
// `RegionSelectionPanelController` shows the overlay as a frameless, translucent, full-screen
// window above everything on the screen of the chosen display, and closes it after either
// callback; showing it again first closes the picker already shown. Main thread only.
#pragma once

#include "capture/ScreenCapture.h"
#include "recording/RecordSheetRules.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace cutova {

class PlainButton;

class RegionSelectionOverlay : public QWidget {
    Q_OBJECT
  public:
    RegionSelectionOverlay(QSizeF displaySize, std::function<void(QRectF)> onConfirm, std::function<void()> onCancel,
                           QWidget* parent = nullptr);

    const std::optional<QRectF>& selectionRect() const { return selectionRect_; }
    QSizeF displaySize() const { return displaySize_; }
    PlainButton* cancelButton() const { return cancel_; }
    PlainButton* confirmButton() const { return confirm_; }
    // Confirm with the current selection (nothing without one) and Cancel.
    void confirm();
    void cancel();
    // The handle whose hit area holds `point`, if any.
    std::optional<RegionResizeHandle> handleAt(QPointF point) const;
    // A still of the display to show (dimmed, the selection undimmed) behind the picker, which
    // then needs no compositing manager to be seen: the overlay is opaque. None: translucent.
    void setBackdrop(const QImage& still);
    const QImage& backdrop() const { return backdrop_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeButtons();

    QSizeF displaySize_;
    std::function<void(QRectF)> onConfirm_;
    std::function<void()> onCancel_;
    std::optional<QRectF> selectionRect_;
    // The gesture under way: a press point, then either drawing (past 4 points) or a handle drag.
    std::optional<QPointF> pressPoint_;
    std::optional<QPointF> dragStart_;
    std::optional<RegionResizeHandle> dragHandle_;
    std::optional<QPointF> handleDragStart_;
    std::optional<QRectF> handleDragOriginalRect_;
    QImage backdrop_;
    QWidget* buttonRow_ = nullptr;
    PlainButton* cancel_ = nullptr;
    PlainButton* confirm_ = nullptr;
};

class RegionSelectionPanelController : public QObject {
    Q_OBJECT
  public:
    explicit RegionSelectionPanelController(QObject* parent = nullptr);
    ~RegionSelectionPanelController() override;

    void showRegionSelection(const ScreenDisplay& display, std::function<void(QRectF)> onConfirm,
                             std::function<void()> onCancel);
    // Hides and drops the picker, if one is shown.
    void close();
    RegionSelectionOverlay* panel() const { return panel_; }

    // The screen that shows the display (the n-th X screen's screens, in order); none when the
    // application has no such screen.
    static QScreen* screenForDisplay(const ScreenDisplay& display);
    // Its frame on the desktop, or (0, 0) with the display's size when no screen shows it.
    static QRect screenFrame(const ScreenDisplay& display);

  private:
    QPointer<RegionSelectionOverlay> panel_;
};

} // namespace cutova
