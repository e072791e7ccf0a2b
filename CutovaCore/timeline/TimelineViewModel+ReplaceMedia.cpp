// TimelineViewModel: pointing a clip at another media file.
#include "timeline/TimelineViewModel.h"

#include "analysis/AudioAnalysis.h"
#include "analysis/AutoReframeService.h"
#include "analysis/VideoStabilizationService.h"
#include "playback/MediaFileImporter.h"
#include "state/MediaImporter.h"
#include "state/PanelProvider.h"
#include "timeline/MediaReplacement.h"


namespace cutova {

// Builds the request without showing it. The title and message name the file being replaced. Both
// the extension list and the name filters come from MediaFileImporter, so the panel offers the
// types the importer lists as supported.
OpenPanelRequest TimelineViewModel::replaceMediaPanelRequest(const QString& fileName) {
    OpenPanelRequest request;
    request.title = QStringLiteral("Replace Media File");
    request.message = QStringLiteral("Select a replacement for \"%1\"").arg(fileName);
    request.prompt = QStringLiteral("Replace");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    const auto& extensions = MediaFileImporter::supportedExtensions();
    request.allowedExtensions = QStringList(extensions.begin(), extensions.end());
    // Sorted, so the order offered does not depend on how the importer stores its extensions.
    request.allowedExtensions.sort();
    request.nameFilters = MediaFileImporter::panelNameFilters();
    return request;
}

// Works in two asynchronous steps, the panel and then the import, and leaves the edit to
// applyMediaReplacement. Only the clip's id is carried through: the project may change while the
// panel is open, so the clip is looked up again before anything is edited.
void TimelineViewModel::replaceMediaFile(const Uuid& clipID) {
    if (!appState_) return;
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    PanelProvider* panels = appState_->panelProvider();
    MediaImporter* importer = appState_->mediaImporter();
    if (!clip || !panels || !importer) return;
    // Becomes null when the view model is destroyed, which can happen while the panel or the
    // import is still pending. Both callbacks test it before they touch any member.
    QPointer<TimelineViewModel> self(this);
    panels->presentOpenPanel(replaceMediaPanelRequest(clip->mediaReference.fileName), [self, clipID, importer](std::optional<QUrl> url) {
        // A panel closed without a choice answers with no URL, and the clip keeps its file.
        if (!self || !url) return;
        importer->importMediaExplaining({*url}, [self, clipID](std::vector<MediaReference> references,
                                                               std::vector<QString> refusals) {
            if (!self || !self->appState_) return;
            // One file was passed in, so an empty list means it was turned down. The importer's
            // first reason is shown, or a general message when it gave none.
            if (references.empty()) {
                self->appState_->showToast(refusals.empty() ? QStringLiteral("The file could not be used as media")
                                                            : refusals.front(),
                                           ToastStyle::error);
                return;
            }
            self->applyMediaReplacement(clipID, references.front());
        });
    });
}

// Returns true only when the edit was committed. The library entries and the caches are touched
// after that point, so a refused replacement leaves them as they were.
bool TimelineViewModel::applyMediaReplacement(const Uuid& clipID, const MediaReference& replacement) {
    if (!appState_) return false;
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return false;
    // A copy, because the clip lives inside the project that the commit below changes, while the
    // old id and URL are still needed afterwards for the library and the caches.
    const MediaReference old = clip->mediaReference;
    if (const auto refusal = mediaReplacementRefusal(old, replacement)) {
        appState_->showToast(*refusal, ToastStyle::error);
        return false;
    }
    // Filled from inside the edit. replaceMedia is given the old reference rather than the clip's
    // id, so the clips to refresh are the ones it reports, not just clipID.
    std::vector<Uuid> replaced;
    const bool done = commit(QStringLiteral("Replace Media File"), [&](const Project& p) -> EditResult<Project> {
        auto result = replaceMedia(p, old, replacement);
        if (!result) return refuse(result.error());
        replaced = std::move(result.value().clipIDs);
        return std::move(result.value().project);
    });
    if (!done) return false;

    // The library entries of the old file follow (they are not part of the undo step), and the
    // save the edit requested is asked again so that it writes them too.
    bool libraryChanged = false;
    appState_->mediaReferences.modify([&](std::vector<MediaReference>& library) {
        for (MediaReference& entry : library)
            if (entry.id == old.id || entry.url == old.url) {
                // The entry takes over everything from the replacement except its id, so whatever
                // refers to the entry by that id still finds it. Entries match by id or by URL,
                // which also catches the same file listed under another id.
                const Uuid id = entry.id;
                entry = replacement;
                entry.id = id;
                libraryChanged = true;
            }
    });
    if (libraryChanged) appState_->saveProject();

    // What was drawn or measured from the old file, or from an earlier state of the new one,
    // is dropped and the clips' filmstrips and waveforms are made again.
    for (const QUrl& url : {old.url, replacement.url}) {
        if (services_.mediaCaches) services_.mediaCaches->forgetFile(url);
        BeatDetectionService::shared().invalidateCache(url);
        AudioDuckingService::shared().invalidateCache(url);
        AutoReframeService::shared().invalidate(url);
        VideoStabilizationService::shared().invalidate(url);
    }
    thumbnailCache.modify([&](auto& cache) {
        for (const Uuid& id : replaced) cache.erase(id);
    });
    waveformCache.modify([&](auto& cache) {
        for (const Uuid& id : replaced) cache.erase(id);
    });
    // Runs after the caches were emptied, and fetches each clip anew so that loading starts from
    // its new media reference. Audio clips get a waveform but no filmstrip.
    for (const Uuid& id : replaced)
        if (const auto replacedClip = findClip(id)) {
            if (replacedClip->mediaReference.mediaType != MediaType::audio) loadThumbnails(*replacedClip);
            loadWaveform(*replacedClip);
        }
    return true;
}

} // namespace cutova
