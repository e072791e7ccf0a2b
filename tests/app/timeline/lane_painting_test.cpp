// What the lanes put on screen where their drawing takes short cuts: a clip's body on a bare
// opaque lane is one opaque fill of the colour the translucent fill would leave, so clips that
// overlap, and lanes that are muted or tinted, must still show the colours composed the long way;
// the window's colour is left out only under lanes that cover it; transition badges are found
// near the view through the lane's index, never one fewer than the whole track gives. Real panel,
// offscreen, probed against colours composed by the painter itself.
#include "TimelineViewTestSupport.h"

#include "design/DesignSystem.h"
#include "model/TimelineColor.h"
#include "timeline/frame/TransitionIndicator.h"
#include "timeline/lanes/ClipPainter.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollBar>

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

// The ring of a running beat detection lies amid the part of its clip in sight: a clip of half an
// hour is wider than the view even at the widest zoom, and its middle lies far outside it, whether
// the clip fills the view or starts inside it, and wherever the view is scrolled to.
TEST_F(LanePaintingTest, TheBeatDetectionRingSitsAmidThePartOfTheClipInSight) {
    open(projectWith({}, {trackOf("A1", TrackType::audio, clipsAt({{0, 1800}}, MediaType::audio)),
                          trackOf("A2", TrackType::audio, clipsAt({{50, 1850}}, MediaType::audio))}));
    app().zoomLevel = 0.1; // 10 px a second
    showPanel(1100, 400);
    const Timeline& timeline = current().timeline;
    const Uuid a1 = timeline.audioTracks[0].id, a2 = timeline.audioTracks[1].id;
    engine().beatDetectionInProgress =
        UuidSet{timeline.audioTracks[0].clips[0].id, timeline.audioTracks[1].clips[0].id};
    engine().beatDetectionProgress = std::map<Uuid, double>{{timeline.audioTracks[0].clips[0].id, 0.75},
                                                            {timeline.audioTracks[1].clips[0].id, 0.75}};
    const int width = view_->lanes()->viewport()->width();
    // The white ring's pixels in a box of 24 px around the point.
    auto ringAt = [](const QImage& image, QPoint centre) {
        int white = 0;
        for (int y = centre.y() - 12; y <= centre.y() + 12; ++y)
            for (int x = centre.x() - 12; x <= centre.x() + 12; ++x)
                if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) > 235) ++white;
        return white;
    };
    struct Case {
        const char* what;
        int scroll;     // px
        Uuid track;
        double from;    // view x where the clip's sight begins
    };
    for (const Case& c : {Case{"a clip filling the view", 0, a1, 0}, Case{"a clip starting in the view", 0, a2, 500},
                          Case{"scrolled into the clip", 6000, a1, 0}, Case{"scrolled, the later clip", 6000, a2, 0}}) {
        view_->lanes()->horizontalScrollBar()->setValue(c.scroll);
        QCoreApplication::processEvents();
        const QImage image = grabLanes();
        const double middle = row(c.track).y - view_->lanes()->verticalOffset() + row(c.track).height / 2.0;
        const QPoint expected(int((c.from + width) / 2), int(middle));
        EXPECT_GE(ringAt(image, expected), 20) << c.what;
        // Nowhere else on the lane: not at the sight's edges.
        EXPECT_LT(ringAt(image, QPoint(int(c.from) + 60, int(middle))), 5) << c.what;
        EXPECT_LT(ringAt(image, QPoint(width - 60, int(middle))), 5) << c.what;
    }
}


TEST(TransitionBadgesNear, AreTheTracksBadgesThatReachTheWindow) {
    // Clips stored out of start order, with gaps, long and short transitions (the longest 3 s).
    Track track(QStringLiteral("V1"), TrackType::video);
    const std::vector<std::pair<double, double>> spans = {{30, 34}, {0, 4}, {4, 9}, {9, 9.2}, {12, 20}, {20, 26},
                                                          {26, 29}, {34, 40}, {40, 41}, {44, 60}};
    const std::vector<double> lengths = {0.5, 0, 1, 0.1, 0, 3, 2, 3, 0.2, 1.5};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        track.clips.push_back(clipSpan(spans[i].first, spans[i].second));
        if (lengths[i] > 0) track.clips.back().inTransition = Transition(TransitionType::crossDissolve, lengths[i]);
    }
    Timeline timeline;
    timeline.videoTracks.push_back(track);
    LaneClipIndex index;
    index.rebuild(&timeline);
    const Track& indexed = timeline.videoTracks[0];
    for (const double zoom : {0.1, 0.7, 1.0, 4.0})
        for (const auto& [from, to] : std::vector<std::pair<double, double>>{
                 {0, 300}, {-50, 10}, {380, 420}, {850, 870}, {1840, 1855}, {1990, 2010}, {2140, 2149},
                 {2590, 2610}, {4390, 4410}, {0, 1e6}}) {
            const double fromX = from * zoom, toX = to * zoom;
            const auto all = transitionBadges(indexed, zoom);
            const auto near = transitionBadgesNear(indexed, zoom, index, fromX, toX);
            std::vector<Uuid> expected, got, every;
            for (const TransitionBadge& b : all) {
                every.push_back(b.clipID);
                if (b.x <= toX && b.x + b.width >= fromX) expected.push_back(b.clipID);
            }
            for (const TransitionBadge& b : near) {
                const auto same = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.clipID == b.clipID; });
                ASSERT_NE(same, all.end());
                EXPECT_DOUBLE_EQ(b.x, same->x);
                EXPECT_DOUBLE_EQ(b.width, same->width);
                if (b.x <= toX && b.x + b.width >= fromX) got.push_back(b.clipID);
            }
            EXPECT_EQ(got, expected) << "zoom " << zoom << " window " << from << "-" << to;
            EXPECT_FALSE(expected.empty() && from == 0 && to == 1e6);
        }
}

} // namespace
} // namespace cutova::testing
