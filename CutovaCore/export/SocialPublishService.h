// What the social publish sheet prepares for one platform: the chosen platform, the caption and
// the export settings (the platform's recommendation turned to the canvas), the publishing
// checks, and the caption copied to the clipboard. One shared instance; main thread only.
// Publishes `selectedPlatform`, `captionText` and `exportSettings`.
#pragma once

#include "export/ExportSettings.h"
#include "export/SocialPlatform.h"
#include "foundation/Published.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace cutova {

// Where copied captions go: the desktop's clipboard in the app, a recorder in tests.
class PlainTextClipboard {
  public:
    virtual ~PlainTextClipboard() = default;
    // Replaces the clipboard's contents with plain text.
    virtual void setText(const QString& text) = 0;
};

// The system clipboard (needs a QGuiApplication).
std::shared_ptr<PlainTextClipboard> systemClipboard();

class SocialPublishService {
  public:
    static SocialPublishService& shared();
    explicit SocialPublishService(std::shared_ptr<PlainTextClipboard> clipboard = systemClipboard());

    Published<std::optional<SocialPlatform>> selectedPlatform;
    Published<QString> captionText;
    Published<ExportSettings> exportSettings{initialExportSettings()};

    // Picks the platform, its recommended settings turned to the canvas, and the suggested caption.
    void configure(SocialPlatform platform, std::int64_t canvasWidth, std::int64_t canvasHeight);
    // TikTok and Instagram Reels append their hashtag ("My trip #fyp", or the hashtag alone for an
    // empty text); the others return the text unchanged.
    static QString captionWithHashtag(const QString& text, SocialPlatform platform);
    // The duration, size and caption warnings for `captionText` and `exportSettings`, in that order.
    QStringList validate(SocialPlatform platform, double duration) const;
    // The same checks for any caption and settings (the sheet runs them on its own caption).
    // `sourceBitsPerPixel` (sourceVideoBitsPerPixel) lets the size follow the footage.
    static QStringList publishingWarnings(SocialPlatform platform, double duration, const QString& caption,
                                          const ExportSettings& settings,
                                          std::optional<double> sourceBitsPerPixel = std::nullopt);
    // False for an empty caption (the clipboard is left alone).
    bool copyCaptionToClipboard();
    void reset();
    // Whole seconds as M:SS: 7.9 → "0:07", 4500 → "75:00".
    static QString formatDuration(double seconds);
    // An estimated size as the sheet and its warning show it: "~288 MB" below 1000 MB (rounded
    // to whole megabytes), "~1.0 GB" from there.
    static QString estimatedSizeText(double megabytes);

    static ExportSettings initialExportSettings();

  private:
    std::shared_ptr<PlainTextClipboard> clipboard_;
};

// The temporary file a social export is written to: "<temp>/<name>_<platform>.<ext>". The project
// name comes from the user, so separators, control characters and leading dots are replaced and
// its length is capped: the path always names a file directly inside the temporary folder.
QString socialExportPath(const QString& projectName, SocialPlatform platform, ExportFormat format);

} // namespace cutova
