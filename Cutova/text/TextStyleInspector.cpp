/*
 * Builds the widgets that edit the styling of text overlays and shows the overlays' stored values
 * in them. The section builders create the controls, keep their pointers in the struct returned by
 * styleControls() and give each callback a small write on a TextOverlay. Pickers and toggles pass
 * that write to applyChoice, while live sliders and colour wells bracket a run of applyLive writes
 * with the shared gesture_. In the other direction refreshStyle reads the overlays and sets the
 * controls. It uses the pointers without a null check, so the sections and the alignment row must
 * be built before the first refresh.
 */
#include "text/TextStyleInspector.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "text/TextInspectorFormats.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {
namespace {

// While the overlays disagree the picker gains a first entry "Mixed" carrying the fallback.
// `offered`: whether the stored value is one of the entries (a value that is not checks nothing).
template <class E>
void textStyleShowPicker(ChoicePicker* picker, std::vector<ChoicePicker::Entry> entries, std::optional<E> common,
                         E fallback, bool (*offered)(E) = nullptr) {
    // The added entry has the same number as the fallback's own entry. If the weights disagree,
    // "Mixed" and the regular weight both carry int(FontWeight::regular), so only title and
    // position tell them apart.
    if (!common) {
        entries.insert(entries.begin(), {TextStyleInspector::tr("Mixed"), int(fallback)});
        picker->setState(std::move(entries), int(fallback), TextStyleInspector::tr("Mixed"));
        return;
    }
    // Without a filter any common value counts as listed. With one, a rejected value gives an
    // empty selection, yet its display name is still passed, so the picker is told what is stored.
    const bool listed = !offered || offered(*common);
    picker->setState(std::move(entries), listed ? std::optional<int>(int(*common)) : std::nullopt,
                     displayName(*common));
}

} // namespace

// Creates only the column and its header row. Sections are left to addSections, because the
// builders call pure virtual functions that a subclass provides and that can't be called while
// this base is being constructed.
TextStyleInspector::TextStyleInspector(AppState& appState, TimelineViewModel& timelineVM,
                                       UserDefaults& defaults, const QString& objectName, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), defaults_(defaults),
      gesture_(appState, timelineVM) {
    setObjectName(objectName);
    // A QWidget subclass doesn't paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this one object, so child widgets don't pick up the background.
    // objectName must therefore be usable as a style sheet id.
    setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }")
                      .arg(objectName, cssColor(CutovaColors::backgroundSecondary())));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    auto* header = new QWidget(this);
    headerRow_ = new QHBoxLayout(header);
    headerRow_->setContentsMargins(8, 8, 8, 8);
    headerTitle_ = makeLabel(QString(), CutovaTypography::headline(), CutovaColors::textPrimary(), header);
    headerRow_->addWidget(headerTitle_);
    // Buttons are appended after this stretch, which is what pushes them to the trailing edge and
    // keeps the title at the leading one.
    headerRow_->addStretch(1);
    column_->addWidget(header);
}

// The header widget isn't kept in a field, so it is reached as the title's parent. It owns the
// button through the Qt parent link, and the caller only connects the returned pointer.
PlainButton* TextStyleInspector::addHeaderButton(const QString& symbol) {
    PlainButtonStyle style;
    style.symbol = symbol;
    style.symbolSize = 12;
    style.foreground = CutovaColors::textTertiary();
    style.padding = {3, 3, 3, 3};
    auto* button = new PlainButton(style, headerTitle_->parentWidget());
    headerRow_->addWidget(button);
    return button;
}

// Appends the divider and the scroll area to the column and runs the builders in the order given.
// Each call adds another divider and area, so an inspector with one list calls it once.
QScrollArea*
TextStyleInspector::addSectionList(const std::vector<std::function<QWidget*(QWidget*)>>& builders) {
    column_->addWidget(makeTextInspectorDivider(this));
    auto* area = new QScrollArea(this);
    // The list follows the viewport's width. Since the horizontal bar is off, a row that can't
    // shrink to that width would be cut off with no way to scroll to it.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is the area's child and the list is the viewport's child. The second selector
    // reaches the list, so the inspector's own background shows through.
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > "
                                       "QWidget > QWidget { background: transparent; }"));
    // Made without a parent because setWidget below takes ownership of it.
    auto* list = new QWidget;
    auto* sections = new QVBoxLayout(list);
    sections->setContentsMargins(8, 12, 8, 12);
    sections->setSpacing(16);
    bool first = true;
    for (const auto& build : builders) {
        // Dividers go between sections only: three builders give two dividers, with none above the
        // first section.
        if (!first) sections->addWidget(makeTextInspectorDivider(list));
        first = false;
        sections->addWidget(build(list));
    }
    // Takes up the spare height when the sections are shorter than the viewport, so they stay at
    // the top with their natural heights.
    sections->addStretch(1);
    // Called after the list has its layout, as QScrollArea requires; a layout added later could
    // leave the list without a visible size.
    area->setWidget(list);
    column_->addWidget(area, 1);
    column_->addStretch(0);
    return area;
}

// --- live controls

TextSliderRow* TextStyleInspector::makeLiveRow(const QString& label, ParameterRange range, Format format,
                                               NumberWrite write, QWidget* parent) {
    // The gesture opens on begin, takes any number of changes and closes on end. All rows and
    // wells share the one gesture_, so a begin needs its matching end before another control
    // starts.
    auto* row = new TextSliderRow(label, range, std::move(format), false, parent);
    row->onBegin = [this] { gesture_.begin(); };
    // The write is moved into the closure because the row calls it long after this function has
    // returned.
    row->onChange = [this, write = std::move(write)](double value) {
        // This change refers to `value` and `write` by reference, so an applyLive implementation
        // has to run it before returning and must not store it.
        applyLive([&](TextOverlay& o) { write(o, value); });
    };
    row->onEnd = [this] { gesture_.end(); };
    return row;
}

// Follows the same begin, change, end pattern as makeLiveRow, with the well's session in place of
// the slider drag.
ColorWell* TextStyleInspector::makeColorWell(const QString& title, bool showsAlpha, ColorWrite write,
                                             QWidget* parent) {
    auto* well = new ColorWell(title, showsAlpha, parent);
    well->onSessionStart = [this] { gesture_.begin(); };
    well->onChange = [this, write = std::move(write)](const QColor& picked) {
        // Converted once, outside the change, so that every overlay the write reaches gets the
        // same four components.
        const auto components = storedColorComponents(picked);
        applyLive([&](TextOverlay& o) { write(o, components); });
    };
    well->onSessionEnd = [this] { gesture_.end(); };
    return well;
}

// --- sections

QWidget* TextStyleInspector::buildFontSection(QWidget* parent) {
    // This is a reference to the subclass's struct, so the assignments below fill it directly and
    // refreshStyle later finds the controls there.
    TextStyleControls& c = styleControls();
    auto* section = new TextInspectorSection(tr("Font"), parent);
    c.family = new FamilyButton(section);
    connect(c.family, &QAbstractButton::clicked, this, [this] { openFontBrowser(); });
    section->addRow(c.family);
    // Size goes through makeAnimatableRow, so the subclass decides how its keyframes are handled.
    // Kern and line below use makeLiveRow and always write the plain field.
    c.size = makeAnimatableRow(
        tr("Size"), QStringLiteral("fontSize"), {12, 200}, formatFontSize,
        [](TextOverlay& o, double v) { o.fontSize = v; }, section);
    section->addRow(c.size);
    // The picker gets no entries here; refreshStyle supplies them together with the selection.
    c.weight = new ChoicePicker(tr("Weight"), section);
    c.weight->onChoose = [this](int value) {
        // The cast relies on the entries carrying enum numbers, which holds because refreshStyle
        // makes them from the same enum.
        applyChoice([value](TextOverlay& o) { o.fontWeight = FontWeight(value); });
    };
    section->addRow(c.weight);
    c.italic = new TextToggle(tr("Italic"), section);
    c.italic->onToggle = [this](bool on) { applyChoice([on](TextOverlay& o) { o.isItalic = on; }); };
    section->addRow(c.italic);
    c.underline = new TextToggle(tr("Underline"), section);
    c.underline->onToggle = [this](bool on) { applyChoice([on](TextOverlay& o) { o.isUnderline = on; }); };
    section->addRow(c.underline);
    c.transform = new ChoicePicker(tr("Transform"), section);
    c.transform->onChoose = [this](int value) {
        applyChoice([value](TextOverlay& o) { o.textTransform = TextTransform(value); });
    };
    section->addRow(labelledRow(tr("Transform"), c.transform, section));
    c.kern = makeLiveRow(
        tr("Kern"), {-5, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.letterSpacing = v; },
        section);
    section->addRow(c.kern);
    c.line = makeLiveRow(
        tr("Line"), {0.5, 3}, formatOneDecimal, [](TextOverlay& o, double v) { o.lineHeightMultiple = v; },
        section);
    section->addRow(c.line);
    return section;
}

QWidget* TextStyleInspector::buildColorSection(QWidget* parent) {
    TextStyleControls& c = styleControls();
    auto* section = new TextInspectorSection(tr("Color"), parent);
    // The picked alpha is stored in colorAlpha, apart from the opacity field below. Picking a half
    // transparent colour therefore doesn't move the opacity slider.
    c.textColor = makeColorWell(
        tr("Text Color"), true,
        [](TextOverlay& o, const std::array<double, 4>& color) {
            o.colorRed = color[0];
            o.colorGreen = color[1];
            o.colorBlue = color[2];
            o.colorAlpha = color[3];
        },
        section);
    section->addRow(c.textColor);
    c.opacity = makeAnimatableRow(
        tr("Opacity"), QStringLiteral("opacity"), {0, 1}, formatPercent,
        [](TextOverlay& o, double v) { o.opacity = v; }, section);
    section->addRow(c.opacity);
    return section;
}

// Both rows here are keyframeable, so neither uses makeLiveRow. The keys name the property for the
// subclass, while the lambdas write the overlay's field outright.
QWidget* TextStyleInspector::buildTransformSection(QWidget* parent) {
    TextStyleControls& c = styleControls();
    auto* section = new TextInspectorSection(tr("Transform"), parent);
    c.scale = makeAnimatableRow(
        tr("Scale"), QStringLiteral("scale"), {0.1, 3}, formatScale,
        [](TextOverlay& o, double v) { o.scale = v; }, section);
    section->addRow(c.scale);
    c.rotation = makeAnimatableRow(
        tr("Rotation"), QStringLiteral("rotation"), {-360, 360}, formatDegrees,
        [](TextOverlay& o, double v) { o.rotation = v; }, section);
    section->addRow(c.rotation);
    return section;
}

QWidget* TextStyleInspector::buildStyleSection(QWidget* parent) {
    // The dependent rows are all created and added here, whatever the overlays hold. refreshStyle
    // then hides those that don't apply, so the pointers stay valid while a row is hidden.
    TextStyleControls& c = styleControls();
    auto* section = new TextInspectorSection(tr("Style"), parent);
    c.background = new ChoicePicker(tr("Background"), section);
    c.background->onChoose = [this](int value) {
        applyChoice([value](TextOverlay& o) { o.backgroundColor = TextBackgroundStyle(value); });
    };
    section->addRow(c.background);
    // Background and stroke colours have no alpha field: an opacity picked there is not stored.
    c.backgroundColor = makeColorWell(
        tr("Background Color"), false,
        [](TextOverlay& o, const std::array<double, 4>& color) {
            o.bgColorRed = color[0];
            o.bgColorGreen = color[1];
            o.bgColorBlue = color[2];
        },
        section);
    section->addRow(c.backgroundColor);
    c.stroke = new TextToggle(tr("Stroke"), section);
    // Writes only the flag. Width and colour keep their stored values, so turning the stroke off
    // and on again brings back the same look.
    c.stroke->onToggle = [this](bool on) { applyChoice([on](TextOverlay& o) { o.hasStroke = on; }); };
    section->addRow(c.stroke);
    // The range stops at 0.5, so the slider can't remove the stroke; that is the toggle's job.
    c.strokeWidth = makeLiveRow(
        tr("Width"), {0.5, 10}, formatOneDecimal, [](TextOverlay& o, double v) { o.strokeWidth = v; },
        section);
    section->addRow(c.strokeWidth);
    c.strokeColor = makeColorWell(
        tr("Stroke Color"), false,
        [](TextOverlay& o, const std::array<double, 4>& color) {
            o.strokeColorRed = color[0];
            o.strokeColorGreen = color[1];
            o.strokeColorBlue = color[2];
        },
        section);
    section->addRow(c.strokeColor);
    c.shadow = new TextToggle(tr("Shadow"), section);
    c.shadow->onToggle = [this](bool on) { applyChoice([on](TextOverlay& o) { o.hasShadow = on; }); };
    section->addRow(c.shadow);
    c.shadowRadius = makeLiveRow(
        tr("Radius"), {0, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.shadowRadius = v; },
        section);
    section->addRow(c.shadowRadius);
    return section;
}

QWidget* TextStyleInspector::buildAnimationSection(QWidget* parent) {
    TextStyleControls& c = styleControls();
    auto* section = new TextInspectorSection(tr("Animation"), parent);
    c.enter = new ChoicePicker(tr("Entrance animation"), section);
    c.enter->onChoose = [this](int value) {
        applyChoice([value](TextOverlay& o) { o.entranceAnimation = TextAnimation(value); });
    };
    section->addRow(labelledRow(tr("Enter"), c.enter, section));
    // The shortest duration is 0.1, so having no animation is expressed by the picker's none value
    // and not by a zero length.
    c.enterDuration = makeLiveRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.entranceDuration = v; },
        section);
    section->addRow(c.enterDuration);
    c.exit = new ChoicePicker(tr("Exit animation"), section);
    c.exit->onChoose = [this](int value) {
        // Any TextAnimation number would be accepted here. What limits the choice is the filtered
        // entry list that refreshStyle gives this picker.
        applyChoice([value](TextOverlay& o) { o.exitAnimation = TextAnimation(value); });
    };
    section->addRow(labelledRow(tr("Exit"), c.exit, section));
    c.exitDuration = makeLiveRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.exitDuration = v; },
        section);
    section->addRow(c.exitDuration);
    return section;
}

QWidget* TextStyleInspector::buildAlignmentRow(QWidget* parent) {
    TextStyleControls& c = styleControls();
    // Kept out of the sections so that each inspector can place the row where it wants. It still
    // has to be built before refreshStyle, which sets this picker as well.
    c.alignment = new SegmentedPicker(parent);
    c.alignment->onChoose = [this](int value) {
        applyChoice([value](TextOverlay& o) { o.alignment = TextAlignment(value); });
    };
    return labelledRow(tr("Alignment"), c.alignment, parent);
}

// --- refresh

void TextStyleInspector::refreshStyle(const std::vector<TextOverlay>& overlays) {
    // With nothing to show the controls keep their last state. The check also makes the front()
    // call below valid.
    if (overlays.empty()) return;
    TextStyleControls& c = styleControls();
    // Gives a value only if all overlays hold exactly the same one. Sizes 24 and 24 give 24, while
    // 24 and 36 give nullopt, which the rows receive as the mixed state.
    const auto common = [&](auto get) { return commonTextValue(overlays, get); };
    const auto any = [&](auto test) { return std::any_of(overlays.begin(), overlays.end(), test); };
    const auto toggle = [&](TextToggle* t, auto get) {
        // The first argument is the on state and the second the mixed flag. Overlays holding true
        // and false give (false, true), while two holding true give (true, false).
        const auto shared = common(get);
        t->setState(shared.value_or(false), !shared.has_value());
    };
    const TextOverlay& lead = overlays.front();

    // Font
    c.family->setFamily(common([](const TextOverlay& o) { return o.fontFamily; }));
    c.size->setValue(common([](const TextOverlay& o) { return o.fontSize; }));
    textStyleShowPicker(c.weight, textChoiceEntries<FontWeight>(),
                        common([](const TextOverlay& o) { return o.fontWeight; }), FontWeight::regular);
    toggle(c.italic, [](const TextOverlay& o) { return o.isItalic; });
    toggle(c.underline, [](const TextOverlay& o) { return o.isUnderline; });
    textStyleShowPicker(c.transform, textChoiceEntries<TextTransform>(),
                        common([](const TextOverlay& o) { return o.textTransform; }), TextTransform::none);
    c.kern->setValue(common([](const TextOverlay& o) { return o.letterSpacing; }));
    c.line->setValue(common([](const TextOverlay& o) { return o.lineHeightMultiple; }));

    // Color and Transform. The wells know no mixed state: they show the first overlay's colour.
    c.textColor->setColor(storedColorAsShown(lead.colorRed, lead.colorGreen, lead.colorBlue, lead.colorAlpha));
    c.opacity->setValue(common([](const TextOverlay& o) { return o.opacity; }));
    c.scale->setValue(common([](const TextOverlay& o) { return o.scale; }));
    c.rotation->setValue(common([](const TextOverlay& o) { return o.rotation; }));

    // Style. Optional rows show while any overlay needs them, mixed or not.
    textStyleShowPicker(c.background, textChoiceEntries<TextBackgroundStyle>(),
                        common([](const TextOverlay& o) { return o.backgroundColor; }),
                        TextBackgroundStyle::none);
    c.backgroundColor->setVisible(
        any([](const TextOverlay& o) { return o.backgroundColor != TextBackgroundStyle::none; }));
    // Set even while the well is hidden, so it already has the right colour when it appears. The
    // same goes for the stroke and shadow rows below.
    c.backgroundColor->setColor(storedColorAsShown(lead.bgColorRed, lead.bgColorGreen, lead.bgColorBlue));
    toggle(c.stroke, [](const TextOverlay& o) { return o.hasStroke; });
    // Evaluated once because two rows depend on it. If one of three overlays has a stroke, both
    // rows show although the toggle is mixed.
    const bool anyStroke = any([](const TextOverlay& o) { return o.hasStroke; });
    c.strokeWidth->setVisible(anyStroke);
    c.strokeWidth->setValue(common([](const TextOverlay& o) { return o.strokeWidth; }));
    c.strokeColor->setVisible(anyStroke);
    c.strokeColor->setColor(
        storedColorAsShown(lead.strokeColorRed, lead.strokeColorGreen, lead.strokeColorBlue));
    toggle(c.shadow, [](const TextOverlay& o) { return o.hasShadow; });
    c.shadowRadius->setVisible(any([](const TextOverlay& o) { return o.hasShadow; }));
    c.shadowRadius->setValue(common([](const TextOverlay& o) { return o.shadowRadius; }));

    // Animation: the exit list has no typewriter; a stored typewriter exit checks nothing.
    textStyleShowPicker(c.enter, textChoiceEntries<TextAnimation>(),
                        common([](const TextOverlay& o) { return o.entranceAnimation; }), TextAnimation::none);
    c.enterDuration->setVisible(
        any([](const TextOverlay& o) { return o.entranceAnimation != TextAnimation::none; }));
    c.enterDuration->setValue(common([](const TextOverlay& o) { return o.entranceDuration; }));
    // allowsExit is passed twice: once to filter the entries and once to test the stored value.
    // The two must agree, or the picker would be told to select a number that isn't in its list.
    textStyleShowPicker(c.exit, textChoiceEntries<TextAnimation>(&allowsExit),
                        common([](const TextOverlay& o) { return o.exitAnimation; }), TextAnimation::none,
                        &allowsExit);
    c.exitDuration->setVisible(any([](const TextOverlay& o) { return o.exitAnimation != TextAnimation::none; }));
    c.exitDuration->setValue(common([](const TextOverlay& o) { return o.exitDuration; }));

    // Alignment
    const auto alignment = common([](const TextOverlay& o) { return o.alignment; });
    auto segments = textChoiceEntries<TextAlignment>();
    // As in the pickers, the extra segment shares its number with a real one. Left and right
    // together select center's number, with "Mixed" as the first segment carrying it.
    if (!alignment) segments.insert(segments.begin(), {tr("Mixed"), int(TextAlignment::center)});
    c.alignment->setState(segments, int(alignment.value_or(TextAlignment::center)));
}

} // namespace cutova
