/*
 * Runs speech and beat analysis on a clip's media file and writes the answers into the project as
 * undoable edits. A request returns before its answer comes, so the answer looks up the project
 * and clip again before it commits. Ducking turns detected speech into volume keyframes on the
 * clips that overlap the speaking one. Beat detection keeps one run per clip in beatRuns_, and the
 * run's context object ties its progress, answer and cancellation together. The two clearing
 * methods need no analysis and commit at once.
 */
#include "timeline/TimelineViewModel.h"

#include "analysis/AudioAnalysis.h"
#include "state/AppState.h"
#include "timeline/AutoDucking.h"
#include "timeline/ClipLookup.h"

#include <QScopeGuard>

namespace cutova {

void TimelineViewModel::autoDuck(const Uuid& clipID, double level, double sensitivity, double ramp,
                                 QObject* context, std::function<void()> finished,
                                 std::function<void(double fraction)> progress) {
    const Project* current = project();
    const Clip* found = current ? current->timeline.findClip(clipID) : nullptr;
    if (!found) {
        // Called even though nothing started, so that a caller waiting for the end is not left
        // waiting.
        if (finished)
            finished();
        return;
    }
    // A copy, because a pointer into the project may no longer be valid when the answer arrives.
    const Clip speech = *found;
    const QUrl url = speech.mediaReference.url;
    auto& service = AudioDuckingService::shared();
    service.invalidateCache(url); // this sensitivity, not a cached one
    QPointer<TimelineViewModel> engine(this);
    // With a caller's context the answer does not depend on this engine's lifetime, which is why
    // the engine is also watched through a QPointer.
    service.detectVoiceActivity(url, sensitivity, context ? context : this,
                                [this, engine, speech, clipID, level, ramp,
                                 finished](const Result<std::vector<VoiceSegment>>& answer) {
        // The engine may be gone when the answer reaches another context.
        const auto finish = qScopeGuard([&] {
            // The guard reports the end on every way out of the answer, early returns included,
            // and after the commit and its toast.
            if (finished)
                finished();
        });
        // Must come before any use of a member: past this point the code works through the
        // captured this.
        if (!engine)
            return;
        auto toast = [this](const QString& text) {
            if (appState_)
                appState_->showToast(text, ToastStyle::success);
        };
        const Project* now = project();
        if (!now || !now->timeline.findClip(clipID))
            return; // the clip went away meanwhile: nothing to tell
        if (!answer) {
            // A file that cannot be read is a failure, not silence.
            if (appState_)
                appState_->showToast(QStringLiteral("Speech could not be detected: %1").arg(answer.error().message),
                                     ToastStyle::error);
            return;
        }
        if (answer.value().empty())
            return toast(QStringLiteral("No speech detected"));
        // Speech found in the file may still lie outside the part this clip uses, hence a second
        // check with its own message.
        const auto ranges = duckingRanges(speech, answer.value(), ramp);
        if (ranges.empty())
            return toast(QStringLiteral("No speech in clip range"));
        const auto targets = overlappingClipIDs(speech.timelineStart,
                                                speech.timelineStart + speech.timelineDuration(), clipID,
                                                now->timeline.videoTracks, now->timeline.audioTracks);
        if (targets.empty())
            return toast(QStringLiteral("No overlapping clips to duck"));
        const bool done = commit(QStringLiteral("Auto Duck"), [&](const Project& p) -> EditResult<Project> {
            // All targets change in one edit, so a single undo brings back the volumes of every
            // ducked clip. The envelope takes the place of a target's whole keyframe list.
            Project edited = p;
            for (const Uuid& id : targets)
                if (Clip* target = edited.timeline.findClip(id))
                    target->volumeKeyframes = duckEnvelope(*target, ranges, level, ramp);
            return edited;
        });
        if (done)
            toast(duckingToast(targets.size(), ranges.size()));
    }, std::move(progress));
}

void TimelineViewModel::clearDucking(const Uuid& clipID) {
    const Project* current = project();
    if (!current)
        return;
    const Clip* speech = current->timeline.findClip(clipID);
    if (!speech)
        return;
    // autoDuck keeps no list of the clips it changed, so the targets are worked out again from
    // where the clips lie now.
    const auto targets =
        overlappingClipIDs(speech->timelineStart, speech->timelineStart + speech->timelineDuration(), clipID,
                           current->timeline.videoTracks, current->timeline.audioTracks);
    if (targets.empty())
        return;
    const bool done = commit(QStringLiteral("Clear Ducking"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        // Empties the whole list of each target; keyframes set by hand are not told apart from
        // ducking ones.
        for (const Uuid& id : targets)
            if (Clip* target = edited.timeline.findClip(id))
                target->volumeKeyframes.clear();
        return edited;
    });
    if (done && appState_)
        appState_->showToast(QStringLiteral("Ducking cleared"), ToastStyle::success);
}

void TimelineViewModel::detectBeats(const Uuid& clipID) {
    const Project* current = project();
    if (!current)
        return;
    const Clip* clip = current->timeline.findClip(clipID);
    if (!clip)
        return;
    const QUrl url = clip->mediaReference.url;
    auto& service = BeatDetectionService::shared();
    if (clip->hasBeatMarkers())
        service.invalidateCache(url); // a repeated detection analyses afresh
    // A detection asked again replaces the one running.
    if (auto previous = beatRuns_.find(clipID); previous != beatRuns_.end())
        delete previous->second.data();
    // A child of the engine, so the run ends with it at the latest. Its guard then turns null,
    // which is what lets the callbacks below capture this.
    auto* run = new QObject(this);
    beatRuns_[clipID] = run;
    auto running = beatDetectionInProgress.get();
    running.insert(clipID);
    beatDetectionInProgress.set(running);
    auto shares = beatDetectionProgress.get();
    shares[clipID] = 0;
    beatDetectionProgress.set(shares);
    QPointer<QObject> guard(run);
    auto progress = [this, guard, clipID](double fraction) {
        // A late report from an ended run would otherwise put back the progress entry that
        // endBeatDetection removed.
        if (!guard)
            return;
        auto now = beatDetectionProgress.get();
        now[clipID] = fraction;
        beatDetectionProgress.set(now);
    };
    service.detectBeats(url, run, [this, clipID, guard](const Result<std::vector<BeatMarker>>& answer) {
        const auto mine = beatRuns_.find(clipID);
        // The answer counts only if its own run is still the registered one: a null guard means
        // the run was deleted, no entry means it was ended, and a different entry means a newer
        // detection took over.
        if (!guard || mine == beatRuns_.end() || mine->second != guard)
            return; // cancelled or replaced
        // Done before the checks below, so the clip stops showing as in progress even when the
        // analysis failed or the clip is gone.
        endBeatDetection(clipID);
        const Project* now = project();
        if (!now || !now->timeline.findClip(clipID))
            return; // the clip went away meanwhile: nothing to tell
        if (!answer) {
            if (appState_)
                appState_->showToast(QStringLiteral("Beats could not be detected: %1").arg(answer.error().message),
                                     ToastStyle::error);
            return;
        }
        const auto& markers = answer.value();
        const bool done = commit(
            QStringLiteral("Detect Beats"),
            [&](const Project& p) -> EditResult<Project> {
                Project edited = p;
                // The lookup can be used without a test because the clip was confirmed just above.
                // The new markers replace the old ones.
                edited.timeline.findClip(clipID)->beatMarkers = markers;
                return edited;
            },
            Refresh::saveOnly);
        // An empty answer is committed and announced too: 0 gives "0 beats detected", 1 gives "1
        // beat detected".
        if (done && appState_)
            appState_->showToast(
                QStringLiteral("%1 beat%2 detected").arg(markers.size()).arg(markers.size() == 1 ? "" : "s"),
                ToastStyle::success);
    }, progress);
}

void TimelineViewModel::cancelBeatDetection(const Uuid& clipID) {
    // Deleting the run's context abandons it; the analysis stops when nobody else waits for it.
    endBeatDetection(clipID);
}

// Shared by cancelling and by an arriving answer. Calling it for a clip without a run does
// nothing.
void TimelineViewModel::endBeatDetection(const Uuid& clipID) {
    if (auto run = beatRuns_.find(clipID); run != beatRuns_.end()) {
        // The entry leaves the map before its object is deleted, so the map does not keep an entry
        // for a finished run.
        QObject* context = run->second.data();
        beatRuns_.erase(run);
        delete context;
    }
    auto still = beatDetectionInProgress.get();
    // Set only when something was removed, so the property is not written without a change.
    if (still.erase(clipID))
        beatDetectionInProgress.set(still);
    auto shares = beatDetectionProgress.get();
    if (shares.erase(clipID))
        beatDetectionProgress.set(shares);
}

void TimelineViewModel::clearBeats(const Uuid& clipID) {
    const Project* current = project();
    // This check is what allows the edit below to use the looked-up clip directly.
    if (!current || !current->timeline.findClip(clipID))
        return;
    const bool done = commit(
        QStringLiteral("Clear Beats"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = p;
            edited.timeline.findClip(clipID)->beatMarkers.clear();
            return edited;
        },
        Refresh::saveOnly);
    if (done && appState_)
        appState_->showToast(QStringLiteral("Beat markers cleared"), ToastStyle::success);
}

} // namespace cutova
