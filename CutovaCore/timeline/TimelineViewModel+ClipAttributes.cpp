// TimelineViewModel: a clip's own audio mute, colour tag and label, and detaching its audio.
#include "timeline/TimelineViewModel.h"

#include "timeline/AudioDetach.h"

namespace cutova {

// The edits here change a copy of the project and hand it to the commit path, so a refusal leaves
// the open project as it was and adds no undo step. Colour and label edits use a refresh that only
// saves and never touches the modification time, so their copy has to pass through here first.
Project TimelineViewModel::stamped(Project project) const {
    project.modifiedAt = services_.clock->now();
    return project;
}

void TimelineViewModel::toggleClipAudioMute(const Uuid& clipID) {
    commit(
        QStringLiteral("Toggle Clip Audio Mute"),
        [&](const Project& p) -> EditResult<Project> {
            // The copy is not stamped: the audio mix refresh that follows the commit writes the
            // modification time itself.
            Project edited = p;
            if (!updateClipByID(clipID, edited, [](Clip& c) { c.isAudioMuted = !c.isAudioMuted; }))
                return refuse(EditRefusal::clipNotFound);
            return edited;
        },
        Refresh::audioMix);
}

void TimelineViewModel::setClipColor(const Uuid& clipID, std::optional<TimelineColor> color) {
    commit(
        QStringLiteral("Set Clip Color"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            if (!updateClipByID(clipID, edited, [&](Clip& c) { c.color = color; }))
                return refuse(EditRefusal::clipNotFound);
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::setClipsColor(const UuidSet& clipIDs, std::optional<TimelineColor> color) {
    commit(
        QStringLiteral("Set Clips Color"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            bool found = false;
            // A hit does not end the loop, and one hit is enough: of three ids with one missing,
            // two clips take the colour and the edit goes through. An empty set ends as nothing to
            // do.
            for (const Uuid& id : clipIDs)
                found |= updateClipByID(id, edited, [&](Clip& c) { c.color = color; });
            if (!found) return refuse(EditRefusal::nothingToDo);
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::renameClip(const Uuid& clipID, const QString& label) {
    commit(
        QStringLiteral("Rename Clip"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            // An empty text clears the label instead of storing an empty one; a text of spaces is
            // kept as given.
            const std::optional<QString> stored =
                label.isEmpty() ? std::nullopt : std::optional<QString>(label);
            if (!updateClipByID(clipID, edited, [&](Clip& c) { c.label = stored; }))
                return refuse(EditRefusal::clipNotFound);
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::detachAudio(const Uuid& clipID) {
    // Kept outside the edit so that the new audio clip is still at hand once the commit is done.
    std::optional<Clip> audio;
    const bool detached =
        commit(QStringLiteral("Detach Audio"), [&](const Project& p) -> EditResult<Project> {
            Project edited = p;
            audio = cutova::detachAudio(edited.timeline, clipID);
            if (!audio) return refuse(EditRefusal::clipNotFound);
            return edited;
        });
    // The edit succeeds only with the clip set, so it can be dereferenced here, and a refused edit
    // loads no waveform.
    if (detached) loadWaveform(*audio);
}

void TimelineViewModel::relinkAudio(const Uuid& clipID) {
    commit(QStringLiteral("Relink Audio"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (!cutova::relinkAudio(edited.timeline, clipID)) return refuse(EditRefusal::clipNotFound);
        return edited;
    });
}

} // namespace cutova
