/*
 * Holds the export presets as one constant table and answers questions about it.
 * exportSessionPresets() builds the table on its first call and returns that same vector from then
 * on; findExportSessionPreset() scans it by name and hands out a pointer into it, on which
 * supports() can then check a file type. Nothing changes the table after it is built, so those
 * pointers stay valid until static destruction and callers must not free them.
 * exportVideoCodecName() is independent of the table and maps a codec to display text.
 */
#include "media/ExportSessionPreset.h"

#include <algorithm>

namespace cutova {

namespace {
// Each row that names this list copies it when the table is built, so the table must not be
// requested before this file's globals are initialized.
const std::vector<MediaFileType> kMovies = {MediaFileType::mpeg4, MediaFileType::quickTimeMovie,
                                            MediaFileType::appleM4V};
const std::vector<MediaFileType> kQuickTimeOnly = {MediaFileType::quickTimeMovie};
} // namespace

// Asking a ProRes row for mpeg4 searches a list holding just quickTimeMovie, reaches its end and
// gives false; an empty list gives false for every type.
bool ExportSessionPreset::supports(MediaFileType type) const {
    return std::find(fileTypes.begin(), fileTypes.end(), type) != fileTypes.end();
}

// Rows fill the struct by position, so field order in the header and value order here must change
// together. The two neighbouring ints are easy to swap unnoticed: 18, -1 is CRF 18 with no ProRes
// profile, while 0, 2 is profile 2 with CRF left at 0.
const std::vector<ExportSessionPreset>& exportSessionPresets() {
    // Audio for movies is 48 kHz, the rate of video production; the M4A preset keeps the
    // source's rate, because it extracts audio for analysis.
    static const std::vector<ExportSessionPreset> presets = {
        {ExportPresetName::highestQuality, ExportVideoCodec::h264, QStringLiteral("libx264"),
         QStringLiteral("medium"), 18, -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000,
         kMovies},
        {ExportPresetName::mediumQuality, ExportVideoCodec::h264, QStringLiteral("libx264"),
         QStringLiteral("veryfast"), 23, -1, ExportAudioCodec::aac, QStringLiteral("aac"), 128000, 48000,
         kMovies},
        {ExportPresetName::hevcHighestQuality, ExportVideoCodec::hevc, QStringLiteral("libx265"),
         QStringLiteral("fast"), 20, -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000,
         kMovies},
        {ExportPresetName::h264Low, ExportVideoCodec::h264, QStringLiteral("libx264"), QStringLiteral("veryfast"), 28,
         -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::h264Medium, ExportVideoCodec::h264, QStringLiteral("libx264"), QStringLiteral("fast"), 23,
         -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::h264Ultra, ExportVideoCodec::h264, QStringLiteral("libx264"), QStringLiteral("slow"), 14,
         -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::hevcLow, ExportVideoCodec::hevc, QStringLiteral("libx265"), QStringLiteral("fast"), 30, -1,
         ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::hevcMedium, ExportVideoCodec::hevc, QStringLiteral("libx265"), QStringLiteral("fast"), 25,
         -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::hevcUltra, ExportVideoCodec::hevc, QStringLiteral("libx265"), QStringLiteral("medium"), 16,
         -1, ExportAudioCodec::aac, QStringLiteral("aac"), 192000, 48000, kMovies},
        {ExportPresetName::appleProRes422LPCM,
         ExportVideoCodec::proRes422,
         QStringLiteral("prores_ks"),
         {},
         0,
         2,
         ExportAudioCodec::pcm,
         QStringLiteral("pcm_s16le"),
         0,
         48000,
         kQuickTimeOnly},
        {ExportPresetName::appleProRes4444LPCM,
         ExportVideoCodec::proRes4444,
         QStringLiteral("prores_ks"),
         {},
         0,
         4,
         ExportAudioCodec::pcm,
         QStringLiteral("pcm_s16le"),
         0,
         48000,
         kQuickTimeOnly},
        {ExportPresetName::appleM4A,
         ExportVideoCodec::none,
         {},
         {},
         0,
         -1,
         ExportAudioCodec::aac,
         QStringLiteral("aac"),
         128000,
         0,
         {MediaFileType::appleM4A}},
    };
    return presets;
}

// The match is case-sensitive, and an empty name finds nothing because every row has one.
const ExportSessionPreset* findExportSessionPreset(const QString& name) {
    // Iterating by reference matters: the address of a per-iteration copy would dangle after the
    // return.
    for (const ExportSessionPreset& p : exportSessionPresets())
        if (p.name == name) return &p;
    return nullptr;
}

QString exportVideoCodecName(ExportVideoCodec codec) {
    // With no default case, compilers that check enum switches can warn when a new codec lacks a
    // name here.
    switch (codec) {
    case ExportVideoCodec::none:
        return QStringLiteral("no video");
    case ExportVideoCodec::h264:
        return QStringLiteral("H.264");
    case ExportVideoCodec::hevc:
        return QStringLiteral("HEVC");
    case ExportVideoCodec::proRes422:
        return QStringLiteral("ProRes 422");
    case ExportVideoCodec::proRes4444:
        return QStringLiteral("ProRes 4444");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

} // namespace cutova
