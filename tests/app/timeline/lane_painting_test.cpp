// What the lanes put on screen where their drawing takes short cuts: a clip's body on a bare
// opaque lane is one opaque fill of the colour the translucent fill would leave, so clips that
// overlap, and lanes that are muted or tinted, must still show the colours composed the long way;
// the window's colour is left out only under lanes that cover it. Real panel, offscreen, probed
// against colours composed by the painter itself.
#include "TimelineViewTestSupport.h"

#include "design/DesignSystem.h"
#include "model/TimelineColor.h"
#include "timeline/lanes/ClipPainter.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QPainter>

namespace cutova::testing {
namespace {

// `layers` filled one over the other onto `base`, each at its opacity, in the image format the
// panel's grab comes in: what the translucent fills leave.
QColor composed(QImage::Format format, const QColor& base, const std::vector<std::pair<QColor, double>>& layers) {
    QImage row(67, 1, format);
    row.fill(base);
    QPainter painter(&row);
    for (const auto& [color, opacity] : layers) {
        painter.setOpacity(opacity);
        painter.fillRect(QRect(0, 0, row.width(), 1), color);
    }
    painter.end();
    return row.pixelColor(33, 0);
}

class LanePaintingTest : public TimelineViewTest {
  protected:
    QImage grabLanes() { return view_->lanes()->viewport()->grab().toImage(); }
    const LaneRow& row(const Uuid& trackID) { return *view_->laneLayout().laneOf(trackID); }
    // A point `fromTop` px below the top of a track's lane, at time t (zoom 1: 100 px a second).
    QPoint at(const Uuid& trackID, double t, double fromTop) {
        return QPoint(int(t * 100), int(row(trackID).y - view_->lanes()->verticalOffset() + fromTop));
    }
};

TEST_F(LanePaintingTest, ClipBodiesShowTheirColourComposedOverWhatLiesBelow) {
    // A1: two clips overlapping over 3-4 s; A2 tinted red; A3 muted. Probes sit 4 px below the
    // top of a lane: inside a clip's body, above the waveform placeholder's bars and right of the
    // name chips.
    Track tinted = trackOf("A2", TrackType::audio, clipsAt({{0, 2}}, MediaType::audio));
    tinted.color = TimelineColor::red;
    Track muted = trackOf("A3", TrackType::audio, clipsAt({{0, 4}}, MediaType::audio));
    muted.isMuted = true;
    open(projectWith({}, {trackOf("A1", TrackType::audio, clipsAt({{0, 4}, {3, 7}}, MediaType::audio)),
                          std::move(tinted), std::move(muted)}));
    app().zoomLevel = 1;
    showPanel(1100, 500);
    const Timeline& timeline = current().timeline;
    const Uuid a1 = timeline.audioTracks[0].id, a2 = timeline.audioTracks[1].id, a3 = timeline.audioTracks[2].id;
    const QImage image = grabLanes();
    const QImage::Format format = image.format();
    const QColor window = CutovaColors::timelineBackground(), lane = CutovaColors::trackBackground();
    const QColor audio = CutovaColors::audioClip();
    const ColorValue red = color(TimelineColor::red);
    const QColor tint = QColor::fromRgbF(float(red.red), float(red.green), float(red.blue), 0.08f);

    struct Probe {
        const char* what;
        QPoint where;
        QColor expected;
    };
    const std::vector<Probe> probes = {
        {"a clip alone on its lane", at(a1, 1.5, 4), composed(format, lane, {{audio, 1}})},
        {"the later clip over the earlier one", at(a1, 3.9, 4), composed(format, lane, {{audio, 1}, {audio, 1}})},
        {"the later clip past the earlier one", at(a1, 5.5, 4), composed(format, lane, {{audio, 1}})},
        {"the bare lane", at(a1, 8.5, 4), lane},
        {"a clip on a tinted lane", at(a2, 1.5, 4), composed(format, window, {{tint, 1}, {audio, 1}})},
        {"a tinted lane", at(a2, 8.5, 4), composed(format, window, {{tint, 1}})},
        {"a clip on a muted lane", at(a3, 1.5, 4), composed(format, window, {{lane, 0.35}, {audio, 0.35}})},
        {"a muted lane", at(a3, 8.5, 4), composed(format, window, {{lane, 0.35}})},
        {"the gap below a lane", at(a1, 8.5, row(a1).height + 1), window},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(image.pixelColor(probe.where).rgb(), probe.expected.rgb())
            << probe.what << " at " << probe.where.x() << "," << probe.where.y();
}

} // namespace
} // namespace cutova::testing
