/*
 * Combines a fixed list of presets held in memory with a user list kept in one JSON file. The
 * service caches no presets: each load reads the file again, and each add or delete reads the
 * whole list, changes it and writes it back. Loading for display treats an unreadable file as
 * empty, while an edit first has to move such a file aside. Both go through the same read step,
 * which tells a missing file from an unreadable one.
 */
#include "export/ExportPreset.h"

#include "foundation/DateTime.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace cutova {

namespace {

const Logger& presetLog() {
    static const Logger log(QStringLiteral("ExportPresetService"));
    return log;
}

// The presets made here differ only in name, format, quality, size and frame rate; the codec is
// H.265 for each of them.
ExportPreset builtIn(const char* name, ExportFormat format, ExportQuality quality, int width, int height,
                     double frameRate) {
    return ExportPreset{
        makeUuid(), QString::fromUtf8(name),
        ExportSettings(format, quality, ExportCodec::h265, width, height, frameRate, 192000, true), true};
}

// The file is one compact array; the coding layer writes pretty-printed text, so it is re-emitted.
QByteArray compactJson(const QByteArray& pretty) {
    // The input must be valid JSON: text that QJsonDocument can't parse gives a null document,
    // which is written as no bytes at all.
    return QJsonDocument::fromJson(pretty).toJson(QJsonDocument::Compact);
}

} // namespace

const std::vector<ExportPreset>& ExportPreset::builtInPresets() {
    static const std::vector<ExportPreset> presets = {
        builtIn("YouTube (1080p)", ExportFormat::mp4, ExportQuality::high, 1920, 1080, 30),
        builtIn("YouTube (4K)", ExportFormat::mp4, ExportQuality::ultra, 3840, 2160, 30),
        builtIn("Instagram Reel", ExportFormat::mp4, ExportQuality::high, 1080, 1920, 30),
        builtIn("Twitter/X", ExportFormat::mp4, ExportQuality::medium, 1280, 720, 30),
        builtIn("Archive (Max Quality)", ExportFormat::mov, ExportQuality::ultra, 3840, 2160, 60),
    };
    return presets;
}

JsonValue toJson(const ExportPreset& preset) {
    return JsonObjectBuilder()
        .add("id", preset.id)
        .add("name", preset.name)
        .add("settings", preset.settings)
        .add("isBuiltIn", preset.isBuiltIn);
}

// Adding another required key here would make lists saved without it fail to decode, and read()
// would then call the whole file unreadable.
void fromJson(const JsonNode& node, ExportPreset& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.settings = r.required<ExportSettings>("settings");
    out.isBuiltIn = r.required<bool>("isBuiltIn");
}

ExportPresetService& ExportPresetService::shared() {
    static ExportPresetService service(applicationSupportDirectory());
    return service;
}

ExportPresetService::ExportPresetService(QString presetsDirectory)
    : presetsDirectory_(std::move(presetsDirectory)) {
    // A failure does not stop construction; with no file there, loading gives an empty list.
    if (auto created = createDirectory(presetsDirectory_); !created)
        presetLog().error("Failed to create presets directory: %s", created.error().message);
}

QString ExportPresetService::presetsFilePath() const {
    return QDir(presetsDirectory_).filePath(presetsFileName_);
}

ExportPresetService::FileState ExportPresetService::read(std::vector<ExportPreset>& out) const {
    // Cleared first, so the list holds presets only when the result is readable.
    out.clear();
    const QString path = presetsFilePath();
    if (!QFile::exists(path)) return FileState::missing;
    auto data = readFile(path);
    if (!data) return FileState::unreadable;
    auto decoded = decodeJson<std::vector<ExportPreset>>(data.value());
    if (!decoded) return FileState::unreadable;
    out = std::move(decoded.value());
    return FileState::readable;
}

std::vector<ExportPreset> ExportPresetService::loadPresets() const {
    std::vector<ExportPreset> presets;
    // The state is dropped on purpose: missing and unreadable both show as an empty list, and the
    // file is left in place.
    read(presets);
    return presets;
}

std::optional<std::vector<ExportPreset>> ExportPresetService::loadForEdit() {
    std::vector<ExportPreset> presets;
    // A missing file is a normal start with an empty list; only an unreadable one needs moving.
    if (read(presets) != FileState::unreadable) return presets;
    // The quotes in the pattern keep T and Z as plain letters.
    const QString aside = presetsFilePath() + QStringLiteral(".corrupt-") +
                          WallClock::system().now().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename does not replace an existing file, so an earlier copy with the same time stamp
    // survives and the edit is dropped.
    if (!QFile::rename(presetsFilePath(), aside)) {
        presetLog().error("Failed to save export presets: the unreadable file %s could not be moved aside",
                          presetsFilePath());
        return std::nullopt;
    }
    presetLog().error("Moved an unreadable presets file aside to %s", aside);
    // Still empty after the failed read, so the edit starts a new list.
    return presets;
}

// Replaces the whole file with the given list. Called directly, it does not move an unreadable
// file aside; addPreset and deletePreset get that from loadForEdit.
void ExportPresetService::savePresets(const std::vector<ExportPreset>& presets) {
    auto encoded = encodeJson(presets);
    // Encoding comes before any write, so a failure here leaves the old file untouched.
    if (!encoded) {
        presetLog().error("Failed to save export presets: %s", encoded.error().message());
        return;
    }
    if (auto written = writeFileAtomically(presetsFilePath(), compactJson(encoded.value())); !written)
        presetLog().error("Failed to save export presets: %s", written.error().message);
}

// Ids are not compared: adding the same preset twice stores it twice, and deletePreset then
// removes both.
void ExportPresetService::addPreset(const ExportPreset& preset) {
    auto presets = loadForEdit();
    if (!presets) return;
    presets->push_back(preset);
    savePresets(*presets);
}

// An id that is not in the list, such as that of a built-in preset, removes nothing, and the same
// list is written back.
void ExportPresetService::deletePreset(const Uuid& id) {
    auto presets = loadForEdit();
    if (!presets) return;
    std::erase_if(*presets, [&](const ExportPreset& p) { return p.id == id; });
    savePresets(*presets);
}

std::vector<ExportPreset> ExportPresetService::allPresets() const {
    std::vector<ExportPreset> all = ExportPreset::builtInPresets();
    const auto user = loadPresets();
    all.insert(all.end(), user.begin(), user.end());
    return all;
}

} // namespace cutova
