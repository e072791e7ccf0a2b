#include "composition/CompositorInstructions.h"

#include "composition/SourceDrawScale.h"

#include "rendering/EffectFilterMapper.h"
#include "rendering/TransitionCompositor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cutova {

namespace {

bool anyComponent(const InstructionSharedLists& lists) {
    return !lists.effectEntries.empty() || !lists.textOverlays.empty() || !lists.imageClipEntries.empty() ||
           !lists.adjustmentEntries.empty();
}

// The boundary value of a time: its value at timescale 600, halves away from zero.
int64_t tick(const MediaTime& t) {
    return t.convertScale(kMediaTimescale, TimeRounding::halfAwayFromZero).value;
}

// The first tick at or after a time: a tick m lies inside [start, end) exactly when
// firstTick(start) ≤ m < firstTick(end).
int64_t firstTick(const MediaTime& t) {
    if (t.isPositiveInfinity()) return std::numeric_limits<int64_t>::max();
    if (t.isNegativeInfinity()) return std::numeric_limits<int64_t>::min();
    return t.convertScale(kMediaTimescale, TimeRounding::towardPositiveInfinity).value;
}

MediaTime atTick(int64_t value) {
    return MediaTime(value, kMediaTimescale);
}

struct TickSpan {
    int64_t lo = 0, hi = 0; // probes lo ≤ m < hi
};

TickSpan span(const TimeRange& range) {
    return {firstTick(range.start), firstTick(range.end())};
}

// The entries of one list that hold an increasing probe, kept in list order as the probe moves.
class ActiveSet {
  public:
    explicit ActiveSet(std::vector<TickSpan> spans) : spans_(std::move(spans)) {
        byStart_.resize(spans_.size());
        for (size_t i = 0; i < spans_.size(); ++i)
            byStart_[i] = i;
        std::stable_sort(byStart_.begin(), byStart_.end(),
                         [&](size_t a, size_t b) { return spans_[a].lo < spans_[b].lo; });
    }

    // The entries holding `m`, by ascending list index; `m` must not decrease between calls.
    const std::vector<size_t>& at(int64_t m) {
        std::erase_if(active_, [&](size_t i) { return spans_[i].hi <= m; });
        while (next_ < byStart_.size() && spans_[byStart_[next_]].lo <= m) {
            const size_t i = byStart_[next_++];
            if (m < spans_[i].hi) active_.insert(std::upper_bound(active_.begin(), active_.end(), i), i);
        }
        return active_;
    }

  private:
    std::vector<TickSpan> spans_;
    std::vector<size_t> byStart_;
    size_t next_ = 0;
    std::vector<size_t> active_;
};

LayerInfo layerOf(const ClipSegmentEntry& segment) {
    return {segment.trackID, segment.trackOrder, segment.blendMode, segment.transform};
}

void addLayer(std::vector<LayerInfo>& layers, const ClipSegmentEntry& segment) {
    for (const LayerInfo& layer : layers)
        if (layer.trackID == segment.trackID) return;
    layers.push_back(layerOf(segment));
}

void sortLayers(std::vector<LayerInfo>& layers) {
    std::stable_sort(layers.begin(), layers.end(),
                     [](const LayerInfo& a, const LayerInfo& b) { return a.order < b.order; });
}

template <class Entries> bool anyOverlaps(const Entries& entries, const TimeRange& range) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.timeRange.start < range.end() && range.start < e.timeRange.end();
    });
}

// Whether a range showing `segment` alone can hand its frames on untouched: the segment covers
// the range, its opaque pictures are the render size and upright, it blends normally over the
// canvas (which they hide), and nothing else draws there.
bool passesThrough(const ClipSegmentEntry& segment, const TimeRange& range,
                   const InstructionSharedLists& lists, QSizeF renderSize) {
    return segment.opaqueSourceSize == renderSize && !renderSize.isEmpty() && segment.transform &&
           segment.transform->isIdentity() && segment.blendMode == BlendMode::normal &&
           segment.timeRange.containsRange(range) && lists.textOverlays.empty() &&
           !anyOverlaps(lists.effectEntries, range) && !anyOverlaps(lists.adjustmentEntries, range) &&
           !anyOverlaps(lists.imageClipEntries, range);
}

// The size at which the compositor lays an upright source picture of `source` into the canvas:
// its own, or the size it is scaled down to as it is decoded when it is larger than the canvas on
// both sides and `reduces` (the composition's sourceDrawScale, compositorDrawScale: the track's
// effects and the adjustment layers keep the picture's scale), as the frame producer rounds it.
QSizeF drawnSize(QSizeF source, QSizeF render, bool reduces) {
    const double k = reduces ? fitScale(source, render) : 0;
    const QSizeF drawn(std::max(1.0, std::ceil(source.width() * k - 1e-6)),
                       std::max(1.0, std::ceil(source.height() * k - 1e-6)));
    return k > 0 && drawn.width() < source.width() && drawn.height() < source.height() ? drawn : source;
}

// Whether `segment` shows over the whole range as an opaque picture that covers the canvas
// exactly: its codec has no alpha, its upright pictures are laid in at the render size itself
// (so fitting them changes nothing, and no edge is left part-covered), it blends normally, and
// the effects on its track (`trackEffects`, those holding the range) change only colours.
bool coversCanvas(const ClipSegmentEntry& segment, const TimeRange& range, QSizeF renderSize,
                  bool adjustmentsKeepScale, const std::vector<const TimeRangeEffectEntry*>& trackEffects) {
    const bool coloursOnly = std::all_of(trackEffects.begin(), trackEffects.end(), [](const TimeRangeEffectEntry* e) {
        return std::all_of(e->effects.begin(), e->effects.end(), &EffectFilterMapper::keepsOpaqueCover);
    });
    return coloursOnly && !renderSize.isEmpty() && !segment.opaqueSourceSize.isEmpty() &&
           drawnSize(segment.opaqueSourceSize, renderSize, adjustmentsKeepScale) == renderSize &&
           segment.transform && segment.transform->isIdentity() && segment.blendMode == BlendMode::normal &&
           segment.timeRange.containsRange(range);
}

// One range's layers and required tracks with the layers beneath the topmost one that covers
// the canvas taken out: the compositor lays each layer over those before it, so nothing of them
// would show, and their frames are neither decoded nor drawn. Not across a transition, which
// mixes its tracks, nor where there are more layers than the compositor draws (it draws the
// lowest kMaxLayers). Returns the covering layer's track when it is the only layer left.
struct RangeContents {
    const std::vector<ClipSegmentEntry>& segments;
    const std::vector<size_t>& holding;   // indices of the segments holding the range
    const std::vector<size_t>& effects;   // indices of the effect entries holding it
    const std::vector<size_t>& stills;    // indices of the image clip entries holding it
    const InstructionSharedLists& lists;
};

std::optional<int32_t> hideCoveredLayers(const RangeContents& in, const TimeRange& range, QSizeF renderSize,
                                         std::vector<int32_t>& trackIDs, std::vector<LayerInfo>& layers) {
    if (layers.size() < 2 || layers.size() > size_t(TransitionCompositor::kMaxLayers)) return std::nullopt;
    const bool adjustmentsKeepScale =
        std::none_of(in.lists.adjustmentEntries.begin(), in.lists.adjustmentEntries.end(), [&](const auto& e) {
            return e.timeRange.start < range.end() && range.start < e.timeRange.end() &&
                   !std::all_of(e.effects.begin(), e.effects.end(), [](const Effect& x) { return keepsPictureScale(x); });
        });
    for (size_t k = layers.size(); k-- > 1;) {
        const int32_t track = layers[k].trackID;
        const auto segment = std::find_if(in.holding.begin(), in.holding.end(),
                                          [&](size_t i) { return in.segments[i].trackID == track; });
        if (segment == in.holding.end()) continue;
        if (std::any_of(in.stills.begin(), in.stills.end(),
                        [&](size_t i) { return in.lists.imageClipEntries[i].trackID == track; }))
            continue;
        std::vector<const TimeRangeEffectEntry*> trackEffects;
        for (size_t i : in.effects)
            if (in.lists.effectEntries[i].trackID == track) trackEffects.push_back(&in.lists.effectEntries[i]);
        if (!coversCanvas(in.segments[*segment], range, renderSize, adjustmentsKeepScale, trackEffects)) continue;
        for (size_t below = 0; below < k; ++below)
            std::erase(trackIDs, layers[below].trackID);
        layers.erase(layers.begin(), layers.begin() + std::ptrdiff_t(k));
        // Alone, at the render size itself, it passes through untouched when nothing at all is
        // drawn over it.
        const bool alone = layers.size() == 1 && in.segments[*segment].opaqueSourceSize == renderSize &&
                           trackEffects.empty() && in.lists.textOverlays.empty() &&
                           !anyOverlaps(in.lists.adjustmentEntries, range);
        return alone ? std::optional<int32_t>(track) : std::nullopt;
    }
    return std::nullopt;
}

template <class Entries> std::vector<TickSpan> spansOf(const Entries& entries) {
    std::vector<TickSpan> spans;
    spans.reserve(entries.size());
    for (const auto& entry : entries)
        spans.push_back(span(entry.timeRange));
    return spans;
}

} // namespace

bool segmentTransformsDiffer(const std::vector<ClipSegmentEntry>& segments) {
    const QTransform* first = nullptr;
    for (const ClipSegmentEntry& segment : segments) {
        if (!segment.transform) continue;
        if (!first)
            first = &*segment.transform;
        else if (*first != *segment.transform)
            return true;
    }
    return false;
}

FrameDrawing previewFrameDrawing(const VideoTrackBuildResult& video, const InstructionSharedLists& lists,
                                 bool hasSettings) {
    if (!video.transitionEntries.empty() || video.allVideoTrackIDs.size() > 1 ||
        video.clipSegments.size() > 1 || segmentTransformsDiffer(video.clipSegments))
        return FrameDrawing::customCompositor;
    if (hasSettings || anyComponent(lists)) return FrameDrawing::filterHandler;
    return FrameDrawing::none;
}

FrameDrawing exportFrameDrawing(const VideoTrackBuildResult& video, const InstructionSharedLists& lists,
                                bool hasSettings, bool hasOutputSize) {
    if (!video.transitionEntries.empty() || video.allVideoTrackIDs.size() > 1 ||
        segmentTransformsDiffer(video.clipSegments))
        return FrameDrawing::customCompositor;
    if (hasSettings || hasOutputSize || anyComponent(lists)) return FrameDrawing::filterHandler;
    return FrameDrawing::none;
}

std::vector<VideoCompositionInstructionPtr>
layoutInstructions(const MediaTime& duration, const VideoTrackBuildResult& video,
                   std::shared_ptr<const InstructionSharedLists> lists, QSizeF renderSize,
                   ColorValue canvasColor, bool isExportMode) {
    if (!lists) lists = std::make_shared<const InstructionSharedLists>();
    const auto& transitions = video.transitionEntries;
    const auto& segments = video.clipSegments;

    std::vector<int64_t> bounds;
    bounds.reserve(2 + 2 * (transitions.size() + segments.size()));
    bounds.push_back(0);
    bounds.push_back(tick(duration));
    for (const TransitionTimeRangeEntry& entry : transitions) {
        bounds.push_back(tick(entry.timeRange.start));
        bounds.push_back(tick(entry.timeRange.end()));
    }
    for (const ClipSegmentEntry& segment : segments) {
        bounds.push_back(tick(segment.timeRange.start));
        bounds.push_back(tick(segment.timeRange.end()));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<VideoCompositionInstructionPtr> instructions;
    if (bounds.size() < 2) {
        std::vector<LayerInfo> layers;
        for (const ClipSegmentEntry& segment : segments)
            addLayer(layers, segment);
        sortLayers(layers);
        instructions.push_back(std::make_shared<TransitionCompositionInstruction>(
            TimeRange{MediaTime::zero(), duration}, video.allVideoTrackIDs, transitions, std::move(lists),
            renderSize, isExportMode, canvasColor, std::move(layers)));
        return instructions;
    }

    ActiveSet activeTransitions(spansOf(transitions)), activeSegments(spansOf(segments));
    // Effect and still entries lie on their segments' ranges, whose edges are among the bounds.
    ActiveSet activeEffects(spansOf(lists->effectEntries)), activeStills(spansOf(lists->imageClipEntries));

    instructions.reserve(bounds.size() - 1);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const MediaTime start = atTick(bounds[i]);
        const MediaTime end = atTick(bounds[i + 1]);
        const int64_t probe = (bounds[i] + bounds[i + 1]) / 2; // truncates toward zero

        std::vector<TransitionTimeRangeEntry> transition;
        if (const auto& holding = activeTransitions.at(probe); !holding.empty())
            transition.push_back(transitions[holding.front()]);

        std::vector<int32_t> trackIDs;
        std::vector<LayerInfo> layers;
        const std::vector<size_t>& holding = activeSegments.at(probe);
        for (const size_t k : holding) {
            const ClipSegmentEntry& segment = segments[k];
            if (std::find(trackIDs.begin(), trackIDs.end(), segment.trackID) == trackIDs.end())
                trackIDs.push_back(segment.trackID);
            addLayer(layers, segment);
        }
        sortLayers(layers);
        const TimeRange range{start, end - start};
        const std::vector<size_t>& effects = activeEffects.at(probe);
        const std::vector<size_t>& stills = activeStills.at(probe);
        std::optional<int32_t> passThrough;
        if (transition.empty() && holding.size() == 1 &&
            passesThrough(segments[holding.front()], range, *lists, renderSize))
            passThrough = segments[holding.front()].trackID;
        else if (transition.empty())
            passThrough = hideCoveredLayers({segments, holding, effects, stills, *lists}, range, renderSize,
                                            trackIDs, layers);
        auto instruction = std::make_shared<TransitionCompositionInstruction>(
            range, std::move(trackIDs), std::move(transition), lists, renderSize, isExportMode, canvasColor,
            std::move(layers));
        if (passThrough) instruction->passthroughTrackID = *passThrough;
        instructions.push_back(std::move(instruction));
    }
    return instructions;
}

std::shared_ptr<VideoComposition>
makeCompositorVideoComposition(const MediaTime& duration, const VideoTrackBuildResult& video,
                               std::shared_ptr<const InstructionSharedLists> lists, QSizeF renderSize,
                               ColorValue canvasColor, MediaTime frameDuration, bool isExportMode) {
    auto composition = std::make_shared<VideoComposition>();
    composition->renderSize = renderSize;
    composition->frameDuration = frameDuration;
    composition->customCompositor = TransitionCompositor::factory();
    composition->instructions =
        layoutInstructions(duration, video, std::move(lists), renderSize, canvasColor, isExportMode);
    composition->sourceDrawScale = [instructions = composition->instructions, renderSize](
                                       const MediaTime& t, int32_t trackID, QSizeF displayedSize) {
        return compositorDrawScale(instructions, t, trackID, displayedSize, renderSize);
    };
    return composition;
}

MediaTime exportFrameDuration(std::optional<double> frameRate) {
    const MediaTime fallback(1, 30);
    if (!frameRate) return fallback;
    const double rate = *frameRate;
    // Beyond this the finest timescale below (rate · 1000) would not fit 32 bits.
    if (!std::isfinite(rate) || rate < 1 || rate > 2'000'000) return fallback;
    const double whole = std::round(rate);
    if (std::abs(rate - whole) < 1e-6) return MediaTime(1, int32_t(whole));
    const double ntsc = std::round(rate * 1.001);
    if (std::abs(rate * 1.001 - ntsc) < 0.005) return MediaTime(1001, int32_t(ntsc * 1000));
    return MediaTime(1000, int32_t(std::llround(rate * 1000)));
}

} // namespace cutova
