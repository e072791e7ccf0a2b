// The stereo level meter beside the preview: a dB scale (0, -6, -12, -24, -48) and two bars on a
// -50 to 0 dB scale, each the smoothed RMS level as a column in green, yellow (from -12 dB) and
// red (from -3 dB) with the held peak as a 2 px line coloured by its own level. It only displays
// the meter service's published levels; 32 px wide. Main thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

namespace cutova {

class AudioMeterService;

// What one bar draws at a height: at most five filled rectangles, bottom-up, in bar coordinates
// (y grows downwards), the first the whole bar's background.
struct MeterBarShape {
    struct Fill {
        QRectF rect;
        QColor color;
    };
    std::vector<Fill> fills;
};
MeterBarShape meterBarShape(float rmsDB, float peakDB, double width, double height);

class AudioLevelMeterView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int meterWidth = 32;
    static constexpr int scaleWidth = 14;
    static constexpr int barWidth = 6;

    explicit AudioLevelMeterView(AudioMeterService& meterService, QWidget* parent = nullptr);

    // The bars' rectangles in this widget.
    QRectF leftBarRect() const;
    QRectF rightBarRect() const;
    // The centre of a scale label, in this widget.
    QPointF scaleLabelCentre(int markDB) const;

    QSize sizeHint() const override { return QSize(meterWidth, 200); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AudioMeterService& meter_;
};

} // namespace cutova
