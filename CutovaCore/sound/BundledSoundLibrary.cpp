/*
 * Turns the manifest into a filtered list and a chosen sound into a file that can be played or
 * placed. `loadManifest` fills `allSounds`, and `applyFilter` derives `filteredSounds` from it,
 * the category and the search text, so code that sets one of these three directly must call
 * `applyFilter` afterwards. Previews and timeline placement both go through `audioURL`, which
 * checks the name and copies a resource to disk when needed. `restoreFile` shares that copy step
 * but works from a path alone, without an instance.
 */
#include "sound/BundledSoundLibrary.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "model/MediaReference.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cutova {
namespace {

const Logger& bundledSoundLog() {
    static const Logger log(QStringLiteral("BundledSoundLibrary"));
    return log;
}

// Qt marks paths inside the compiled-in resources with a leading colon; such files have to be
// copied out before use.
bool bundledSoundIsResourcePath(const QString& path) { return path.startsWith(QLatin1Char(':')); }

// A sound's file name that stays inside the sounds folder: no separators, no parent or current
// folder.
bool bundledSoundIsPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QStringLiteral("..") && name != QStringLiteral(".") && !name.contains(QChar(0));
}

// Copies a resource to `target` atomically unless a file of its size is there already.
bool bundledSoundExtract(const QString& source, const QString& target) {
    // A missing target reports size 0, so it differs from a source with content and the copy goes
    // ahead.
    if (QFileInfo(target).size() == QFileInfo(source).size()) return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    return createDirectory(QFileInfo(target).path()) && writeFileAtomically(target, in.readAll());
}

// The clips of every track of the open project, to learn whether an add really added one.
std::size_t bundledSoundClipCount(const TimelineViewModel& timeline) {
    const AppState* state = timeline.appState();
    // Without an open project the count is 0 before and after an add, so the caller's comparison
    // reports that nothing was added.
    if (!state || !state->currentProject->has_value()) return 0;
    const Project* project = &**state->currentProject;
    std::size_t count = 0;
    for (const Track& track : project->timeline.audioTracks) count += track.clips.size();
    return count;
}

} // namespace

BundledSoundLibrary::BundledSoundLibrary(QString resourceFolder, QString fileFolder, SoundPreviewPlayerFactory players)
    : resourceFolder_(std::move(resourceFolder)),
      fileFolder_(fileFolder.isEmpty() ? applicationSupportDirectory() + QStringLiteral("/BundledSounds")
                                       : std::move(fileFolder)),
      preview_(std::make_unique<SoundPreviewPlayer>(std::move(players))) {}

BundledSoundLibrary::~BundledSoundLibrary() = default;

BundledSoundLibrary& BundledSoundLibrary::shared() {
    // Allocated and not deleted, so no destructor runs during static teardown, when Qt's own
    // objects may be gone.
    static BundledSoundLibrary* library = new BundledSoundLibrary();
    return *library;
}

void BundledSoundLibrary::loadManifest() {
    // The failure paths below set `isLoaded` too, so a missing or broken manifest is logged once
    // and not read again by this instance.
    if (*isLoaded) return;
    QFile file(resourceFolder_ + QStringLiteral("/BundledSounds.json"));
    if (!file.exists()) {
        bundledSoundLog().error("BundledSounds.json not found in bundle");
        isLoaded = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        bundledSoundLog().error("Failed to decode BundledSounds.json: %s", file.errorString());
        isLoaded = true;
        return;
    }
    auto manifest = decodeJson<BundledSoundManifest>(file.readAll());
    if (!manifest) {
        bundledSoundLog().error("Failed to decode BundledSounds.json: %s", manifest.error().message());
        isLoaded = true;
        return;
    }
    // The order matters to observers: both lists are filled before `isLoaded` turns true.
    allSounds = manifest->sounds;
    applyFilter();
    isLoaded = true;
    bundledSoundLog().info("Loaded %ld bundled sounds (manifest v%ld)", long(manifest->sounds.size()),
                           long(manifest->version));
}

void BundledSoundLibrary::selectCategory(BundledSoundCategory category) {
    selectedCategory = category;
    applyFilter();
}

void BundledSoundLibrary::setSearchText(const QString& text) {
    searchText = text;
    applyFilter();
}

void BundledSoundLibrary::applyFilter() { filteredSounds = filtered(*allSounds, *selectedCategory, *searchText); }

std::vector<BundledSound> BundledSoundLibrary::filtered(const std::vector<BundledSound>& sounds,
                                                        BundledSoundCategory category, const QString& searchText) {
    // Trimmed and lowercased, so " Rain " searches for "rain"; a text of blanks alone becomes
    // empty and filters nothing out.
    const QString query = searchText.trimmed().toLower();
    const QString categoryText = rawValue(category);
    std::vector<BundledSound> out;
    for (const BundledSound& sound : sounds) {
        // Category and search must both pass. The category is compared exactly, including case,
        // while the search below ignores case.
        if (category != BundledSoundCategory::all && sound.category != categoryText) continue;
        if (!query.isEmpty()) {
            bool hit = sound.name.toLower().contains(query);
            // Stops at the first matching tag, and is skipped when the name has matched already;
            // the category text is tried last.
            for (std::size_t i = 0; !hit && i < sound.tags.size(); ++i) hit = sound.tags[i].toLower().contains(query);
            if (!hit) hit = sound.category.toLower().contains(query);
            if (!hit) continue;
        }
        out.push_back(sound);
    }
    return out;
}

std::optional<QUrl> BundledSoundLibrary::audioURL(const BundledSound& sound) {
    QString name = sound.filename;
    // The manifest may give the name with or without its ending: "rain" and "rain.mp3" both become
    // "rain" here and "rain.mp3" below.
    name.remove(QStringLiteral(".mp3"));
    // Checked before the name is joined to a folder, because both the source and the copy's target
    // are built from it.
    if (!bundledSoundIsPlainName(name)) return std::nullopt;
    const QString fileName = name + QStringLiteral(".mp3");
    const QString source = resourceFolder_ + QLatin1Char('/') + fileName;
    if (!QFileInfo::exists(source)) return std::nullopt;
    // A folder on disk already holds real files, so they are used in place and `fileFolder_` stays
    // untouched.
    if (!bundledSoundIsResourcePath(resourceFolder_)) return QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());

    // A resource: copied once into the data folder, replaced when its size differs.
    const QString target = fileFolder_ + QLatin1Char('/') + fileName;
    if (!bundledSoundExtract(source, target)) {
        bundledSoundLog().error("Could not copy '%s' into %s", sound.name, fileFolder_);
        return std::nullopt;
    }
    return QUrl::fromLocalFile(target);
}

bool BundledSoundLibrary::restoreFile(const QString& path, const QString& resourceFolder) {
    const QFileInfo file(path);
    const QString folder = QDir::cleanPath(file.absolutePath());
    // The path must have the form <data or caches folder>/BundledSounds/<name>.mp3. Its folder
    // name and parent are tested before anything is written, so a user's own missing file
    // elsewhere is not recreated.
    if (QFileInfo(folder).fileName() != QStringLiteral("BundledSounds")) return false;
    const QString home = QDir::cleanPath(QFileInfo(folder).absolutePath());
    if (home != QDir::cleanPath(applicationSupportDirectory()) && home != QDir::cleanPath(cachesDirectory()))
        return false;
    if (!file.fileName().endsWith(QStringLiteral(".mp3")) || !bundledSoundIsPlainName(file.fileName())) return false;
    const QString source = resourceFolder + QLatin1Char('/') + file.fileName();
    if (!QFileInfo::exists(source)) return false;
    // Comes after the resource check, so true means a built-in sound is at this path. A file that
    // exists is not overwritten here, whatever its size.
    if (file.exists()) return true;
    if (!bundledSoundExtract(source, file.absoluteFilePath())) {
        bundledSoundLog().error("Could not put back the built-in sound %s", path);
        return false;
    }
    bundledSoundLog().info("Put back the built-in sound %s", path);
    return true;
}

void BundledSoundLibrary::togglePreview(const BundledSound& sound) {
    // Compared by `id`, so a copy of the playing sound, such as one from a refiltered list, still
    // counts as the same and stops it.
    if (*playingSound && (*playingSound)->id == sound.id)
        stopPreview();
    else
        playPreview(sound);
}

void BundledSoundLibrary::stopPreview() {
    preview_->stop();
    playingSound = std::nullopt;
}

void BundledSoundLibrary::playPreview(const BundledSound& sound) {
    // Stops the old preview before looking for the new file, so it ends even when the new sound
    // cannot be found.
    stopPreview();
    const auto url = audioURL(sound);
    if (!url) {
        bundledSoundLog().error("Audio file missing for '%s' (%s)", sound.name, sound.filename);
        return;
    }
    preview_->play(*url, [this] { playingSound = std::nullopt; });
    playingSound = sound;
    bundledSoundLog().info("Playing bundled preview for '%s'", sound.name);
}

bool BundledSoundLibrary::addToTimeline(const BundledSound& sound, TimelineViewModel& timelineViewModel) {
    const auto url = audioURL(sound);
    if (!url) {
        bundledSoundLog().error("Cannot add '%s' — audio file missing", sound.name);
        return false;
    }
    // The clip count before and after tells whether the add took effect: 4 clips, then 5, means
    // added; 4 and still 4 means refused.
    const std::size_t before = bundledSoundClipCount(timelineViewModel);
    timelineViewModel.addClipAtPlayhead(MediaReference(*url, sound.name, sound.duration, MediaType::audio));
    const bool added = bundledSoundClipCount(timelineViewModel) > before;
    if (added) bundledSoundLog().info("Added bundled '%s' to timeline", sound.name);
    return added;
}

} // namespace cutova
