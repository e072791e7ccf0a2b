/*
 * Tests every value listed by colorMatchParameters() before writing any, so a refused match leaves
 * the clip untouched.
 */
#include "timeline/ColorMatchEdit.h"

namespace cutova {

ChangeResult applyColorMatch(Clip& clip, const ColorMatchResult& match) {
    for (const auto& row : colorMatchParameters())
        if (!isFiniteNumber(match.*row.value)) return Failure{EditRefusal::invalidValue};
    writeColorMatch(clip.effects, match);
    return {};
}

} // namespace cutova
