// The small controls the clip inspector's sections share: the one-tap action button of a feature
// (symbol, title, a check mark while the feature is on, a spinner while it works), the option
// button of two-way pickers (rectangle or ellipse, translation or full), the switch of a section
// and the section title. Main thread only.
#pragma once

#include "design/PlainButton.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QString>

class QLabel;

namespace cutova {

class Spinner;

class InspectorActionButton : public QAbstractButton {
    Q_OBJECT
  public:
    InspectorActionButton(QString symbol, QString title, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }
    // A spinner in place of the trailing mark while the feature's analysis runs.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // Disabled buttons are drawn at half opacity.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString symbol_;
    bool on_ = false;
    bool busy_ = false;
    Spinner* spinner_ = nullptr;
};

// An option of a two-way picker: accent-tinted while selected, on the surface otherwise.
PlainButtonStyle optionButtonStyle(const QString& symbol, const QString& title, bool selected);
// A symbol alone in a colour, 2 px around it: the small buttons of rows and headers.
PlainButtonStyle symbolButtonStyle(const QString& symbol, double size, const QColor& color);
// A title alone in the small label font ("Cancel", "Remove", "Change").
PlainButtonStyle textButtonStyle(const QString& title, const QColor& color);
// An accent symbol and title on a faint accent fill, rounded 6 px: the sections' add buttons.
PlainButtonStyle accentTintButtonStyle(const QString& symbol, double symbolSize, const QString& title,
                                       const QFont& font, const QMargins& padding, int spacing = 6);
// Gives the button the style unless it already has its colours (a redraw at every playhead step
// then lays nothing out again).
void restyle(PlainButton* button, const PlainButtonStyle& style);

// A switch at the small size: a check box drawn as a track and knob, labelled after it.
class InspectorSwitch : public QCheckBox {
    Q_OBJECT
  public:
    explicit InspectorSwitch(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint&) const override { return true; }
};

QLabel* inspectorSectionTitle(const QString& text, QWidget* parent);
QWidget* inspectorDivider(QWidget* parent);

} // namespace cutova
