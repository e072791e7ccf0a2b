/*
 * Names an icon for a sound category and converts a sound and its manifest to and from JSON. The
 * writer and the reader of a type spell the same keys, so a key renamed on one side has to be
 * renamed on the other, or what was written can no longer be read back.
 */
#include "sound/BundledSound.h"

namespace cutova {

QString bundledSoundCategoryIconName(BundledSoundCategory category) {
    switch (category) {
    case BundledSoundCategory::all: return QStringLiteral("square.grid.2x2");
    case BundledSoundCategory::music: return QStringLiteral("music.note");
    case BundledSoundCategory::transitions: return QStringLiteral("arrow.right.arrow.left");
    case BundledSoundCategory::impacts: return QStringLiteral("bolt.fill");
    case BundledSoundCategory::ambient: return QStringLiteral("cloud");
    case BundledSoundCategory::ui: return QStringLiteral("cursorarrow.click");
    case BundledSoundCategory::nature: return QStringLiteral("leaf");
    case BundledSoundCategory::risers: return QStringLiteral("arrow.up.right");
    }
    // Reached only by a value outside the enumerators, which all return above. Leaving out a
    // `default` lets compilers warn when a new category has no icon.
    return {};
}

JsonValue toJson(const BundledSound& sound) {
    return JsonObjectBuilder()
        .add("id", sound.id)
        .add("name", sound.name)
        .add("category", sound.category)
        .add("duration", sound.duration)
        .add("filename", sound.filename)
        .add("license", sound.license)
        .add("author", sound.author)
        .add("tags", sound.tags)
        .build();
}

void fromJson(const JsonNode& node, BundledSound& out) {
    const JsonObjectReader reader(node);
    out.id = reader.required<QString>("id");
    out.name = reader.required<QString>("name");
    // Kept as the text stands, without a check against the enum: a sound with an unknown category
    // still decodes, and is then listed under `all` but under no other category.
    out.category = reader.required<QString>("category");
    out.duration = reader.required<double>("duration");
    out.filename = reader.required<QString>("filename");
    out.license = reader.required<QString>("license");
    out.author = reader.required<QString>("author");
    out.tags = reader.required<std::vector<QString>>("tags");
}

JsonValue toJson(const BundledSoundManifest& manifest) {
    return JsonObjectBuilder().add("version", manifest.version).add("sounds", manifest.sounds).build();
}

void fromJson(const JsonNode& node, BundledSoundManifest& out) {
    const JsonObjectReader reader(node);
    out.version = reader.required<std::int64_t>("version");
    out.sounds = reader.required<std::vector<BundledSound>>("sounds");
}

} // namespace cutova
