/*
 * Builds the menu for the clip under a secondary click and binds its entries to view-model calls.
 * The event filter on the lanes' viewport catches the request, menuAt turns the position into a
 * clip and snapshots it with the selection and playhead, and addClipMenuItems chooses the entries
 * from that snapshot and the view model's present state. Entries hold ids and values by copy but
 * the view model by plain pointer, so the view model must outlive an open menu.
 */
#include "timeline/lanes/ClipContextMenu.h"

#include "design/ColorPaletteMenu.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace cutova {

namespace {

// The menu is the connection's context object, so the action cannot run once that menu is
// destroyed. Submenu entries pass the submenu here.
QAction* addClipMenuEntry(QMenu& menu, const QString& symbol, const QString& text, std::function<void()> action) {
    QAction* item = menu.addAction(IconRegistry::icon(symbol, 14, CutovaColors::textSecondary()), text);
    QObject::connect(item, &QAction::triggered, &menu, std::move(action));
    return item;
}

// False for a clip with no effects and for one that has only transform types; either way "Copy
// Effects" is left out.
bool hasCopyableEffect(const Clip& clip) {
    const auto& transforms = TimelineViewModel::transformEffectTypes();
    for (const Effect& effect : clip.effects)
        if (!transforms.count(effect.type)) return true;
    return false;
}

} // namespace

// For a clip from 2 s to 5 s, a time of 3 passes while 2.005 fails, since 2.01 is not below it. A
// clip of 0.02 s or less can never be split.
bool clipMenuCanSplit(const Clip& clip, double time) {
    return clip.timelineStart + 0.01 < time && time < clip.timelineEnd() - 0.01;
}

// With A and B selected, a click on A gives both and a click on C gives C alone. The result always
// contains the clicked clip, so it is never empty.
UuidSet menuTargetClipIDs(const UuidSet& selectedClipIDs, const Uuid& clipID) {
    if (selectedClipIDs.count(clipID)) return selectedClipIDs;
    return UuidSet{clipID};
}

void addClipMenuItems(QMenu& menu, const ClipMenuContext& context, TimelineViewModel& viewModel) {
    const Clip& clip = context.clip;
    const Uuid id = clip.id;
    const double time = context.currentTime;
    const UuidSet targets = menuTargetClipIDs(context.selectedClipIDs, id);
    const MediaType kind = clip.mediaReference.mediaType;
    TimelineViewModel* vm = &viewModel;
    // This helper captures the menu by reference and is used only while the menu is being built;
    // the actions handed to it capture their own copies.
    const auto entry = [&](const char* symbol, const char* text, std::function<void()> action) {
        return addClipMenuEntry(menu, QString::fromLatin1(symbol), QString::fromLatin1(text), std::move(action));
    };

    // The cut uses the playhead time captured at opening, the same one the enabled check tested,
    // even if the playhead has moved since. The entry is greyed out rather than omitted when no
    // split is possible.
    entry("scissors", "Split at Playhead", [vm, id, time] { vm->splitClip(id, time); })
        ->setEnabled(clipMenuCanSplit(clip, time));
    menu.addSeparator();
    entry("doc.on.doc", "Copy", [vm, targets] { vm->copyClips(targets); });
    // Copying has to come first, because the clips are gone from the timeline after the delete.
    entry("scissors.badge.ellipsis", "Cut", [vm, targets] {
        vm->copyClips(targets);
        vm->deleteClips(targets);
    });
    entry("plus.square.on.square", "Duplicate", [vm, targets] { vm->duplicateClips(targets); });
    menu.addSeparator();
    entry("trash", "Delete", [vm, targets] { vm->deleteClips(targets); });
    entry("trash.fill", "Ripple Delete", [vm, targets] { vm->rippleDelete(targets); });
    menu.addSeparator();

    // Needs both a video track and video media, so a clip of video media on an audio track gets no
    // detach entry, though it can still get the mute and beat entries below.
    if (context.trackType == TrackType::video && kind == MediaType::video) {
        if (clip.audioDetached)
            entry("waveform.badge.plus", "Reattach Audio", [vm, id] { vm->relinkAudio(id); });
        else
            entry("waveform.badge.minus", "Detach Audio", [vm, id] { vm->detachAudio(id); });
        menu.addSeparator();
    }
    // A clip whose audio is detached gets neither mute nor beat entries, and nor does media that
    // is neither video nor audio.
    if (!clip.audioDetached && (kind == MediaType::video || kind == MediaType::audio)) {
        if (clip.isAudioMuted)
            entry("speaker.wave.2", "Unmute Audio", [vm, id] { vm->toggleClipAudioMute(id); });
        else
            entry("speaker.slash", "Mute Audio", [vm, id] { vm->toggleClipAudioMute(id); });
        menu.addSeparator();
        // A running detection is tested first, so a clip that still has markers while being
        // re-detected offers only the cancel entry.
        if (viewModel.beatDetectionInProgress.get().count(id)) {
            entry("xmark.circle", "Cancel Beat Detection", [vm, id] { vm->cancelBeatDetection(id); });
        } else if (!clip.hasBeatMarkers()) {
            entry("waveform.badge.magnifyingglass", "Detect Beats", [vm, id] { vm->detectBeats(id); });
        } else {
            entry("waveform.badge.magnifyingglass", "Re-detect Beats", [vm, id] { vm->detectBeats(id); });
            entry("waveform.badge.minus", "Clear Beats", [vm, id] { vm->clearBeats(id); });
        }
        menu.addSeparator();
    }

    const bool copyable = hasCopyableEffect(clip);
    if (copyable) entry("doc.on.doc.fill", "Copy Effects", [vm, id] { vm->copyEffectsToClipboard(id); });
    if (viewModel.hasCopiedEffects()) entry("paintbrush", "Paste Effects", [vm, id] { vm->pasteEffects(id); });
    // The separator follows only if at least one of the two entries was added, which avoids two in
    // a row.
    if (copyable || viewModel.hasCopiedEffects()) menu.addSeparator();

    if (viewModel.canAddTransition(id)) {
        QMenu* transitions = menu.addMenu(IconRegistry::icon(u"arrow.right.arrow.left", 14, CutovaColors::textSecondary()),
                                          QStringLiteral("Add Transition"));
        for (const auto& type : enumEntries(TransitionType{})) {
            // Copied for each pass, because the action runs long after the loop variable is gone.
            const TransitionType value = type.value;
            addClipMenuEntry(*transitions, iconName(value), displayName(value),
                             [vm, id, value] { vm->addTransition(value, id, 0.5); });
        }
    }
    if (clip.inTransition) entry("xmark.circle", "Remove Transition", [vm, id] { vm->removeTransition(id); });
    menu.addSeparator();
    entry("arrow.triangle.2.circlepath", "Replace Media File...", [vm, id] { vm->replaceMediaFile(id); });
    menu.addSeparator();
    QMenu* colors = menu.addMenu(IconRegistry::icon(u"paintpalette", 14, CutovaColors::textSecondary()),
                                 QStringLiteral("Clip Color"));
    addColorPaletteItems(*colors, clip.color, [vm, id, targets](std::optional<TimelineColor> color) {
        // Fewer than two targets means just the clicked clip, so its id is enough; with A and B
        // selected, a click on either colours both.
        if (targets.size() < 2)
            vm->setClipColor(id, color);
        else
            vm->setClipsColor(targets, color);
    });
}

// --- opening it

ClipContextMenuController::ClipContextMenuController(AppState& appState, TimelineViewModel& viewModel,
                                                     TrackLanesView& lanes, QObject* parent)
    : QObject(parent), appState_(appState), viewModel_(viewModel), lanes_(lanes) {
    // Context menu events over a scroll area arrive at its viewport, so the filter has to sit
    // there and not on the view itself.
    lanes_.viewport()->installEventFilter(this);
}

QMenu* ClipContextMenuController::menuAt(QPoint viewportPos, QWidget* parent) const {
    const LaneHit hit = lanes_.hitAt(viewportPos);
    const auto& project = appState_.currentProject.get();
    // Without a clip under the point or an open project there is nothing to build, and the caller
    // gets null.
    if (!hit.clipID || !project) return nullptr;
    const auto location = locateClip(*hit.clipID, project->timeline);
    const Clip* clip = project->timeline.findClip(*hit.clipID);
    // The clip must be found both ways: the location tells the kind of track, the lookup gives the
    // clip's data.
    if (!location || !clip) return nullptr;
    ClipMenuContext context;
    context.clip = *clip;
    context.trackType = location->isAudio ? TrackType::audio : TrackType::video;
    context.selectedClipIDs = appState_.selectedClipIDs.get();
    context.currentTime = appState_.currentTime();
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("clipContextMenu"));
    addClipMenuItems(*menu, context, viewModel_);
    return menu;
}

// The event's position is relative to the viewport, which is what menuAt expects. Where no menu
// results, the event goes on to the base class unconsumed, so a click beside the clips can still
// be handled elsewhere.
bool ClipContextMenuController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lanes_.viewport() && event->type() == QEvent::ContextMenu) {
        auto* request = static_cast<QContextMenuEvent*>(event);
        if (QMenu* menu = menuAt(request->pos(), lanes_.viewport())) {
            // popup returns at once, so the menu has to delete itself when it closes; otherwise
            // each click would leave one more behind under the viewport.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(request->globalPos());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace cutova
