/*
 * Turns an export's choices into what the rest of the export code needs: container and content
 * types, session preset names, size estimates and JSON. Quality and codec figures sit in two
 * tables read through row(), so the descriptions and the estimator draw on the same rows. An
 * estimate runs from estimatedFileSizeMB through bitsPerPixel to sizeMB, which applies the codec's
 * factor and adds the audio; the overload that knows the source's rate starts from that fixed
 * figure and can only raise it. Apart from a MIME database built on first use there is no shared
 * state, so calls need no order.
 */
#include "export/ExportSettings.h"

#include "media/ExportSessionPreset.h"

#include <QMimeDatabase>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

struct QualityRow {
    ExportQuality quality;
    const char* description;
    double bitsPerPixel;
};
// The source-based estimate divides by High's bitsPerPixel, so that figure must stay above zero.
// Changing it also rescales the estimates of the other tiers in that calculation.
constexpr QualityRow kQualities[] = {
    {ExportQuality::low, "Smaller file, lower quality", 0.05},
    {ExportQuality::medium, "Balanced quality and size", 0.10},
    {ExportQuality::high, "High quality, larger file", 0.15},
    {ExportQuality::ultra, "Maximum quality, largest file", 0.25},
};

// sizeFactor is relative to H.264 at 1.0. The ProRes factors are meant for the fixed 0.25 bits per
// pixel that estimatedFileSizeMB uses for them, giving 1.25 for ProRes 422 and 2.5 for ProRes
// 4444.
struct CodecRow {
    ExportCodec codec;
    const char* description;
    double sizeFactor;
    bool isProRes;
};
constexpr CodecRow kCodecs[] = {
    {ExportCodec::h264, "Wide compatibility", 1.0, false},
    {ExportCodec::h265, "~40% smaller files", 0.6, false},
    {ExportCodec::proRes422, "Professional intermediate", 5.0, true},
    {ExportCodec::proRes4444, "Alpha support, max quality", 10.0, true},
};

// Re-encoding grainy footage at High, against the source's own rate (see reencodeFactor).
constexpr double kSourceReencodeH264 = 1.6;
constexpr double kSourceReencodeH265 = 1.3;

// The match is on the enum value, so the order of rows does not matter except for the first, which
// answers for a value that has no row. A new quality therefore needs its own row, or it silently
// gets Low's figures.
const QualityRow& row(ExportQuality quality) {
    for (const auto& r : kQualities)
        if (r.quality == quality) return r;
    return kQualities[0];
}

// The fallback here is H.264, so a codec without a row would be estimated at factor 1.0 and
// treated as not ProRes.
const CodecRow& row(ExportCodec codec) {
    for (const auto& r : kCodecs)
        if (r.codec == codec) return r;
    return kCodecs[0];
}

// The comparison is strict, which is what puts 1080x1080 on the landscape side in
// matchingOrientation.
bool isPortrait(std::int64_t width, std::int64_t height) {
    return width < height;
}

} // namespace

// The database object is created once, on the first call, and reused. mimeTypeForName returns an
// invalid type for a name it does not know, and that is the whole test.
bool systemKnowsMimeType(const QString& mimeType) {
    static const QMimeDatabase database;
    return database.mimeTypeForName(mimeType).isValid();
}

MediaFileType fileType(ExportFormat format) {
    switch (format) {
    case ExportFormat::mp4:
        return MediaFileType::mpeg4;
    case ExportFormat::mov:
        return MediaFileType::quickTimeMovie;
    case ExportFormat::m4v:
        return MediaFileType::appleM4V;
    }
    return MediaFileType::mpeg4;
}

// Derived from the raw value, so changing a format's raw value also changes the extension of
// exported files, including those named by socialExportPath.
QString fileExtension(ExportFormat format) {
    return rawValue(format).toLower();
}

ContentType contentType(ExportFormat format, const MimeTypeLookup& knows) {
    const ContentType mpeg4{QStringLiteral("public.mpeg-4"), QStringLiteral("mp4"),
                            QStringLiteral("video/mp4")};
    switch (format) {
    case ExportFormat::mp4:
        return mpeg4;
    case ExportFormat::mov:
        return {QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("mov"),
                QStringLiteral("video/quicktime")};
    case ExportFormat::m4v: {
        ContentType m4v{QStringLiteral("com.apple.m4v-video"), QStringLiteral("m4v"),
                        QStringLiteral("video/x-m4v")};
        // An empty lookup counts as "not known": calling an empty std::function would throw, so it
        // is tested first. Only M4V consults the lookup.
        return knows && knows(m4v.mimeType) ? m4v : mpeg4;
    }
    }
    return mpeg4;
}

QString description(ExportQuality quality) {
    return QString::fromUtf8(row(quality).description);
}
double bitsPerPixel(ExportQuality quality) {
    return row(quality).bitsPerPixel;
}

QString description(ExportCodec codec) {
    return QString::fromUtf8(row(codec).description);
}
double sizeFactor(ExportCodec codec) {
    return row(codec).sizeFactor;
}
bool isProRes(ExportCodec codec) {
    return row(codec).isProRes;
}

// The inner switches have no default, so a value outside the enumeration breaks out to the last
// return instead of leaving the function without a result. The ProRes cases ignore quality.
QString exportPresetName(ExportCodec codec, ExportQuality quality) {
    switch (codec) {
    case ExportCodec::h264:
        switch (quality) {
        case ExportQuality::low: return ExportPresetName::h264Low;
        case ExportQuality::medium: return ExportPresetName::h264Medium;
        case ExportQuality::high: return ExportPresetName::highestQuality;
        case ExportQuality::ultra: return ExportPresetName::h264Ultra;
        }
        break;
    case ExportCodec::h265:
        switch (quality) {
        case ExportQuality::low: return ExportPresetName::hevcLow;
        case ExportQuality::medium: return ExportPresetName::hevcMedium;
        case ExportQuality::high: return ExportPresetName::hevcHighestQuality;
        case ExportQuality::ultra: return ExportPresetName::hevcUltra;
        }
        break;
    case ExportCodec::proRes422:
        return ExportPresetName::appleProRes422LPCM;
    case ExportCodec::proRes4444:
        return ExportPresetName::appleProRes4444LPCM;
    }
    return ExportPresetName::highestQuality;
}

ExportSettings::ExportSettings(ExportFormat format, ExportQuality quality, ExportCodec codec,
                               std::int64_t width, std::int64_t height, double frameRate,
                               std::int64_t audioBitRate, bool includeAudio,
                               std::optional<double> exportStartTime, std::optional<double> exportEndTime)
    : format(format), quality(quality), codec(codec), width(width), height(height), frameRate(frameRate),
      audioBitRate(audioBitRate), includeAudio(includeAudio), exportStartTime(exportStartTime),
      exportEndTime(exportEndTime) {}

ExportSettings::ExportSettings(const ProjectSettings& projectSettings)
    : width(projectSettings.width), height(projectSettings.height), frameRate(projectSettings.frameRate) {}

// For example, 1080x1920 settings against a 1920x1080 target become 1920x1080, while against
// 720x1280 they stay as they are. The target's size itself is never taken over, just its
// orientation.
ExportSettings ExportSettings::matchingOrientation(std::int64_t targetWidth,
                                                   std::int64_t targetHeight) const {
    ExportSettings out = *this;
    if (isPortrait(targetWidth, targetHeight) != isPortrait(width, height)) std::swap(out.width, out.height);
    return out;
}

// A range of 4 to 10 gives 6, and an end before the start gives 0. The end is not limited to the
// timeline's duration.
double ExportSettings::exportDuration(double timelineDuration) const {
    const double duration = exportEndTime.value_or(timelineDuration) - exportStartTime.value_or(0);
    return duration >= 0 ? duration : 0; // NaN fails the comparison too
}

namespace {

// The size in megabytes of `duration` seconds whose pictures take `bits` per pixel before the
// codec's size factor, with the settings' audio.
double sizeMB(const ExportSettings& s, double bits, double duration) {
    // In double: the product of two 64-bit sides read from a file can overflow an integer.
    const double pixels = double(s.width) * double(s.height);
    // At 1920x1080, High, H.265 and 30 fps this is 0.15 × 2073600 × 0.6 × 30, or 5598720 bits per
    // second. With 192000 of audio, 60 seconds come to 347443200 bits, which is about 43.4 MB.
    const double videoBits = bits * pixels * sizeFactor(s.codec) * s.frameRate * duration;
    const double audioBits = s.includeAudio ? double(s.audioBitRate) * duration : 0;
    return (videoBits + audioBits) * 0.125 / 1'000'000;
}

} // namespace

double ExportSettings::estimatedFileSizeMB(double duration) const {
    // ProRes has no quality tiers here, so the chosen quality must not influence its figure.
    return sizeMB(*this, isProRes(codec) ? 0.25 : bitsPerPixel(quality), duration);
}

namespace {

// What re-encoding footage at High takes against what its source spent. Measured on 640×360
// sources with ffmpeg's noise, H.264 at ffmpeg's default quality (the size estimate test's
// footage): H.264 High spent 1.15–1.46× the source's rate, H.265 High 0.41–1.15× (x265 smooths
// the heaviest grain away, but keeps four fifths of H.264's size on lighter grain). Set so that
// the estimate is not under the real file: 1.1–1.4× it for H.264, 1.1–3.1× for H.265.
double reencodeFactor(ExportCodec codec) {
    return codec == ExportCodec::h265 ? kSourceReencodeH265 : kSourceReencodeH264;
}

} // namespace

double ExportSettings::estimatedFileSizeMB(double duration, std::optional<double> sourceBitsPerPixel) const {
    const double fixed = estimatedFileSizeMB(duration);
    // Written as a negated "greater than" so that NaN, like zero and negative rates, ends up with
    // the fixed estimate.
    if (!sourceBitsPerPixel || !(*sourceBitsPerPixel > 0) || isProRes(codec)) return fixed;
    // sizeMB applies the codec's size factor, which holds for clean pictures, not for grain.
    const double bits = *sourceBitsPerPixel * bitsPerPixel(quality) / bitsPerPixel(ExportQuality::high) *
                        reencodeFactor(codec) / sizeFactor(codec);
    // With a source at 0.2 bits per pixel, H.265 at High gives 0.2 × 1.3 = 0.26 after sizeMB
    // multiplies the 0.6 back in, against 0.09 fixed, so the source decides. A source at 0.05
    // gives 0.065 and the fixed figure stands.
    return std::max(fixed, sizeMB(*this, bits, duration));
}

// The keys must match those fromJson reads. An absent range end is left out, which reads back as
// absent.
JsonValue toJson(const ExportSettings& s) {
    return JsonObjectBuilder()
        .add("format", s.format)
        .add("quality", s.quality)
        .add("codec", s.codec)
        .add("width", s.width)
        .add("height", s.height)
        .add("frameRate", s.frameRate)
        .add("audioBitRate", s.audioBitRate)
        .add("includeAudio", s.includeAudio)
        .addIfPresent("exportStartTime", s.exportStartTime)
        .addIfPresent("exportEndTime", s.exportEndTime);
}

// Fills `out` field by field in reading order. The size check comes after both sides are read
// because its message quotes the two together.
void fromJson(const JsonNode& node, ExportSettings& out) {
    JsonObjectReader r(node);
    out.format = r.required<ExportFormat>("format");
    out.quality = r.required<ExportQuality>("quality");
    out.codec = r.withDefault("codec", ExportCodec::h265);
    out.width = r.required<std::int64_t>("width");
    out.height = r.required<std::int64_t>("height");
    // No encoder takes a side beyond the export limit; a file that asks for one is not ours.
    for (const auto side : {out.width, out.height})
        if (side < 1 || side > kMaxExportPictureSide)
            node.fail(CodingErrorKind::dataCorrupted,
                      QStringLiteral("Picture size %1x%2 is outside 1...%3")
                          .arg(out.width)
                          .arg(out.height)
                          .arg(kMaxExportPictureSide));
    out.frameRate = r.required<double>("frameRate");
    out.audioBitRate = r.required<std::int64_t>("audioBitRate");
    out.includeAudio = r.required<bool>("includeAudio");
    out.exportStartTime = r.optional<double>("exportStartTime");
    out.exportEndTime = r.optional<double>("exportEndTime");
}

} // namespace cutova
