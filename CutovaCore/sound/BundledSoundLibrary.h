// The built-in sounds: reads the manifest "BundledSounds.json" of the "BundledSounds" resource
// folder once, keeps every sound and the ones that pass the category and text filter (manifest
// order, never sorted), plays one as a preview and places one on the timeline at the playhead.
//
// The sounds ship inside the application as resources; a sound is copied once, atomically, into
// the data folder "BundledSounds" under Application Support when it is first played or placed,
// since players and projects need a real file, and placed clips point there. A file that has
// gone (older versions kept them among the caches, which may be cleared) is put back when a
// project that uses it is checked for missing media. A folder on disk can stand in for the
// resources (tests). A file
// name with a path separator or naming a parent folder is refused. Failures are logged, never
// thrown. One shared instance; main thread only.
#pragma once

#include "foundation/Published.h"
#include "sound/BundledSound.h"
#include "sound/SoundPreviewPlayer.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace cutova {

class TimelineViewModel;

class BundledSoundLibrary {
  public:
    // `resourceFolder` holds the manifest and the MP3 files (":/BundledSounds" in the
    // application); sounds read from resources are copied into `fileFolder` (the data folder's
    // "BundledSounds" when empty) before use.
    explicit BundledSoundLibrary(QString resourceFolder = QStringLiteral(":/BundledSounds"),
                                 QString fileFolder = {}, SoundPreviewPlayerFactory players = {});
    ~BundledSoundLibrary();
    static BundledSoundLibrary& shared();

    ObjectWillChange objectWillChange;
    Published<std::vector<BundledSound>> allSounds{objectWillChange};
    Published<std::vector<BundledSound>> filteredSounds{objectWillChange};
    Published<BundledSoundCategory> selectedCategory{objectWillChange, BundledSoundCategory::all};
    Published<QString> searchText{objectWillChange};
    Published<std::optional<BundledSound>> playingSound{objectWillChange};
    Published<bool> isLoaded{objectWillChange, false};

    void loadManifest();
    void selectCategory(BundledSoundCategory category);
    void setSearchText(const QString& text);
    void applyFilter();

    // The playable file of a sound, or none when there is no such resource.
    std::optional<QUrl> audioURL(const BundledSound& sound);

    void togglePreview(const BundledSound& sound);
    void playPreview(const BundledSound& sound);
    void stopPreview();
    SoundPreviewPlayer& previewPlayer() { return *preview_; }

    // Places the whole sound at the playhead on a new audio track as one undoable edit. True when
    // the timeline gained the clip; false when the file is missing or the engine refused it (the
    // engine then says why).
    bool addToTimeline(const BundledSound& sound, TimelineViewModel& timelineViewModel);

    // Puts a built-in sound file back when `path` names one that has gone: a file of the resource
    // folder, in the data or caches folder's "BundledSounds" (where older versions kept them).
    // True when the file is there afterwards; any other path is left alone.
    static bool restoreFile(const QString& path, const QString& resourceFolder = QStringLiteral(":/BundledSounds"));

    // The sounds that pass a category and a search text, in the given order.
    static std::vector<BundledSound> filtered(const std::vector<BundledSound>& sounds,
                                              BundledSoundCategory category, const QString& searchText);

  private:
    QString resourceFolder_;
    QString fileFolder_;
    std::unique_ptr<SoundPreviewPlayer> preview_;
};

} // namespace cutova
