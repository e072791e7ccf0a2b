// One page of results of the web sound search as its proxy answers it, and the category and sort
// order a search is made with. Decoding is strict: every key of a result is required, one bad
// result fails the whole page; "next" and "previous" may be absent or null. Pure values.
#pragma once

#include "foundation/Json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace cutova {

// Longer than any sound the service offers: a length beyond it is not a sound's.
inline constexpr double freesoundMaxSoundSeconds = 24 * 3600.0;
// The top of the service's rating scale (ratings run from 0 to 5 stars).
inline constexpr double freesoundMaxRating = 5.0;

struct FreesoundPreviews {
    QString previewHqMp3; // "preview-hq-mp3"
    QString previewLqMp3; // "preview-lq-mp3"
};

struct FreesoundSound {
    std::int64_t id = 0;
    QString name;
    std::vector<QString> tags;
    QString username;
    QString license;
    double duration = 0;
    FreesoundPreviews previews;
    std::int64_t numDownloads = 0;
    double avgRating = 0;
    QString type;
    std::int64_t channels = 0;
    std::int64_t samplerate = 0;
    std::int64_t filesize = 0;

    // "CC0", "CC-BY-NC", "CC-BY" or "CC", from case-sensitive tests on the licence text.
    QString licenseShortName() const;
    // `duration` when it is a length a sound can have (0 to `freesoundMaxSoundSeconds`); none
    // for a negative, absurd or non-finite one, which is the server's word and nothing more.
    std::optional<double> plausibleDuration() const;
    // `avgRating` when it lies on the service's scale: above 0 (0 is unrated) and up to
    // `freesoundMaxRating`; none for anything else (1e308, negative, not a number), which is the
    // server's word and nothing more.
    std::optional<double> plausibleRating() const;
};

struct FreesoundSearchResponse {
    std::int64_t count = 0; // every match, not the page's length
    std::optional<QString> next;
    std::optional<QString> previous;
    std::vector<FreesoundSound> results;
};

enum class FreesoundCategory { all, music, sfx, ambient, nature, ui, foley, voice };
CUTOVA_ENUM_RAW_VALUES(FreesoundCategory, {FreesoundCategory::all, "All"}, {FreesoundCategory::music, "Music"},
                       {FreesoundCategory::sfx, "SFX"}, {FreesoundCategory::ambient, "Ambient"},
                       {FreesoundCategory::nature, "Nature"}, {FreesoundCategory::ui, "UI"},
                       {FreesoundCategory::foley, "Foley"}, {FreesoundCategory::voice, "Voice"})

// The word added to the query for a category; none for `all`.
std::optional<QString> freesoundSearchTerm(FreesoundCategory category);

enum class FreesoundSortOption { ratingDesc, downloadsDesc, createdDesc, durationAsc, durationDesc };
CUTOVA_ENUM_RAW_VALUES(FreesoundSortOption, {FreesoundSortOption::ratingDesc, "rating_desc"},
                       {FreesoundSortOption::downloadsDesc, "downloads_desc"},
                       {FreesoundSortOption::createdDesc, "created_desc"},
                       {FreesoundSortOption::durationAsc, "duration_asc"},
                       {FreesoundSortOption::durationDesc, "duration_desc"})

// "Top Rated", "Most Downloaded", "Newest", "Shortest", "Longest".
QString freesoundSortDisplayName(FreesoundSortOption sort);

JsonValue toJson(const FreesoundPreviews& previews);
void fromJson(const JsonNode& node, FreesoundPreviews& out);
JsonValue toJson(const FreesoundSound& sound);
void fromJson(const JsonNode& node, FreesoundSound& out);
JsonValue toJson(const FreesoundSearchResponse& response);
void fromJson(const JsonNode& node, FreesoundSearchResponse& out);

} // namespace cutova
