// The sections of the text inspector below Content: what each shows and how it writes.
#include "text/TextInspectorView.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "text/CaptionWordTiming.h"
#include "text/TextInspectorFormats.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace cutova {

QWidget* TextInspectorView::buildFontSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Font"), parent);
    c_.family = new FamilyButton(section);
    connect(c_.family, &QAbstractButton::clicked, this, &TextInspectorView::openFontBrowser);
    section->addRow(c_.family);
    c_.size = makeKeyframedRow(tr("Size"), QStringLiteral("fontSize"), {12, 200}, formatFontSize, section);
    section->addRow(c_.size);
    c_.weight = new ChoicePicker(tr("Weight"), section);
    c_.weight->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.fontWeight = FontWeight(value); });
    };
    section->addRow(c_.weight);
    c_.italic = new TextToggle(tr("Italic"), section);
    c_.italic->onToggle = [this](bool on) { applyToOverlay([on](TextOverlay& o) { o.isItalic = on; }); };
    section->addRow(c_.italic);
    c_.underline = new TextToggle(tr("Underline"), section);
    c_.underline->onToggle = [this](bool on) {
        applyToOverlay([on](TextOverlay& o) { o.isUnderline = on; });
    };
    section->addRow(c_.underline);
    c_.transform = new ChoicePicker(tr("Transform"), section);
    c_.transform->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.textTransform = TextTransform(value); });
    };
    section->addRow(labelledRow(tr("Transform"), c_.transform, section));
    c_.kern = makeLiveRow(
        tr("Kern"), {-5, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.letterSpacing = v; },
        section);
    c_.kern->slider()->setStep(0.5);
    section->addRow(c_.kern);
    c_.line = makeLiveRow(
        tr("Line"), {0.5, 3}, formatOneDecimal, [](TextOverlay& o, double v) { o.lineHeightMultiple = v; },
        section);
    c_.line->slider()->setStep(0.1);
    section->addRow(c_.line);
    return section;
}

QWidget* TextInspectorView::buildColorSection(QWidget* parent) {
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
    c_.opacity = makeKeyframedRow(tr("Opacity"), QStringLiteral("opacity"), {0, 1}, formatPercent, section);
    section->addRow(c_.opacity);
    return section;
}

QWidget* TextInspectorView::buildPositionSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Position"), parent);
    section->addRow(makeLabel(tr("Drag on preview to reposition"), CutovaTypography::caption(),
                              CutovaColors::textTertiary(), section));
    c_.x = makeKeyframedRow(tr("X"), QStringLiteral("positionX"), {0, 1}, formatTwoDecimals, section);
    section->addRow(c_.x);
    c_.y = makeKeyframedRow(tr("Y"), QStringLiteral("positionY"), {0, 1}, formatTwoDecimals, section);
    section->addRow(c_.y);
    c_.alignment = new SegmentedPicker(section);
    c_.alignment->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.alignment = TextAlignment(value); });
    };
    section->addRow(labelledRow(tr("Alignment"), c_.alignment, section));
    return section;
}

QWidget* TextInspectorView::buildTransformSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Transform"), parent);
    c_.scale = makeKeyframedRow(tr("Scale"), QStringLiteral("scale"), {0.1, 3}, formatScale, section);
    section->addRow(c_.scale);
    c_.rotation =
        makeKeyframedRow(tr("Rotation"), QStringLiteral("rotation"), {-360, 360}, formatDegrees, section);
    section->addRow(c_.rotation);
    return section;
}

QWidget* TextInspectorView::buildStyleSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Style"), parent);
    c_.background = new ChoicePicker(tr("Background"), section);
    c_.background->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.backgroundColor = TextBackgroundStyle(value); });
    };
    section->addRow(c_.background);
    // Background and stroke colours have no alpha field: an opacity picked there is not stored.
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
    c_.stroke->onToggle = [this](bool on) { applyToOverlay([on](TextOverlay& o) { o.hasStroke = on; }); };
    section->addRow(c_.stroke);
    c_.strokeWidth = makeLiveRow(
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
    c_.shadow->onToggle = [this](bool on) { applyToOverlay([on](TextOverlay& o) { o.hasShadow = on; }); };
    section->addRow(c_.shadow);
    c_.shadowRadius = makeLiveRow(
        tr("Radius"), {0, 20}, formatOneDecimal, [](TextOverlay& o, double v) { o.shadowRadius = v; },
        section);
    section->addRow(c_.shadowRadius);
    return section;
}

QWidget* TextInspectorView::buildAnimationSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Animation"), parent);
    c_.enter = new ChoicePicker(tr("Entrance animation"), section);
    c_.enter->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.entranceAnimation = TextAnimation(value); });
    };
    section->addRow(labelledRow(tr("Enter"), c_.enter, section));
    c_.enterDuration = makeLiveRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.entranceDuration = v; },
        section);
    section->addRow(c_.enterDuration);
    c_.exit = new ChoicePicker(tr("Exit animation"), section);
    c_.exit->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { o.exitAnimation = TextAnimation(value); });
    };
    section->addRow(labelledRow(tr("Exit"), c_.exit, section));
    c_.exitDuration = makeLiveRow(
        tr("Duration"), {0.1, 2}, formatSeconds, [](TextOverlay& o, double v) { o.exitDuration = v; },
        section);
    section->addRow(c_.exitDuration);
    return section;
}

QWidget* TextInspectorView::buildTimingSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Timing"), parent);
    c_.start = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), section);
    auto* startRow = labelledRow(tr("Start"), c_.start, section);
    section->addRow(startRow);
    c_.duration = makeLiveRow(
        tr("Duration"), {0.5, 60}, formatSeconds, [](TextOverlay& o, double v) { o.duration = v; }, section);
    section->addRow(c_.duration);
    return section;
}

QWidget* TextInspectorView::buildWordAnimationSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Word Animation"), parent);
    c_.highlight = new ChoicePicker(tr("Highlight"), section);
    c_.highlight->onChoose = [this](int value) {
        applyToOverlay([value](TextOverlay& o) { chooseHighlightStyle(o, CaptionHighlightStyle(value)); });
    };
    section->addRow(labelledRow(tr("Highlight"), c_.highlight, section));
    c_.highlightColor = makeColorWell(
        tr("Highlight Color"), true,
        [](TextOverlay& o, const std::array<double, 4>& c) {
            o.captionHighlightColor = CaptionHighlightColor{c[0], c[1], c[2], c[3]};
        },
        section);
    section->addRow(c_.highlightColor);

    c_.wordStatistics = new QWidget(section);
    auto* stats = new QHBoxLayout(c_.wordStatistics);
    stats->setContentsMargins(0, 0, 0, 0);
    c_.wordCount =
        makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textTertiary(), c_.wordStatistics);
    c_.confidenceDot = new QWidget(c_.wordStatistics);
    c_.confidenceDot->setFixedSize(8, 8);
    c_.confidence =
        makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textTertiary(), c_.wordStatistics);
    stats->addWidget(c_.wordCount);
    stats->addStretch(1);
    stats->addWidget(c_.confidenceDot);
    stats->addWidget(c_.confidence);
    section->addRow(c_.wordStatistics);

    PlainButtonStyle clearStyle;
    clearStyle.symbol = QStringLiteral("xmark.circle");
    clearStyle.symbolSize = 11;
    clearStyle.title = tr("Clear Word Timings");
    clearStyle.font = CutovaTypography::caption();
    clearStyle.foreground = CutovaColors::textTertiary();
    c_.clearWordTimings = new PlainButton(clearStyle, section);
    c_.clearWordTimings->setToolTip(tr("Convert this caption to a regular text overlay"));
    connect(c_.clearWordTimings, &QAbstractButton::clicked, this,
            [this] { applyToOverlay(clearWordTimings); });
    section->addRow(c_.clearWordTimings);
    return section;
}

void TextInspectorView::refreshSections(const TextOverlay& o) {
    // Font
    c_.family->setFamily(o.fontFamily);
    c_.weight->setState(textChoiceEntries<FontWeight>(), int(o.fontWeight), displayName(o.fontWeight));
    c_.italic->setState(o.isItalic);
    c_.underline->setState(o.isUnderline);
    c_.transform->setState(textChoiceEntries<TextTransform>(), int(o.textTransform),
                           displayName(o.textTransform));
    c_.kern->setValue(o.letterSpacing);
    c_.line->setValue(o.lineHeightMultiple);
    for (const auto& [row, key] : keyframedRows_)
        refreshKeyframedRow(row, o, key);
    // Color
    c_.textColor->setColor(storedColorAsShown(o.colorRed, o.colorGreen, o.colorBlue, o.colorAlpha));
    // Position
    c_.alignment->setState(textChoiceEntries<TextAlignment>(), int(o.alignment));
    // Style
    c_.background->setState(textChoiceEntries<TextBackgroundStyle>(), int(o.backgroundColor),
                            displayName(o.backgroundColor));
    c_.backgroundColor->setVisible(o.backgroundColor != TextBackgroundStyle::none);
    c_.backgroundColor->setColor(storedColorAsShown(o.bgColorRed, o.bgColorGreen, o.bgColorBlue));
    c_.stroke->setState(o.hasStroke);
    c_.strokeWidth->setVisible(o.hasStroke);
    c_.strokeWidth->setValue(o.strokeWidth);
    c_.strokeColor->setVisible(o.hasStroke);
    c_.strokeColor->setColor(storedColorAsShown(o.strokeColorRed, o.strokeColorGreen, o.strokeColorBlue));
    c_.shadow->setState(o.hasShadow);
    c_.shadowRadius->setVisible(o.hasShadow);
    c_.shadowRadius->setValue(o.shadowRadius);
    // Animation: the exit list has no typewriter; a stored typewriter exit checks nothing.
    c_.enter->setState(textChoiceEntries<TextAnimation>(), int(o.entranceAnimation),
                       displayName(o.entranceAnimation));
    c_.enterDuration->setVisible(o.entranceAnimation != TextAnimation::none);
    c_.enterDuration->setValue(o.entranceDuration);
    const auto exits = textChoiceEntries<TextAnimation>(&allowsExit);
    c_.exit->setState(exits,
                      allowsExit(o.exitAnimation) ? std::optional<int>(int(o.exitAnimation)) : std::nullopt,
                      displayName(o.exitAnimation));
    c_.exitDuration->setVisible(o.exitAnimation != TextAnimation::none);
    c_.exitDuration->setValue(o.exitDuration);
    // Timing
    c_.start->setText(formatSeconds(o.timelineStart));
    c_.duration->setValue(o.duration);
    // Word Animation
    const CaptionHighlightStyle style = o.captionHighlightStyle.value_or(CaptionHighlightStyle::none);
    c_.highlight->setState(textChoiceEntries<CaptionHighlightStyle>(), int(style), displayName(style));
    c_.highlightColor->setVisible(o.captionHighlightStyle.has_value());
    const CaptionHighlightColor highlight = o.captionHighlightColor.value_or(CaptionHighlightColor::yellow);
    c_.highlightColor->setColor(
        storedColorAsShown(highlight.red, highlight.green, highlight.blue, highlight.alpha));
    const bool stats = showsWordStatistics(o);
    c_.wordStatistics->setVisible(stats);
    if (stats) {
        const double average = averageConfidence(*o.wordTimings);
        c_.wordCount->setText(tr("%1 words").arg(o.wordTimings->size()));
        c_.confidence->setText(formatConfidence(average));
        const QString dot =
            QStringLiteral("background: %1; border-radius: 4px;")
                .arg(cssColor(average > 0.7 ? CutovaColors::success() : CutovaColors::warning()));
        if (c_.confidenceDot->styleSheet() != dot) c_.confidenceDot->setStyleSheet(dot);
    }
}

} // namespace cutova
