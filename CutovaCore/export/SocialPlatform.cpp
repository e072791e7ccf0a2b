/*
 * Answers each question about a platform from one constant table. The public functions look up
 * their row with row() and convert a single column, turning the table's markers for "no limit" and
 * "none" into absent optionals so that callers need not know them. recommendedExportSettings
 * combines a row's size and quality with values common to all platforms. Nothing is modified at
 * run time, so calls need no order.
 */
#include "export/SocialPlatform.h"

namespace cutova {

namespace {

// Strings are UTF-8 literals and must not be null, since the accessors read their first character
// without a check. captionLimit has no "no limit" marker: a 0 there would be taken as a real
// limit.
struct PlatformRow {
    SocialPlatform platform;
    const char* displayName;
    const char* iconName;
    const char* aspectRatioLabel;
    int width;
    int height;
    ExportQuality quality;
    double maxDurationSeconds; // 0: no limit
    const char* maxDurationLabel;
    double maxFileSizeMB; // 0: no limit
    int captionLimit;
    const char* captionPlaceholder;
    const char* urlScheme;
    const char* uploadURL; // empty: none
    const char* homePage;
    const char* hashtag;
};

// One row per platform, in declaration order.
constexpr PlatformRow kPlatforms[] = {
    {SocialPlatform::tiktok, "TikTok", "music.note", "9:16 Portrait", 1080, 1920, ExportQuality::high, 600,
     "10 min", 287, 2200, "Add a caption with hashtags...", "snssdk1128://", "https://www.tiktok.com/upload",
     "https://www.tiktok.com/", "#fyp"},
    {SocialPlatform::instagramReels, "Instagram Reels", "camera.filters", "9:16 Portrait", 1080, 1920,
     ExportQuality::high, 90, "1:30", 250, 2200, "Write a caption...", "instagram://", "",
     "https://www.instagram.com/", "#reels"},
    {SocialPlatform::youtube, "YouTube", "play.rectangle.fill", "16:9 Landscape", 1920, 1080,
     ExportQuality::high, 0, "", 0, 5000, "Add a title and description...", "youtube://",
     "https://studio.youtube.com/", "https://www.youtube.com/", ""},
    {SocialPlatform::twitterX, "Twitter/X", "bubble.left.fill", "16:9 Landscape", 1280, 720,
     ExportQuality::medium, 140, "2:20", 512, 280, "What's happening?", "twitter://",
     "https://x.com/compose/post", "https://x.com/", ""},
};

// The first row answers for a platform that has none, so a new enumerator without a row would
// silently take on TikTok's limits and pages.
const PlatformRow& row(SocialPlatform platform) {
    for (const auto& r : kPlatforms)
        if (r.platform == platform) return r;
    return kPlatforms[0];
}

// Maps the table's 0 to an absent value; without this, a caller comparing against the limit would
// find every video too long or too large.
std::optional<double> positive(double value) {
    return value > 0 ? std::optional<double>(value) : std::nullopt;
}

} // namespace

QString displayName(SocialPlatform p) {
    return QString::fromUtf8(row(p).displayName);
}
QString iconName(SocialPlatform p) {
    return QString::fromUtf8(row(p).iconName);
}
QString aspectRatioLabel(SocialPlatform p) {
    return QString::fromUtf8(row(p).aspectRatioLabel);
}
std::optional<double> maxDurationSeconds(SocialPlatform p) {
    return positive(row(p).maxDurationSeconds);
}
std::optional<QString> maxDurationLabel(SocialPlatform p) {
    // Tests for an empty string by its first character. This label is stored apart from
    // maxDurationSeconds, so the two columns have to be changed together.
    if (!*row(p).maxDurationLabel) return std::nullopt;
    return QString::fromUtf8(row(p).maxDurationLabel);
}
std::optional<double> maxFileSizeMB(SocialPlatform p) {
    return positive(row(p).maxFileSizeMB);
}
int captionLimit(SocialPlatform p) {
    return row(p).captionLimit;
}
QString captionPlaceholder(SocialPlatform p) {
    return QString::fromUtf8(row(p).captionPlaceholder);
}
QString urlScheme(SocialPlatform p) {
    return QString::fromUtf8(row(p).urlScheme);
}
std::optional<QUrl> uploadURL(SocialPlatform p) {
    if (!*row(p).uploadURL) return std::nullopt;
    return QUrl(QString::fromUtf8(row(p).uploadURL));
}
QUrl appStoreURL(SocialPlatform p) {
    return QUrl(QString::fromUtf8(row(p).homePage));
}
QString suggestedHashtag(SocialPlatform p) {
    return QString::fromUtf8(row(p).hashtag);
}

// The size is the platform's own preferred one, whatever the project looks like;
// SocialPublishService::configure turns it to the canvas's orientation afterwards.
ExportSettings recommendedExportSettings(SocialPlatform p) {
    const auto& r = row(p);
    return ExportSettings(ExportFormat::mp4, r.quality, ExportCodec::h264, r.width, r.height, 30, 192000,
                          true);
}

} // namespace cutova
