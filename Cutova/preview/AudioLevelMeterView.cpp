/*
 * Turns decibel levels into coloured rectangles and paints them beside a number scale. The
 * arithmetic sits in meterBarShape(), which needs no widget; the view keeps no levels of its own,
 * asks for a repaint when the service publishes, and reads the latest levels while painting.
 */
#include "preview/AudioLevelMeterView.h"

#include "design/DesignSystem.h"
#include "playback/AudioMeterService.h"

#include <QPainter>

#include <algorithm>

namespace cutova {

namespace {
constexpr int kMarks[] = {0, -6, -12, -24, -48};
} // namespace

MeterBarShape meterBarShape(float rmsDB, float peakDB, double width, double height) {
    MeterBarShape shape;
    const float H = float(height);
    const float r = (rmsDB + 50.0f) / 50.0f;
    const float p = (peakDB + 50.0f) / 50.0f;
    // At height 200 an RMS of -6 dB gives r = 0.88 and a level of 176. Anything above 0 dB fills
    // the bar, and anything below -50 dB, minus infinity included, ends at 0.
    float level = r < 1.0f ? H * r : H;
    if (level < 0) level = 0;
    // Measured from the top, as y grows downwards: a peak of -10 dB at height 200 has p = 0.8 and
    // lies at y = 40.
    const float peakTop = p >= 0 ? H * (1.0f - std::min(p, 1.0f)) : H;
    shape.fills.push_back({QRectF(0, 0, width, height), CutovaColors::surface()});
    if (level > 0) {
        // The colour limits as shares of the height: (-12 + 50) / 50 = 0.76 and (-3 + 50) / 50 =
        // 0.94. A level of 176 of 200 is thus 152 green and 24 yellow, with no red, which starts
        // at 188.
        const float g = 0.76f * H;
        const float a = 0.94f * H;
        const float green = std::min(level, g);
        if (green > 0) shape.fills.push_back({QRectF(0, H - green, width, green), CutovaColors::success()});
        if (level > g) {
            const float yellow = std::min(level, a) - g;
            if (yellow > 0) shape.fills.push_back({QRectF(0, H - g - yellow, width, yellow), CutovaColors::warning()});
        }
        if (level > a) shape.fills.push_back({QRectF(0, H - level, width, level - a), CutovaColors::error()});
    }
    if (peakDB > -50.0f) {
        const QColor color = peakDB > -3.0f    ? CutovaColors::error()
                             : peakDB > -12.0f ? CutovaColors::warning()
                                               : CutovaColors::success();
        shape.fills.push_back({QRectF(0, peakTop, width, 2), color});
    }
    return shape;
}

AudioLevelMeterView::AudioLevelMeterView(AudioMeterService& meterService, QWidget* parent)
    : QWidget(parent), meter_(meterService) {
    setObjectName(QStringLiteral("audioLevelMeter"));
    setFixedWidth(meterWidth);
    meter_.levels.subscribe(this, [this](const AudioLevels&) { update(); });
}

QRectF AudioLevelMeterView::leftBarRect() const {
    return QRectF(scaleWidth, 0, barWidth, height());
}

QRectF AudioLevelMeterView::rightBarRect() const {
    return QRectF(scaleWidth + barWidth + 2, 0, barWidth, height());
}

QPointF AudioLevelMeterView::scaleLabelCentre(int mark) const {
    // Keeps the label centres 4 px away from both ends: at height 200 the 0 mark is at y = 4 and
    // -24 at about 96.
    return QPointF(scaleWidth / 2.0, 4 + (1 - (mark + 50) / 50.0) * (height() - 8));
}

void AudioLevelMeterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutovaColors::backgroundSecondary());
    QFont font = CutovaTypography::monoSmall();
    font.setPixelSize(7);
    painter.setFont(font);
    painter.setPen(CutovaColors::textTertiary());
    for (int mark : kMarks) {
        const QString text = mark == 0 ? QStringLiteral(" 0") : QString::asprintf("%d", mark);
        const QPointF c = scaleLabelCentre(mark);
        painter.drawText(QRectF(0, c.y() - 5, scaleWidth, 10), Qt::AlignCenter, text);
    }
    const AudioLevels& levels = *meter_.levels;
    const std::pair<QRectF, std::pair<float, float>> bars[] = {
        {leftBarRect(), {levels.leftRMS, levels.leftPeak}},
        {rightBarRect(), {levels.rightRMS, levels.rightPeak}},
    };
    for (const auto& [rect, values] : bars) {
        painter.save();
        painter.translate(rect.topLeft());
        // The 2 px peak line can start less than 2 px above the bottom; the clip keeps it inside
        // the bar.
        painter.setClipRect(QRectF(0, 0, rect.width(), rect.height()));
        for (const auto& fill : meterBarShape(values.first, values.second, rect.width(), rect.height()).fills)
            painter.fillRect(fill.rect, fill.color);
        painter.restore();
    }
}

} // namespace cutova
