// The state behind the media browser: search text, type filter, sort order and whether an import
// runs; the list the browser shows; and its two imports (the panel and dropped files), both
// handed to `AppState::importMediaURLs`, which adds the new files and saves the open project
// (also when nothing new came). The editor window owns one for its life. Main thread only; each
// field publishes every change.
#pragma once

#include "foundation/Json.h"
#include "foundation/Published.h"
#include "model/MediaReference.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

namespace cutova {

class AppState;
class MediaFileImporter;

class MediaLibraryViewModel : public QObject {
    Q_OBJECT
  public:
    enum class MediaTypeFilter { all, video, audio, image };
    enum class SortOrder { dateAdded, name, duration, type };

    // Imports go through `importer`, which must outlive the model (the application's shared one
    // when none is given).
    explicit MediaLibraryViewModel(MediaFileImporter* importer = nullptr, QObject* parent = nullptr);

    ObjectWillChange objectWillChange;
    Published<bool> isImporting{objectWillChange, false};
    Published<QString> searchText{objectWillChange};
    Published<MediaTypeFilter> filterType{objectWillChange, MediaTypeFilter::all};
    Published<SortOrder> sortOrder{objectWillChange, SortOrder::dateAdded};
    // The files the last import left out, each a sentence naming the file and saying why; set
    // before `isImporting` turns false, emptied when the next import starts.
    Published<std::vector<QString>> refusals{objectWillChange};

    // The library filtered by type, then by a case-insensitive search of the file name (the text
    // as typed, not trimmed), then sorted: date added keeps the library's order; name (by
    // character value, so upper case first), duration (longest first) and type (audio, image,
    // video) are stable sorts.
    std::vector<MediaReference> filteredMedia(const std::vector<MediaReference>& library) const;

    // Shows the import panel and adds what it yields; a cancelled panel adds nothing (and still
    // saves the open project). Either import says what it left out in `refusals`.
    void importMedia(AppState& appState);
    // Imports the dropped files and adds the references they yield.
    void importFiles(const std::vector<QUrl>& urls, AppState& appState);

  private:
    MediaFileImporter* importer_;
};

CUTOVA_ENUM_RAW_VALUES(MediaLibraryViewModel::MediaTypeFilter,
                       {MediaLibraryViewModel::MediaTypeFilter::all, "All"},
                       {MediaLibraryViewModel::MediaTypeFilter::video, "Video"},
                       {MediaLibraryViewModel::MediaTypeFilter::audio, "Audio"},
                       {MediaLibraryViewModel::MediaTypeFilter::image, "Images"})
CUTOVA_ENUM_RAW_VALUES(MediaLibraryViewModel::SortOrder,
                       {MediaLibraryViewModel::SortOrder::dateAdded, "Date Added"},
                       {MediaLibraryViewModel::SortOrder::name, "Name"},
                       {MediaLibraryViewModel::SortOrder::duration, "Duration"},
                       {MediaLibraryViewModel::SortOrder::type, "Type"})

} // namespace cutova
