// What the lane area does with things dragged onto it. On a video or audio lane: media files
// become clips of that track at the time under the pointer; "preset:<id>" and "effect:<type>"
// texts go to the clip under the pointer; a transition type's raw name goes to the cut nearest the
// pointer when it lies within 12 px (the earlier of two equally near cuts); a text within 12 px of
// a cut always takes the transition path. A locked lane refuses everything. On a "+ Video Track" /
// "+ Audio Track" zone media of the zone's kind land on a new track; on the empty area below the
// lanes every file lands on a new track of its own kind, and hovering there opens the zones.
// Local file URLs are media first, whatever text the drag also carries (a file manager adds the
// path as text); other URLs are taken and change nothing. While a drag hovers, the lane shows a
// dashed frame (media), a marker at the cut (text near a cut) and a frame on the clip under the
// pointer (text). Main thread.
#pragma once

#include "foundation/Uuid.h"
#include "model/Track.h"
#include "timeline/frame/MediaDrops.h"

#include <QObject>
#include <QPointF>
#include <QRect>

#include <functional>
#include <optional>

class QMimeData;
class QPainter;

namespace cutova {

class AppState;
class TimelineViewModel;
class TimeScale;
class TrackLanesView;

// The cut nearest to a content x on a track: the boundary after each clip but the last in start
// order, at the earlier clip's end, belonging to the later clip. Of two equally near cuts the
// earlier wins. None with fewer than two clips.
struct LaneCut {
    double x = 0;       // content x of the earlier clip's end
    Uuid clipID;        // the later clip, which would hold the transition
    double distance = 0; // |x - pointer x|, px
};
std::optional<LaneCut> nearestCut(const Track& track, double x, double zoom);
// The first clip (stored order) with start <= t < end at the content x.
std::optional<Uuid> clipAtX(const Track& track, double x, double zoom);

class LaneDrops : public QObject {
    Q_OBJECT
  public:
    static constexpr double dropThreshold = 12;

    LaneDrops(TrackLanesView& view, AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale);

    // Replaces the importer that makes references of new files (tests).
    void setMediaReferenceMaker(MediaReferenceMaker maker) { maker_ = std::move(maker); }
    // Told when a media drag starts or stops hovering the empty area (the container opens the
    // drop zones).
    void setEmptyAreaHoverHandler(std::function<void(bool)> handler) { onEmptyAreaHover_ = std::move(handler); }

    // The highlights of the drag over the lanes, for the paint and the tests.
    const std::optional<Uuid>& mediaTargetTrackID() const { return mediaTrack_; }
    const std::optional<std::pair<Uuid, double>>& transitionMarker() const { return transitionMarker_; }
    const std::optional<Uuid>& effectTargetClipID() const { return effectClip_; }
    bool isHoveringEmptyArea() const { return emptyHover_; }

    // Draws the highlights of one clip lane (view coordinates).
    void paintLane(QPainter& painter, const Track& track, const QRectF& laneRect) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Payload { none, media, text, web };
    static Payload payloadOf(const QMimeData& data);
    // Whether a drop at the point would be taken; updates the highlights.
    bool hover(const QMimeData& data, QPointF viewPos);
    bool drop(const QMimeData& data, QPointF viewPos);
    bool dropText(const Track& track, const QString& text, double x);
    void setEmptyHover(bool hovering);
    void reset();

    TrackLanesView& view_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
    const TimeScale& scale_;
    MediaReferenceMaker maker_;
    std::function<void(bool)> onEmptyAreaHover_;
    std::optional<Uuid> mediaTrack_;
    std::optional<std::pair<Uuid, double>> transitionMarker_; // track, cut content x
    std::optional<Uuid> effectClip_;
    bool emptyHover_ = false;
};

} // namespace cutova
