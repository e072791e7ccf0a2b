/*
 * Converts sound search pages between JSON and plain structs, and derives display and query words
 * from their values. The decoders nest: a page reads its list of sounds and each sound reads its
 * previews, so one call on the page fills the whole tree, and the encoders mirror them key for
 * key. Numbers are stored as received; range checks happen only when a plausible value is asked
 * for.
 */
#include "sound/FreesoundTypes.h"

#include <cmath>

namespace cutova {

// The first match wins, so the narrower licences are tested before the broader one. A text
// containing "by-nc" holds both "nc" and "by"; testing "by" first would label it CC-BY and lose
// the noncommercial restriction.
QString FreesoundSound::licenseShortName() const {
    if (license.contains(QLatin1StringView("Creative Commons 0"))) return QStringLiteral("CC0");
    if (license.contains(QLatin1StringView("CC0"))) return QStringLiteral("CC0");
    if (license.contains(QLatin1StringView("Noncommercial"))) return QStringLiteral("CC-BY-NC");
    if (license.contains(QLatin1StringView("nc"))) return QStringLiteral("CC-BY-NC");
    if (license.contains(QLatin1StringView("Attribution"))) return QStringLiteral("CC-BY");
    if (license.contains(QLatin1StringView("by"))) return QStringLiteral("CC-BY");
    // Reached by an empty text too, so this label means no more than that none of the tests
    // matched.
    return QStringLiteral("CC");
}

std::optional<double> FreesoundSound::plausibleDuration() const {
    // Both ends are allowed: 0 and 86400 seconds pass, 86400.5 does not. The finite test is needed
    // for NaN, which compares false with everything and would slip through the two range tests.
    if (!std::isfinite(duration) || duration < 0 || duration > freesoundMaxSoundSeconds) return std::nullopt;
    return duration;
}

std::optional<double> FreesoundSound::plausibleRating() const {
    // Unlike a duration, exactly 0 is refused here, while 5.0 still passes and 5.1 does not.
    if (!std::isfinite(avgRating) || avgRating <= 0 || avgRating > freesoundMaxRating) return std::nullopt;
    return avgRating;
}

std::optional<QString> freesoundSearchTerm(FreesoundCategory category) {
    switch (category) {
    case FreesoundCategory::all: return std::nullopt;
    case FreesoundCategory::music: return QStringLiteral("music");
    case FreesoundCategory::sfx: return QStringLiteral("sound-effect");
    case FreesoundCategory::ambient: return QStringLiteral("ambient");
    case FreesoundCategory::nature: return QStringLiteral("nature");
    case FreesoundCategory::ui: return QStringLiteral("ui");
    case FreesoundCategory::foley: return QStringLiteral("foley");
    case FreesoundCategory::voice: return QStringLiteral("voice");
    }
    // The switch has no default, which lets a compiler warn when a new category is left out; this
    // line serves only a value outside the enumerators.
    return std::nullopt;
}

QString freesoundSortDisplayName(FreesoundSortOption sort) {
    switch (sort) {
    case FreesoundSortOption::ratingDesc: return QStringLiteral("Top Rated");
    case FreesoundSortOption::downloadsDesc: return QStringLiteral("Most Downloaded");
    case FreesoundSortOption::createdDesc: return QStringLiteral("Newest");
    case FreesoundSortOption::durationAsc: return QStringLiteral("Shortest");
    case FreesoundSortOption::durationDesc: return QStringLiteral("Longest");
    }
    return {};
}

JsonValue toJson(const FreesoundPreviews& previews) {
    return JsonObjectBuilder()
        .add("preview-hq-mp3", previews.previewHqMp3)
        .add("preview-lq-mp3", previews.previewLqMp3)
        .build();
}

void fromJson(const JsonNode& node, FreesoundPreviews& out) {
    // Fields are written straight into `out` one after another, so its content should not be used
    // after a failed decode.
    const JsonObjectReader reader(node);
    out.previewHqMp3 = reader.required<QString>("preview-hq-mp3");
    out.previewLqMp3 = reader.required<QString>("preview-lq-mp3");
}

JsonValue toJson(const FreesoundSound& sound) {
    return JsonObjectBuilder()
        .add("id", sound.id)
        .add("name", sound.name)
        .add("tags", sound.tags)
        .add("username", sound.username)
        .add("license", sound.license)
        .add("duration", sound.duration)
        .add("previews", sound.previews)
        .add("type", sound.type)
        .add("channels", sound.channels)
        .add("samplerate", sound.samplerate)
        .add("filesize", sound.filesize)
        .add("num_downloads", sound.numDownloads)
        .add("avg_rating", sound.avgRating)
        .build();
}

void fromJson(const JsonNode& node, FreesoundSound& out) {
    const JsonObjectReader reader(node);
    out.id = reader.required<std::int64_t>("id");
    out.name = reader.required<QString>("name");
    out.tags = reader.required<std::vector<QString>>("tags");
    out.username = reader.required<QString>("username");
    out.license = reader.required<QString>("license");
    out.duration = reader.required<double>("duration");
    // Goes through the previews decoder above, so a sound lacking either preview key fails as a
    // whole.
    out.previews = reader.required<FreesoundPreviews>("previews");
    out.type = reader.required<QString>("type");
    out.channels = reader.required<std::int64_t>("channels");
    out.samplerate = reader.required<std::int64_t>("samplerate");
    out.filesize = reader.required<std::int64_t>("filesize");
    out.numDownloads = reader.required<std::int64_t>("num_downloads");
    out.avgRating = reader.required<double>("avg_rating");
}

JsonValue toJson(const FreesoundSearchResponse& response) {
    return JsonObjectBuilder()
        .add("count", response.count)
        .addIfPresent("next", response.next)
        .addIfPresent("previous", response.previous)
        .add("results", response.results)
        .build();
}

void fromJson(const JsonNode& node, FreesoundSearchResponse& out) {
    const JsonObjectReader reader(node);
    out.count = reader.required<std::int64_t>("count");
    // Optional because a page at either end of the results has no neighbour on that side.
    out.next = reader.optional<QString>("next");
    out.previous = reader.optional<QString>("previous");
    out.results = reader.required<std::vector<FreesoundSound>>("results");
}

} // namespace cutova
