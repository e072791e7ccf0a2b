// The export presets: each name (the platform's preset constants, which the editor stores)
// fixes the video encoder with its own quality, the audio encoding and the file types it can be
// written to. One data table; ExportSession reads it. Immutable; any thread.
//
//   name                                     video                           audio    files
//   AVAssetExportPresetHighestQuality        H.264 libx264 CRF 18, medium    AAC      mp4 mov m4v
//   AVAssetExportPresetMediumQuality         H.264 libx264 CRF 23, veryfast  AAC      mp4 mov m4v
//   AVAssetExportPresetHEVCHighestQuality    HEVC libx265 CRF 20 ("hvc1")    AAC      mp4 mov m4v
//   CutovaExportPresetH264Low                H.264 libx264 CRF 28, veryfast  AAC      mp4 mov m4v
//   CutovaExportPresetH264Medium             H.264 libx264 CRF 23, fast      AAC      mp4 mov m4v
//   CutovaExportPresetH264Ultra              H.264 libx264 CRF 14, slow      AAC      mp4 mov m4v
//   CutovaExportPresetHEVCLow                HEVC libx265 CRF 30, fast       AAC      mp4 mov m4v
//   CutovaExportPresetHEVCMedium             HEVC libx265 CRF 25, fast       AAC      mp4 mov m4v
//   CutovaExportPresetHEVCUltra              HEVC libx265 CRF 16, medium     AAC      mp4 mov m4v
//   AVAssetExportPresetAppleProRes422LPCM    ProRes 422 (prores_ks, apcn)    PCM      mov
//   AVAssetExportPresetAppleProRes4444LPCM   ProRes 4444 (prores_ks, ap4h)   PCM      mov
//   AVAssetExportPresetAppleM4A              none                            AAC      m4a
//
// MPEG-4 files cannot carry ProRes or PCM, which is why those presets write QuickTime only.
#pragma once

#include "media/MediaFileType.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cutova {

namespace ExportPresetName {
inline const QString highestQuality = QStringLiteral("AVAssetExportPresetHighestQuality");
inline const QString mediumQuality = QStringLiteral("AVAssetExportPresetMediumQuality");
inline const QString hevcHighestQuality = QStringLiteral("AVAssetExportPresetHEVCHighestQuality");
inline const QString appleProRes422LPCM = QStringLiteral("AVAssetExportPresetAppleProRes422LPCM");
inline const QString appleProRes4444LPCM = QStringLiteral("AVAssetExportPresetAppleProRes4444LPCM");
inline const QString appleM4A = QStringLiteral("AVAssetExportPresetAppleM4A");
// The export sheet's quality tiers other than High (High is the two highest-quality presets).
inline const QString h264Low = QStringLiteral("CutovaExportPresetH264Low");
inline const QString h264Medium = QStringLiteral("CutovaExportPresetH264Medium");
inline const QString h264Ultra = QStringLiteral("CutovaExportPresetH264Ultra");
inline const QString hevcLow = QStringLiteral("CutovaExportPresetHEVCLow");
inline const QString hevcMedium = QStringLiteral("CutovaExportPresetHEVCMedium");
inline const QString hevcUltra = QStringLiteral("CutovaExportPresetHEVCUltra");
} // namespace ExportPresetName

enum class ExportVideoCodec { none, h264, hevc, proRes422, proRes4444 };
enum class ExportAudioCodec { aac, pcm };

struct ExportSessionPreset {
    QString name;
    ExportVideoCodec videoCodec = ExportVideoCodec::none;
    QString videoEncoder;    // FFmpeg encoder name; empty without video
    QString encoderSpeed;    // x264/x265 speed preset
    int constantQuality = 0; // x264/x265 CRF
    int proResProfile = -1;  // prores_ks profile
    ExportAudioCodec audioCodec = ExportAudioCodec::aac;
    QString audioEncoder;    // FFmpeg encoder name
    int audioBitRate = 0;    // AAC bits per second (stereo; half for mono)
    int audioSampleRate = 0; // 0: the composition's first audio source's rate
    std::vector<MediaFileType> fileTypes;

    bool hasVideo() const { return videoCodec != ExportVideoCodec::none; }
    // 4:2:0 encoders need even picture sizes.
    bool needsEvenSize() const {
        return videoCodec == ExportVideoCodec::h264 || videoCodec == ExportVideoCodec::hevc;
    }
    bool supports(MediaFileType type) const;
};

const std::vector<ExportSessionPreset>& exportSessionPresets();
// The preset of that exact name, or null.
const ExportSessionPreset* findExportSessionPreset(const QString& name);
// The largest picture side any preset's encoder accepts.
inline constexpr int kMaxExportPictureSide = 16384;

// The codec's name for error texts ("H.264").
QString exportVideoCodecName(ExportVideoCodec codec);

} // namespace cutova
