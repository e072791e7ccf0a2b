/*
 * Gives the media library view its filtered, sorted list and runs its imports. The list is
 * computed afresh on each call from the library passed in and the current filter, search text and
 * order. Imports set the busy flag, hand over to the importer, and end in one shared completion
 * that updates the app state first and this object second.
 */
#include "playback/MediaLibraryViewModel.h"

#include "playback/MediaFileImporter.h"
#include "state/AppState.h"

#include <QPointer>

#include <algorithm>

namespace cutova {

MediaLibraryViewModel::MediaLibraryViewModel(MediaFileImporter* importer, QObject* parent)
    : QObject(parent), importer_(importer ? importer : &MediaFileImporter::shared()) {}

std::vector<MediaReference>
MediaLibraryViewModel::filteredMedia(const std::vector<MediaReference>& library) const {
    std::vector<MediaReference> shown;
    const MediaTypeFilter filter = filterType.get();
    const QString& search = searchText.get();
    // Type and search must both match; an empty search matches everything, and "clip" finds
    // "MyClip.mov".
    for (const MediaReference& reference : library) {
        const bool typeMatches =
            filter == MediaTypeFilter::all ||
            (filter == MediaTypeFilter::video && reference.mediaType == MediaType::video) ||
            (filter == MediaTypeFilter::audio && reference.mediaType == MediaType::audio) ||
            (filter == MediaTypeFilter::image && reference.mediaType == MediaType::image);
        if (!typeMatches) continue;
        if (!search.isEmpty() && !reference.fileName.contains(search, Qt::CaseInsensitive)) continue;
        shown.push_back(reference);
    }
    switch (sortOrder.get()) {
    // Keeps the order the library came in.
    case SortOrder::dateAdded:
        break;
    case SortOrder::name:
        // Compares character codes, so "Zoo" comes before "apple". The sorts here are stable: ties
        // stay in library order.
        std::stable_sort(shown.begin(), shown.end(), [](const MediaReference& a, const MediaReference& b) {
            return a.fileName < b.fileName;
        });
        break;
    case SortOrder::duration:
        // Longest first.
        std::stable_sort(shown.begin(), shown.end(), [](const MediaReference& a, const MediaReference& b) {
            return a.duration > b.duration;
        });
        break;
    case SortOrder::type:
        std::stable_sort(shown.begin(), shown.end(), [](const MediaReference& a, const MediaReference& b) {
            return rawValue(a.mediaType) < rawValue(b.mediaType);
        });
        break;
    }
    return shown;
}

namespace {

auto finishingImport(QPointer<MediaLibraryViewModel> self, QPointer<AppState> state) {
    return [self, state](std::vector<MediaReference> references, std::vector<QString> refused) {
        // Both objects may be gone by now. The references go in before self is checked, so closing
        // the view does not lose the import.
        if (state) state->importMediaURLs(references);
        if (!self) return;
        // Set before the flag falls, so whoever reacts to the end of the import finds the reasons
        // in place.
        self->refusals = std::move(refused);
        self->isImporting = false;
    };
}

} // namespace

void MediaLibraryViewModel::importMedia(AppState& appState) {
    refusals = std::vector<QString>{};
    // Falls again even when nothing is chosen, since the importer then answers with empty lists.
    isImporting = true;
    importer_->showImportPanelExplaining(finishingImport(this, &appState));
}

void MediaLibraryViewModel::importFiles(const std::vector<QUrl>& urls, AppState& appState) {
    refusals = std::vector<QString>{};
    isImporting = true;
    importer_->importMediaExplaining(urls, finishingImport(this, &appState));
}

} // namespace cutova
