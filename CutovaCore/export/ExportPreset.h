// Saved export presets: a named ExportSettings with an id and a built-in flag, the five presets
// that come with the editor, and the store of the user's own presets in "export_presets.json"
// under Application Support "Cutova". The store is used from the main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

struct ExportPreset {
    Uuid id;
    QString name;
    ExportSettings settings;
    bool isBuiltIn = false;

    // The five built-in presets. Their ids are made once per run and never written.
    static const std::vector<ExportPreset>& builtInPresets();

    bool operator==(const ExportPreset&) const = default;
};

// All four keys are required.
JsonValue toJson(const ExportPreset& preset);
void fromJson(const JsonNode& node, ExportPreset& out);

// The user presets, one compact JSON array in the order they were added. Nothing here throws:
// failures are logged, and a file that cannot be read loads as an empty list. Before such a
// file would be replaced by an add or delete it is moved aside as
// "export_presets.json.corrupt-<UTC time>", so a preset list the editor cannot read is never lost.
class ExportPresetService {
  public:
    static ExportPresetService& shared();
    // Creates the folder (logging a failure); tests pass their own folder.
    explicit ExportPresetService(QString presetsDirectory);

    const QString& presetsDirectory() const { return presetsDirectory_; }
    const QString& presetsFileName() const { return presetsFileName_; }
    QString presetsFilePath() const;

    std::vector<ExportPreset> loadPresets() const;
    void savePresets(const std::vector<ExportPreset>& presets);
    void addPreset(const ExportPreset& preset);
    void deletePreset(const Uuid& id);
    // The built-in presets followed by the user presets.
    std::vector<ExportPreset> allPresets() const;

  private:
    enum class FileState { missing, readable, unreadable };
    // Loads the list for an edit; an unreadable file is moved aside first, and when that fails
    // the edit is dropped (nullopt) rather than overwrite it.
    std::optional<std::vector<ExportPreset>> loadForEdit();
    FileState read(std::vector<ExportPreset>& out) const;

    QString presetsDirectory_;
    QString presetsFileName_ = QStringLiteral("export_presets.json");
};

} // namespace cutova
