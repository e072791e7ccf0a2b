// One timed text item on a text track: text, font and case styling, colours, background, stroke,
// shadow, position, timing, entrance and exit animations, scale and rotation, flags, per-property
// keyframes and, for captions, the timed words and their highlight. Held by value in
// `TextTrack.overlays`; plain value; any thread.
//
// Geometry: positionX/positionY place the centre of the text box as fractions of the frame (x
// from the left, y from the top); fontSize is in points for a frame 1080 pixels high; rotation is
// degrees about the text's centre; textBoxWidth is a fraction of the frame width (absent: 0.9).
#pragma once

#include "foundation/Json.h"
#include "model/Keyframe.h"
#include "model/TextOverlayEnums.h"
#include "model/TimelineColor.h"
#include "model/WordTiming.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace cutova {

// One field that overlay keyframes may drive, with the range the editors offer.
struct KeyframeableProperty {
    QString name; // the key in TextOverlay::keyframes
    QString displayName;
    double minimum = 0; // closed range
    double maximum = 0;
};

struct TextOverlay {
    using FontWeight = cutova::FontWeight;
    using TextTransform = cutova::TextTransform;
    using TextBackgroundStyle = cutova::TextBackgroundStyle;
    using TextAlignment = cutova::TextAlignment;
    using TextAnimation = cutova::TextAnimation;

    Uuid id;
    QString text; // as typed; case transforms apply only when drawn
    QString fontFamily = QStringLiteral("Helvetica Neue");
    double fontSize = 64;
    FontWeight fontWeight = FontWeight::regular;
    bool isItalic = false;
    bool isUnderline = false;
    TextTransform textTransform = TextTransform::none;
    double letterSpacing = 0;
    double lineHeightMultiple = 1;
    double colorRed = 1;
    double colorGreen = 1;
    double colorBlue = 1;
    double colorAlpha = 1;
    double positionX = 0.5;
    double positionY = 0.5;
    double timelineStart = 0; // seconds
    double duration = 0;      // seconds
    double opacity = 1;
    TextBackgroundStyle backgroundColor = TextBackgroundStyle::none; // a style, despite the name
    double bgColorRed = 0;
    double bgColorGreen = 0;
    double bgColorBlue = 0;
    TextAlignment alignment = TextAlignment::center;
    bool hasStroke = false;
    double strokeColorRed = 0;
    double strokeColorGreen = 0;
    double strokeColorBlue = 0;
    double strokeWidth = 2;
    bool hasShadow = true;
    double shadowRadius = 4;
    double shadowOffsetX = 1;
    double shadowOffsetY = 1;
    TextAnimation entranceAnimation = TextAnimation::none;
    TextAnimation exitAnimation = TextAnimation::none;
    double entranceDuration = 0.3;
    double exitDuration = 0.3;
    std::optional<double> textBoxWidth;
    double scale = 1;
    double rotation = 0;
    bool isLocked = false;
    bool isHidden = false;
    // Keyed by a keyframeable property's name; times are seconds from timelineStart. A non-empty
    // list overrides the stored field.
    std::map<QString, std::vector<PropertyKeyframe>> keyframes;
    std::optional<std::vector<WordTiming>> wordTimings;
    std::optional<CaptionHighlightStyle> captionHighlightStyle;
    std::optional<CaptionHighlightColor> captionHighlightColor;
    std::optional<TimelineColor> color;

    TextOverlay() = default;
    // A new overlay with a fresh id and every other field at its initial value; nothing clamped.
    TextOverlay(QString text, double timelineStart, double duration);

    double timelineEnd() const { return timelineStart + duration; }
    // A caption: word timings present and not empty.
    bool hasWordTimings() const;
    // Some property has a non-empty keyframe list (names mapped to empty lists do not count).
    bool hasKeyframes() const;
    bool hasKeyframes(const QString& property) const;

    // positionX, positionY, opacity, fontSize, scale, rotation, in that order.
    static const std::vector<KeyframeableProperty>& keyframeableProperties();

    // Documents may hold any number in these fields; the renderer reads them through these
    // bounds so a hostile or mistaken value cannot ask for a gigantic glyph, stroke or blur.
    // Sizes are points for a 1080-pixel-high frame. NaN gives the initial value; infinities clamp.
    //   font size 1...1000, stroke width 0...100, shadow radius 0...200,
    //   letter spacing -200...200, scale 0...20.
    static double boundedFontSize(double points);
    static double boundedStrokeWidth(double points);
    static double boundedShadowRadius(double points);
    static double boundedLetterSpacing(double points);
    static double boundedScale(double factor);
    double renderFontSize() const { return boundedFontSize(fontSize); }
    double renderStrokeWidth() const { return boundedStrokeWidth(strokeWidth); }
    double renderShadowRadius() const { return boundedShadowRadius(shadowRadius); }
    double renderLetterSpacing() const { return boundedLetterSpacing(letterSpacing); }
    double renderScale() const { return boundedScale(scale); }

    bool operator==(const TextOverlay&) const = default;
};

// The 47 keys in field order. 26 are required; the rest take the initial value (or stay absent)
// when missing or null, but a present value of the wrong type still fails. Stored values are
// taken as they are.
JsonValue toJson(const TextOverlay& overlay);
void fromJson(const JsonNode& node, TextOverlay& out);

} // namespace cutova
