// Caption words: the per-word timing a caption overlay stores, and the highlight style and
// colour that mark the word being spoken. Plain values owned by the text overlay; any thread.
#pragma once

#include "foundation/Json.h"

namespace cutova {

struct WordTiming {
    Uuid id;
    QString word;
    double startTime = 0; // seconds from the start of the overlay holding the word
    double duration = 0;  // seconds
    float confidence = 0; // the recogniser's confidence, 0...1

    WordTiming() = default;
    // A new word with a fresh id; values are stored unclamped.
    WordTiming(QString word, double startTime, double duration, float confidence);

    bool operator==(const WordTiming&) const = default;
};

enum class CaptionHighlightStyle { none, highlight, karaoke, bounce, underline, pop };

CUTOVA_ENUM_RAW_VALUES(CaptionHighlightStyle,
                       {CaptionHighlightStyle::none, "none"},
                       {CaptionHighlightStyle::highlight, "highlight"},
                       {CaptionHighlightStyle::karaoke, "karaoke"},
                       {CaptionHighlightStyle::bounce, "bounce"},
                       {CaptionHighlightStyle::underline, "underline"},
                       {CaptionHighlightStyle::pop, "pop"})

// The label the text inspector shows: "Pop In" for pop, the capitalised raw value otherwise.
QString displayName(CaptionHighlightStyle style);

// Components from 0 to 1, stored unclamped.
struct CaptionHighlightColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    static const CaptionHighlightColor yellow;
    static const CaptionHighlightColor cyan;
    static const CaptionHighlightColor white;

    bool operator==(const CaptionHighlightColor&) const = default;
};

inline constexpr CaptionHighlightColor CaptionHighlightColor::yellow{1.0, 0.84, 0.0, 1.0};
inline constexpr CaptionHighlightColor CaptionHighlightColor::cyan{0.0, 0.9, 1.0, 1.0};
inline constexpr CaptionHighlightColor CaptionHighlightColor::white{1.0, 1.0, 1.0, 1.0};

// Every key of both records is required.
JsonValue toJson(const WordTiming& w);
void fromJson(const JsonNode& node, WordTiming& out);
JsonValue toJson(const CaptionHighlightColor& c);
void fromJson(const JsonNode& node, CaptionHighlightColor& out);

} // namespace cutova
