// A colour well: a titled swatch that opens Qt's colour dialog (the non-native one, so it looks
// the same everywhere and can be driven in tests). While the dialog is open every colour the user
// moves to is reported live; the session ends when the dialog closes, and a cancelled dialog
// reports the colour it opened with again, so the owner's value ends where it began. The well
// keeps no value of its own beyond the swatch the owner sets. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <array>
#include <functional>

#include <QColorDialog>

namespace cutova {

// A picked colour as stored in a project: red, green, blue and alpha from 0 to 1 in sRGB.
// Colours of any other kind (HSV, HSL, CMYK, grey picks, extended-range values from a wide-gamut
// pick) are converted to sRGB first, clamped to its gamut; alpha is kept.
std::array<double, 4> storedColorComponents(const QColor& color);

class ColorWell : public QAbstractButton {
    Q_OBJECT
  public:
    // `showsAlpha` offers opacity in the dialog.
    ColorWell(const QString& title, bool showsAlpha, QWidget* parent = nullptr);

    std::function<void()> onSessionStart;        // the dialog opened
    std::function<void(const QColor&)> onChange; // a colour was picked (live)
    std::function<void()> onSessionEnd;          // the dialog closed

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    // The open dialog, if any (tests pick colours through it).
    QColorDialog* dialog() const { return dialog_; }
    void openDialog();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    bool showsAlpha_;
    QColor color_ = Qt::white;
    QPointer<QColorDialog> dialog_;
};

} // namespace cutova
