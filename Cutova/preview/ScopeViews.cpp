/*
 * Draws a histogram, a waveform monitor and a vectorscope from the results a shared analysis
 * service publishes, and stacks them in a panel held at the top right of its parent. The histogram
 * builds its paths from the service's bins whenever it paints. The other two turn a new result
 * into dot positions, count those per pixel into an image, and merely draw that image when
 * painting. The toggles choose which scopes show, while the service's active flag shows or hides
 * the panel as a whole.
 */
#include "preview/ScopeViews.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "playback/ScopeAnalysisService.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace cutova {

namespace {

constexpr double kCornerRadius = 6;

// The clip stays set on the painter, so this has to run before the background, guides and dots for
// all of them to be cut to the rounded corners.
void clipRounded(QPainter& painter, const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    painter.setClipPath(path);
}

QColor scopeBackground() {
    return withOpacity(CutovaColors::background(), 0.85);
}

// One H / W / V toggle: the letter on a 20 × 20 rounded square, accent while on.
class ScopeToggle : public QAbstractButton {
  public:
    ScopeToggle(QString letter, QString help, QWidget* parent) : QAbstractButton(parent) {
        setText(std::move(letter));
        setToolTip(help);
        setCheckable(true);
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, isChecked() ? withOpacity(CutovaColors::accent(), 0.2) : withOpacity(CutovaColors::background(), 0.6));
        QFont font = CutovaTypography::monoSmall();
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(isChecked() ? CutovaColors::accent() : CutovaColors::textTertiary());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

QImage accumulateDots(QSize size, double dpr, const std::vector<QPointF>& points, const QColor& color, double opacity) {
    // Rounded to a whole number so that a dot covers a whole block of pixels: ratio 1.5 gives 2,
    // ratio 1.25 gives 1. The image carries this rounded ratio, so it still draws at its logical
    // size.
    const int scale = std::max(1, int(std::lround(dpr)));
    const int w = size.width() * scale, h = size.height() * scale;
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    if (w <= 0 || h <= 0 || points.empty()) return image;
    // A 1 × 1 dot centred on the point covers the pixel block it falls in. The counts buffer is
    // kept between refreshes (main thread only), so a refresh allocates nothing but the image.
    static std::vector<std::uint16_t> counts;
    // The buffer is shared by all callers, so the counts of the previous scope must be zeroed and
    // the length fitted to this image.
    counts.assign(size_t(w) * size_t(h), 0);
    const double right = size.width(), bottom = size.height();
    // The bounds test is a negated "inside" test so that a NaN coordinate, for which every
    // comparison is false, is skipped as well and never reaches the cast to int.
    for (const QPointF& point : points) {
        // Inside the canvas the coordinates are not negative, so truncation is the floor.
        if (!(point.x() >= 0 && point.y() >= 0 && point.x() < right && point.y() < bottom)) continue;
        // Truncating before scaling snaps the dot to a logical pixel: at scale 2 the point (10.7,
        // 3.2) gives (20, 6) and covers columns 20 and 21 of rows 6 and 7.
        const int x = int(point.x()) * scale, y = int(point.y()) * scale;
        for (int dy = 0; dy < scale && y + dy < h; ++dy)
            for (int dx = 0; dx < scale && x + dx < w; ++dx) {
                // The count stops at 65535. Wrapping round to 0 would make the densest pixel
                // transparent.
                std::uint16_t& c = counts[size_t(y + dy) * size_t(w) + size_t(x + dx)];
                if (c < 0xFFFF) ++c;
            }
    }
    // n dots at opacity a cover 1 − (1 − a)^n; past 255 dots the pixel is as good as opaque.
    std::array<QRgb, 256> table{};
    // At entry n this holds (1 − a)^n, so entry 0 is fully transparent. With a = 0.15, one dot
    // gives alpha 38 and two give 71. The alpha of `color` itself is not used.
    double transparency = 1.0;
    for (int n = 0; n < 256; ++n) {
        table[size_t(n)] =
            qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround((1.0 - transparency) * 255))));
        transparency *= 1.0 - opacity;
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint16_t* row = counts.data() + size_t(y) * size_t(w);
        // Pixels without a dot are left as the transparent fill made them.
        for (int x = 0; x < w; ++x)
            if (row[x]) line[x] = table[std::min<size_t>(row[x], 255)];
    }
    return image;
}

std::vector<QPointF> waveformDots(const std::vector<std::vector<float>>& columns, double width, double height) {
    std::vector<QPointF> dots;
    waveformDots(columns, width, height, dots);
    return dots;
}

// Fills the caller's vector instead of returning a new one, so a view that refreshes often can
// reuse its capacity.
void waveformDots(const std::vector<std::vector<float>>& columns, double width, double height, std::vector<QPointF>& dots) {
    dots.clear();
    if (columns.empty() || width <= 0) return;
    // Four columns across 200 px give c = 50 and dots at x = 25, 75, 125 and 175; a luma of 0.25
    // in a height of 80 lands at y = 60.
    const double c = width / double(columns.size());
    for (size_t k = 0; k < columns.size(); ++k)
        for (float v : columns[k]) dots.emplace_back(c * 0.5 + c * double(k), height - double(v) * height);
}

std::vector<QPointF> vectorscopeDots(const std::vector<QVector2D>& points, double width, double height) {
    std::vector<QPointF> dots;
    vectorscopeDots(points, width, height, dots);
    return dots;
}

void vectorscopeDots(const std::vector<QVector2D>& points, double width, double height, std::vector<QPointF>& dots) {
    dots.clear();
    // A 100 × 100 canvas gives a centre of 50 and R = 46. The point (0.5, 0) lands at (96, 50),
    // just on the circle, while (0.5, 0.5) is about 65 px from the centre and is dropped. A side
    // of 8 px or less leaves no circle and so no dots.
    const double cx = width / 2, cy = height / 2, R = std::min(width, height) / 2 - 4;
    if (R <= 0) return;
    for (const QVector2D& p : points) {
        const double x = cx + 2 * R * p.x(), y = cy - 2 * R * p.y();
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R) dots.emplace_back(x, y);
    }
}

double histogramX(int index, int binCount, double width) {
    // The last bin lands exactly on the right edge: of 256 bins across 200 px, bin 0 is at 0 and
    // bin 255 at 200. The test for a single bin avoids dividing by zero.
    return binCount > 1 ? double(index) / double(binCount - 1) * width : 0;
}

// ---------------------------------------------------------------- histogram

HistogramView::HistogramView(ScopeAnalysisService& service, QWidget* parent) : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("histogram"));
    setFixedSize(200, 80);
    // Only the luma result asks for a repaint, though the paint reads R, G and B too. update()
    // defers the paint to the event loop, so channels set later in the same turn are still picked
    // up.
    service_.histogramLuma.subscribe(this, [this](const auto&) { update(); });
}

void HistogramView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    clipRounded(p, rect());
    p.fillRect(rect(), scopeBackground());
    // Any number of bins spreads across the width; one bin is a flat area, none draws nothing.
    auto area = [&](const std::vector<float>& bins) {
        QPainterPath path;
        const int n = int(bins.size());
        path.moveTo(0, h);
        if (n == 1) {
            // One bin needs a point at both edges. Through the loop below it would get x = 0
            // alone, and the area would be a triangle instead of a flat band.
            path.lineTo(0, h - bins[0] * h);
            path.lineTo(w, h - bins[0] * h);
        }
        for (int i = 0; n > 1 && i < n; ++i) path.lineTo(histogramX(i, n, w), h - bins[size_t(i)] * h);
        path.lineTo(w, h);
        path.closeSubpath();
        return path;
    };
    // Points at the service's own vectors instead of copying them; the pointers are used within
    // this paint alone.
    const std::pair<const std::vector<float>*, QColor> channels[] = {
        {&*service_.histogramR, QColor(255, 0, 0)}, {&*service_.histogramG, QColor(0, 255, 0)}, {&*service_.histogramB, QColor(0, 0, 255)}};
    p.setPen(Qt::NoPen);
    for (const auto& [bins, color] : channels)
        if (!bins->empty()) p.fillPath(area(*bins), withOpacity(color, 0.4));
    const std::vector<float>& luma = *service_.histogramLuma;
    if (!luma.empty()) {
        QPainterPath line;
        const int n = int(luma.size());
        // The luma line is stroked after the fills so that it stays readable on top of them.
        line.moveTo(0, h - luma[0] * h);
        if (n == 1) line.lineTo(w, h - luma[0] * h);
        for (int i = 1; i < n; ++i) line.lineTo(histogramX(i, n, w), h - luma[size_t(i)] * h);
        p.strokePath(line, QPen(withOpacity(Qt::white, 0.7), 1));
    }
}

// ---------------------------------------------------------------- dot scopes

DotScopeView::DotScopeView(ScopeAnalysisService& service, QColor dotColor, double dotOpacity, QWidget* parent)
    : QWidget(parent), service_(service), dotColor_(dotColor), dotOpacity_(dotOpacity) {}

// The costly work is done here, so a repaint for any other reason reuses the finished image. It
// calls the pure virtual dotCentres(), so it must not be called from this class's constructor.
void DotScopeView::refresh() {
    dotCentres(points_);
    dots_ = accumulateDots(size(), devicePixelRatioF(), points_, dotColor_, dotOpacity_);
    update();
}

// Dot positions and image size both depend on the widget's size, so the old image cannot be kept.
void DotScopeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void DotScopeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    clipRounded(p, rect());
    p.fillRect(rect(), scopeBackground());
    paintGuides(p);
    // A dot at x = 25.0 fills the pixel from 25 to 26, whose centre is 25.5. Shifting the image by
    // half a pixel puts that centre back on the point.
    p.drawImage(QPointF(-0.5, -0.5), dots_);
}

// ---------------------------------------------------------------- waveform monitor

WaveformMonitorView::WaveformMonitorView(ScopeAnalysisService& service, QWidget* parent)
    : DotScopeView(service, QColor(0, 255, 0), 0.15, parent) {
    setObjectName(QStringLiteral("waveformMonitor"));
    setFixedSize(200, 80);
    service_.waveformColumns.subscribe(this, [this](const auto&) { refresh(); });
    // Builds the first image once the derived class exists, which the base constructor could not
    // do.
    refresh();
}

void WaveformMonitorView::dotCentres(std::vector<QPointF>& out) const {
    waveformDots(*service_.waveformColumns, width(), height(), out);
}

void WaveformMonitorView::paintGuides(QPainter& p) const {
    const double w = width(), h = height();
    p.setPen(QPen(withOpacity(Qt::white, 0.1), 0.5));
    // In a height of 80 the lines fall at y = 80, 60, 40, 20 and 0, the same scale waveformDots()
    // uses for luma.
    for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) p.drawLine(QPointF(0, h - f * h), QPointF(w, h - f * h));
}

// ---------------------------------------------------------------- vectorscope

VectorscopeView::VectorscopeView(ScopeAnalysisService& service, QWidget* parent)
    : DotScopeView(service, Qt::white, 0.08, parent) {
    setObjectName(QStringLiteral("vectorscope"));
    setFixedSize(100, 100);
    service_.vectorscopePoints.subscribe(this, [this](const auto&) { refresh(); });
    refresh();
}

void VectorscopeView::dotCentres(std::vector<QPointF>& out) const {
    vectorscopeDots(*service_.vectorscopePoints, width(), height(), out);
}

void VectorscopeView::paintGuides(QPainter& p) const {
    const double w = width(), h = height();
    // Must stay the same centre and radius as in vectorscopeDots(), or the dots no longer match
    // the guides.
    const double cx = w / 2, cy = h / 2, R = std::min(w, h) / 2 - 4;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(Qt::white, 0.15), 0.5));
    p.drawEllipse(QPointF(cx, cy), R, R);
    p.setPen(QPen(withOpacity(Qt::white, 0.08), 0.5));
    for (double f : {0.33, 0.66}) p.drawEllipse(QPointF(cx, cy), f * R, f * R);
    p.setPen(QPen(withOpacity(Qt::white, 0.1), 0.5));
    p.drawLine(QPointF(cx, cy - R), QPointF(cx, cy + R));
    p.drawLine(QPointF(cx - R, cy), QPointF(cx + R, cy));
    p.setPen(QPen(withOpacity(Qt::white, 0.2), 0.5));
    // The angle runs counter-clockwise from the +u axis, hence the minus on the sine, as y grows
    // downwards. With R = 46 in a 100 px view the line ends near (24.9, 11.4).
    const double skin = 123.0 * M_PI / 180.0;
    p.drawLine(QPointF(cx, cy), QPointF(cx + R * std::cos(skin), cy - R * std::sin(skin)));
    // Targets are in the same (u, v) units as the dots: (0.25, −0.25) lands at (73, 73) in a 100
    // px view.
    const std::pair<QPointF, QColor> targets[] = {
        {{0.5, 0}, QColor(0, 0, 255)},   {{-0.5, 0}, QColor(255, 255, 0)}, {{0, 0.5}, QColor(255, 0, 0)},
        {{0, -0.5}, QColor(0, 255, 255)}, {{0.25, -0.25}, QColor(0, 255, 0)}, {{-0.25, 0.25}, QColor(128, 0, 128)}};
    p.setPen(Qt::NoPen);
    for (const auto& [uv, color] : targets) {
        p.setBrush(withOpacity(color, 0.4));
        p.drawEllipse(QPointF(cx + 2 * R * uv.x(), cy - 2 * R * uv.y()), 2, 2);
    }
}

// ---------------------------------------------------------------- overlay

ScopeOverlayView::ScopeOverlayView(ScopeAnalysisService& service, QWidget* parent) : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("scopeOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    // Ties the panel to its layout's size hint, so it shrinks and grows as scopes are hidden and
    // shown.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch(1);
    const std::pair<const char*, const char*> toggles[] = {{"H", "Histogram"}, {"W", "Waveform"}, {"V", "Vectorscope"}};
    // Same order as `toggles`, which is also the index order toggle() exposes.
    bool* flags[] = {&showHistogram_, &showWaveform_, &showVectorscope_};
    for (int i = 0; i < 3; ++i) {
        auto* button = new ScopeToggle(QString::fromLatin1(toggles[i].first), QString::fromLatin1(toggles[i].second), this);
        // Set before the signal is connected: a toggled signal here would run sync() while the
        // scope pointers are still null.
        button->setChecked(*flags[i]);
        bool* flag = flags[i];
        connect(button, &QAbstractButton::toggled, this, [this, flag](bool on) {
            *flag = on;
            sync();
        });
        toggles_.push_back(button);
        row->addWidget(button);
    }
    column->addLayout(row);
    histogram_ = new HistogramView(service_, this);
    waveform_ = new WaveformMonitorView(service_, this);
    vectorscope_ = new VectorscopeView(service_, this);
    column->addWidget(histogram_, 0, Qt::AlignRight);
    column->addWidget(waveform_, 0, Qt::AlignRight);
    column->addWidget(vectorscope_, 0, Qt::AlignRight);
    // A child gets no event when its parent is resized, so the panel watches the parent to stay in
    // its corner.
    if (parent) parent->installEventFilter(this);
    // Subscribed after the three scopes are made, because sync() uses all of them without a null
    // check.
    service_.isActive.subscribe(this, [this](bool) { sync(); }, Delivery::currentThenChanges);
}

// Applies the toggles before sizing and placing, since the panel's width, and with it its x
// position, depends on which scopes are visible.
void ScopeOverlayView::sync() {
    histogram_->setVisible(showHistogram_);
    waveform_->setVisible(showWaveform_);
    vectorscope_->setVisible(showVectorscope_);
    setVisible(*service_.isActive);
    adjustSize();
    place();
}

void ScopeOverlayView::place() {
    if (!parentWidget()) return;
    adjustSize();
    // Right-aligned by its current width: a 216 px panel in an 800 px parent goes to x = 584.
    move(parentWidget()->width() - width(), 0);
    raise();
}

bool ScopeOverlayView::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on rather than consumed, so the parent still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

} // namespace cutova
