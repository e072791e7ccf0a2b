// Value types of the recording service: source types, camera resolutions and the service's state.
#pragma once

#include <QString>
#include <QUrl>

#include <array>

namespace cutova {

enum class RecordingSourceType { screen, camera, audio };
inline constexpr std::array<RecordingSourceType, 3> kAllRecordingSourceTypes{
    RecordingSourceType::screen, RecordingSourceType::camera, RecordingSourceType::audio};
QString rawValue(RecordingSourceType type); // "screen", "camera", "audio"

enum class CameraResolution { automatic, hd720, hd1080, uhd4k };
inline constexpr std::array<CameraResolution, 4> kAllCameraResolutions{
    CameraResolution::automatic, CameraResolution::hd720, CameraResolution::hd1080, CameraResolution::uhd4k};
QString rawValue(CameraResolution resolution); // "Auto", "720p", "1080p", "4K"

struct RecordingState {
    enum class Kind { idle, preparing, recording, stopping, completed, error };
    Kind kind = Kind::idle;
    QUrl url;        // completed: the finished file
    QString message; // error: shown to the user

    static RecordingState idle() { return {}; }
    static RecordingState preparing() { return {Kind::preparing, {}, {}}; }
    static RecordingState recording() { return {Kind::recording, {}, {}}; }
    static RecordingState stopping() { return {Kind::stopping, {}, {}}; }
    static RecordingState completed(QUrl url) { return {Kind::completed, std::move(url), {}}; }
    static RecordingState error(QString message) { return {Kind::error, {}, std::move(message)}; }
    bool operator==(const RecordingState&) const = default;
};

} // namespace cutova
