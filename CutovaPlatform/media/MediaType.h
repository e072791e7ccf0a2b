// The kind of a media track. Named apart from the project model's MediaType (which also knows
// still images): this one describes the streams of a file or a composition.
#pragma once

#include <QString>

namespace cutova {

enum class TrackMediaType { video, audio };

inline QString trackMediaTypeName(TrackMediaType type) {
    return type == TrackMediaType::video ? QStringLiteral("video") : QStringLiteral("audio");
}

} // namespace cutova
