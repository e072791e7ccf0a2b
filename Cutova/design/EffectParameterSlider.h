// The compact control one numeric parameter is tuned with: a caption, the value as text (two
// decimals) that turns into a numeric field on a click, and a continuous slider below. It keeps
// its own copy of the value and reports only through its callbacks: `onEditingStart` once before
// each change begins (a drag's press, a typed commit), `onChange` with every new value, and
// `onEditingEnd` once a drag or a commit is over (where the owner ends its live edit). The owner's
// later values reach it through setValue, ignored while a drag is under way. Main thread only.
#pragma once

#include "model/EffectType.h"

#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace cutova {

// A typed entry: spaces and tabs trimmed from both ends (not newlines), then one trailing unit of
// a readout ("%", "°", "x" or "s", with or without a space before it) dropped, parsed whole as a
// decimal number with a period, then clamped to the range (an infinity to the nearer bound). Empty text,
// anything else and "nan" give nothing.
std::optional<double> parseTypedParameterValue(const QString& text, ParameterRange range);

// The slider of the control: a press anywhere on it starts a drag and moves the value there; the
// mouse wheel passes through to the scrolling panel around it.
class ParameterSliderBar : public QSlider {
    Q_OBJECT
  public:
    static constexpr int kSteps = 10000; // continuous for the eye: one step per 1/10000 of the range
    explicit ParameterSliderBar(QWidget* parent = nullptr);

    std::function<void()> onPress;
    std::function<void(int position)> onMove;
    std::function<void()> onRelease;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int positionAt(const QPoint& point) const;
    bool pressed_ = false;
};

// How a control reads its value: the text shown for a value, and the factor a typed number is
// divided by (100 where the text is a percentage). The default shows two decimals and takes a
// typed number as it is.
struct ParameterValueDisplay {
    std::function<QString(double)> format;
    double typedScale = 1;
};

class EffectParameterSlider : public QWidget {
    Q_OBJECT
  public:
    EffectParameterSlider(QString label, double value, ParameterRange range, std::function<void()> onEditingStart,
                          std::function<void(double)> onChange, QWidget* parent = nullptr);

    void setOnEditingEnd(std::function<void()> onEditingEnd) { onEditingEnd_ = std::move(onEditingEnd); }
    // A step above 0 rounds every value the control reports to a multiple of it counted from the
    // range's lower end (Kern in halves, Line in tenths); 0 keeps it continuous.
    void setStep(double step) { step_ = step; }
    // The owner's current value: taken unless a drag is under way.
    void setValue(double value);
    void setRange(ParameterRange range);
    // The text a value reads as ("37", "1.0x", "50%" or "--"); a click still opens the numeric
    // field, which shows the number without "%", "°", "x" or "s" and takes a number in the text's
    // unit.
    void setValueDisplay(ParameterValueDisplay display);

    double localValue() const { return localValue_; }
    bool isDragging() const { return isDragging_; }
    bool isEditingText() const { return isEditingText_; }
    QString valueText() const;

    QLabel* valueLabel() const { return valueLabel_; }
    QLineEdit* field() const { return field_; }
    ParameterSliderBar* slider() const { return slider_; }

    void beginValueEditing();
    void commitValueEdit();
    void cancelValueEdit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setLocalValue(double value);
    void showLocalValue();
    double stepped(double value) const;

    ParameterRange range_;
    std::function<void()> onEditingStart_;
    std::function<void(double)> onChange_;
    std::function<void()> onEditingEnd_;
    ParameterValueDisplay display_;
    double step_ = 0;
    double localValue_ = 0;
    bool isDragging_ = false;
    bool isEditingText_ = false;
    QLabel* caption_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    ParameterSliderBar* slider_ = nullptr;
};

} // namespace cutova
