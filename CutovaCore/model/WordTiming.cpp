/*
 * Builds caption words, labels the highlight styles and converts words and highlight colours to
 * and from JSON. Each fromJson reads exactly the keys its toJson writes, so a key must be changed
 * in both.
 */
#include "model/WordTiming.h"
#include "model/DocumentLimits.h"

namespace cutova {

WordTiming::WordTiming(QString word, double startTime, double duration, float confidence)
    : id(makeUuid()), word(std::move(word)), startTime(startTime), duration(duration), confidence(confidence) {}

QString displayName(CaptionHighlightStyle style) {
    // There is no default case, so a compiler that checks switches can point out a style added
    // without a label.
    switch (style) {
    case CaptionHighlightStyle::none: return QStringLiteral("None");
    case CaptionHighlightStyle::highlight: return QStringLiteral("Highlight");
    case CaptionHighlightStyle::karaoke: return QStringLiteral("Karaoke");
    case CaptionHighlightStyle::bounce: return QStringLiteral("Bounce");
    case CaptionHighlightStyle::underline: return QStringLiteral("Underline");
    case CaptionHighlightStyle::pop: return QStringLiteral("Pop In");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

JsonValue toJson(const WordTiming& w) {
    return JsonObjectBuilder()
        .add("id", w.id)
        .add("word", w.word)
        .add("startTime", w.startTime)
        .add("duration", w.duration)
        .add("confidence", w.confidence);
}

// The two times go through requiredTime, while confidence is read as a plain float, the type it is
// stored in.
void fromJson(const JsonNode& node, WordTiming& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.word = r.required<QString>("word");
    out.startTime = requiredTime(r, "startTime");
    out.duration = requiredTime(r, "duration");
    out.confidence = r.required<float>("confidence");
}

JsonValue toJson(const CaptionHighlightColor& c) {
    return JsonObjectBuilder().add("red", c.red).add("green", c.green).add("blue", c.blue).add("alpha", c.alpha);
}

// Fills `out` one component at a time, so it may be partly overwritten if a later read fails by
// throwing.
void fromJson(const JsonNode& node, CaptionHighlightColor& out) {
    JsonObjectReader r(node);
    out.red = requiredValue(r, "red");
    out.green = requiredValue(r, "green");
    out.blue = requiredValue(r, "blue");
    out.alpha = requiredValue(r, "alpha");
}

} // namespace cutova
