#include "recording/RecordingTypes.h"

namespace cutova {

QString rawValue(RecordingSourceType type) {
    switch (type) {
    case RecordingSourceType::screen: return QStringLiteral("screen");
    case RecordingSourceType::camera: return QStringLiteral("camera");
    case RecordingSourceType::audio: return QStringLiteral("audio");
    }
    return {};
}

QString rawValue(CameraResolution resolution) {
    switch (resolution) {
    case CameraResolution::automatic: return QStringLiteral("Auto");
    case CameraResolution::hd720: return QStringLiteral("720p");
    case CameraResolution::hd1080: return QStringLiteral("1080p");
    case CameraResolution::uhd4k: return QStringLiteral("4K");
    }
    return {};
}

} // namespace cutova
