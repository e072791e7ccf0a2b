// How one clip is drawn on its lane. The lane view decides which clips to draw, where, and in
// which order; a ClipPainter draws one of them inside the rectangle it is handed. The view holds
// one painter and lets it be replaced (TrackLanesView::setClipPainter), so the filmstrips, trim
// handles, badges and keyframes of a richer clip drawing replace this block painter without
// touching the view. Painting runs on the main thread inside the view's paint.
#pragma once

#include "foundation/Uuid.h"
#include "model/Clip.h"
#include "model/Track.h"

#include <QImage>
#include <QRectF>
#include <QStaticText>

#include <unordered_map>

#include <vector>

class QPainter;

namespace cutova {

class WaveformPeakCache;

struct ClipPaintItem {
    const Clip& clip;
    TrackType trackType;
    Uuid trackID;
    QRectF rect;    // the clip's whole rectangle in view coordinates (may reach far past the view)
    QRectF exposed; // the part of the view being painted; draw nothing outside it
    double zoom = 1;
    bool isSelected = false;
    const std::vector<QImage>& thumbnails;   // the engine's filmstrip of the clip, possibly empty
    const std::vector<float>& waveform;      // the engine's peak samples of the clip, possibly empty
    WaveformPeakCache& peaks;                // per-zoom column reductions of those samples
    // The opaque colour that alone lies under everything the clip draws (its drawn rectangle,
    // corners and outline included), when the lane knows it; invalid otherwise.
    QColor ground = QColor();
    // The whole view in view coordinates (unlike `exposed`, not shrunk to a partial repaint), for
    // what is placed where the clip is in sight; empty when unknown (the exposed part stands in).
    QRectF view = QRectF();
};

// A clip's body colour: its label colour at 0.6, else the video or audio clip colour.
QColor clipColor(const Clip& clip, TrackType type);
// The accent outline of a selected clip, 2 px wide just inside its body's rounded corners.
void paintClipSelection(QPainter& painter, const QRectF& body);
// A clip's body filled over the item's ground, when it has one, with the body's colour already
// composed over it: one opaque fill that leaves the pixels the translucent fill would have left
// (composed by the painter's own engine), without blending each of them.
void fillClipBody(QPainter& painter, const QRectF& body, const QColor& color, const QColor& ground);

class ClipPainter {
  public:
    virtual ~ClipPainter() = default;
    virtual void paint(QPainter& painter, const ClipPaintItem& item) const = 0;
    // The rectangle the clip is drawn in, which everything it draws stays inside of.
    virtual QRectF drawnRect(const ClipPaintItem& item) const { return item.rect; }
};

// The plain look: a rounded block in the clip's colour (its label colour at 0.6, else the video
// or audio clip colour), the waveform over audio clips (a placeholder while it loads), the name
// in the top-left corner and an accent frame while selected.
class BlockClipPainter : public ClipPainter {
  public:
    void paint(QPainter& painter, const ClipPaintItem& item) const override;

  protected:
    // The name chip in the top-left corner of the clip's rectangle: white on black at 0.75,
    // shortened to the clip's width.
    void paintName(QPainter& painter, const QRectF& clipRect, const QRectF& exposed, const QString& name) const;
    // Names laid out once: shaping the same file names on every paint cost a quarter of it.
    struct Label {
        QStaticText text;
        double width = 0;
        double height = 0; // the font's line height
    };
    const Label& label(const QString& name) const;
    mutable std::unordered_map<QString, Label> labels_;
};

} // namespace cutova
