// The records the composition builders make to describe what they laid on a composition: which
// effects apply over which output range, which still image fills a range, which composition track
// a clip went to and how it blends, which audio tracks carry which clips and where they cross-fade.
// Plain values, copied freely, with no behaviour of their own; any thread. Built on the main thread
// and then read by the frame renderers (effect, image and adjustment entries travel inside the
// compositor's instructions) and by the audio mix. They live with the renderer that reads them; the
// builders in composition/ include them from here.
//
// Conventions: every TimeRange is made from seconds at timescale 600 (start and duration); every
// plain number is seconds; every track ID is the 32-bit ID of a track of the Composition being
// built, never a model track UUID.
#pragma once

#include "media/MediaTime.h"
#include "media/VideoComposition.h"
#include "model/BlendMode.h"
#include "model/Clip.h"
#include "model/ColorValue.h"
#include "model/Effect.h"
#include "model/Keyframe.h"
#include "model/TextOverlay.h"
#include "model/Transition.h"

#include <QSizeF>
#include <QTransform>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// The enabled effects of one clip over the time its picture shows in the output.
// Effect-local time at output time t: the media offset the clip shows at t (through its speed
// curve: the constant `clipSpeed`, or `clipSpeedKeyframes` over `clipMediaDuration`), applied only
// while `timeRange` contains t.
struct TimeRangeEffectEntry {
    TimeRange timeRange;         // where the clip's picture is shown (composition time)
    std::vector<Effect> effects; // the clip's enabled effects, in its order; never empty
    double clipTimelineStart = 0;
    double clipSpeed = 1;         // the constant speed (keyframes are below)
    std::optional<QUrl> assetURL; // the clip's media file; always present in builder entries
    int32_t trackID = 0;          // the composition video track; 0 when no composition was built
    std::vector<SpeedKeyframe> clipSpeedKeyframes; // as stored on the clip
    double clipMediaDuration = 0;                  // the clip's stored media duration
    double clipMediaStart = 0; // where the clip's range starts in its media (seconds)

    bool operator==(const TimeRangeEffectEntry&) const = default;
};

// The enabled effects of one adjustment layer, applied to the whole composite beneath it, with
// effect-local time t − layerTimelineStart.
struct AdjustmentLayerEntry {
    TimeRange timeRange; // the layer's start and duration
    std::vector<Effect> effects;
    double layerTimelineStart = 0;

    bool operator==(const AdjustmentLayerEntry&) const = default;
};

// One clip placed on a composition video track, as a compositor layer.
struct ClipSegmentEntry {
    TimeRange timeRange; // the range the clip occupies on its composition track
    int32_t trackID = 0;
    BlendMode blendMode = BlendMode::normal; // of the timeline track the clip came from
    int64_t trackOrder = 0;              // the source track's position among the video tracks built, from 0
    std::optional<QTransform> transform; // the source's preferred transform; none for stills
    // The stored picture size of a source whose pictures are always opaque (its codec has no
    // alpha); empty for stills and for sources that may be transparent.
    QSizeF opaqueSourceSize;

    bool operator==(const ClipSegmentEntry&) const = default;
};

// A still-image clip: the composition holds only an empty range for it, the renderer draws the file.
struct ImageClipEntry {
    TimeRange timeRange;
    QUrl imageURL;
    int32_t trackID = 0; // the composition video track holding the empty range

    bool operator==(const ImageClipEntry&) const = default;
};

// One transition between two composition video tracks: clip A (outgoing) on trackAID, clip B
// (incoming, the one holding the transition) on trackBID. Times are the clips' stored values.
struct TransitionTimeRangeEntry {
    TimeRange timeRange; // centred on the cut, lasting `duration`
    TransitionType transitionType = TransitionType::crossDissolve;
    int32_t trackAID = 0;
    int32_t trackBID = 0;
    double duration = 0;
    std::vector<Effect> clipAEffects; // enabled effects, in order
    std::vector<Effect> clipBEffects;
    double clipATimelineStart = 0;
    double clipASpeed = 1;
    double clipBTimelineStart = 0;
    double clipBSpeed = 1;
    std::vector<SpeedKeyframe> clipASpeedKeyframes;
    double clipAMediaDuration = 0;
    std::vector<SpeedKeyframe> clipBSpeedKeyframes;
    double clipBMediaDuration = 0;
    std::optional<QUrl> clipAAssetURL;
    std::optional<QUrl> clipBAssetURL;
    double clipAMediaStart = 0;
    double clipBMediaStart = 0;

    // How far the transition has run at composition time t (seconds), 0 to 1: (t − start) over
    // `duration` (not the range's length), limited to 0…1; 1 when `duration` is not positive.
    double progress(double t) const {
        if (!(duration > 0)) return 1.0;
        const double p = std::min((t - timeRange.start.seconds()) / duration, 1.0);
        return p < 0 ? 0.0 : p;
    }

    bool operator==(const TransitionTimeRangeEntry&) const = default;
};

// Two composition audio tracks that overlap during a transition: A fades out, B fades in.
struct AudioCrossfadeEntry {
    int32_t trackA = 0;
    int32_t trackB = 0;
    TimeRange timeRange; // the transition's range
    bool isTrackAudioMuted = false;

    bool operator==(const AudioCrossfadeEntry&) const = default;
};

// One composition audio track and the clips whose sound it carries, in the order they were placed
// (full copies, with volumes, volume keyframes and audio effects).
struct AudioTrackVolumeEntry {
    int32_t compositionTrack = 0;
    std::vector<Clip> clips;
    bool isTrackAudioMuted = false; // the source timeline track's audio mute

    bool operator==(const AudioTrackVolumeEntry&) const = default;
};

// One compositor layer: the frames (or still image) of a composition track, where it lies in the
// stack and how it blends onto what lies beneath.
struct LayerInfo {
    int32_t trackID = 0;
    int64_t order = 0; // lower values are drawn first, further down
    BlendMode blendMode = BlendMode::normal;
    // The source's preferred transform; only its rotation and mirroring matter. None: frames are
    // used as delivered.
    std::optional<QTransform> transform;

    bool operator==(const LayerInfo&) const = default;
};

// The image orientation code (1 to 8) of frames under a preferred transform: its linear part
// rounded to whole numbers (halves away from zero) and looked up; anything that is not a
// quarter turn or mirror gives up (1). The translation is ignored.
//   orientation(QTransform(0, 1, -1, 0, 0, 0)) == 6
int orientation(const QTransform& transform);

// The lists every instruction of one build carries whole (the compositor picks, per frame, the
// entries whose ranges hold the frame's time). One copy per build, shared by its instructions.
struct InstructionSharedLists {
    std::vector<TimeRangeEffectEntry> effectEntries;
    std::vector<TextOverlay> textOverlays;
    std::vector<ImageClipEntry> imageClipEntries;
    std::vector<AdjustmentLayerEntry> adjustmentEntries;
};

// What the frame compositor receives for one time range: everything it needs to draw a frame
// without the project. Made by the composition builder on the main thread, immutable after, and
// read by any number of render threads at once.
class TransitionCompositionInstruction final : public VideoCompositionInstruction {
    // Declared first: the list references below are bound into it.
    std::shared_ptr<const InstructionSharedLists> shared_;

  public:
    // requiredSourceTrackIDs is always a list (possibly empty); post-processing off, tweening
    // on, no pass-through track.
    TransitionCompositionInstruction(TimeRange timeRange, std::vector<int32_t> requiredTrackIDs,
                                     std::vector<TransitionTimeRangeEntry> transitionEntries,
                                     std::vector<TimeRangeEffectEntry> effectEntries,
                                     std::vector<TextOverlay> textOverlays, QSizeF renderSize,
                                     bool isExportMode, std::vector<ImageClipEntry> imageClipEntries,
                                     ColorValue canvasColor, std::vector<LayerInfo> layerInfos,
                                     std::vector<AdjustmentLayerEntry> adjustmentEntries);
    // The same with the build-wide lists shared with the build's other instructions.
    TransitionCompositionInstruction(TimeRange timeRange, std::vector<int32_t> requiredTrackIDs,
                                     std::vector<TransitionTimeRangeEntry> transitionEntries,
                                     std::shared_ptr<const InstructionSharedLists> shared, QSizeF renderSize,
                                     bool isExportMode, ColorValue canvasColor,
                                     std::vector<LayerInfo> layerInfos);

    // The first entry (in order) whose range holds t decides that a frame is a transition frame.
    const std::vector<TransitionTimeRangeEntry> transitionEntries;
    const std::vector<TimeRangeEffectEntry>& effectEntries;
    const std::vector<TextOverlay>& textOverlays;
    const QSizeF renderSize; // a frame is drawn only when both sides are above 0
    const bool isExportMode; // handed to the effect chain unchanged
    const std::vector<ImageClipEntry>& imageClipEntries;
    const ColorValue canvasColor;
    // Drawing order, lowest first: one per track, sorted by ascending order. Empty: the required
    // tracks are drawn in their listed order instead.
    const std::vector<LayerInfo> layerInfos;
    const std::vector<AdjustmentLayerEntry>& adjustmentEntries;
};

} // namespace cutova
