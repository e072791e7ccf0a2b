// The built-in caption looks offered when captions are generated: each a named bundle of caption
// generator options. Never stored; the overlays generated carry the style themselves. The list is
// built once on first use (thread-safe) and only read afterwards.
#pragma once

#include "model/CaptionGeneratorOptions.h"

#include <QString>

#include <vector>

namespace cutova {

struct CaptionStylePreset {
    QString id; // "youtube_cc"
    QString name;
    QString description;
    QString icon; // symbol image name
    CaptionGeneratorOptions options;

    // The five presets in catalogue order; the auto-caption sheet opens on the first.
    static const std::vector<CaptionStylePreset>& allPresets();
    static const CaptionStylePreset& youtubeCC();
    static const CaptionStylePreset& tiktokTrending();
    static const CaptionStylePreset& instagramReels();
    static const CaptionStylePreset& karaoke();
    static const CaptionStylePreset& minimal();

    bool operator==(const CaptionStylePreset&) const = default;
};

} // namespace cutova
