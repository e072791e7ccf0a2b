// The sections only the single text inspector has below Content (Position, Timing, Word
// Animation): what each shows and how it writes.
#include "text/TextInspectorView.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "state/AppState.h"
#include "text/CaptionWordTiming.h"
#include "text/TextInspectorFormats.h"
#include "timeline/TextOverlayOperations.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace cutova {

QWidget* TextInspectorView::buildPositionSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Position"), parent);
    section->addRow(makeLabel(tr("Drag on preview to reposition"), CutovaTypography::caption(),
                              CutovaColors::textTertiary(), section));
    // The X and Y rows are built without values; refreshSections fills them in its loop over
    // keyframedRows_.
    c_.x = makeKeyframedRow(tr("X"), QStringLiteral("positionX"), {0, 1}, formatTwoDecimals, section);
    section->addRow(c_.x);
    c_.y = makeKeyframedRow(tr("Y"), QStringLiteral("positionY"), {0, 1}, formatTwoDecimals, section);
    section->addRow(c_.y);
    // The alignment row belongs to Position here, while the inspector for several overlays gives
    // the same row a section of its own.
    section->addRow(buildAlignmentRow(section));
    return section;
}

QWidget* TextInspectorView::buildTimingSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Timing"), parent);
    // The start time is a plain label, so it can be read but not edited here. It stays empty until
    // refreshSections writes it.
    c_.start = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), section);
    auto* startRow = labelledRow(tr("Start"), c_.start, section);
    section->addRow(startRow);
    // The duration stops where the next overlay of the lane begins.
    c_.duration = makeLiveRow(
        tr("Duration"), {0.5, 60}, formatSeconds,
        [this](TextOverlay& o, double v) {
            // The limit is looked up at each write instead of once when the row is built, because
            // the overlays on the timeline may have changed since.
            const auto& project = appState_.currentProject.get();
            const auto limit = project ? textDurationLimit(project->timeline, o.id) : std::nullopt;
            // With a limit of 8, a value of 12 is stored as 8 and a value of 5 stays 5. The cap
            // itself never drops below minimumTextDuration, however close the next overlay is, and
            // without a limit the value is stored as it comes.
            o.duration = limit ? std::min(v, std::max(*limit, minimumTextDuration)) : v;
        },
        section);
    section->addRow(c_.duration);
    return section;
}

QWidget* TextInspectorView::buildWordAnimationSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Word Animation"), parent);
    c_.highlight = new ChoicePicker(tr("Highlight"), section);
    c_.highlight->onChoose = [this](int value) {
        // The integer is the enum value that textChoiceEntries put into the entry, so the cast
        // restores the same case.
        applyChoice([value](TextOverlay& o) { chooseHighlightStyle(o, CaptionHighlightStyle(value)); });
    };
    section->addRow(labelledRow(tr("Highlight"), c_.highlight, section));
    c_.highlightColor = makeColorWell(
        tr("Highlight Color"), true,
        [](TextOverlay& o, const std::array<double, 4>& c) {
            // Replaces the whole colour, and sets one on an overlay that had none until now.
            o.captionHighlightColor = CaptionHighlightColor{c[0], c[1], c[2], c[3]};
        },
        section);
    section->addRow(c_.highlightColor);

    // One container holds the word count, the dot and the confidence, so a single setVisible call
    // hides or shows them together.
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
    // clearWordTimings is itself the change function, so the click takes the same path as a menu
    // choice.
    connect(c_.clearWordTimings, &QAbstractButton::clicked, this,
            [this] { applyChoice(clearWordTimings); });
    section->addRow(c_.clearWordTimings);
    return section;
}

void TextInspectorView::refreshSections(const TextOverlay& o) {
    // The shared style code works on a list, so the single overlay is passed as a list of one,
    // whose values cannot disagree.
    refreshStyle({o});
    // Size, opacity, scale, rotation and position at the playhead, with their diamonds.
    for (const auto& [row, key] : keyframedRows_)
        refreshKeyframedRow(row, o, key);
    // Timing
    c_.start->setText(formatSeconds(o.timelineStart));
    // TextSliderRow ignores this while its slider is being dragged, so a refresh caused by the
    // drag does not disturb it.
    c_.duration->setValue(o.duration);
    // Word Animation
    const CaptionHighlightStyle style = o.captionHighlightStyle.value_or(CaptionHighlightStyle::none);
    c_.highlight->setState(textChoiceEntries<CaptionHighlightStyle>(), int(style), displayName(style));
    c_.highlightColor->setVisible(o.captionHighlightStyle.has_value());
    const CaptionHighlightColor highlight = o.captionHighlightColor.value_or(CaptionHighlightColor::yellow);
    c_.highlightColor->setColor(
        storedColorAsShown(highlight.red, highlight.green, highlight.blue, highlight.alpha));
    // This test guards the dereferences of wordTimings below, so showsWordStatistics may return
    // true only when the overlay has timings.
    const bool stats = showsWordStatistics(o);
    c_.wordStatistics->setVisible(stats);
    if (stats) {
        const double average = averageConfidence(*o.wordTimings);
        c_.wordCount->setText(tr("%1 words").arg(o.wordTimings->size()));
        c_.confidence->setText(formatConfidence(average));
        // The comparison is strict and uses the unrounded average: 0.704 and 0.698 both read
        // "70%", but the first gets the success colour and the second the warning colour. Exactly
        // 0.7 counts as a warning.
        const QString dot =
            QStringLiteral("background: %1; border-radius: 4px;")
                .arg(cssColor(average > 0.7 ? CutovaColors::success() : CutovaColors::warning()));
        // Setting a style sheet makes Qt restyle the widget, so it is done only when the colour
        // has changed.
        if (c_.confidenceDot->styleSheet() != dot) c_.confidenceDot->setStyleSheet(dot);
    }
}

} // namespace cutova
