// TimelineViewModel: writing a colour match into a clip.
#include "timeline/TimelineViewModel.h"

#include "timeline/ColorMatchEdit.h"

namespace cutova {

// Without a project the user gets a toast as well as the false result; otherwise the match goes
// into the clip through commitClipChange, as one undo step.
bool TimelineViewModel::matchColor(const ColorMatchResult& match, const Uuid& clipID) {
    if (!appState_) return false;
    if (!project()) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return false;
    }
    return commitClipChange(QStringLiteral("Match Color"), clipID,
                            [&](Clip& clip) { return applyColorMatch(clip, match); });
}

} // namespace cutova
