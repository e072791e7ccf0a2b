/*
 * Gives a colour tag its label, hex digits and display colour. The label comes from the raw value
 * and the colour from the palette's hex digits, so a new tag needs both a raw value and a palette
 * row.
 */
#include "model/TimelineColor.h"

namespace cutova {

namespace {
struct TagRow {
    TimelineColor tag;
    const char* hex;
};

// Palette order is declaration order.
constexpr TagRow kPalette[] = {
    {TimelineColor::red, "EF4444"},    {TimelineColor::coral, "F97356"},   {TimelineColor::orange, "F97316"},
    {TimelineColor::amber, "F59E0B"},  {TimelineColor::yellow, "EAB308"},  {TimelineColor::lime, "84CC16"},
    {TimelineColor::green, "22C55E"},  {TimelineColor::teal, "14B8A6"},    {TimelineColor::cyan, "06B6D4"},
    {TimelineColor::blue, "3B82F6"},   {TimelineColor::indigo, "6366F1"},  {TimelineColor::purple, "A855F7"},
    {TimelineColor::magenta, "D946EF"}, {TimelineColor::pink, "EC4899"},
};
} // namespace

QString displayName(TimelineColor tag) {
    QString name = rawValue(tag);
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

QString hexValue(TimelineColor tag) {
    // A tag without a row ends in the empty text, which color() would hand on to the parser.
    for (const auto& row : kPalette)
        if (row.tag == tag) return QString::fromLatin1(row.hex);
    return {};
}

ColorValue color(TimelineColor tag) { return parseHexColor(hexValue(tag)); }

} // namespace cutova
