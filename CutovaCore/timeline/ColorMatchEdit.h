// Writing a colour match into a clip (model/ColorMatchEffects.h), as the "Match Color" edit does.
// Values only; any thread.
#pragma once

#include "model/ColorMatchEffects.h"
#include "model/Clip.h"
#include "timeline/ClipChange.h"

namespace cutova {

// The clip's effects get the match's five values (writeColorMatch). Refused for a value that is
// not a finite number.
ChangeResult applyColorMatch(Clip& clip, const ColorMatchResult& match);

} // namespace cutova
