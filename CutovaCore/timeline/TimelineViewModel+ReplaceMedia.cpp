// TimelineViewModel: pointing a clip at another media file.
#include "timeline/TimelineViewModel.h"

#include "playback/MediaFileImporter.h"
#include "state/MediaImporter.h"
#include "state/PanelProvider.h"

#include <algorithm>

namespace cutova {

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
    request.allowedExtensions.sort();
    request.nameFilters = MediaFileImporter::panelNameFilters();
    return request;
}

void TimelineViewModel::replaceMediaFile(const Uuid& clipID) {
    if (!appState_) return;
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    PanelProvider* panels = appState_->panelProvider();
    MediaImporter* importer = appState_->mediaImporter();
    if (!clip || !panels || !importer) return;
    QPointer<TimelineViewModel> self(this);
    panels->presentOpenPanel(replaceMediaPanelRequest(clip->mediaReference.fileName), [self, clipID, importer](std::optional<QUrl> url) {
        if (!self || !url) return;
        importer->importMediaExplaining({*url}, [self, clipID](std::vector<MediaReference> references,
                                                               std::vector<QString> refusals) {
            if (!self || !self->appState_) return;
            if (references.empty()) {
                self->appState_->showToast(refusals.empty() ? QStringLiteral("The file could not be used as media")
                                                            : refusals.front(),
                                           ToastStyle::error);
                return;
            }
            const MediaReference media = references.front();
            bool fits = true;
            const bool done = self->commit(QStringLiteral("Replace Media File"), [&](const Project& p) -> EditResult<Project> {
                const auto location = locateClip(clipID, p.timeline);
                if (!location) return refuse(EditRefusal::clipNotFound);
                // A video track takes video and stills, an audio track sound.
                fits = location->isAudio ? media.mediaType == MediaType::audio : media.mediaType != MediaType::audio;
                if (!fits) return refuse(EditRefusal::wrongTrackKind);
                Project edited = p;
                auto& tracks = location->isAudio ? edited.timeline.audioTracks : edited.timeline.videoTracks;
                Clip& target = tracks[location->trackIndex].clips[location->clipIndex];
                target.mediaReference = media;
                // The source range stays inside the new file.
                if (media.duration > 0) {
                    target.mediaStart = std::clamp(target.mediaStart, 0.0, std::max(0.0, media.duration - minClipDuration));
                    target.mediaDuration = std::clamp(target.mediaDuration, std::min(minClipDuration, media.duration),
                                                      media.duration - target.mediaStart);
                }
                return edited;
            });
            if (!fits)
                self->appState_->showToast(QStringLiteral("\"%1\" does not fit this track").arg(media.fileName),
                                           ToastStyle::error);
            if (done) self->reloadMediaCaches(clipID);
        });
    });
}

} // namespace cutova
