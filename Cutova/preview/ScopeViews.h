// The video scopes over the preview: `ScopeOverlayView`, a small panel in the preview's
// top-right corner shown while the scope analysis is on, with H/W/V toggles for the RGB and luma
// histogram, the waveform monitor and the vectorscope. The scopes draw the analysis service's
// published results at its refresh rate, never frame pixels.
//
// The many dots of the waveform and the vectorscope are accumulated into one image per refresh
// (a count per pixel turned into the opacity n overlapping dots would give), not drawn one shape
// at a time. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QVector2D>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QPainter;

namespace cutova {

class ScopeAnalysisService;

// The image of `points` drawn as 1 × 1 px dots of `color` at `opacity` each, overlapping dots
// adding up as translucent fills do; `size` in logical pixels, drawn at `devicePixelRatio`.
QImage accumulateDots(QSize size, double devicePixelRatio, const std::vector<QPointF>& points, const QColor& color,
                      double opacity);

// The waveform's dot centres in a w × h canvas: column k of n at x = c/2 + c·k (c = w / n), a luma
// v at y = h − v·h. No columns, no dots.
std::vector<QPointF> waveformDots(const std::vector<std::vector<float>>& columns, double width, double height);
void waveformDots(const std::vector<std::vector<float>>& columns, double width, double height, std::vector<QPointF>& out);
// The vectorscope's dot centres: (u, v) at (cx + 2R·u, cy − 2R·v), R = min(w, h)/2 − 4, those
// outside the circle left out.
std::vector<QPointF> vectorscopeDots(const std::vector<QVector2D>& points, double width, double height);
void vectorscopeDots(const std::vector<QVector2D>& points, double width, double height, std::vector<QPointF>& out);
// The x of bin i of n across a width: i/(n − 1)·w; a single bin spans the width from 0.
double histogramX(int index, int binCount, double width);

class HistogramView : public QWidget {
    Q_OBJECT
  public:
    explicit HistogramView(ScopeAnalysisService& service, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ScopeAnalysisService& service_;
};

// A scope drawn as dots: the guides, then the dots of the latest refresh accumulated into one
// image. Each scope gives its dot centres, colour and guides; the dots are worked out again on
// every refresh and resize.
class DotScopeView : public QWidget {
    Q_OBJECT
  public:
    // The accumulated dots of the latest refresh.
    const QImage& dotImage() const { return dots_; }
    void refresh();

  protected:
    DotScopeView(ScopeAnalysisService& service, QColor dotColor, double dotOpacity, QWidget* parent);
    virtual void dotCentres(std::vector<QPointF>& out) const = 0;
    virtual void paintGuides(QPainter& painter) const = 0;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    ScopeAnalysisService& service_;

  private:
    QColor dotColor_;
    double dotOpacity_;
    std::vector<QPointF> points_; // kept between refreshes
    QImage dots_;
};

class WaveformMonitorView : public DotScopeView {
    Q_OBJECT
  public:
    explicit WaveformMonitorView(ScopeAnalysisService& service, QWidget* parent = nullptr);

  protected:
    void dotCentres(std::vector<QPointF>& out) const override;
    void paintGuides(QPainter& painter) const override;
};

class VectorscopeView : public DotScopeView {
    Q_OBJECT
  public:
    explicit VectorscopeView(ScopeAnalysisService& service, QWidget* parent = nullptr);

  protected:
    void dotCentres(std::vector<QPointF>& out) const override;
    void paintGuides(QPainter& painter) const override;
};

class ScopeOverlayView : public QWidget {
    Q_OBJECT
  public:
    // Placed in the top-right corner of `parent` (the preview's overlay), following its size.
    ScopeOverlayView(ScopeAnalysisService& service, QWidget* parent);

    QAbstractButton* toggle(int index) const { return toggles_[size_t(index)]; }
    HistogramView* histogram() const { return histogram_; }
    WaveformMonitorView* waveform() const { return waveform_; }
    VectorscopeView* vectorscope() const { return vectorscope_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    void sync();

    ScopeAnalysisService& service_;
    std::vector<QAbstractButton*> toggles_;
    HistogramView* histogram_ = nullptr;
    WaveformMonitorView* waveform_ = nullptr;
    VectorscopeView* vectorscope_ = nullptr;
    bool showHistogram_ = true;
    bool showWaveform_ = false;
    bool showVectorscope_ = false;
};

} // namespace cutova
