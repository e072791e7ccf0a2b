// TextFramesetter: lays out and draws styled text in a box, as the text overlays need it: runs
// with their own font, colour, extra letter spacing, stroke, blurred shadow and underline; lines
// wrapped at word boundaries, aligned left, centred or right, spaced by a line-height multiple.
// Built on QTextLayout. A run's font gives its size in pixels as its point size (fractions
// hold); the framesetter converts for Qt. A framesetter is made per use on one thread; several threads may
// each have their own at once.
#pragma once

#include "image/BitmapContext.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace cutova {

struct TextShadow {
    double blurRadius = 0; // pixels; the blur's standard deviation is half of it
    QPointF offset;        // pixels, y up
    QColor color;
};

// The attributes of one run of characters.
struct TextStyle {
    QFont font; // point size = pixels
    QColor foreground;
    double kerning = 0; // extra advance after every character, pixels; 0: none
    std::optional<QColor> strokeColor;
    // Percent of the font size; negative fills and outlines the glyphs, positive outlines only.
    double strokeWidth = 0;
    std::optional<TextShadow> shadow;
    std::optional<QColor> underlineColor; // a single underline in this colour
};

struct TextRun {
    int start = 0; // UTF-16 positions in the text
    int length = 0;
    TextStyle style;
};

enum class TextFrameAlignment { left, center, right };

struct AttributedText {
    QString text;
    std::vector<TextRun> runs; // in order, covering the text; the first run's font sets empty lines
    TextFrameAlignment alignment = TextFrameAlignment::left;
    double lineHeightMultiple = 0; // 0 or 1: the fonts' own line height
};

class TextFramesetter {
  public:
    explicit TextFramesetter(const AttributedText& text);
    ~TextFramesetter();
    TextFramesetter(const TextFramesetter&) = delete;
    TextFramesetter& operator=(const TextFramesetter&) = delete;

    // The size the whole text needs when lines are at most `maxWidth` wide: the widest line and
    // the height of the lines that fit within `maxHeight` (at least the first line).
    QSizeF suggestFrameSize(double maxWidth, double maxHeight);
    // Draws the text in `rect` (the context's current y-up coordinates), first line at the top,
    // lines that do not fit in the rectangle's height left out. Shadows are drawn beneath all
    // the text, blurred on the pixel grid of the context.
    void drawFrame(BitmapContext& context, const QRectF& rect);

  private:
    struct Lines {
        int count = 0;
        double width = 0;
        double height = 0;
    };
    Lines layOut(double width, double maxHeight);

    AttributedText text_;
    std::unique_ptr<QTextLayout> layout_;
};

// Blurs an 8-bit alpha picture in place by three box passes each way, which approach a Gaussian
// of standard deviation `sigma`. Rows run in parallel; no allocation beyond one scratch picture.
void blurAlpha8(QImage& alpha, double sigma);

} // namespace cutova
