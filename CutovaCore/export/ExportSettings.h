// One export's output: container, quality tier, codec, picture size, frame rate, audio and an
// optional time range, with the three enumerations behind the export sheet's chips. Saved
// presets store it as JSON; the export driver turns it into an export session. Plain value;
// any thread.
#pragma once

#include "foundation/Json.h"
#include "media/MediaFileType.h"
#include "model/ProjectSettings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace cutova {

enum class ExportFormat { mp4, mov, m4v };
CUTOVA_ENUM_RAW_VALUES(ExportFormat, {ExportFormat::mp4, "MP4"}, {ExportFormat::mov, "MOV"},
                       {ExportFormat::m4v, "M4V"})

enum class ExportQuality { low, medium, high, ultra };
CUTOVA_ENUM_RAW_VALUES(ExportQuality, {ExportQuality::low, "Low"}, {ExportQuality::medium, "Medium"},
                       {ExportQuality::high, "High"}, {ExportQuality::ultra, "Ultra"})

enum class ExportCodec { h264, h265, proRes422, proRes4444 };
CUTOVA_ENUM_RAW_VALUES(ExportCodec, {ExportCodec::h264, "H.264"}, {ExportCodec::h265, "H.265"},
                       {ExportCodec::proRes422, "ProRes 422"}, {ExportCodec::proRes4444, "ProRes 4444"})

// A file type as save panels offer it: the platform-style identifier, the extension and the MIME
// type the desktop knows it by.
struct ContentType {
    QString identifier;
    QString fileExtension;
    QString mimeType;
    bool operator==(const ContentType&) const = default;
};

// Whether the desktop's MIME database knows a type; replaceable in tests.
using MimeTypeLookup = std::function<bool(const QString& mimeType)>;
bool systemKnowsMimeType(const QString& mimeType);

MediaFileType fileType(ExportFormat format);
// The raw value in lower case: "mp4", "mov", "m4v".
QString fileExtension(ExportFormat format);
// The MPEG-4 movie type, the QuickTime movie type, or "com.apple.m4v-video" (the MPEG-4 movie
// type when the desktop does not know M4V video).
ContentType contentType(ExportFormat format, const MimeTypeLookup& knows = systemKnowsMimeType);

QString description(ExportQuality quality);
double bitsPerPixel(ExportQuality quality);

QString description(ExportCodec codec);
double sizeFactor(ExportCodec codec);
// The export-session preset that encodes with this codec at this quality: for H.264 and H.265 each
// quality is its own CRF and speed (the table in ExportSessionPreset.h); ProRes has one profile per
// codec and always exports at its full quality.
QString exportPresetName(ExportCodec codec, ExportQuality quality = ExportQuality::high);
bool isProRes(ExportCodec codec);

struct ExportSettings {
    ExportFormat format = ExportFormat::mp4;
    ExportQuality quality = ExportQuality::high;
    ExportCodec codec = ExportCodec::h265;
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    double frameRate = 30;
    std::int64_t audioBitRate = 192000;
    bool includeAudio = true;
    std::optional<double> exportStartTime; // timeline seconds; absent: 0
    std::optional<double> exportEndTime;   // timeline seconds; absent: the composition's end

    ExportSettings() = default;
    ExportSettings(ExportFormat format, ExportQuality quality, ExportCodec codec, std::int64_t width,
                   std::int64_t height, double frameRate, std::int64_t audioBitRate, bool includeAudio,
                   std::optional<double> exportStartTime = std::nullopt,
                   std::optional<double> exportEndTime = std::nullopt);
    // MP4, High, H.265, the project's size and frame rate, 192 kbit/s audio, no range.
    explicit ExportSettings(const ProjectSettings& projectSettings);

    // A copy turned to the target's orientation: width and height swap when one size is portrait
    // (width < height) and the other is not; a square counts as landscape.
    ExportSettings matchingOrientation(std::int64_t targetWidth, std::int64_t targetHeight) const;
    // (end, or the timeline's duration) − (start, or 0); negative or NaN gives 0.
    double exportDuration(double timelineDuration) const;
    // Estimated output size in megabytes (10^6 bytes) for a duration in seconds; computed in
    // double, so any sizes give a number (possibly infinite), never an overflow.
    double estimatedFileSizeMB(double duration) const;
    // The same for sources that stored their pictures at `sourceBitsPerPixel`
    // (sourceVideoBitsPerPixel): H.264 and H.265 encode at a constant quality, so noisy or detailed
    // footage comes out near the rate its source spent on it. The video part is the larger of the
    // fixed one and the source's bits per pixel scaled by the quality's factor against High's and
    // by what re-encoding grain at High takes against its source (more than the source spent, and
    // nearly as much for H.265 as for H.264): an upload limit is not overrun by a file larger than
    // it said. ProRes, whose rate is fixed, and no figure give the fixed estimate.
    double estimatedFileSizeMB(double duration, std::optional<double> sourceBitsPerPixel) const;

    bool operator==(const ExportSettings&) const = default;
};

// Every key written except absent range values. Reading requires every key but "codec" (missing:
// H.265) and the range keys (missing or null: absent); the sizes and bit rate must be whole numbers.
JsonValue toJson(const ExportSettings& settings);
void fromJson(const JsonNode& node, ExportSettings& out);

} // namespace cutova
