/*
 * Looks a colour name up in a small constant table by exact, case-sensitive comparison, so "Green"
 * with a capital misses its entry and gets the fallback after the loop.
 */
#include "design/CollaboratorColors.h"

#include "design/DesignSystem.h"

namespace cutova {

QColor collaboratorCursorColor(const QString& name) {
    struct Entry {
        const char* name;
        const char* hex;
    };
    static constexpr Entry table[] = {{"blue", "3B82F6"},   {"green", "22C55E"}, {"orange", "F97316"},
                                      {"purple", "A855F7"}, {"pink", "EC4899"},  {"cyan", "06B6D4"},
                                      {"yellow", "EAB308"}};
    for (const Entry& e : table)
        if (name == QLatin1String(e.name)) return designColor(e.hex);
    return designColor("3B82F6");
}

} // namespace cutova
