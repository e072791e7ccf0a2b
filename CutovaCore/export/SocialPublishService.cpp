/*
 * Holds the state of a publish in progress (platform, caption and export settings) and checks it
 * against the platform's limits. configure fills all three from the platform's table, validate
 * passes the current caption and settings to publishingWarnings, and reset returns to the starting
 * values. socialExportPath stands apart from that state and builds a file path in the temporary
 * directory from a project name that may hold arbitrary characters.
 */
#include "export/SocialPublishService.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/TextFormat.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

const Logger& socialLog() {
    static const Logger log(QStringLiteral("SocialPublish"));
    return log;
}

class QtClipboard final : public PlainTextClipboard {
  public:
    void setText(const QString& text) override {
        // The clipboard is looked up at each call, not kept, so the object can be made before the
        // application exists. Qt returns null while there is no QGuiApplication, and the text is
        // then dropped.
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    }
};

// The largest whole number a double holds exactly: beyond it, and for infinities, the figure is
// clamped rather than converted to an integer it does not fit (which is undefined).
constexpr double kLargestWhole = 9007199254740992.0; // 2^53

// A non-negative figure truncated to a whole number, as text: 301.7 -> "301".
QString wholeNumber(double value) {
    // NaN needs its own branch: it compares false with both bounds, so clamp would pass it on to
    // the integer conversion.
    const double clamped = std::isnan(value) ? 0 : std::clamp(std::trunc(value), -kLargestWhole, kLargestWhole);
    return QString::number(std::int64_t(clamped));
}

} // namespace

std::shared_ptr<PlainTextClipboard> systemClipboard() {
    return std::make_shared<QtClipboard>();
}

// Built on the first call and shared by all callers for the rest of the process, so its state
// carries over from one publish to the next until configure or reset replaces it.
SocialPublishService& SocialPublishService::shared() {
    static SocialPublishService service;
    return service;
}

SocialPublishService::SocialPublishService(std::shared_ptr<PlainTextClipboard> clipboard)
    : clipboard_(std::move(clipboard)) {}

ExportSettings SocialPublishService::initialExportSettings() {
    return ExportSettings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h265, 1920, 1080, 30, 192000,
                          true);
}

// Replaces the caption with just the platform's hashtag, so text entered earlier is lost.
// YouTube's 1920x1080 becomes 1080x1920 on a portrait canvas.
void SocialPublishService::configure(SocialPlatform platform, std::int64_t canvasWidth,
                                     std::int64_t canvasHeight) {
    selectedPlatform.set(platform);
    exportSettings.set(recommendedExportSettings(platform).matchingOrientation(canvasWidth, canvasHeight));
    captionText.set(captionWithHashtag(QString(), platform));
    socialLog().info("Configured for %s: %ldx%ld", displayName(platform), long(exportSettings->width),
                     long(exportSettings->height));
}

QString SocialPublishService::captionWithHashtag(const QString& text, SocialPlatform platform) {
    const QString hashtag = suggestedHashtag(platform);
    if (hashtag.isEmpty()) return text;
    if (text.isEmpty()) return hashtag;
    return text + QLatin1Char(' ') + hashtag;
}

// The checks are independent, so up to three warnings come back, in the order duration, size,
// caption. A value exactly at its limit passes. A 600 s video with TikTok's recommended settings
// passes on duration, but at 9523200 bits per second it is estimated at about 714 MB and draws the
// 287 MB warning.
QStringList SocialPublishService::publishingWarnings(SocialPlatform platform, double duration,
                                                     const QString& caption, const ExportSettings& settings,
                                                     std::optional<double> sourceBitsPerPixel) {
    QStringList warnings;
    if (auto maximum = maxDurationSeconds(platform); maximum && duration > *maximum)
        warnings << displayName(platform) + QStringLiteral(" allows max ") + formatDuration(*maximum) +
                        QStringLiteral(". Your video is ") + formatDuration(duration) + QLatin1Char('.');
    if (auto limit = maxFileSizeMB(platform)) {
        const double estimate = settings.estimatedFileSizeMB(duration, sourceBitsPerPixel);
        if (estimate > *limit)
            warnings << QStringLiteral("Estimated size (%1) exceeds %2's %3 MB limit.")
                            .arg(estimatedSizeText(estimate), displayName(platform), wholeNumber(*limit));
    }
    if (graphemeCount(caption) > captionLimit(platform))
        warnings << QStringLiteral("Caption exceeds %1's %2 character limit.")
                        .arg(displayName(platform), QString::number(captionLimit(platform)));
    return warnings;
}

// Supplies no source rate of its own; a caller that knows the footage's bits per pixel has to call
// publishingWarnings directly.
QStringList SocialPublishService::validate(SocialPlatform platform, double duration) const {
    return publishingWarnings(platform, duration, *captionText, *exportSettings);
}

// The result tells whether there was a caption to copy. An empty one returns early and leaves the
// clipboard's present content alone.
bool SocialPublishService::copyCaptionToClipboard() {
    if (captionText->isEmpty()) return false;
    if (clipboard_) clipboard_->setText(*captionText);
    socialLog().info("Copied caption to clipboard (%ld chars)", long(graphemeCount(*captionText)));
    return true;
}

void SocialPublishService::reset() {
    selectedPlatform.set(std::nullopt);
    captionText.set(QString());
    exportSettings.set(initialExportSettings());
}

// Fractions are cut off, not rounded, and there is no hours part: 90.9 gives "1:30" and 3725 gives
// "62:05".
QString SocialPublishService::formatDuration(double seconds) {
    const auto whole =
        std::isnan(seconds) ? 0 : std::int64_t(std::clamp(std::trunc(seconds), -kLargestWhole, kLargestWhole));
    return formatted("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

QString SocialPublishService::estimatedSizeText(double megabytes) {
    // Rounded as shown: 999.6 MB reads "~1000 MB", 1000 MB "~1.0 GB".
    if (megabytes < 1000) return QString::asprintf("~%.0f MB", megabytes);
    return QString::asprintf("~%.1f GB", megabytes / 1000);
}

// Nothing unique is added to the name, so the same project name, platform and format lead to the
// same file name.
QString socialExportPath(const QString& projectName, SocialPlatform platform, ExportFormat format) {
    constexpr int kMaxNameLength = 100;
    QString name;
    for (const QChar c : projectName) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                            c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                            c == QChar(0);
        name += unsafe ? QLatin1Char('_') : c;
    }
    // Replaces the whole run of leading dots, so "..a" becomes "__a" and the result is not a
    // hidden file.
    for (qsizetype i = 0; i < name.size() && name[i] == QLatin1Char('.'); ++i)
        name[i] = QLatin1Char('_');
    name = name.left(kMaxNameLength);
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1); // never cut a pair in half
    // Tested after the cut, because a name that starts with 100 spaces is blank only once the rest
    // is gone.
    if (name.trimmed().isEmpty()) name = QStringLiteral("Export");
    // The whole name fits the file system in bytes (100 CJK characters take 300).
    const QString folder = temporaryDirectory();
    // Built before the name is shortened so that its bytes can be set aside and the extension
    // survives. With a limit of 255 bytes, "_tiktok.mp4" takes 11 and leaves 244 for the name,
    // room for 81 three-byte characters.
    const QString suffix = QLatin1Char('_') + rawValue(platform) + QLatin1Char('.') + fileExtension(format);
    name = truncatedToBytes(name, fileNameByteLimit(folder) - int(QFile::encodeName(suffix).size()));
    // Joined by hand: QDir::filePath takes a name with a leading ':' for a resource path and
    // returns it alone, relative to wherever the process runs.
    return QDir::cleanPath(folder + QLatin1Char('/') + name + suffix);
}

} // namespace cutova
