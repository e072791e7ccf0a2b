// The social platforms the editor prepares exports for, with every fact the publish sheet and
// the publishing checks read: names, symbols, recommended settings, limits and web pages.
// Constants only; any thread.
#pragma once

#include "export/ExportSettings.h"
#include "foundation/Json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace cutova {

enum class SocialPlatform { tiktok, instagramReels, youtube, twitterX };
CUTOVA_ENUM_RAW_VALUES(SocialPlatform, {SocialPlatform::tiktok, "tiktok"},
                       {SocialPlatform::instagramReels, "instagramReels"},
                       {SocialPlatform::youtube, "youtube"}, {SocialPlatform::twitterX, "twitterX"})

QString displayName(SocialPlatform platform);
QString iconName(SocialPlatform platform);
QString aspectRatioLabel(SocialPlatform platform);
std::optional<double> maxDurationSeconds(SocialPlatform platform);
// "10 min", "1:30", "2:20"; none for YouTube.
std::optional<QString> maxDurationLabel(SocialPlatform platform);
std::optional<double> maxFileSizeMB(SocialPlatform platform);
int captionLimit(SocialPlatform platform);
QString captionPlaceholder(SocialPlatform platform);
QString urlScheme(SocialPlatform platform);
// The upload (or compose) page; none for Instagram Reels.
std::optional<QUrl> uploadURL(SocialPlatform platform);
// Where the platform's app is offered; on Linux the platform's web home page.
QUrl appStoreURL(SocialPlatform platform);
// The hashtag suggested captions carry; empty when the platform has none.
QString suggestedHashtag(SocialPlatform platform);
// MP4, H.264, 30 fps, 192 kbit/s audio, no range, with the platform's quality and size.
ExportSettings recommendedExportSettings(SocialPlatform platform);

} // namespace cutova
