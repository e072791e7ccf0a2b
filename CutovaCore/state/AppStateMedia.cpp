// AppState: the media library, missing media and relinking.
#include "state/AppState.h"

#include "foundation/Bookmark.h"
#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "sound/BundledSoundLibrary.h"
#include "state/MediaFiles.h"

#include <QFileInfo>

#include <map>
#include <set>

namespace cutova {

namespace {

// A built-in sound whose file has gone is put back rather than reported.
bool appStateMediaIsReadable(const QUrl& url) {
    // The order matters: restoring is tried only for a local file that could not be read, and the
    // file is read again afterwards, so a restore counts only if it leaves something readable
    // behind.
    if (isReadableMediaFile(url)) return true;
    return url.isLocalFile() && BundledSoundLibrary::restoreFile(url.toLocalFile()) && isReadableMediaFile(url);
}

} // namespace

// Rebuilds the list from scratch, from the library and then from the clips. Each clip carries its
// own copy of its media reference, so the timeline can name a file the library does not. With
// a.mp4 missing from the library, and clips using a.mp4 and a missing b.wav, the clips add only
// b.wav.
void AppState::checkMissingMedia() {
    std::vector<QString> names;
    for (const MediaReference& reference : mediaReferences.get())
        if (!appStateMediaIsReadable(reference.url)) names.push_back(reference.fileName);
    if (const auto& project = currentProject.get()) {
        for (const auto* tracks : {&project->timeline.videoTracks, &project->timeline.audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips)
                    if (!appStateMediaIsReadable(clip.mediaReference.url) &&
                        std::find(names.begin(), names.end(), clip.mediaReference.fileName) == names.end())
                        names.push_back(clip.mediaReference.fileName);
    }
    inaccessibleMediaFileNames = std::move(names);
}

void AppState::locateMissingMedia() {
    locateMissingMedia(inaccessibleMediaFileNames.get());
}

// The names are taken by value and travel with the panel's callback, so the search looks for what
// was missing when it was asked for, even if the published list changes while the panel is open.
void AppState::locateMissingMedia(std::vector<QString> names) {
    if (names.empty() || !services_.panels) return;
    OpenPanelRequest request;
    request.title = QStringLiteral("Locate Missing Media");
    request.message = QStringLiteral("Select a folder to search for missing media files");
    request.prompt = QStringLiteral("Search");
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = false;
    QPointer<AppState> self = this;
    Scheduler* scheduler = services_.scheduler;
    services_.panels->presentOpenPanel(request, [self, scheduler, names = std::move(names)](std::optional<QUrl> folder) {
        if (!folder || !self) return;
        // The search runs as a task of its own, not inside the panel's callback. This object may
        // be gone by then, hence the second look at self.
        scheduler->post(
            [self, folder = *folder, names] {
                if (self) self->relinkMissingMedia(folder, names);
            },
            self);
    });
}

void AppState::relinkMissingMedia(const QUrl& folder) {
    relinkMissingMedia(folder, inaccessibleMediaFileNames.get());
}

// Looks through the folder for files with the wanted names, then points the library, the previewed
// item and the clips at them. Every early return comes before the first change, so a search that
// finds nothing leaves the project and the missing list as they were.
void AppState::relinkMissingMedia(const QUrl& folder, const std::vector<QString>& names) {
    const auto root = filePath(folder);
    if (!root) return;
    SecurityScope::shared().startAccessing(folder);

    const std::set<QString> wanted(names.begin(), names.end());
    const auto entries = enumerateDirectory(*root);
    if (!entries) return;
    // Matched by name alone; with the same name in several subfolders the last one listed wins.
    // Only regular files qualify: a folder or device that happens to carry the name is no media.
    std::map<QString, QUrl> found;
    for (const QString& path : *entries) {
        const QString name = lastPathComponent(path);
        if (wanted.contains(name) && QFileInfo(path).isFile()) found[name] = fileUrl(path);
    }
    if (found.empty()) return;

    mediaReferences.modify([&](std::vector<MediaReference>& library) {
        for (MediaReference& reference : library) {
            const auto match = found.find(reference.fileName);
            if (match == found.end()) continue;
            SecurityScope::shared().startAccessing(match->second);
            reference.url = match->second;
        }
    });
    // The item shown in the preview from the library is the relinked file too.
    if (const auto& selected = selectedMediaReference.get()) {
        if (const auto match = found.find(selected->fileName); match != found.end()) {
            MediaReference relinked = *selected;
            relinked.url = match->second;
            selectedMediaReference = relinked;
        }
    }
    // Clips hold copies of their references, so relinking the library alone would leave the
    // timeline on the old locations. The copy is edited in full and then assigned once.
    if (currentProject.get()) {
        Project project = *currentProject.get();
        for (auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (Track& track : *tracks)
                for (Clip& clip : track.clips)
                    if (const auto match = found.find(clip.mediaReference.fileName); match != found.end())
                        clip.mediaReference.url = match->second;
        currentProject = project;
    }
    // Runs after both library and project hold the new locations, since it reads both. If a.mp4
    // and b.wav were missing and only a.mp4 was found, b.wav stays listed.
    checkMissingMedia();
    markProjectChanged();
    // The clips keep their ids while the files behind them change; a fresh value tells an editor
    // already showing the project to show it anew.
    projectContentTrigger = makeUuid();
    // Written at once, on the save worker (superseding the debounced request just made).
    if (const SharedProject* relinked = sharedCurrentProject()) requestSave(*relinked, mediaReferences.get(), true);
}

void AppState::importMediaURLs(const std::vector<MediaReference>& references) {
    mediaReferences.modify([&](std::vector<MediaReference>& library) {
        for (const MediaReference& reference : references) {
            if (!isUsableMediaReference(reference)) {
                log().error("Skipped media with an invalid location or duration: %s", reference.fileName);
                continue;
            }
            // Compared by location, not id: a file already in the library keeps its existing
            // entry. Entries added earlier in this loop count too, so a batch of A, A, B adds A
            // once.
            const bool known = std::any_of(library.begin(), library.end(),
                                           [&](const MediaReference& r) { return r.url == reference.url; });
            if (!known) library.push_back(reference);
        }
    });
    // Without an open project the library still takes the items, but there is nothing to store
    // them with.
    if (!currentProject.get()) return;
    // Written at once on the save worker; a failure keeps the change marked and is tried again.
    saveInBackground();
}

// Only the library entry goes; clips made from it keep their own copy of the reference and stay on
// the timeline. The preview selection is cleared if it showed the removed item.
void AppState::removeMediaReferences(const Uuid& id) {
    mediaReferences.modify([&](std::vector<MediaReference>& library) {
        std::erase_if(library, [&](const MediaReference& r) { return r.id == id; });
    });
    if (selectedMediaReference.get() && selectedMediaReference.get()->id == id)
        selectedMediaReference = std::nullopt;
    saveProject();
}

} // namespace cutova
