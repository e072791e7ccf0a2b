/*
 * Keeps everything known about the transition kinds in one constant table and builds, limits and
 * converts the records that clips store. Lookups for a single kind go through rowOf, which uses
 * the enum value as the table index, while enumEntries and transitionTypes walk the whole table.
 * Two compile-time checks guard the table's size and order, since a row out of place would give a
 * kind another kind's label. toJson and fromJson agree that a missing trim key means 0.
 */
#include "model/Transition.h"
#include "model/DocumentLimits.h"

#include "model/MediaReference.h"

#include <array>
#include <cmath>

namespace cutova {

namespace {

// One kind with all that is looked up about it. The strings are literals, so these bare pointers
// stay valid for the whole run.
struct TypeRow {
    TransitionType type;
    const char* raw;
    const char* displayName;
    TransitionCategory category;
    const char* icon;
};

// The catalogue of kinds, in declaration order. The slide-over kinds are slides even though they
// are declared after the wipes.
constexpr TypeRow kTypes[] = {
    {TransitionType::crossDissolve, "crossDissolve", "Cross Dissolve", TransitionCategory::dissolve, "circle.lefthalf.striped.horizontal"},
    {TransitionType::fadeToBlack, "fadeToBlack", "Fade to Black", TransitionCategory::dissolve, "circle.righthalf.filled"},
    {TransitionType::fadeFromBlack, "fadeFromBlack", "Fade from Black", TransitionCategory::dissolve, "circle.lefthalf.filled"},
    {TransitionType::slideLeft, "slideLeft", "Slide Left", TransitionCategory::slide, "arrow.left.square"},
    {TransitionType::slideRight, "slideRight", "Slide Right", TransitionCategory::slide, "arrow.right.square"},
    {TransitionType::slideUp, "slideUp", "Slide Up", TransitionCategory::slide, "arrow.up.square"},
    {TransitionType::slideDown, "slideDown", "Slide Down", TransitionCategory::slide, "arrow.down.square"},
    {TransitionType::wipeLeft, "wipeLeft", "Wipe Left", TransitionCategory::wipe, "rectangle.lefthalf.filled"},
    {TransitionType::wipeRight, "wipeRight", "Wipe Right", TransitionCategory::wipe, "rectangle.righthalf.filled"},
    {TransitionType::wipeUp, "wipeUp", "Wipe Up", TransitionCategory::wipe, "rectangle.tophalf.filled"},
    {TransitionType::wipeDown, "wipeDown", "Wipe Down", TransitionCategory::wipe, "rectangle.bottomhalf.filled"},
    {TransitionType::circleWipe, "circleWipe", "Circle Wipe", TransitionCategory::wipe, "circle.dashed"},
    {TransitionType::clockWipe, "clockWipe", "Clock Wipe", TransitionCategory::wipe, "clock.arrow.circlepath"},
    {TransitionType::slideOverLeft, "slideOverLeft", "Slide Over Left", TransitionCategory::slide, "rectangle.leadingthird.inset.filled"},
    {TransitionType::slideOverRight, "slideOverRight", "Slide Over Right", TransitionCategory::slide, "rectangle.trailingthird.inset.filled"},
    {TransitionType::slideOverUp, "slideOverUp", "Slide Over Up", TransitionCategory::slide, "rectangle.topthird.inset.filled"},
    {TransitionType::slideOverDown, "slideOverDown", "Slide Over Down", TransitionCategory::slide, "rectangle.bottomthird.inset.filled"},
    {TransitionType::zoom, "zoom", "Zoom", TransitionCategory::stylized, "arrow.up.left.and.arrow.down.right"},
    {TransitionType::blur, "blur", "Blur", TransitionCategory::stylized, "aqi.low"},
    {TransitionType::flash, "flash", "Flash", TransitionCategory::stylized, "bolt.fill"},
    {TransitionType::spin, "spin", "Spin", TransitionCategory::stylized, "arrow.triangle.2.circlepath"},
    {TransitionType::pageCurl, "pageCurl", "Page Curl", TransitionCategory::stylized, "book.pages"},
    {TransitionType::ripple, "ripple", "Ripple", TransitionCategory::stylized, "drop.circle"},
    {TransitionType::swipe, "swipe", "Swipe", TransitionCategory::stylized, "hand.draw"},
    {TransitionType::bars, "bars", "Bars", TransitionCategory::stylized, "line.3.horizontal"},
};
// A new kind needs its enumerator, a row at the same position and this count changed together.
static_assert(std::size(kTypes) == 25);

// Compares each row's enum value with its index. For example, slideOverLeft has the value 13 and
// so must be row 13, after clockWipe at 12, even though its category is slide.
constexpr bool typesInDeclarationOrder() {
    for (size_t i = 0; i < std::size(kTypes); ++i)
        if (static_cast<size_t>(kTypes[i].type) != i) return false;
    return true;
}
static_assert(typesInDeclarationOrder(), "rowOf indexes the table by the kind's position");

// Constant-time lookup that relies on the order checked above. A value outside the enum, such as a
// bad cast, gets the crossDissolve row instead of reading past the table; a negative value becomes
// a huge index and ends there too.
const TypeRow& rowOf(TransitionType type) {
    const auto index = static_cast<size_t>(type);
    return index < std::size(kTypes) ? kTypes[index] : kTypes[0];
}

} // namespace

// The argument only selects the overload; its value is ignored. The table is built on the first
// call, which the language makes thread-safe for a local static, and it must stay static because
// the returned span points into it.
std::span<const EnumEntry<TransitionType>> enumEntries(TransitionType) {
    static const auto table = [] {
        std::array<EnumEntry<TransitionType>, std::size(kTypes)> entries{};
        for (size_t i = 0; i < std::size(kTypes); ++i) entries[i] = {kTypes[i].type, kTypes[i].raw};
        return entries;
    }();
    return table;
}

QString displayName(TransitionType type) { return QString::fromLatin1(rowOf(type).displayName); }

TransitionCategory category(TransitionType type) { return rowOf(type).category; }

QString iconName(TransitionType type) { return QString::fromLatin1(rowOf(type).icon); }

// Scans the table in row order, so the result needs no sorting. For slide it gives slideLeft to
// slideDown and then slideOverLeft to slideOverDown, eight kinds, although the wipes lie between
// them in the table.
std::vector<TransitionType> transitionTypes(TransitionCategory category) {
    std::vector<TransitionType> out;
    for (const auto& row : kTypes)
        if (row.category == category) out.push_back(row.type);
    return out;
}

// Both trims keep their default of 0, so toJson writes no trim keys for a new transition until
// something sets them.
Transition::Transition(TransitionType type, double duration) : id(makeUuid()), type(type), duration(duration) {}

double Transition::clampedDuration(double duration) noexcept {
    // fmin and fmax return the other operand when one is NaN, which is what turns NaN into a
    // number here; std::min and std::max depend on argument order for that.
    return std::fmax(std::fmin(duration, maximumDuration), minimumDuration);
}

JsonValue toJson(const Transition& t) {
    JsonObjectBuilder b;
    b.add("id", t.id).add("type", t.type).add("duration", t.duration);
    if (t.outgoingTrim != 0) b.add("outgoingTrim", t.outgoingTrim);
    if (t.incomingTrim != 0) b.add("incomingTrim", t.incomingTrim);
    return b.build();
}

// Sets every field, including a 0 for an absent trim, so an `out` that held another transition
// keeps nothing of it.
void fromJson(const JsonNode& node, Transition& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.type = r.required<TransitionType>("type");
    // Not passed through clampedDuration, so loading does not shorten a long transition to the
    // editing maximum.
    out.duration = requiredTime(r, "duration");
    // A trim is media the clips can take back, so never negative nor longer than a document holds.
    out.outgoingTrim = r.has("outgoingTrim") ? r.requiredInRange("outgoingTrim", 0.0, kMaxDocumentSeconds) : 0;
    out.incomingTrim = r.has("incomingTrim") ? r.requiredInRange("incomingTrim", 0.0, kMaxDocumentSeconds) : 0;
}

} // namespace cutova
