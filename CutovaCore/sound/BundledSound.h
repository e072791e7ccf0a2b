// The built-in sounds' manifest ("BundledSounds.json"): its version and the sounds in file order,
// each with its title, category text, length, file name, licence, author and tags. Decoding is
// strict: every key of a sound is required, and one bad sound fails the whole manifest. The
// category is free text compared with the raw values of `BundledSoundCategory`. Pure values.
#pragma once

#include "foundation/Json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace cutova {

enum class BundledSoundCategory { all, music, transitions, impacts, ambient, ui, nature, risers };
CUTOVA_ENUM_RAW_VALUES(BundledSoundCategory, {BundledSoundCategory::all, "All"},
                       {BundledSoundCategory::music, "Music"},
                       {BundledSoundCategory::transitions, "Transitions"},
                       {BundledSoundCategory::impacts, "Impacts"}, {BundledSoundCategory::ambient, "Ambient"},
                       {BundledSoundCategory::ui, "UI"}, {BundledSoundCategory::nature, "Nature"},
                       {BundledSoundCategory::risers, "Risers"})

// The symbol shown for a category.
QString bundledSoundCategoryIconName(BundledSoundCategory category);

struct BundledSound {
    QString id;
    QString name;
    QString category;
    double duration = 0; // seconds
    QString filename;    // in the "BundledSounds" folder, with or without ".mp3"
    QString license;
    QString author;
    std::vector<QString> tags;
};

struct BundledSoundManifest {
    std::int64_t version = 0;
    std::vector<BundledSound> sounds;
};

JsonValue toJson(const BundledSound& sound);
void fromJson(const JsonNode& node, BundledSound& out);
JsonValue toJson(const BundledSoundManifest& manifest);
void fromJson(const JsonNode& node, BundledSoundManifest& out);

} // namespace cutova
