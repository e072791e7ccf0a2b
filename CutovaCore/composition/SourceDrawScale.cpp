/*
 * Tells by what factor a source picture is scaled to fit the render size at a given time, or 0
 * when no such factor can be given. The filter path and the compositor path each look for active
 * effects that do not keep the picture's scale, and one of them is enough for 0. If none is found,
 * both end in fitScale. The two keepsPictureScale lists decide which effects and transitions pass.
 */
#include "composition/SourceDrawScale.h"

#include <algorithm>

namespace cutova {

namespace {

// An empty list passes, so entries without effects never block a scale.
bool allKeepScale(const std::vector<Effect>& effects) {
    return std::all_of(effects.begin(), effects.end(), [](const Effect& e) { return keepsPictureScale(e); });
}

// Entries are matched by the compositor on the 1/600 s grid and by the handler at the frame's own
// time: both are looked at.
template <class Entry> bool holds(const Entry& entry, const MediaTime& time, const MediaTime& onGrid) {
    return entry.timeRange.contains(time) || entry.timeRange.contains(onGrid);
}

// Entries not active at the time pass whatever their effects are. No track is compared, since an
// adjustment layer applies to everything beneath it.
bool adjustmentsKeepScale(const std::vector<AdjustmentLayerEntry>& entries, const MediaTime& time,
                          const MediaTime& onGrid) {
    return std::all_of(entries.begin(), entries.end(), [&](const AdjustmentLayerEntry& e) {
        return !holds(e, time, onGrid) || allKeepScale(e.effects);
    });
}

// A frame at 1001/30000 s is 20.02 ticks and lands on tick 20, so near an entry's edge the two
// times can fall on different sides.
MediaTime gridTime(const MediaTime& time) {
    return MediaTime::fromSeconds(time.seconds(), 600);
}

} // namespace

// Whole categories are settled first; filters, transforms and masks go on to the list by type. A
// type missing from that list counts as changing the scale, so a new effect yields 0 until it is
// added here.
bool keepsPictureScale(const Effect& effect) {
    switch (category(effect.type)) {
    case EffectCategory::colorAdjustment:
    case EffectCategory::colorGrading:
    case EffectCategory::audio:
        return true;
    case EffectCategory::filter:
    case EffectCategory::transform:
    case EffectCategory::mask:
        break;
    }
    switch (effect.type) {
    case EffectType::sepia:
    case EffectType::noir:
    case EffectType::chrome:
    case EffectType::fade:
    case EffectType::instant:
    case EffectType::mono:
    case EffectType::process:
    case EffectType::transfer:
    case EffectType::lutFilter:
    case EffectType::opacity:
    case EffectType::position:
    case EffectType::rotation:
    case EffectType::vignette:
    case EffectType::bloom:
    case EffectType::sharpen:
    case EffectType::gaussianBlur:
    case EffectType::noise:
    case EffectType::posterize:
    case EffectType::colorInvert:
    case EffectType::thermal:
    case EffectType::xRay:
    case EffectType::edgeDetection:
    case EffectType::pixelate:
    case EffectType::halftone:
    case EffectType::motionBlur:
    case EffectType::noiseReduction:
    case EffectType::shapeMask:
    case EffectType::chromaKey:
        return true;
    default:
        return false;
    }
}

// Unlisted transitions count as changing the scale, as with effects.
bool keepsPictureScale(TransitionType type) {
    switch (type) {
    case TransitionType::crossDissolve:
    case TransitionType::fadeToBlack:
    case TransitionType::fadeFromBlack:
    case TransitionType::slideLeft:
    case TransitionType::slideRight:
    case TransitionType::slideUp:
    case TransitionType::slideDown:
    case TransitionType::wipeLeft:
    case TransitionType::wipeRight:
    case TransitionType::wipeUp:
    case TransitionType::wipeDown:
    case TransitionType::circleWipe:
    case TransitionType::clockWipe:
    case TransitionType::slideOverLeft:
    case TransitionType::slideOverRight:
    case TransitionType::slideOverUp:
    case TransitionType::slideOverDown:
    case TransitionType::flash:
    case TransitionType::bars:
        return true;
    default:
        return false;
    }
}

// A 3840x1600 picture in a 1920x1080 render is wider (2.4 against 1.78), so the widths give 0.5; a
// 1440x1080 one goes by the heights and gives 1. Smaller pictures give factors above 1.
double fitScale(QSizeF size, QSizeF render) {
    // Written as negated comparisons so that NaN sides are caught along with zero and negative
    // ones.
    if (!(size.width() > 0) || !(size.height() > 0) || !(render.width() > 0) || !(render.height() > 0))
        return 0;
    // As fitImage: by the heights when the picture is not wider than the render size, else by
    // the widths.
    return size.width() / size.height() <= render.width() / render.height() ? render.height() / size.height()
                                                                             : render.width() / size.width();
}

// Track IDs are ignored here because the handler draws a single track and applies each entry that
// holds the time.
double filterDrawScale(const InstructionSharedLists& lists, const MediaTime& time, QSizeF displayedSize,
                       QSizeF renderSize) {
    const MediaTime onGrid = gridTime(time);
    for (const TimeRangeEffectEntry& e : lists.effectEntries)
        if (holds(e, time, onGrid) && !allKeepScale(e.effects)) return 0;
    if (!adjustmentsKeepScale(lists.adjustmentEntries, time, onGrid)) return 0;
    return fitScale(displayedSize, renderSize);
}

double compositorDrawScale(const std::vector<VideoCompositionInstructionPtr>& instructions, const MediaTime& time,
                           int32_t trackID, QSizeF displayedSize, QSizeF renderSize) {
    const VideoCompositionInstruction* found = nullptr;
    for (const auto& instruction : instructions)
        if (instruction->timeRange.contains(time)) {
            found = instruction.get();
            break;
        }
    // The cast of a null pointer is null, so the check below covers both a time outside all
    // instructions and an instruction of another kind.
    const auto* instruction = dynamic_cast<const TransitionCompositionInstruction*>(found);
    if (!instruction) return 0;
    const MediaTime onGrid = gridTime(time);
    for (const TransitionTimeRangeEntry& e : instruction->transitionEntries) {
        // Only transitions that involve this track matter. Both clips' effects are then tested,
        // whichever side the track is on.
        if (!holds(e, time, onGrid) || (e.trackAID != trackID && e.trackBID != trackID)) continue;
        if (!keepsPictureScale(e.transitionType) || !allKeepScale(e.clipAEffects) || !allKeepScale(e.clipBEffects))
            return 0;
    }
    // Unlike in the filter path, another track's clip effects do not block this track's scale.
    for (const TimeRangeEffectEntry& e : instruction->effectEntries)
        if (e.trackID == trackID && holds(e, time, onGrid) && !allKeepScale(e.effects)) return 0;
    if (!adjustmentsKeepScale(instruction->adjustmentEntries, time, onGrid)) return 0;
    return fitScale(displayedSize, renderSize);
}

} // namespace cutova
