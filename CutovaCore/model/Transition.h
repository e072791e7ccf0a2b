// Transitions: the 25 kinds with their labels, symbols and browsing categories, and the stored
// record a clip holds for the transition leading into it (centred on the cut). Plain values and
// fixed tables; any thread.
#pragma once

#include "foundation/Json.h"

#include <vector>

namespace cutova {

// Browsing groups of the transitions panel; the raw value is the label. Never stored.
enum class TransitionCategory { dissolve, slide, wipe, stylized };

CUTOVA_ENUM_RAW_VALUES(TransitionCategory,
                       {TransitionCategory::dissolve, "Dissolves"},
                       {TransitionCategory::slide, "Slides"},
                       {TransitionCategory::wipe, "Wipes"},
                       {TransitionCategory::stylized, "Stylized"})

enum class TransitionType {
    crossDissolve, fadeToBlack, fadeFromBlack, slideLeft, slideRight, slideUp, slideDown, wipeLeft,
    wipeRight, wipeUp, wipeDown, circleWipe, clockWipe, slideOverLeft, slideOverRight, slideOverUp,
    slideOverDown, zoom, blur, flash, spin, pageCurl, ripple, swipe, bars
};

// Raw values (the case names) come from the catalogue table.
std::span<const EnumEntry<TransitionType>> enumEntries(TransitionType);

QString displayName(TransitionType type);
TransitionCategory category(TransitionType type);
QString iconName(TransitionType type);

// The kinds whose category is `category`, in declaration order.
std::vector<TransitionType> transitionTypes(TransitionCategory category);

struct Transition {
    // Length given to transitions added on the timeline.
    static constexpr double defaultDuration = 0.5;
    static constexpr double minimumDuration = 0.1;
    // Editing operations keep a duration in 0.1...3.0 s; decoding takes it as stored.
    static constexpr double maximumDuration = 3.0;

    Uuid id;
    TransitionType type = TransitionType::crossDissolve;
    double duration = defaultDuration; // seconds
    // Media seconds that adding the transition took off the earlier clip's out point and off this
    // clip's in point to give it handles; removing the transition gives them back. Written only
    // when not 0, so a transition that trimmed nothing reads and writes as before.
    double outgoingTrim = 0;
    double incomingTrim = 0;

    Transition() = default;
    // A new transition with a fresh id; the duration is stored unclamped.
    Transition(TransitionType type, double duration);

    // `duration` limited to minimumDuration...maximumDuration (lowered first, so NaN gives 3.0).
    //   clampedDuration(5) == 3.0, clampedDuration(0) == 0.1
    static double clampedDuration(double duration) noexcept;

    bool operator==(const Transition&) const = default;
};

JsonValue toJson(const Transition& t);
void fromJson(const JsonNode& node, Transition& out);

} // namespace cutova
