/*
 * Creates text overlays, answers what timing and keyframe data they hold, bounds their numbers and
 * moves them to and from JSON. The two JSON functions mirror each other key by key, so a new field
 * has to be added to both or it is lost when a project is saved and reopened. Keyframes are kept
 * in a map from property name to list, and an empty list counts as no keyframes. The bounding
 * functions stand apart from decoding, which stores numbers without passing them through these
 * limits.
 */
#include "model/TextOverlay.h"
#include "model/DocumentLimits.h"
#include "model/MediaReference.h"

#include <algorithm>
#include <cmath>

namespace cutova {

// Gives the overlay a fresh id; every field not named here keeps its default. The times are taken
// as given, without a check.
TextOverlay::TextOverlay(QString text, double timelineStart, double duration)
    : id(makeUuid()), text(std::move(text)), timelineStart(timelineStart), duration(duration) {}

// An absent list and a present but empty one both count as having no timings.
bool TextOverlay::hasWordTimings() const { return wordTimings && !wordTimings->empty(); }

// Looks inside each list, since the map can keep a property whose list is empty: with only an
// empty "opacity" entry the answer is false.
bool TextOverlay::hasKeyframes() const {
    return std::any_of(keyframes.begin(), keyframes.end(), [](const auto& entry) { return !entry.second.empty(); });
}

bool TextOverlay::hasKeyframes(const QString& property) const {
    // Uses find because the subscript operator would insert a missing property, and a const map
    // does not allow it.
    const auto it = keyframes.find(property);
    return it != keyframes.end() && !it->second.empty();
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Each row's first string is spelled like the overlay's field and JSON key. The numbers
// for size and scale, 12 to 200 and 0.1 to 3, are narrower than what boundedFontSize and
// boundedScale let through.
const std::vector<KeyframeableProperty>& TextOverlay::keyframeableProperties() {
    static const std::vector<KeyframeableProperty> properties = {
        {QStringLiteral("positionX"), QStringLiteral("X"), 0, 1},
        {QStringLiteral("positionY"), QStringLiteral("Y"), 0, 1},
        {QStringLiteral("opacity"), QStringLiteral("Opacity"), 0, 1},
        {QStringLiteral("fontSize"), QStringLiteral("Size"), 12, 200},
        {QStringLiteral("scale"), QStringLiteral("Scale"), 0.1, 3},
        {QStringLiteral("rotation"), QStringLiteral("Rotation"), -360, 360},
    };
    return properties;
}

namespace {

double bounded(double value, double lowest, double highest, double whenNaN) {
    // NaN has to be caught first: it compares false with everything, so clamp would hand it back
    // unchanged. Infinities need no such test, as clamp turns them into the nearer limit.
    if (std::isnan(value)) return whenNaN;
    return std::clamp(value, lowest, highest);
}

} // namespace

// With these limits 1500 becomes 1000, 0 becomes 1 and NaN becomes 64.
double TextOverlay::boundedFontSize(double points) { return bounded(points, 1, 1000, 64); }
double TextOverlay::boundedStrokeWidth(double points) { return bounded(points, 0, 100, 2); }
double TextOverlay::boundedShadowRadius(double points) { return bounded(points, 0, 200, 4); }
// Of these five limits only this one reaches below zero, so letters can be drawn closer together
// as well as spread.
double TextOverlay::boundedLetterSpacing(double points) { return bounded(points, -200, 200, 0); }
double TextOverlay::boundedScale(double factor) { return bounded(factor, 0, 20, 1); }

// The five optional fields are left out when absent, while keyframes are written even when the map
// is empty.
JsonValue toJson(const TextOverlay& o) {
    return JsonObjectBuilder()
        .add("id", o.id)
        .add("text", o.text)
        .add("fontFamily", o.fontFamily)
        .add("fontSize", o.fontSize)
        .add("fontWeight", o.fontWeight)
        .add("isItalic", o.isItalic)
        .add("isUnderline", o.isUnderline)
        .add("textTransform", o.textTransform)
        .add("letterSpacing", o.letterSpacing)
        .add("lineHeightMultiple", o.lineHeightMultiple)
        .add("colorRed", o.colorRed)
        .add("colorGreen", o.colorGreen)
        .add("colorBlue", o.colorBlue)
        .add("colorAlpha", o.colorAlpha)
        .add("positionX", o.positionX)
        .add("positionY", o.positionY)
        .add("timelineStart", o.timelineStart)
        .add("duration", o.duration)
        .add("opacity", o.opacity)
        .add("backgroundColor", o.backgroundColor)
        .add("bgColorRed", o.bgColorRed)
        .add("bgColorGreen", o.bgColorGreen)
        .add("bgColorBlue", o.bgColorBlue)
        .add("alignment", o.alignment)
        .add("hasStroke", o.hasStroke)
        .add("strokeColorRed", o.strokeColorRed)
        .add("strokeColorGreen", o.strokeColorGreen)
        .add("strokeColorBlue", o.strokeColorBlue)
        .add("strokeWidth", o.strokeWidth)
        .add("hasShadow", o.hasShadow)
        .add("shadowRadius", o.shadowRadius)
        .add("shadowOffsetX", o.shadowOffsetX)
        .add("shadowOffsetY", o.shadowOffsetY)
        .add("entranceAnimation", o.entranceAnimation)
        .add("exitAnimation", o.exitAnimation)
        .add("entranceDuration", o.entranceDuration)
        .add("exitDuration", o.exitDuration)
        .addIfPresent("textBoxWidth", o.textBoxWidth)
        .add("scale", o.scale)
        .add("rotation", o.rotation)
        .add("isLocked", o.isLocked)
        .add("isHidden", o.isHidden)
        .add("keyframes", o.keyframes)
        .addIfPresent("wordTimings", o.wordTimings)
        .addIfPresent("captionHighlightStyle", o.captionHighlightStyle)
        .addIfPresent("captionHighlightColor", o.captionHighlightColor)
        .addIfPresent("color", o.color);
}

void fromJson(const JsonNode& node, TextOverlay& out) {
    JsonObjectReader r(node);
    // A default overlay supplies the fallbacks, so a key missing from the document reads as a new
    // overlay's value, and changing a default in the type changes it here too.
    const TextOverlay initial;
    out.id = r.required<Uuid>("id");
    out.text = r.required<QString>("text");
    out.fontFamily = r.required<QString>("fontFamily");
    out.fontSize = requiredValue(r, "fontSize");
    out.fontWeight = r.required<FontWeight>("fontWeight");
    out.isItalic = r.required<bool>("isItalic");
    out.isUnderline = r.withDefault("isUnderline", initial.isUnderline);
    out.textTransform = r.withDefault("textTransform", initial.textTransform);
    out.letterSpacing = withDefaultInRange(r, "letterSpacing", initial.letterSpacing, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.lineHeightMultiple = withDefaultInRange(r, "lineHeightMultiple", initial.lineHeightMultiple, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.colorRed = requiredValue(r, "colorRed");
    out.colorGreen = requiredValue(r, "colorGreen");
    out.colorBlue = requiredValue(r, "colorBlue");
    out.colorAlpha = requiredValue(r, "colorAlpha");
    out.positionX = requiredValue(r, "positionX");
    out.positionY = requiredValue(r, "positionY");
    // The range is symmetrical, so it limits only the size of the number: negative values within
    // it are accepted.
    out.timelineStart = r.requiredInRange("timelineStart", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.duration = r.requiredInRange("duration", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.opacity = requiredValue(r, "opacity");
    out.backgroundColor = r.required<TextBackgroundStyle>("backgroundColor");
    // The background channels may be missing and then fall back, whereas the text and stroke
    // channels are required.
    out.bgColorRed = withDefaultInRange(r, "bgColorRed", initial.bgColorRed, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.bgColorGreen = withDefaultInRange(r, "bgColorGreen", initial.bgColorGreen, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.bgColorBlue = withDefaultInRange(r, "bgColorBlue", initial.bgColorBlue, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.alignment = r.required<TextAlignment>("alignment");
    out.hasStroke = r.required<bool>("hasStroke");
    out.strokeColorRed = requiredValue(r, "strokeColorRed");
    out.strokeColorGreen = requiredValue(r, "strokeColorGreen");
    out.strokeColorBlue = requiredValue(r, "strokeColorBlue");
    out.strokeWidth = requiredValue(r, "strokeWidth");
    out.hasShadow = r.required<bool>("hasShadow");
    out.shadowRadius = requiredValue(r, "shadowRadius");
    out.shadowOffsetX = requiredValue(r, "shadowOffsetX");
    out.shadowOffsetY = requiredValue(r, "shadowOffsetY");
    out.entranceAnimation = r.withDefault("entranceAnimation", initial.entranceAnimation);
    out.exitAnimation = r.withDefault("exitAnimation", initial.exitAnimation);
    out.entranceDuration = withDefaultInRange(r, "entranceDuration", initial.entranceDuration, -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.exitDuration = withDefaultInRange(r, "exitDuration", initial.exitDuration, -kMaxDocumentSeconds, kMaxDocumentSeconds);
    // Presence is tested first because the ranged read needs a fallback number, and 0 would turn
    // an absent width into a real width of zero. The reset clears a width that `out` may already
    // hold.
    if (r.has("textBoxWidth"))
        out.textBoxWidth = withDefaultInRange(r, "textBoxWidth", 0, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    else
        out.textBoxWidth.reset();
    out.scale = withDefaultInRange(r, "scale", initial.scale, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.rotation = withDefaultInRange(r, "rotation", initial.rotation, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.isLocked = r.withDefault("isLocked", initial.isLocked);
    out.isHidden = r.withDefault("isHidden", initial.isHidden);
    // A missing map reads as empty and replaces whatever `out` held before.
    out.keyframes = r.withDefault("keyframes", std::map<QString, std::vector<PropertyKeyframe>>{});
    // An empty list in the document is not the same as a missing one here, but hasWordTimings
    // answers false for both.
    out.wordTimings = r.optional<std::vector<WordTiming>>("wordTimings");
    out.captionHighlightStyle = r.optional<CaptionHighlightStyle>("captionHighlightStyle");
    out.captionHighlightColor = r.optional<CaptionHighlightColor>("captionHighlightColor");
    out.color = r.optional<TimelineColor>("color");
}

} // namespace cutova
