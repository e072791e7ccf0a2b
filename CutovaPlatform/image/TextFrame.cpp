#include "image/TextFrame.h"

#include "image/ParallelRows.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

#include <cmath>
#include <cstring>

namespace cutova {

namespace {

// Fonts carry their size in pixels as the point size. QTextLayout measures on the screen's
// resolution (it drops letter spacing when given a paint device of its own), so sizes go in as
// the points that make those pixels there; drawing then keeps them, whatever the surface.
QFont layoutFont(const QFont& font) {
    static const double dpi = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    }();
    QFont f = font;
    if (font.pointSizeF() > 0) f.setPointSizeF(font.pointSizeF() * 72.0 / dpi);
    return f;
}

QTextCharFormat charFormat(const TextStyle& s) {
    QTextCharFormat f;
    f.setFont(layoutFont(s.font), QTextCharFormat::FontPropertiesAll);
    f.setForeground(s.strokeWidth > 0 ? QBrush(Qt::transparent) : QBrush(s.foreground));
    if (s.kerning != 0) {
        f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        f.setFontLetterSpacing(s.kerning);
    }
    if (s.strokeColor && s.strokeWidth != 0) {
        QPen pen(*s.strokeColor, std::abs(s.strokeWidth) / 100.0 * s.font.pointSizeF());
        pen.setJoinStyle(Qt::RoundJoin);
        f.setTextOutline(pen);
    }
    if (s.underlineColor) {
        f.setFontUnderline(true);
        f.setUnderlineColor(*s.underlineColor);
    }
    return f;
}

// Sliding box sums of `radius` along one line of `n` values spaced `step` apart.
void boxLine(const uchar* src, uchar* dst, int n, qsizetype step, int radius) {
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += src[std::clamp(i, 0, n - 1) * step];
    for (int i = 0; i < n; ++i) {
        dst[i * step] = uchar((sum + window / 2) / window);
        sum += src[std::min(i + radius + 1, n - 1) * step] - src[std::max(i - radius, 0) * step];
    }
}

} // namespace

void blurAlpha8(QImage& alpha, double sigma) {
    if (!(sigma > 0.3) || alpha.isNull()) return;
    // Three passes of width w have variance 3·(w² − 1)/12 = σ².
    const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int w = alpha.width(), h = alpha.height();
    QImage scratch(w, h, alpha.format());
    if (scratch.isNull()) return;
    uchar* a = alpha.bits();
    uchar* b = scratch.bits();
    const qsizetype bpl = alpha.bytesPerLine(), sbpl = scratch.bytesPerLine();
    if (bpl != sbpl) return;
    for (int pass = 0; pass < 3; ++pass) {
        parallelRows(h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                boxLine(a + y * bpl, b + y * sbpl, w, 1, radius);
        });
        // Columns in parallel, cut into bands of columns.
        parallelRows(
            w,
            [&](int begin, int end) {
                for (int x = begin; x < end; ++x)
                    boxLine(b + x, a + x, h, bpl, radius); // both pictures have the same rows
            },
            16);
    }
}

TextFramesetter::TextFramesetter(const AttributedText& text)
    : text_(text), layout_(std::make_unique<QTextLayout>(
                       text.text, layoutFont(text.runs.empty() ? QFont() : text.runs.front().style.font))) {
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(qsizetype(text.runs.size()));
    for (const TextRun& run : text.runs)
        ranges.append({run.start, run.length, charFormat(run.style)});
    layout_->setFormats(ranges);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(text.alignment == TextFrameAlignment::center  ? Qt::AlignHCenter
                        : text.alignment == TextFrameAlignment::right ? Qt::AlignRight
                                                                      : Qt::AlignLeft);
    layout_->setTextOption(option);
}

TextFramesetter::~TextFramesetter() = default;

TextFramesetter::Lines TextFramesetter::layOut(double width, double maxHeight) {
    const double multiple = text_.lineHeightMultiple > 0 ? text_.lineHeightMultiple : 1.0;
    Lines lines;
    layout_->beginLayout();
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const double natural = line.height();
        const double spaced = natural * multiple;
        // A taller line keeps its glyphs at the bottom, with the extra space above them.
        if (lines.count > 0 && lines.height + spaced > maxHeight + 1e-6) {
            line.setPosition({0, 1e9}); // beyond every frame: never drawn
            continue;
        }
        line.setPosition({0, lines.height + std::max(0.0, spaced - natural)});
        lines.height += spaced;
        lines.width = std::max(lines.width, line.naturalTextWidth());
        ++lines.count;
    }
    layout_->endLayout();
    return lines;
}

QSizeF TextFramesetter::suggestFrameSize(double maxWidth, double maxHeight) {
    const Lines lines = layOut(std::max(0.0, maxWidth), maxHeight);
    // Whole pixels up, so that laying out again at the suggested width breaks the same lines.
    return {std::ceil(lines.width), std::ceil(lines.height)};
}

void TextFramesetter::drawFrame(BitmapContext& context, const QRectF& rect) {
    QPainter* painter = context.painter();
    if (!painter) return;
    const Lines lines = layOut(rect.width(), rect.height());
    if (lines.count == 0) return;
    painter->save();
    // Into the rectangle with y down, origin at its top-left, as the layout counts.
    painter->translate(rect.left(), rect.y() + rect.height());
    painter->scale(1, -1);

    const TextShadow* shadow = nullptr;
    double strongest = 0; // the largest alpha of the runs' shadows: each fades with its glyphs
    for (const TextRun& run : text_.runs)
        if (run.style.shadow) {
            shadow = &*run.style.shadow;
            strongest = std::max(strongest, double(run.style.shadow->color.alphaF()));
        }
    if (shadow) {
        // The glyphs of the shadowed runs as a mask on the device grid, blurred, then laid
        // under the text at the shadow's offset.
        const QTransform toDevice = painter->combinedTransform();
        double stroke = 0;
        for (const TextRun& run : text_.runs)
            stroke = std::max(stroke, std::abs(run.style.strokeWidth) / 100.0 * run.style.font.pointSizeF());
        // Room for the blur, strokes and glyphs that overhang their advance.
        const double pad = 1.5 * shadow->blurRadius + stroke + 0.25 * rect.height() + 4;
        const QRect device =
            toDevice.mapRect(QRectF(0, 0, rect.width(), rect.height()))
                .adjusted(-pad, -pad, pad, pad)
                .toAlignedRect()
                .intersected(QRect(QPoint(0, 0), painter->device() ? QSize(painter->device()->width(),
                                                                           painter->device()->height())
                                                                   : QSize()));
        if (!device.isEmpty()) {
            QImage mask(device.size(), QImage::Format_Alpha8);
            mask.fill(0);
            {
                QPainter m(&mask);
                m.setRenderHint(QPainter::Antialiasing, true);
                m.setTransform(toDevice * QTransform::fromTranslate(-device.x(), -device.y()));
                QList<QTextLayout::FormatRange> overrides;
                for (const TextRun& run : text_.runs) {
                    QTextCharFormat f;
                    // Each run's glyphs as strong as its own shadow's alpha, the strongest at
                    // full strength (the tint below brings it to its alpha).
                    const QColor c =
                        run.style.shadow && strongest > 0
                            ? QColor::fromRgbF(0, 0, 0, float(run.style.shadow->color.alphaF() / strongest))
                            : QColor(0, 0, 0, 0);
                    f.setForeground(c);
                    if (run.style.strokeColor && run.style.strokeWidth != 0) {
                        QPen pen(c, std::abs(run.style.strokeWidth) / 100.0 * run.style.font.pointSizeF());
                        pen.setJoinStyle(Qt::RoundJoin);
                        f.setTextOutline(pen);
                    }
                    if (run.style.underlineColor) f.setUnderlineColor(c);
                    overrides.append({run.start, run.length, f});
                }
                layout_->draw(&m, {0, 0}, overrides);
            }
            blurAlpha8(mask, shadow->blurRadius / 2);
            QImage tinted(mask.size(), QImage::Format_RGBA8888_Premultiplied);
            const float r = float(shadow->color.redF()), g = float(shadow->color.greenF()),
                        b = float(shadow->color.blueF()), a = float(strongest);
            const uchar* src = mask.constBits();
            uchar* dst = tinted.bits();
            const qsizetype sbpl = mask.bytesPerLine(), dbpl = tinted.bytesPerLine();
            const int w = mask.width();
            parallelRows(mask.height(), [&](int begin, int end) {
                for (int y = begin; y < end; ++y) {
                    const uchar* s = src + y * sbpl;
                    uchar* d = dst + y * dbpl;
                    for (int x = 0; x < w; ++x, d += 4) {
                        // Rounded down: a faint shadow never comes out stronger than its alpha.
                        const float k = float(s[x]) * a;
                        d[0] = uchar(r * k);
                        d[1] = uchar(g * k);
                        d[2] = uchar(b * k);
                        d[3] = uchar(k);
                    }
                }
            });
            painter->save();
            painter->resetTransform();
            // The offset is y up; the device counts y down.
            painter->drawImage(QPointF(device.x() + shadow->offset.x(), device.y() - shadow->offset.y()),
                               tinted);
            painter->restore();
        }
    }
    layout_->draw(painter, {0, 0});
    painter->restore();
}

} // namespace cutova
