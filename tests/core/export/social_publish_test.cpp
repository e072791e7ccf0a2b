/*
 * Checks what the publishing sheet relies on: the facts held for each platform, the service that
 * turns them into export settings, caption and warnings, and the path the exported file gets.
 * configure() fills the service's observable fields, and validate() then judges the current
 * caption and settings against the platform passed to it. publishingWarnings() is the static form
 * that takes caption and settings as arguments, which lets a test try values the service does not
 * hold. The path tests compare folder and file name separately, so a project name that reached
 * another folder would show.
 */
#include "export/SocialPublishService.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// Stands in for the system clipboard and keeps each text in order. Tests hold it through a shared
// pointer, so they can look at the same object the service writes to.
class RecordingClipboard : public PlainTextClipboard {
  public:
    void setText(const QString& text) override { texts.push_back(text); }
    std::vector<QString> texts;
};

TEST(SocialPlatform, CatalogueFacts) {
    // Reading goes by raw value and is case-sensitive: the display spellings TikTok and YouTube
    // are refused, while twitterX and youtube are found.
    EXPECT_FALSE(enumFromRaw<SocialPlatform>(u"TikTok"));
    EXPECT_EQ(enumFromRaw<SocialPlatform>(u"twitterX"), SocialPlatform::twitterX);
    EXPECT_FALSE(decodeJsonValue<SocialPlatform>(QJsonValue("YouTube")).ok());
    EXPECT_EQ(decodeJsonValue<SocialPlatform>(QJsonValue("youtube")).value(), SocialPlatform::youtube);
    EXPECT_EQ(QString::fromUtf8(serializeJson(toJson(SocialPlatform::instagramReels)).trimmed()),
              "\"instagramReels\"");

    // One check for three optionals: it fails as soon as YouTube has a duration limit, a size
    // limit or a label.
    EXPECT_FALSE(maxDurationSeconds(SocialPlatform::youtube) || maxFileSizeMB(SocialPlatform::youtube) ||
                 maxDurationLabel(SocialPlatform::youtube));
    EXPECT_FALSE(uploadURL(SocialPlatform::instagramReels));
    struct Label {
        SocialPlatform platform;
        double seconds;
        const char* label;
    };
    // The label shortens whole minutes, so 600 s reads "10 min", and shows 90 s as "1:30". This
    // differs from formatDuration(), which gives "10:00" for 600.
    for (const Label& l :
         {Label{SocialPlatform::tiktok, 600, "10 min"}, Label{SocialPlatform::instagramReels, 90, "1:30"},
          Label{SocialPlatform::twitterX, 140, "2:20"}}) {
        EXPECT_EQ(maxDurationSeconds(l.platform), l.seconds);
        EXPECT_EQ(maxDurationLabel(l.platform), QString::fromUtf8(l.label));
    }
    for (const auto& entry : allCases<SocialPlatform>()) {
        const auto s = recommendedExportSettings(entry.value);
        EXPECT_EQ(s.codec, ExportCodec::h264);
        // Compares two truths, so it checks both directions: Twitter/X recommends Medium, and no
        // other platform does.
        EXPECT_EQ(s.quality == ExportQuality::medium, entry.value == SocialPlatform::twitterX);
        EXPECT_EQ(appStoreURL(entry.value).scheme(), "https");
        // The upload address is optional; Instagram Reels has none, so only those present are
        // checked.
        if (auto url = uploadURL(entry.value)) {
            EXPECT_EQ(url->scheme(), "https");
        }
    }
    EXPECT_EQ(recommendedExportSettings(SocialPlatform::tiktok).height, 1920);
}

TEST(SocialPublishService, ConfigureTurnsTheRecommendationToTheCanvas) {
    struct Case {
        SocialPlatform platform;
        std::int64_t canvasW, canvasH, w, h;
        const char* caption;
    };
    // The recommended size keeps its two figures and only swaps them to follow the canvas.
    // Twitter/X on a 1080×1920 canvas gives 720×1280, not the canvas size. A square canvas counts
    // as landscape, so TikTok's 1080×1920 becomes 1920×1080 there. The caption starts as the
    // platform's hashtag, or empty where it has none.
    const Case cases[] = {
        {SocialPlatform::tiktok, 1920, 1080, 1920, 1080, "#fyp"},
        {SocialPlatform::youtube, 1080, 1920, 1080, 1920, ""},
        {SocialPlatform::tiktok, 1080, 1080, 1920, 1080, "#fyp"},
        {SocialPlatform::youtube, 1080, 1080, 1920, 1080, ""},
        {SocialPlatform::twitterX, 1080, 1920, 720, 1280, ""},
        {SocialPlatform::twitterX, 1280, 720, 1280, 720, ""},
        {SocialPlatform::instagramReels, 1080, 1920, 1080, 1920, "#reels"},
    };
    for (const auto& c : cases) {
        SocialPublishService service(std::make_shared<RecordingClipboard>());
        service.configure(c.platform, c.canvasW, c.canvasH);
        EXPECT_EQ(*service.selectedPlatform, c.platform);
        EXPECT_EQ(service.exportSettings->width, c.w);
        EXPECT_EQ(service.exportSettings->height, c.h);
        EXPECT_EQ(*service.captionText, QString::fromUtf8(c.caption));
    }
    // The log store is shared by the whole process, so it is emptied first; otherwise entries from
    // the loop above would still be in it.
    LogStore::shared().clear();
    SocialPublishService service(std::make_shared<RecordingClipboard>());
    service.configure(SocialPlatform::tiktok, 1920, 1080);
    const auto entries = LogStore::shared().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "Configured for TikTok: 1920x1080");
    service.reset();
    EXPECT_FALSE(service.selectedPlatform->has_value());
    EXPECT_EQ(*service.exportSettings, SocialPublishService::initialExportSettings());
}

TEST(SocialPublishService, CaptionWithHashtag) {
    using S = SocialPublishService;
    // The tag is joined with one space, stands alone when the caption is empty, and is left out
    // for a platform without one. The caption is not searched for the tag, so "#fyp" becomes "#fyp
    // #fyp".
    EXPECT_EQ(S::captionWithHashtag("My trip", SocialPlatform::instagramReels), "My trip #reels");
    EXPECT_EQ(S::captionWithHashtag("", SocialPlatform::tiktok), "#fyp");
    EXPECT_EQ(S::captionWithHashtag("My trip", SocialPlatform::youtube), "My trip");
    EXPECT_EQ(S::captionWithHashtag("#fyp", SocialPlatform::tiktok), "#fyp #fyp");
}

TEST(SocialPublishService, FormatDuration) {
    // Seconds are cut, not rounded, so 7.9 reads "0:07". Minutes do not roll over into hours: 4500
    // s is "75:00".
    const std::pair<double, const char*> cases[] = {
        {600, "10:00"}, {90, "1:30"}, {140, "2:20"}, {7.9, "0:07"}, {4500, "75:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SocialPublishService::formatDuration(seconds), text);
}

TEST(SocialPublishService, PublishingWarningsInOrder) {
    SocialPublishService service(std::make_shared<RecordingClipboard>());
    service.configure(SocialPlatform::instagramReels, 1080, 1920);
    // The limit itself is allowed. At 90.4 s the warning appears although both times read 1:30,
    // because the comparison uses the exact seconds and only the text drops the fraction.
    EXPECT_TRUE(service.validate(SocialPlatform::instagramReels, 90).empty());
    EXPECT_EQ(service.validate(SocialPlatform::instagramReels, 90.4),
              QStringList{"Instagram Reels allows max 1:30. Your video is 1:30."});

    // The limits come from the platform passed in, not from the one configured above: 2200
    // characters are checked against TikTok while the service is set to Instagram Reels.
    service.captionText.set(QString(2200, QLatin1Char('a')));
    EXPECT_TRUE(service.validate(SocialPlatform::tiktok, 10).empty());
    service.captionText.set(QString(2201, QLatin1Char('a')));
    // A copy, so the heavy ProRes settings reach publishingWarnings() without changing the
    // service's own.
    auto settings = *service.exportSettings;
    settings.quality = ExportQuality::ultra;
    settings.codec = ExportCodec::proRes422;
    const auto all =
        SocialPublishService::publishingWarnings(SocialPlatform::tiktok, 725, *service.captionText, settings);
    // The order is duration, size, caption, and the checks below depend on it. 725 s is 12 × 60 +
    // 5, shown as 12:05.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], "TikTok allows max 10:00. Your video is 12:05.");
    // The warning shows the very figure the sheet's size line shows.
    EXPECT_EQ(all[1], "Estimated size (" + SocialPublishService::estimatedSizeText(settings.estimatedFileSizeMB(725)) +
                          ") exceeds TikTok's 287 MB limit.");
    EXPECT_TRUE(SocialPublishService::estimatedSizeText(settings.estimatedFileSizeMB(725)).endsWith(" GB"));
    EXPECT_EQ(all[2], "Caption exceeds TikTok's 2200 character limit.");

    // YouTube only ever warns about the caption.
    service.captionText.set(QString(5001, QLatin1Char('a')));
    EXPECT_EQ(SocialPublishService::publishingWarnings(SocialPlatform::youtube, 1e6, *service.captionText,
                                                       settings),
              QStringList{"Caption exceeds YouTube's 5000 character limit."});
}

TEST(SocialPublishService, CaptionsCountUserPerceivedCharacters) {
    const QString oneEach[] = {
        QString::fromUtf8("e\u0301"),                                    // e + combining acute
        QString::fromUtf8("\U0001F44D\U0001F3FD"),                       // thumbs up, skin tone
        QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), // family (ZWJ)
        QString::fromUtf8("\U0001F1EB\U0001F1F7"),                       // flag
    };
    for (const QString& text : oneEach)
        EXPECT_EQ(graphemeCount(text), 1) << text.toStdString();

    SocialPublishService service(std::make_shared<RecordingClipboard>());
    QString caption;
    // Qt's finder splits a flag that directly follows a joined emoji sequence, so the caption
    // never puts those two side by side.
    const int order[] = {0, 2, 1, 3};
    // Each group of four adds 2 + 8 + 4 + 4 = 18 UTF-16 units but 4 characters. After 70 groups
    // the caption holds 280 characters in 1260 units, so counting units would already warn here.
    for (int i = 0; i < 280; ++i)
        caption += oneEach[order[i % 4]];
    service.captionText.set(caption);
    EXPECT_TRUE(service.validate(SocialPlatform::twitterX, 1).empty());
    // The caption ends in a flag, so adding the thumbs up makes a separate 281st character and
    // keeps to the rule above.
    service.captionText.set(caption + oneEach[1]);
    EXPECT_EQ(service.validate(SocialPlatform::twitterX, 1),
              QStringList{"Caption exceeds Twitter/X's 280 character limit."});
}

TEST(SocialPublishService, CopyingTheCaption) {
    auto clipboard = std::make_shared<RecordingClipboard>();
    SocialPublishService service(clipboard);
    // With no caption set, the call returns false and leaves the clipboard as it was, so what the
    // user had copied before is kept.
    EXPECT_FALSE(service.copyCaptionToClipboard());
    EXPECT_TRUE(clipboard->texts.empty());
    service.captionText.set("Hello #fyp");
    EXPECT_TRUE(service.copyCaptionToClipboard());
    EXPECT_EQ(clipboard->texts, std::vector<QString>{"Hello #fyp"});
}

TEST(SocialExportPath, StaysInsideTheTemporaryFolder) {
    const QString temp = QDir(temporaryDirectory()).absolutePath();
    struct Case {
        QString name;
        const char* expectedFile;
    };
    // Separators, control characters and the text-direction mark each become an underscore, and so
    // does each leading dot. In "../../etc/passwd" the first two dots and the slash give "___",
    // while the later ".." stays because it no longer forms a folder step. An empty name falls
    // back to "Export".
    const Case cases[] = {
        {"Holiday", "Holiday_tiktok.mp4"},
        {"../../etc/passwd", "___.._etc_passwd_tiktok.mp4"},
        {"a/b\\c", "a_b_c_tiktok.mp4"},
        {".hidden", "_hidden_tiktok.mp4"},
        {"..", "___tiktok.mp4"},
        {"", "Export_tiktok.mp4"},
        {QString::fromUtf8("line\nbreak\u202Eevil"), "line_break_evil_tiktok.mp4"},
    };
    for (const auto& c : cases) {
        const QFileInfo path(socialExportPath(c.name, SocialPlatform::tiktok, ExportFormat::mp4));
        // The parent folder would differ if a separator from the name were still in the path.
        EXPECT_EQ(path.absolutePath(), temp);
        EXPECT_EQ(path.fileName(), QString::fromUtf8(c.expectedFile));
    }
    // The 120 covers the whole file name, including the platform suffix and the extension.
    const QFileInfo longName(
        socialExportPath(QString(500, QLatin1Char('x')), SocialPlatform::youtube, ExportFormat::mov));
    EXPECT_LE(longName.fileName().size(), 120);
    EXPECT_EQ(longName.absolutePath(), temp);
}

// A leading ':' is an ordinary character of a file name here, not a resource path; a name of
// many multi-byte characters is cut to what the file system takes, and the file can be made.
TEST(SocialExportPath, NamesAFileThatCanBeCreated) {
    const QString temp = QDir(temporaryDirectory()).absolutePath();
    const QString holiday = socialExportPath(QStringLiteral(":Holiday"), SocialPlatform::tiktok, ExportFormat::mp4);
    EXPECT_TRUE(QFileInfo(holiday).isAbsolute()) << holiday.toStdString();
    EXPECT_EQ(QFileInfo(holiday).absolutePath(), temp);
    EXPECT_EQ(QFileInfo(holiday).fileName(), ":Holiday_tiktok.mp4");

    // This character takes three bytes in UTF-8, so 100 of them make 300 bytes. A limit of 120
    // characters alone would let that through, while common file systems stop at 255 bytes.
    const QString wide = socialExportPath(QString(100, QChar(0x65E5)), SocialPlatform::instagramReels,
                                          ExportFormat::mov);
    const QFileInfo info(wide);
    EXPECT_EQ(info.absolutePath(), temp);
    EXPECT_LE(QFile::encodeName(info.fileName()).size(), 255);
    // Only the project's part of the name may be cut; platform and extension have to survive.
    EXPECT_TRUE(info.fileName().endsWith("_instagramReels.mov")) << info.fileName().toStdString();
    QFile file(wide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    file.close();
    file.remove();
}

// Sizes a preset file could carry do not overflow: the estimate is computed in double and the
// warning prints a whole number, and a preset asking for an absurd picture is refused on reading.
TEST(SocialPublishService, HugeFiguresNeverOverflow) {
    ExportSettings huge = SocialPublishService::initialExportSettings();
    // Width times height is 2^80 here, far beyond a 64-bit integer, so the product has to be
    // formed in double.
    huge.width = std::int64_t(1) << 40;
    huge.height = std::int64_t(1) << 40;
    EXPECT_GT(huge.estimatedFileSizeMB(60), 0);
    const QStringList warnings = SocialPublishService::publishingWarnings(SocialPlatform::tiktok, 1e300, QString(), huge);
    // Duration and size warn; the empty caption does not. A minus sign in either text would mean
    // that a figure had wrapped on its way to an integer.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_FALSE(warnings[1].contains(QLatin1Char('-'))) << warnings[1].toStdString();
    EXPECT_FALSE(warnings[0].contains(QLatin1Char('-'))) << warnings[0].toStdString();

    const QByteArray absurd = R"({"format":"MP4","quality":"High","codec":"H.264","width":4000000000,)"
                              R"("height":4000000000,"frameRate":30,"audioBitRate":192000,"includeAudio":true})";
    EXPECT_FALSE(decodeJson<ExportSettings>(absurd));
    // The same text with both sizes replaced by 1080 decodes, which shows that the sizes alone
    // caused the refusal.
    QByteArray fine = absurd;
    fine.replace("4000000000", "1080");
    EXPECT_TRUE(decodeJson<ExportSettings>(fine));
}

} // namespace
} // namespace cutova
