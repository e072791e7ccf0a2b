// The three colour-grading editors of one effect of a clip, hosted by the colour tab and by the
// effect row of their kind:
//  - `ColorWheelsGroupView`: lift, gamma and gain wheels (a puck dragged over a hue ring sets a
//    red, green and blue offset; a double click resets them), a master slider under each, and an
//    intensity row;
//  - `CurveEditorView`: M, R, G and B tabs over a square canvas of the four tone curves; a double
//    click adds a point (at most 5), a handle drags its point, a handle's menu deletes an inner
//    point; an intensity row;
//  - `HSLCorrectionView`: a hue spectrum with the target-hue handle and two range handles over a
//    band overlay that wraps around the ends as the renderer does (a press off the range handles
//    aims the target there), and rows for the target hue, the shifts, the softness and the
//    intensity.
// Each reads every value from the effect it was last handed and writes through the engine: one
// "Change Effect" step per drag, click or slider gesture, live writes in between, the gesture's
// end closing the live edit. A curve drag stays on the point it started on even when that point
// passes a neighbour. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "inspector/ColorEditorMath.h"
#include "model/Effect.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace cutova {

class AppState;
class KeyframeableParameterRow;
class ParameterSliderBar;
class PlainButton;
class TimelineViewModel;

// The clip and engine every editor writes through, and the one gesture step they share.
class ColorEditorBase : public QWidget {
    Q_OBJECT
  public:
    ColorEditorBase(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                    QWidget* parent);
    const Effect& effect() const { return effect_; }
    // The effect as now stored: everything drawn follows it.
    virtual void setEffect(Effect effect);
    // The rows' values and diamonds again, for a new playhead time.
    void refreshAtPlayhead();
    const std::vector<KeyframeableParameterRow*>& parameterRows() const { return rows_; }

  protected:
    void beginStep();
    void write(const QString& key, double value);
    void write(const std::vector<ParameterWrite>& writes);
    void endStep();
    KeyframeableParameterRow* addRow(const QString& key, double lower, double upper);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    Effect effect_;
    std::vector<KeyframeableParameterRow*> rows_;
};

// The disc of one wheel: hue ring, inner disc, shading, centre mark and puck.
class ColorWheelDisc : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kWheelSize = 90;
    static constexpr double kPuckSize = 12;
    explicit ColorWheelDisc(QWidget* parent);
    void setColor(WheelColor color);
    // The puck's centre in the disc's coordinates.
    QPointF puckCentre() const;

    std::function<void(QPointF)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void()> onDoubleClick;
    // Whether the press or double-click being handled is the second click of a double click on
    // the disc: its owner keeps it in the first click's undo step.
    bool isSecondClick() const { return secondClick_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void notePress(const QMouseEvent* event);

    WheelColor color_;
    bool dragging_ = false;
    bool secondClick_ = false;
    std::optional<quint64> lastPress_; // the timestamp of the last press on the disc
};

class ColorWheelsGroupView : public ColorEditorBase {
    Q_OBJECT
  public:
    struct Wheel {
        QString label, rParam, gParam, bParam, masterParam;
        ColorWheelDisc* disc = nullptr;
        ParameterSliderBar* master = nullptr;
        bool isDragging = false;
    };

    ColorWheelsGroupView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                         QWidget* parent = nullptr);
    void setEffect(Effect effect) override;
    const std::vector<Wheel>& wheels() const { return wheels_; }

  private:
    void updateWheel(Wheel& wheel);
    std::vector<Wheel> wheels_;
};

class CurveCanvas;

class CurveEditorView : public ColorEditorBase {
    Q_OBJECT
  public:
    static constexpr double kPointSize = 8;
    CurveEditorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                    QWidget* parent = nullptr);
    void setEffect(Effect effect) override;

    CurveChannel selectedChannel() const { return channel_; }
    void setSelectedChannel(CurveChannel channel);
    const std::vector<PlainButton*>& channelTabs() const { return tabs_; }
    QWidget* canvas() const;
    // The canvas position of a curve value (x, y), and a handle's sorted position under a point.
    QPointF canvasPoint(double x, double y) const;
    std::optional<int> handleAt(QPointF point) const;

    // The gestures, as the canvas reports them.
    void addPoint(QPointF at);
    void dragPoint(int k, QPointF at);
    void endDrag();
    void deletePoint(int k);
    // The handle menu: "Delete Point" for an inner point, else nothing (null).
    QMenu* pointMenu(int k, QWidget* parent);

  private:
    CurveChannel channel_ = CurveChannel::master;
    std::vector<PlainButton*> tabs_;
    CurveCanvas* canvas_ = nullptr;
    std::optional<int> dragSlot_;
};

class HSLSpectrum;

class HSLCorrectionView : public ColorEditorBase {
    Q_OBJECT
  public:
    static constexpr double kSpectrumHeight = 28;
    enum class Handle { center, left, right };

    HSLCorrectionView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                      QWidget* parent = nullptr);
    void setEffect(Effect effect) override;

    QWidget* spectrum() const;
    // A handle's x in the spectrum's coordinates (its centre line).
    double handleX(Handle handle) const;
    void dragHandle(Handle handle, double x);
    void endDrag(Handle handle);
    bool isDragging(Handle handle) const;

  private:
    HSLSpectrum* spectrum_ = nullptr;
    bool isDraggingCenter_ = false, isDraggingLeft_ = false, isDraggingRight_ = false;
};

} // namespace cutova
