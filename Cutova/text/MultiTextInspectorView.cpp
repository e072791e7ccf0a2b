#include "text/MultiTextInspectorView.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/Popover.h"
#include "state/AppState.h"
#include "text/FontBrowserView.h"
#include "text/TextInspectorFormats.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {
namespace {

// While the overlays disagree the picker gains a first entry "Mixed" carrying the fallback.
template <class E>
void showPicker(ChoicePicker* picker, std::vector<ChoicePicker::Entry> entries, std::optional<E> common,
                E fallback) {
    if (!common) entries.insert(entries.begin(), {MultiTextInspectorView::tr("Mixed"), int(fallback)});
    picker->setState(std::move(entries), int(common.value_or(fallback)),
                     common ? displayName(*common) : MultiTextInspectorView::tr("Mixed"));
}

} // namespace

MultiTextInspectorView::MultiTextInspectorView(AppState& appState, TimelineViewModel& timelineVM,
                                               UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), defaults_(defaults),
      gesture_(appState, timelineVM) {
    setObjectName(QStringLiteral("multiTextInspector"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#multiTextInspector { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    c_.count = makeLabel(QString(), CutovaTypography::headline(), CutovaColors::textPrimary(), header);
    headerRow->addWidget(c_.count);
    headerRow->addStretch(1);
    PlainButtonStyle trash;
    trash.symbol = QStringLiteral("trash");
    trash.symbolSize = 12;
    trash.foreground = CutovaColors::textTertiary();
    trash.padding = {3, 3, 3, 3};
    c_.deleteAll = new PlainButton(trash, header);
    c_.deleteAll->setToolTip(tr("Delete all selected text overlays"));
    connect(c_.deleteAll, &QAbstractButton::clicked, this,
            [this] { timelineVM_.deleteTextOverlays(appState_.selectedTextOverlayIDs.get()); });
    headerRow->addWidget(c_.deleteAll);
    column->addWidget(header);
    column->addWidget(makeTextInspectorDivider(this));

    c_.sections = new QScrollArea(this);
    c_.sections->setWidgetResizable(true);
    c_.sections->setFrameShape(QFrame::NoFrame);
    c_.sections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c_.sections->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > "
                                              "QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget;
    auto* sections = new QVBoxLayout(list);
    sections->setContentsMargins(8, 12, 8, 12);
    sections->setSpacing(16);
    using Builder = QWidget* (MultiTextInspectorView::*)(QWidget*);
    const Builder builders[] = {
        &MultiTextInspectorView::buildFontSection,      &MultiTextInspectorView::buildColorSection,
        &MultiTextInspectorView::buildTransformSection, &MultiTextInspectorView::buildStyleSection,
        &MultiTextInspectorView::buildAnimationSection, &MultiTextInspectorView::buildAlignmentSection};
    bool first = true;
    for (Builder build : builders) {
        if (!first) sections->addWidget(makeTextInspectorDivider(list));
        first = false;
        sections->addWidget((this->*build)(list));
    }
    sections->addStretch(1);
    c_.sections->setWidget(list);
    column->addWidget(c_.sections, 1);
    column->addStretch(0);

    appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    appState_.selectedTextOverlayIDs.subscribe(this, [this](const auto&) { refresh(); });
    refresh();
}

std::vector<TextOverlay> MultiTextInspectorView::selectedOverlays() const {
    return appState_.selectedTextOverlays();
}

void MultiTextInspectorView::openFontBrowser() {
    if (fontBrowser_ && fontBrowser_->isVisible()) return; // a closed one may await its deletion
    const auto overlays = selectedOverlays();
    if (overlays.empty()) return;
    const QString current = commonTextValue(overlays, [](const TextOverlay& o) {
                                return o.fontFamily;
                            }).value_or(overlays.front().fontFamily);
    fontBrowser_ = new MultiFontBrowserAdapter(appState_, timelineVM_, appState_.selectedTextOverlayIDs.get(),
                                               current, defaults_);
    Popover::show(fontBrowser_, c_.family);
}

// --- write paths

void MultiTextInspectorView::applyToSelection(const std::function<void(TextOverlay&)>& change) {
    // The engine records "Edit Text" only when some overlay takes the edit.
    timelineVM_.commitTextOverlaysEdit(appState_.selectedTextOverlayIDs.get(), change);
}

void MultiTextInspectorView::applyToSelectionLive(const std::function<void(TextOverlay&)>& change) {
    const UuidSet ids = appState_.selectedTextOverlayIDs.get();
    if (gesture_.accept(ids)) timelineVM_.updateTextOverlays(ids, change);
}

TextSliderRow* MultiTextInspectorView::makeRow(const QString& label, ParameterRange range,
                                               std::function<QString(double)> format,
                                               std::function<void(TextOverlay&, double)> write,
                                               QWidget* parent) {
    auto* row = new TextSliderRow(label, range, std::move(format), false, parent);
    row->onBegin = [this] { gesture_.begin(); };
    row->onChange = [this, write = std::move(write)](double value) {
        applyToSelectionLive([&](TextOverlay& o) { write(o, value); });
    };
    row->onEnd = [this] { gesture_.end(); };
    return row;
}

ColorWell*
MultiTextInspectorView::makeColorWell(const QString& title, bool showsAlpha,
                                      std::function<void(TextOverlay&, const std::array<double, 4>&)> write,
                                      QWidget* parent) {
    auto* well = new ColorWell(title, showsAlpha, parent);
    well->onSessionStart = [this] { gesture_.begin(); };
    well->onChange = [this, write = std::move(write)](const QColor& picked) {
        const auto components = storedColorComponents(picked);
        applyToSelectionLive([&](TextOverlay& o) { write(o, components); });
    };
    well->onSessionEnd = [this] { gesture_.end(); };
    return well;
}

// --- sections

QWidget* MultiTextInspectorView::buildFontSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Font"), parent);
    c_.family = new FamilyButton(section);
    connect(c_.family, &QAbstractButton::clicked, this, &MultiTextInspectorView::openFontBrowser);
    section->addRow(c_.family);
    c_.size = makeRow(
        tr("Size"), {12, 200}, formatFontSize, [](TextOverlay& o, double v) { o.fontSize = v; }, section);
    section->addRow(c_.size);
    c_.weight = new ChoicePicker(tr("Weight"), section);
    c_.weight->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.fontWeight = FontWeight(v); });
    };
    section->addRow(c_.weight);
    c_.italic = new TextToggle(tr("Italic"), section);
    c_.italic->onToggle = [this](bool on) { applyToSelection([on](TextOverlay& o) { o.isItalic = on; }); };
    section->addRow(c_.italic);
    c_.underline = new TextToggle(tr("Underline"), section);
    c_.underline->onToggle = [this](bool on) {
        applyToSelection([on](TextOverlay& o) { o.isUnderline = on; });
    };
    section->addRow(c_.underline);
    c_.transform = new ChoicePicker(tr("Transform"), section);
    c_.transform->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.textTransform = TextTransform(v); });
    };
    section->addRow(labelledRow(tr("Transform"), c_.transform, section));
    c_.kern = makeRow(
        tr("Kern"), {-5, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.letterSpacing = v; },
        section);
    section->addRow(c_.kern);
    c_.line = makeRow(
        tr("Line"), {0.5, 3}, formatOneDecimal, [](TextOverlay& o, double v) { o.lineHeightMultiple = v; },
        section);
    section->addRow(c_.line);
    return section;
}

QWidget* MultiTextInspectorView::buildColorSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Color"), parent);
    c_.textColor = makeColorWell(
        tr("Text Color"), true,
        [](TextOverlay& o, const std::array<double, 4>& c) {
            o.colorRed = c[0];
            o.colorGreen = c[1];
            o.colorBlue = c[2];
            o.colorAlpha = c[3];
        },
        section);
    section->addRow(c_.textColor);
    c_.opacity = makeRow(
        tr("Opacity"), {0, 1}, formatPercent, [](TextOverlay& o, double v) { o.opacity = v; }, section);
    section->addRow(c_.opacity);
    return section;
}

QWidget* MultiTextInspectorView::buildTransformSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Transform"), parent);
    c_.scale = makeRow(
        tr("Scale"), {0.1, 3}, formatScale, [](TextOverlay& o, double v) { o.scale = v; }, section);
    section->addRow(c_.scale);
    c_.rotation = makeRow(
        tr("Rotation"), {-360, 360}, formatDegrees, [](TextOverlay& o, double v) { o.rotation = v; },
        section);
    section->addRow(c_.rotation);
    return section;
}

QWidget* MultiTextInspectorView::buildStyleSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Style"), parent);
    c_.background = new ChoicePicker(tr("Background"), section);
    c_.background->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.backgroundColor = TextBackgroundStyle(v); });
    };
    section->addRow(c_.background);
    c_.backgroundColor = makeColorWell(
        tr("Background Color"), false,
        [](TextOverlay& o, const std::array<double, 4>& c) {
            o.bgColorRed = c[0];
            o.bgColorGreen = c[1];
            o.bgColorBlue = c[2];
        },
        section);
    section->addRow(c_.backgroundColor);
    c_.stroke = new TextToggle(tr("Stroke"), section);
    c_.stroke->onToggle = [this](bool on) { applyToSelection([on](TextOverlay& o) { o.hasStroke = on; }); };
    section->addRow(c_.stroke);
    c_.strokeWidth = makeRow(
        tr("Width"), {0.5, 10}, formatOneDecimal, [](TextOverlay& o, double v) { o.strokeWidth = v; },
        section);
    section->addRow(c_.strokeWidth);
    c_.strokeColor = makeColorWell(
        tr("Stroke Color"), false,
        [](TextOverlay& o, const std::array<double, 4>& c) {
            o.strokeColorRed = c[0];
            o.strokeColorGreen = c[1];
            o.strokeColorBlue = c[2];
        },
        section);
    section->addRow(c_.strokeColor);
    c_.shadow = new TextToggle(tr("Shadow"), section);
    c_.shadow->onToggle = [this](bool on) { applyToSelection([on](TextOverlay& o) { o.hasShadow = on; }); };
    section->addRow(c_.shadow);
    c_.shadowRadius = makeRow(
        tr("Radius"), {0, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.shadowRadius = v; },
        section);
    section->addRow(c_.shadowRadius);
    return section;
}

QWidget* MultiTextInspectorView::buildAnimationSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Animation"), parent);
    c_.enter = new ChoicePicker(tr("Entrance animation"), section);
    c_.enter->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.entranceAnimation = TextAnimation(v); });
    };
    section->addRow(labelledRow(tr("Enter"), c_.enter, section));
    c_.enterDuration = makeRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.entranceDuration = v; },
        section);
    section->addRow(c_.enterDuration);
    c_.exit = new ChoicePicker(tr("Exit animation"), section);
    c_.exit->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.exitAnimation = TextAnimation(v); });
    };
    section->addRow(labelledRow(tr("Exit"), c_.exit, section));
    c_.exitDuration = makeRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.exitDuration = v; },
        section);
    section->addRow(c_.exitDuration);
    return section;
}

QWidget* MultiTextInspectorView::buildAlignmentSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Alignment"), parent);
    c_.alignment = new SegmentedPicker(section);
    c_.alignment->onChoose = [this](int v) {
        applyToSelection([v](TextOverlay& o) { o.alignment = TextAlignment(v); });
    };
    section->addRow(labelledRow(tr("Alignment"), c_.alignment, section));
    return section;
}

// --- refresh

void MultiTextInspectorView::refresh() {
    const std::vector<TextOverlay> overlays = selectedOverlays();
    c_.count->setText(tr("%1 text overlays").arg(overlays.size()));
    c_.sections->setVisible(!overlays.empty());
    if (overlays.empty()) return;
    const auto common = [&](auto get) { return commonTextValue(overlays, get); };
    const auto any = [&](auto test) { return std::any_of(overlays.begin(), overlays.end(), test); };
    const auto toggle = [&](TextToggle* t, auto get) {
        const auto shared = common(get);
        t->setState(shared.value_or(false), !shared.has_value());
    };
    const TextOverlay& lead = overlays.front();

    c_.family->setFamily(common([](const TextOverlay& o) { return o.fontFamily; }));
    c_.size->setValue(common([](const TextOverlay& o) { return o.fontSize; }));
    showPicker(c_.weight, textChoiceEntries<FontWeight>(),
               common([](const TextOverlay& o) { return o.fontWeight; }), FontWeight::regular);
    toggle(c_.italic, [](const TextOverlay& o) { return o.isItalic; });
    toggle(c_.underline, [](const TextOverlay& o) { return o.isUnderline; });
    showPicker(c_.transform, textChoiceEntries<TextTransform>(),
               common([](const TextOverlay& o) { return o.textTransform; }), TextTransform::none);
    c_.kern->setValue(common([](const TextOverlay& o) { return o.letterSpacing; }));
    c_.line->setValue(common([](const TextOverlay& o) { return o.lineHeightMultiple; }));

    // The wells know no mixed state: they show the first overlay's colour.
    c_.textColor->setColor(
        storedColorAsShown(lead.colorRed, lead.colorGreen, lead.colorBlue, lead.colorAlpha));
    c_.opacity->setValue(common([](const TextOverlay& o) { return o.opacity; }));
    c_.scale->setValue(common([](const TextOverlay& o) { return o.scale; }));
    c_.rotation->setValue(common([](const TextOverlay& o) { return o.rotation; }));

    showPicker(c_.background, textChoiceEntries<TextBackgroundStyle>(),
               common([](const TextOverlay& o) { return o.backgroundColor; }), TextBackgroundStyle::none);
    // Optional rows show while any overlay needs them, mixed or not.
    c_.backgroundColor->setVisible(
        any([](const TextOverlay& o) { return o.backgroundColor != TextBackgroundStyle::none; }));
    c_.backgroundColor->setColor(storedColorAsShown(lead.bgColorRed, lead.bgColorGreen, lead.bgColorBlue));
    toggle(c_.stroke, [](const TextOverlay& o) { return o.hasStroke; });
    const bool anyStroke = any([](const TextOverlay& o) { return o.hasStroke; });
    c_.strokeWidth->setVisible(anyStroke);
    c_.strokeWidth->setValue(common([](const TextOverlay& o) { return o.strokeWidth; }));
    c_.strokeColor->setVisible(anyStroke);
    c_.strokeColor->setColor(
        storedColorAsShown(lead.strokeColorRed, lead.strokeColorGreen, lead.strokeColorBlue));
    toggle(c_.shadow, [](const TextOverlay& o) { return o.hasShadow; });
    c_.shadowRadius->setVisible(any([](const TextOverlay& o) { return o.hasShadow; }));
    c_.shadowRadius->setValue(common([](const TextOverlay& o) { return o.shadowRadius; }));

    showPicker(c_.enter, textChoiceEntries<TextAnimation>(),
               common([](const TextOverlay& o) { return o.entranceAnimation; }), TextAnimation::none);
    c_.enterDuration->setVisible(
        any([](const TextOverlay& o) { return o.entranceAnimation != TextAnimation::none; }));
    c_.enterDuration->setValue(common([](const TextOverlay& o) { return o.entranceDuration; }));
    showPicker(c_.exit, textChoiceEntries<TextAnimation>(&allowsExit),
               common([](const TextOverlay& o) { return o.exitAnimation; }), TextAnimation::none);
    c_.exitDuration->setVisible(
        any([](const TextOverlay& o) { return o.exitAnimation != TextAnimation::none; }));
    c_.exitDuration->setValue(common([](const TextOverlay& o) { return o.exitDuration; }));

    const auto alignment = common([](const TextOverlay& o) { return o.alignment; });
    auto segments = textChoiceEntries<TextAlignment>();
    if (!alignment) segments.insert(segments.begin(), {tr("Mixed"), int(TextAlignment::center)});
    c_.alignment->setState(segments, int(alignment.value_or(TextAlignment::center)));
}

} // namespace cutova
