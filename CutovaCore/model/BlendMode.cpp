/*
 * Answers lookups about blend modes from one constant table, where a single row holds a mode's raw
 * string, label, group and filter name. Lookups by mode use the enum's numeric value as the row
 * index, so the rows must follow the declaration order, which is checked at compile time. Listing
 * a group's modes scans the table instead. The list of raw values is derived from the same rows,
 * so it cannot drift from them.
 */
#include "model/BlendMode.h"

#include <array>

namespace cutova {

namespace {

// `raw` is what saved tracks hold, so changing it affects existing projects, while `displayName`
// is only a label.
struct ModeRow {
    BlendMode mode;
    const char* raw;
    const char* displayName;
    BlendModeGroup group;
    const char* filterName;
};

// The catalogue of modes, in declaration order.
constexpr ModeRow kModes[] = {
    {BlendMode::normal, "normal", "Normal", BlendModeGroup::normal, "CISourceOverCompositing"},
    {BlendMode::multiply, "multiply", "Multiply", BlendModeGroup::darken, "CIMultiplyBlendMode"},
    {BlendMode::darken, "darken", "Darken", BlendModeGroup::darken, "CIDarkenBlendMode"},
    {BlendMode::colorBurn, "colorBurn", "Color Burn", BlendModeGroup::darken, "CIColorBurnBlendMode"},
    {BlendMode::screen, "screen", "Screen", BlendModeGroup::lighten, "CIScreenBlendMode"},
    {BlendMode::lighten, "lighten", "Lighten", BlendModeGroup::lighten, "CILightenBlendMode"},
    {BlendMode::colorDodge, "colorDodge", "Color Dodge", BlendModeGroup::lighten, "CIColorDodgeBlendMode"},
    {BlendMode::add, "add", "Add", BlendModeGroup::lighten, "CIAdditionCompositing"},
    {BlendMode::overlay, "overlay", "Overlay", BlendModeGroup::contrast, "CIOverlayBlendMode"},
    {BlendMode::softLight, "softLight", "Soft Light", BlendModeGroup::contrast, "CISoftLightBlendMode"},
    {BlendMode::hardLight, "hardLight", "Hard Light", BlendModeGroup::contrast, "CIHardLightBlendMode"},
    {BlendMode::pinLight, "pinLight", "Pin Light", BlendModeGroup::contrast, "CIPinLightBlendMode"},
    {BlendMode::difference, "difference", "Difference", BlendModeGroup::inversion, "CIDifferenceBlendMode"},
    {BlendMode::exclusion, "exclusion", "Exclusion", BlendModeGroup::inversion, "CIExclusionBlendMode"},
    {BlendMode::subtract, "subtract", "Subtract", BlendModeGroup::inversion, "CISubtractBlendMode"},
    {BlendMode::divideBlend, "divideBlend", "Divide", BlendModeGroup::inversion, "CIDivideBlendMode"},
    {BlendMode::hue, "hue", "Hue", BlendModeGroup::component, "CIHueBlendMode"},
    {BlendMode::saturationBlend, "saturationBlend", "Saturation", BlendModeGroup::component, "CISaturationBlendMode"},
    {BlendMode::colorBlend, "colorBlend", "Color", BlendModeGroup::component, "CIColorBlendMode"},
    {BlendMode::luminosity, "luminosity", "Luminosity", BlendModeGroup::component, "CILuminosityBlendMode"},
    {BlendMode::sourceAtop, "sourceAtop", "Source Atop", BlendModeGroup::component, "CISourceAtopCompositing"},
    {BlendMode::maximumCompositing, "maximumCompositing", "Maximum", BlendModeGroup::component, "CIMaximumCompositing"},
};
// The order check below sees only the rows that exist, so this pins their number. Adding a mode
// means adding its row and raising the count.
static_assert(std::size(kModes) == 22);

// Runs at compile time. If the multiply row stood first, its value 1 would differ from index 0 and
// the build would stop.
constexpr bool modesInDeclarationOrder() {
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (static_cast<size_t>(kModes[i].mode) != i) return false;
    return true;
}
static_assert(modesInDeclarationOrder(), "rowOf indexes the table by the mode's position");

// A value outside the table falls back to the `normal` row instead of reading past the end. A
// negative value turns into a very large index and takes the same path.
const ModeRow& rowOf(BlendMode mode) {
    const auto index = static_cast<size_t>(mode);
    return index < std::size(kModes) ? kModes[index] : kModes[0];
}

} // namespace

// The unnamed argument only selects the overload for this enum. The table is static, so the
// returned span stays valid after the call; it is filled on the first call, and C++ makes that
// initialisation run once even with several threads.
std::span<const EnumEntry<BlendMode>> enumEntries(BlendMode) {
    static const auto table = [] {
        std::array<EnumEntry<BlendMode>, std::size(kModes)> entries{};
        for (size_t i = 0; i < std::size(kModes); ++i) entries[i] = {kModes[i].mode, kModes[i].raw};
        return entries;
    }();
    return table;
}

// Latin-1 decoding is enough for the plain ASCII labels in the table; a label with characters
// outside Latin-1 would need another conversion.
QString displayName(BlendMode mode) { return QString::fromLatin1(rowOf(mode).displayName); }

BlendModeGroup group(BlendMode mode) { return rowOf(mode).group; }

QString ciFilterName(BlendMode mode) { return QString::fromLatin1(rowOf(mode).filterName); }

QString displayName(BlendModeGroup group) {
    switch (group) {
    case BlendModeGroup::normal: return QStringLiteral("Normal");
    case BlendModeGroup::darken: return QStringLiteral("Darken");
    case BlendModeGroup::lighten: return QStringLiteral("Lighten");
    case BlendModeGroup::contrast: return QStringLiteral("Contrast");
    case BlendModeGroup::inversion: return QStringLiteral("Inversion");
    case BlendModeGroup::component: return QStringLiteral("Component (HSL)");
    }
    // Reached only by a value that matches no enumerator. Having no default case lets the compiler
    // warn about a group that was not handled.
    return {};
}

// For `lighten` the scan collects screen, lighten, colorDodge and add.
std::vector<BlendMode> modes(BlendModeGroup group) {
    std::vector<BlendMode> out;
    for (const auto& row : kModes)
        if (row.group == group) out.push_back(row.mode);
    return out;
}

} // namespace cutova
