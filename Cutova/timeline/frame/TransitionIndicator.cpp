#include "timeline/frame/TransitionIndicator.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/ClipLookup.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/TransitionOperations.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace cutova {

namespace {

const Track* trackOfRow(const Timeline& timeline, const LaneRow& row) {
    if (!row.isClipLane()) return nullptr;
    const auto& tracks = row.kind == LaneRowKind::video ? timeline.videoTracks : timeline.audioTracks;
    if (row.index < 0 || row.index >= int(tracks.size())) return nullptr;
    return &tracks[std::size_t(row.index)];
}

QRectF handleHitArea(const TransitionBadge& badge, bool leading, double top, double height) {
    const double x = leading ? badge.x : badge.x + badge.width - transitionHandleWidth;
    return QRectF(x - 4, top, transitionHandleWidth + 8, height);
}

// The clip before the clip in start order on its track; none for the first or a missing clip.
const Clip* clipBefore(const Timeline& timeline, const Uuid& clipID) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks) {
            if (!track.clips.firstPositionOf(clipID)) continue;
            const auto order = timeOrder(track.clips);
            for (std::size_t k = 1; k < order.size(); ++k)
                if (track.clips[order[k]].id == clipID) return &track.clips[order[k - 1]];
            return nullptr;
        }
    return nullptr;
}

QColor alpha(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

std::vector<TransitionBadge> transitionBadges(const Track& track, double zoom,
                                              const std::vector<LaneClipIndex::Entry>* sorted) {
    std::vector<int> order;
    if (sorted && sorted->size() == track.clips.size()) {
        order.reserve(sorted->size());
        for (const auto& entry : *sorted)
            order.push_back(entry.clip);
    } else {
        order.resize(track.clips.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return track.clips[std::size_t(a)].timelineStart < track.clips[std::size_t(b)].timelineStart;
        });
    }
    std::vector<TransitionBadge> badges;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Clip& clip = track.clips[std::size_t(order[i])];
        if (!clip.inTransition) continue;
        const Clip& previous = track.clips[std::size_t(order[i - 1])];
        const double duration = clip.inTransition->duration;
        badges.push_back({clip.id, clip.inTransition->type, duration,
                          geometry::xPosition(previous.timelineEnd() - duration / 2, zoom),
                          std::max(geometry::xPosition(duration, zoom), transitionMinBadgeWidth)});
    }
    return badges;
}

std::vector<TransitionBadge> transitionBadgesNear(const Track& track, double zoom, const LaneClipIndex& index,
                                                  double fromX, double toX) {
    const auto* sorted = index.entries(track.id);
    if (!sorted || sorted->size() != track.clips.size()) return transitionBadges(track, zoom, sorted);
    // A badge stands on the end of the clip before its clip, reaching half the transition's
    // length (or half the smallest badge) to either side.
    const double reach = std::max(Transition::maximumDuration, geometry::time(transitionMinBadgeWidth, zoom));
    const auto [first, last] =
        index.entriesMeeting(track.id, geometry::time(fromX, zoom) - reach, geometry::time(toX, zoom) + reach);
    std::vector<TransitionBadge> badges;
    for (std::size_t k = first + 1; k < std::min(last + 1, sorted->size()); ++k) {
        const Clip& clip = track.clips[std::size_t((*sorted)[k].clip)];
        if (!clip.inTransition) continue;
        const Clip& previous = track.clips[std::size_t((*sorted)[k - 1].clip)];
        const double duration = clip.inTransition->duration;
        badges.push_back({clip.id, clip.inTransition->type, duration,
                          geometry::xPosition(previous.timelineEnd() - duration / 2, zoom),
                          std::max(geometry::xPosition(duration, zoom), transitionMinBadgeWidth)});
    }
    return badges;
}

TransitionHandleTool::TransitionHandleTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale,
                                           const LaneClipIndex* index)
    : appState_(appState), viewModel_(viewModel), scale_(scale), index_(index) {}

std::optional<std::pair<TransitionBadge, TransitionHandleTool::Part>>
TransitionHandleTool::hitTest(const LaneHit& hit) const {
    const auto& project = appState_.currentProject.get();
    if (!project || !hit.row) return std::nullopt;
    const Track* track = trackOfRow(project->timeline, *hit.row);
    if (!track) return std::nullopt;
    const double x = hit.lanePos.x();
    const double y = hit.lanePos.y();
    std::optional<std::pair<TransitionBadge, Part>> body;
    for (const TransitionBadge& badge :
         transitionBadges(*track, scale_.zoom(), index_ ? index_->entries(track->id) : nullptr)) {
        if (x < badge.x - 4 || x > badge.x + badge.width + 4) continue;
        const QRectF leading = handleHitArea(badge, true, hit.row->y, hit.row->height);
        const QRectF trailing = handleHitArea(badge, false, hit.row->y, hit.row->height);
        const bool inLeading = leading.contains(x, y), inTrailing = trailing.contains(x, y);
        if (inLeading || inTrailing) {
            // Where the two areas of a narrow badge overlap, the nearer handle wins.
            const bool leadingWins =
                inLeading && (!inTrailing || std::fabs(x - leading.center().x()) <= std::fabs(x - trailing.center().x()));
            return std::pair(badge, leadingWins ? Part::leadingHandle : Part::trailingHandle);
        }
        if (!body && x >= badge.x && x < badge.x + badge.width) body = std::pair(badge, Part::body);
    }
    return body;
}

std::optional<double> TransitionHandleTool::claim(const LaneHit& press) {
    const auto hit = hitTest(press);
    if (!hit) return std::nullopt;
    pressClipID_ = hit->first.clipID;
    pressPart_ = hit->second;
    return 10.0;
}

void TransitionHandleTool::select(const Uuid& clipID) {
    appState_.selectedTransitionClipID = clipID;
    appState_.selectedClipIDs = UuidSet{};
    appState_.selectedTextOverlayIDs = UuidSet{};
}

void TransitionHandleTool::clicked(const LaneHit& press) {
    (void)press;
    if (pressClipID_) select(*pressClipID_);
    pressClipID_.reset();
}

void TransitionHandleTool::dragStarted(const LaneHit& press, const LaneHit& now) {
    if (!pressClipID_ || pressPart_ == Part::body) return;
    const auto& project = appState_.currentProject.get();
    const Clip* clip = project ? project->timeline.findClip(*pressClipID_) : nullptr;
    if (!clip || !clip->inTransition) return;
    dragClipID_ = *pressClipID_;
    dragStartDuration_ = clip->inTransition->duration;
    maxDuration_ = maxTransitionDuration(project->timeline, *dragClipID_).value_or(Transition::maximumDuration);
    // Each clip gives the transition at most half of its own length on each side of the cut, so
    // no transition outgrows the shorter of its two clips.
    if (const auto previous = clipBefore(project->timeline, *dragClipID_))
        maxDuration_ = std::min({maxDuration_, previous->timelineDuration(), clip->timelineDuration()});
    // A transition already longer than its clips now allow keeps its length until shortened.
    maxDuration_ = std::max(maxDuration_, dragStartDuration_);
    viewModel_.saveUndoState(QStringLiteral("Adjust Transition"));
    select(*dragClipID_);
    dragMoved(press, now);
}

void TransitionHandleTool::dragMoved(const LaneHit& press, const LaneHit& now) {
    if (!dragClipID_) return;
    double dx = now.lanePos.x() - press.lanePos.x();
    if (pressPart_ == Part::leadingHandle) dx = -dx;
    const double dt = geometry::time(dx, scale_.zoom());
    const double duration =
        std::max(std::min(dragStartDuration_ + 2 * dt, maxDuration_), Transition::minimumDuration);
    viewModel_.setTransitionDuration(*dragClipID_, duration);
}

void TransitionHandleTool::dragEnded(const LaneHit& press, const LaneHit& now) {
    (void)press, (void)now;
    const bool adjusted = dragClipID_.has_value();
    reset();
    if (adjusted) viewModel_.rebuildComposition();
}

void TransitionHandleTool::cancelled() {
    // The length goes back to where the drag found it, and the step the drag recorded goes too.
    const bool adjusted = dragClipID_.has_value();
    reset();
    if (adjusted) viewModel_.cancelLiveDrag();
}

void TransitionHandleTool::reset() {
    dragClipID_.reset();
    pressClipID_.reset();
    dragStartDuration_ = 0;
    maxDuration_ = Transition::maximumDuration;
}

std::optional<QCursor> TransitionHandleTool::hoverCursor(const LaneHit& hover) const {
    const auto hit = hitTest(hover);
    if (hit && hit->second != Part::body) return QCursor(Qt::SizeHorCursor);
    return std::nullopt;
}

bool TransitionHandleTool::hover(const LaneHit& hit) {
    const auto badge = hitTest(hit);
    std::optional<Uuid> now;
    if (badge) now = badge->first.clipID;
    if (now == hovered_) return false;
    hovered_ = now;
    return true;
}

namespace {
// Few enough rows that an antialiased badge's spans in a band stay below what the raster engine
// hands to its thread pool.
constexpr int kTransitionBadgeBandRows = 12;
} // namespace

namespace {

// The one colour that, painted over anything, gives what painting `below` and then `above` over
// it gives (source-over twice): one fill of the badge's shape instead of two.
QColor overColor(const QColor& below, const QColor& above) {
    const double a1 = below.alphaF(), a2 = above.alphaF();
    const double a = a2 + a1 * (1 - a2);
    if (a <= 0) return QColor(0, 0, 0, 0);
    const auto mix = [&](double c1, double c2) { return (c2 * a2 + c1 * a1 * (1 - a2)) / a; };
    return QColor::fromRgbF(float(mix(below.redF(), above.redF())), float(mix(below.greenF(), above.greenF())),
                            float(mix(below.blueF(), above.blueF())), float(a));
}

// Text laid out once for the badges, in one font: the same symbol and the same few lengths would
// otherwise be shaped again for every badge of every paint. Drawn where `drawText` with centred
// alignment in the same rectangle puts it.
class BadgeTexts {
  public:
    explicit BadgeTexts(const QFont& font) : font_(font) {}
    void draw(QPainter& painter, const QRectF& rect, const QString& text) {
        const Entry& entry = prepared(text);
        painter.setFont(font_);
        painter.drawStaticText(QPointF(rect.x() + (rect.width() - entry.width) / 2,
                                       rect.y() + (rect.height() - entry.height) / 2),
                               entry.text);
    }

  private:
    struct Entry {
        QStaticText text;
        double width = 0, height = 0;
    };
    const Entry& prepared(const QString& text) {
        auto it = entries_.find(text);
        if (it != entries_.end()) return it->second;
        if (entries_.size() > 256) entries_.clear(); // lengths to a tenth of a second: few
        Entry entry;
        entry.text = QStaticText(text);
        entry.text.setTextFormat(Qt::PlainText);
        entry.text.prepare(QTransform(), font_);
        const QFontMetricsF metrics(font_);
        entry.width = metrics.horizontalAdvance(text);
        entry.height = metrics.ascent() + metrics.descent();
        return entries_.emplace(text, std::move(entry)).first->second;
    }
    QFont font_;
    std::unordered_map<QString, Entry> entries_;
};

// The lengths' texts (main thread: painting).
BadgeTexts& lengthTexts() {
    static BadgeTexts texts(CutovaTypography::monoSmall());
    return texts;
}

// The symbol of a transition type as IconRegistry::paint draws it, from the prepared glyph.
void paintBadgeSymbol(QPainter& painter, const QRectF& rect, TransitionType type, double size) {
    const auto glyph = IconRegistry::glyph(iconName(type));
    static const auto font = IconRegistry::iconFont(11);
    if (!glyph || !font || size != 11) {
        IconRegistry::paint(painter, rect, iconName(type), Qt::white, int(size));
        return;
    }
    static BadgeTexts symbols(*font);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    symbols.draw(painter, rect, QString(*glyph));
    painter.restore();
}

} // namespace

void paintTransitionBadges(QPainter& painter, const std::vector<TransitionBadge>& badges, double scrollX,
                           double laneTop, double laneHeight, const QRect& exposed,
                           const std::optional<Uuid>& selectedClipID, const TransitionHandleTool& tool) {
    const QColor plainFill = overColor(QColor(0, 0, 0, int(255 * 0.55)), alpha(CutovaColors::accent(), 0.35));
    const QColor hoveredFill = overColor(QColor(0, 0, 0, int(255 * 0.55)), alpha(CutovaColors::accent(), 0.5));
    const QPen plainBorder(alpha(CutovaColors::accent(), 0.5), 1);
    const double iconSize = 11;
    const double monoHeight = QFontMetricsF(CutovaTypography::monoSmall()).height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const TransitionBadge& badge : badges) {
        const QRectF box(badge.x - scrollX, laneTop, badge.width, laneHeight);
        if (box.right() < exposed.left() - 1 || box.left() > exposed.right() + 1) continue;
        const bool hovered = tool.hoveredClipID() == badge.clipID;
        const bool dragging = tool.draggedClipID() == badge.clipID;
        const bool selected = selectedClipID == badge.clipID;
        const bool plain = !hovered && !dragging && !selected;
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        // The shapes in bands of rows: an antialiased shape of a lane's height is enough for the
        // raster engine to spread it over its thread pool and wait, once per badge.
        const QRectF area = box.adjusted(-1, -1, 1, 1);
        const QColor& fill = hovered || dragging ? hoveredFill : plainFill;
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        if (plain) {
            // The border touches nothing the symbol and the label cover, so it goes down with the
            // fill, band by band, before them.
            paintInRowBands(painter, area, kTransitionBadgeBandRows, [&] {
                painter.fillPath(shape, fill);
                painter.setPen(plainBorder);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(inner, 4, 4);
            });
        } else {
            paintInRowBands(painter, area, kTransitionBadgeBandRows, [&] { painter.fillPath(shape, fill); });
        }

        const bool label = badge.width > 40;
        const double labelHeight = label ? monoHeight : 0;
        const double stack = iconSize + (label ? 2 + labelHeight : 0);
        const double top = box.center().y() - stack / 2;
        paintBadgeSymbol(painter, QRectF(box.center().x() - iconSize / 2, top, iconSize, iconSize), badge.type,
                         iconSize);
        if (label) {
            painter.setPen(alpha(Qt::white, 0.7));
            lengthTexts().draw(painter, QRectF(box.left(), top + iconSize + 2, box.width(), labelHeight),
                               QString::asprintf("%.1fs", badge.duration));
        }
        if (plain) continue;
        const double border = selected ? 1.5 : 1;
        paintInRowBands(painter, area, kTransitionBadgeBandRows, [&] {
            if (hovered || selected || dragging) {
                for (const double x : {box.left(), box.right() - transitionHandleWidth}) {
                    QPainterPath handle;
                    handle.addRoundedRect(QRectF(x, box.top() + 4, transitionHandleWidth, box.height() - 8), 2, 2);
                    painter.fillPath(handle, alpha(Qt::white, 0.7));
                }
            }
            painter.setPen(QPen(selected ? CutovaColors::accent() : alpha(CutovaColors::accent(), 0.5), border));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 4, 4);
        });
    }
    painter.restore();
}

} // namespace cutova
