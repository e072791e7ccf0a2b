// TimelineViewModel: the commit path every edit follows, and the rebuild and refreshes that
// bring the preview up to date.
#include "timeline/TimelineViewModel.h"

#include "timeline/PreviewBuild.h"

#include <algorithm>

namespace cutova {

bool TimelineViewModel::commitEdit(const QString& actionName, const EditFunction& edit, Refresh refresh) {
    const Project* current = project();
    if (!current) return false;
    auto result = edit(*current);
    if (!result) return false;
    AppState& app = *appState_;
    // The project as it was, in the parts the last save request usually made of it already.
    SharedProject before = *app.sharedCurrentProject();
    const UuidSet selection = app.selectedClipIDs.get();
    TimelineEdit& edited = result.value();
    app.currentProject = std::move(edited.project);
    return finishCommit(actionName, std::move(before), selection, std::move(edited.selectedClipIDs), refresh);
}

bool TimelineViewModel::commitEdit(const QString& actionName, const ConsumingEditFunction& edit,
                                   Refresh refresh) {
    if (!project()) return false;
    AppState& app = *appState_;
    // Taken first: it is the undo step, and what a refused edit's project is put back from.
    SharedProject before = *app.sharedCurrentProject();
    const UuidSet selection = app.selectedClipIDs.get();
    std::optional<UuidSet> newSelection;
    bool committed = false;
    app.currentProject.modify([&](std::optional<Project>& stored) {
        auto result = edit(std::move(*stored));
        if (!result) {
            stored = before.value(); // the edit may have changed or taken apart what it was given
            return;
        }
        stored = std::move(result.value().project);
        newSelection = std::move(result.value().selectedClipIDs);
        committed = true;
    });
    if (!committed) return false;
    return finishCommit(actionName, std::move(before), selection, std::move(newSelection), refresh);
}

bool TimelineViewModel::finishCommit(const QString& actionName, SharedProject before,
                                     const UuidSet& selection, std::optional<UuidSet> newSelection,
                                     Refresh refresh) {
    AppState& app = *appState_;
    app.undoRedoManager.pushSnapshot(std::move(before), selection, actionName);
    if (newSelection) app.selectedClipIDs = std::move(*newSelection);
    // The change mark below requests the save; one from the refresh as well would be superseded
    // at once, after taking its own copy of the project.
    runRefresh(refresh, false);
    // After the write-back and the refresh, so that the save request and the cloud hand-off carry
    // the edited project rather than the one before the edit.
    if (appState_) appState_->markProjectChanged();
    return true;
}

bool TimelineViewModel::saveUndoState(const QString& actionName) {
    if (!project()) return false;
    appState_->undoRedoManager.pushSnapshot(*appState_->sharedCurrentProject(),
                                            appState_->selectedClipIDs.get(), actionName);
    // Callers edit live after this (inspector fields, marker names, transition handles) and may
    // never pass through the commit path: the mark makes their edit pending, so the debounced and
    // periodic saves write it.
    appState_->markProjectChanged();
    return true;
}

bool TimelineViewModel::applyLiveEdit(const EditFunction& edit, Refresh refresh) {
    const Project* current = project();
    if (!current) return false;
    auto result = edit(*current);
    if (!result) return false;
    TimelineEdit& edited = result.value();
    appState_->currentProject = std::move(edited.project);
    return finishLiveStep(std::move(edited.selectedClipIDs), refresh);
}

bool TimelineViewModel::applyLiveEdit(const ConsumingEditFunction& edit, Refresh refresh) {
    if (!project()) return false;
    AppState& app = *appState_;
    // What a refused step's project is put back from: usually at hand from the last step's save.
    const SharedProject before = *app.sharedCurrentProject();
    std::optional<UuidSet> newSelection;
    bool applied = false;
    app.currentProject.modify([&](std::optional<Project>& stored) {
        auto result = edit(std::move(*stored));
        if (!result) {
            stored = before.value();
            return;
        }
        stored = std::move(result.value().project);
        newSelection = std::move(result.value().selectedClipIDs);
        applied = true;
    });
    return applied && finishLiveStep(std::move(newSelection), refresh);
}

bool TimelineViewModel::finishLiveStep(std::optional<UuidSet> newSelection, Refresh refresh) {
    if (newSelection) appState_->selectedClipIDs = std::move(*newSelection);
    runRefresh(refresh);
    if (refresh != Refresh::rebuild && refresh != Refresh::audioMix && appState_) appState_->saveProject();
    return true;
}

void TimelineViewModel::finishLiveEdit() {
    if (project()) appState_->markProjectChanged();
}

void TimelineViewModel::runRefresh(Refresh refresh, bool save) {
    switch (refresh) {
    case Refresh::rebuild:
        rebuildComposition(save);
        break;
    case Refresh::videoComposition:
        refreshVideoComposition();
        break;
    case Refresh::audioMix:
        refreshAudioMix(save);
        break;
    case Refresh::saveOnly:
        break;
    }
}

Timeline TimelineViewModel::applySolo(const Timeline& timeline) const {
    return soloView(timeline, appState_ ? appState_->soloedTrackIDs.get() : UuidSet{});
}

void TimelineViewModel::rebuildComposition() {
    rebuildComposition(true);
}

void TimelineViewModel::showProject() {
    rebuildComposition(false, false);
}

void TimelineViewModel::rebuildComposition(bool save, bool edit) {
    if (!project()) return;
    AppState& app = *appState_;
    if (services_.textImageCache) services_.textImageCache->removeAllObjects();
    const bool remote = app.isApplyingRemoteUpdate;
    if (edit) {
        const QDateTime now = services_.clock->now();
        app.currentProject.modify([&](std::optional<Project>& stored) {
            stored->timeline.removeTrailingEmptyTracks();
            if (!remote) stored->modifiedAt = now;
        });
    }

    const Project& current = *app.currentProject.get();
    // Fixed now: an edit that shortens the timeline brings the playhead back inside it.
    const double restoreTime = std::min(current.timeline.duration(), app.playheadClock.time.get());
    const ProjectSettings settings = previewSettings(current);
    requestedPreviewSize_ = QSize(int(settings.width), int(settings.height));
    // A project just shown ends no burst of edits: its first picture waits for no debounce.
    if (!edit) firstPictureAwaited_ = true;
    schedulePreviewBuild(settings, restoreTime, edit ? rebuildDelay : Duration::zero());

    if (!remote && save && edit) app.saveProject();
}

void TimelineViewModel::schedulePreviewBuild(const ProjectSettings& settings, std::optional<double> restoreTime,
                                             Duration delay) {
    AppState& app = *appState_;
    // The timeline as it is now, put together when the build starts: of a burst of edits only the
    // one built pays for it. The shared parts are the ones the save request takes as well.
    auto timeline = [shared = *app.sharedCurrentProject(), soloed = app.soloedTrackIDs.get()] {
        return soloView(shared.timeline(), soloed);
    };
    QPointer<TimelineViewModel> self = this;
    QPointer<PreviewTarget> preview = previewVM_;
    services_.compositionBuilder->scheduleRebuild(
        *services_.scheduler, std::move(timeline), settings,
        [preview]() -> AudioMeterService* { return preview ? preview->audioMeterService() : nullptr; },
        nullptr,
        [self, restoreTime](std::shared_ptr<PlayerItem> item) {
            if (!self) return; // the engine may have closed
            if (restoreTime) return self->deliverBuild(std::move(item), *restoreTime);
            // Without a time of its own it goes on from where the playhead is by then.
            if (!self->appState_ || !self->project()) return;
            const double now = std::min(self->project()->timeline.duration(), self->appState_->playheadClock.time.get());
            self->deliverBuild(std::move(item), now);
        },
        delay);
}

void TimelineViewModel::setPreviewVM(PreviewTarget* preview) {
    disconnect(previewDisplay_);
    previewVM_ = preview;
    if (preview)
        previewDisplay_ = connect(preview, &PreviewTarget::displayPixelSizeChanged, this,
                                  &TimelineViewModel::previewDisplayChanged);
}

ProjectSettings TimelineViewModel::previewSettings(const Project& project) const {
    const QSize shown = previewVM_ ? previewVM_->displayPixelSize() : QSize();
    return previewRenderSize(project.settings, appState_->previewQuality.get(), shown);
}

void TimelineViewModel::previewDisplayChanged() {
    const Project* current = project();
    if (!current) return;
    const ProjectSettings settings = previewSettings(*current);
    const QSize size(int(settings.width), int(settings.height));
    if (size == requestedPreviewSize_) return;
    requestedPreviewSize_ = size;
    // The same picture at another size. The preview's size comes once the window is laid out,
    // usually while the build of a project just shown is still under way: that build is
    // superseded, and its first picture should not wait out a debounce on top.
    schedulePreviewBuild(settings, std::nullopt, firstPictureAwaited_ ? Duration::zero() : rebuildDelay);
}

void TimelineViewModel::deliverBuild(std::shared_ptr<PlayerItem> item, double restoreTime) {
    firstPictureAwaited_ = false;
    PreviewTarget* preview = previewVM_.data();
    if (!preview) return;
    if (item)
        preview->replacePlayerItem(std::move(item), restoreTime);
    else
        preview->tearDownPlayer();
}

void TimelineViewModel::refreshVideoComposition() {
    const Project* current = project();
    if (!current) return;
    if (services_.textImageCache) services_.textImageCache->removeAllObjects();

    auto request = std::make_shared<OverlayCompositionRequest>();
    request->videoTracks = current->timeline.videoTracks;
    request->overlays = current->timeline.allTextOverlays();
    // The overlay being edited in place is drawn by the inline editor, not the composition.
    const auto editing = appState_->selectedTextOverlayID();
    if (appState_->isEditingTextOverlay.get() && editing)
        std::erase_if(request->overlays, [&](const TextOverlay& o) { return o.id == *editing; });

    QPointer<TimelineViewModel> self = this;
    CompositionBuilder* builder = services_.compositionBuilder;
    services_.scheduler->post(
        [self, builder, request] {
            PreviewTarget* preview = self ? self->previewVM() : nullptr;
            Player* player = preview ? preview->player() : nullptr;
            std::shared_ptr<PlayerItem> item = player ? player->currentItem() : nullptr;
            if (!item || !item->isComposition()) return;
            // The canvas as stored, not scaled by the preview quality, but no larger than the
            // preview shows it; without a project the composition's own size.
            if (const Project* p = self->project()) {
                const QSize shown = preview->displayPixelSize();
                const ProjectSettings size = previewRenderSize(p->settings, PreviewQuality::full, shown);
                request->renderSize = QSize(int(size.width), int(size.height));
            }
            if (auto composition = builder->makeOverlayVideoComposition(*item->composition(), *request))
                item->setVideoComposition(std::move(composition));
        },
        this);
}

void TimelineViewModel::refreshAudioMix() {
    refreshAudioMix(true);
}

void TimelineViewModel::refreshAudioMix(bool save) {
    if (!project()) return;
    AppState& app = *appState_;
    const QDateTime now = services_.clock->now();
    app.currentProject.modify([&](std::optional<Project>& stored) { stored->modifiedAt = now; });
    const Timeline solo = applySolo(app.currentProject.get()->timeline);
    PreviewTarget* preview = previewVM_.data();
    auto mix = services_.compositionBuilder->refreshAudioMix(
        solo.videoTracks, solo.audioTracks, preview ? preview->audioMeterService() : nullptr);
    Player* player = preview ? preview->player() : nullptr;
    if (auto item = player ? player->currentItem() : nullptr) item->setAudioMix(std::move(mix));
    if (save) app.saveProject();
}

} // namespace cutova
