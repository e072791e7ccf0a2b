/*
 * Keeps one effect's card in step with the effect it is handed and passes the user's edits to the
 * view model. The enable, remove and mode buttons leave effect_ alone; the card shows a change
 * once setEffect brings it. setEffect then updates the existing controls or, when the slider keys
 * differ, rebuilds them, and both paths end in updateControls. A playhead move takes a shorter
 * path that refreshes the slider rows and the colour editor and leaves the layout as it is.
 */
#include "inspector/EffectRowView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/ColorGradingEditors.h"
#include "inspector/EffectParameterLayout.h"
#include "inspector/KeyframeableParameterRow.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace cutova {
namespace {

// The keys in row order, without their ranges: two plans with equal keys count as the same set of
// controls.
std::vector<QString> keysOf(const std::vector<ParameterRowPlan>& plans) {
    std::vector<QString> keys;
    for (const auto& plan : plans)
        keys.push_back(plan.key);
    return keys;
}

} // namespace

EffectRowView::EffectRowView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                             QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID), effect_(std::move(effect)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    // This symbol and colour are placeholders: updateHeader, called at the end of the constructor,
    // sets those that match the effect's state.
    enableButton_ = new PlainButton(symbolButtonStyle(QStringLiteral("eye"), 11, CutovaColors::accent()), this);
    connect(enableButton_, &QAbstractButton::clicked, this,
            [this] { timelineVM_.toggleEffect(effect_.id, clipID_); });
    name_ = makeLabel(displayName(effect_.type), CutovaTypography::caption(), CutovaColors::textPrimary(), this);
    expandButton_ = new PlainButton(symbolButtonStyle(QStringLiteral("chevron.up"), 9, CutovaColors::textTertiary()), this);
    connect(expandButton_, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded_); });
    removeButton_ = new PlainButton(symbolButtonStyle(QStringLiteral("xmark"), 9, CutovaColors::textTertiary()), this);
    removeButton_->setToolTip(tr("Remove Effect"));
    connect(removeButton_, &QAbstractButton::clicked, this,
            [this] { timelineVM_.removeEffect(effect_.id, clipID_); });
    header->addWidget(enableButton_);
    header->addWidget(name_);
    header->addStretch(1);
    header->addWidget(expandButton_);
    header->addWidget(removeButton_);
    // A kind without catalogue ranges has nothing to unfold, so it gets no expand button.
    expandButton_->setVisible(!parameterRanges(effect_.type).empty());
    column->addLayout(header);

    controls_ = new QWidget(this);
    controlsLayout_ = new QVBoxLayout(controls_);
    controlsLayout_->setContentsMargins(0, 0, 0, 0);
    controlsLayout_->setSpacing(6);
    column->addWidget(controls_);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        fillMenu(menu, timelineVM_, effect_.id, clipID_);
        menu.exec(mapToGlobal(at));
    });
    // Both calls need the widgets made above: updateHeader styles the buttons and the name,
    // buildControls fills controlsLayout_.
    updateHeader();
    buildControls();
}

// Static, so a menu can be filled without a row. The entries hold copies of the ids but a
// reference to the view model, which must outlive the menu.
void EffectRowView::fillMenu(QMenu& menu, TimelineViewModel& timelineVM, const Uuid& effectID, const Uuid& clipID) {
    const QColor color = CutovaColors::textPrimary();
    menu.addAction(IconRegistry::icon(u"doc.on.doc", 14, color), QObject::tr("Copy Effect"),
                   [&timelineVM, effectID, clipID] { timelineVM.copyEffect(effectID, clipID); });
    // Asked once while the menu is filled, so the entry reflects what was copied at that moment.
    if (timelineVM.hasCopiedEffects())
        menu.addAction(IconRegistry::icon(u"paintbrush", 14, color), QObject::tr("Paste Effects"),
                       [&timelineVM, clipID] { timelineVM.pasteEffects(clipID); });
    menu.addSeparator();
    menu.addAction(IconRegistry::icon(u"trash", 14, color), QObject::tr("Delete Effect"),
                   [&timelineVM, effectID, clipID] { timelineVM.removeEffect(effectID, clipID); });
}

void EffectRowView::setEffect(Effect effect) {
    // Only the edited row changes during a drag; the others are handed the same effect again.
    if (effect == effect_) return;
    effect_ = std::move(effect);
    updateHeader();
    // Compared after effect_ is replaced, because the plan is read from the new effect. Switching
    // background removal to blur turns {feather} into {feather, blurRadius} and rebuilds; moving a
    // slider leaves the keys equal and keeps the widget being dragged. The namespace is spelled
    // out because the member parameterRows() hides the free function.
    if (keysOf(cutova::parameterRows(effect_)) != builtKeys_)
        buildControls();
    else
        updateControls();
}

// Collapsing only hides the controls. They stay built and still receive each new effect, so
// expanding shows current values.
void EffectRowView::setExpanded(bool expanded) {
    isExpanded_ = expanded;
    controls_->setVisible(expanded);
    updateHeader();
}

void EffectRowView::refreshAtPlayhead() {
    for (KeyframeableParameterRow* row : rows_)
        row->refresh();
    if (colorEditor_) colorEditor_->refreshAtPlayhead();
}

void EffectRowView::updateHeader() {
    const bool on = effect_.isEnabled;
    // Packs both flags into one number: enabled and expanded is 3, disabled and expanded 2,
    // enabled and collapsed 1. headerShown_ starts at -1, which matches none of them, so the first
    // call always styles the header.
    const int shown = (on ? 1 : 0) | (isExpanded_ ? 2 : 0);
    if (shown == headerShown_) return; // restyling a label is costly: only on a change
    headerShown_ = shown;
    enableButton_->setSymbol(on ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
    enableButton_->setForeground(on ? CutovaColors::accent() : CutovaColors::textTertiary());
    enableButton_->setToolTip(on ? tr("Disable Effect") : tr("Enable Effect"));
    name_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(cssColor(on ? CutovaColors::textPrimary() : CutovaColors::textMuted())));
    expandButton_->setSymbol(isExpanded_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    expandButton_->setToolTip(isExpanded_ ? tr("Collapse") : tr("Expand"));
}

void EffectRowView::buildControls() {
    // Taking an item hands it over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted.
    while (QLayoutItem* item = controlsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These hold plain pointers to the widgets just deleted, so they are emptied before anything
    // reads them again.
    rows_.clear();
    modeSegments_.clear();
    pitchReadout_ = nullptr;
    const auto plans = cutova::parameterRows(effect_);
    // Recorded at each build, as setEffect compares the next effect's keys with these.
    builtKeys_ = keysOf(plans);
    const EffectControlsLayout layout = controlsLayout(effect_.type);

    if (layout == EffectControlsLayout::backgroundRemoval) {
        auto* picker = new QWidget(controls_);
        auto* row = new QHBoxLayout(picker);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(makeLabel(tr("Mode"), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), picker));
        row->addStretch(1);
        auto* segments = new QWidget(picker);
        segments->setFixedWidth(180);
        auto* segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(2);
        // The two values lie on either side of the 0.5 threshold in isBlurMode. Their order also
        // matters: updateControls takes index 0 as transparent and index 1 as blur.
        const std::pair<QString, double> choices[] = {{tr("Transparent"), 0.0}, {tr("Blur"), 1.0}};
        for (const auto& [title, value] : choices) {
            PlainButtonStyle style;
            style.title = title;
            style.font = CutovaTypography::labelSmall();
            style.radius = 4;
            style.padding = {6, 3, 6, 3};
            auto* segment = new PlainButton(style, segments);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Copies the number into the lambda, since the loop variable is gone by the time of a
            // click.
            connect(segment, &QAbstractButton::clicked, this, [this, value = value] {
                // The undo state is saved before the write so that it holds the old mode, and the
                // live edit is closed right after, making each click one step.
                timelineVM_.saveUndoState(QStringLiteral("Change Effect"));
                timelineVM_.updateEffectParameter(effect_.id, clipID_, QStringLiteral("mode"), value);
                timelineVM_.finishLiveEdit();
            });
            segmentRow->addWidget(segment);
            modeSegments_.push_back(segment);
        }
        row->addWidget(segments);
        controlsLayout_->addWidget(picker);
    }
    // A colour tool gets its editor and no rows from the loop below, because its plan is empty.
    // The editor keeps its own rows, which is why refreshAtPlayhead calls it separately from
    // rows_.
    colorEditor_ = nullptr;
    switch (layout) {
    case EffectControlsLayout::colorWheels:
        colorEditor_ = new ColorWheelsGroupView(appState_, timelineVM_, clipID_, effect_, controls_);
        break;
    case EffectControlsLayout::rgbCurves:
        colorEditor_ = new CurveEditorView(appState_, timelineVM_, clipID_, effect_, controls_);
        break;
    case EffectControlsLayout::hslCorrection:
        colorEditor_ = new HSLCorrectionView(appState_, timelineVM_, clipID_, effect_, controls_);
        break;
    default: break;
    }
    if (colorEditor_) controlsLayout_->addWidget(colorEditor_);
    for (const ParameterRowPlan& plan : plans) {
        auto* row = new KeyframeableParameterRow(appState_, timelineVM_, clipID_, effect_, plan, controls_);
        rows_.push_back(row);
        controlsLayout_->addWidget(row);
    }
    if (layout == EffectControlsLayout::noiseReduction) {
        QFont italic = CutovaTypography::systemFont(9);
        italic.setItalic(true);
        controlsLayout_->addWidget(makeLabel(tr("Learns noise profile from first 0.25s of clip"), italic,
                                             CutovaColors::textTertiary(), controls_));
    }
    if (layout == EffectControlsLayout::pitchShift) {
        pitchReadout_ = makeLabel(QString(), CutovaTypography::systemFont(9), CutovaColors::textTertiary(), controls_);
        controlsLayout_->addWidget(pitchReadout_);
    }
    controls_->setVisible(isExpanded_);
    // Fills in what was built blank: the pitch readout has no text yet and neither mode segment is
    // marked as chosen.
    updateControls();
}

void EffectRowView::updateControls() {
    for (KeyframeableParameterRow* row : rows_)
        row->setEffect(effect_);
    // The editor is handed the effect only when its own copy differs, so right after a build, when
    // both are equal, this does nothing.
    if (colorEditor_ && !(colorEditor_->effect() == effect_)) colorEditor_->setEffect(effect_);
    // Shows the stored semitones and not a value at the playhead, so refreshAtPlayhead has no need
    // to update it.
    if (pitchReadout_) pitchReadout_->setText(tr("%1 semitones").arg(pitchReadout(effect_)));
    // Worked out for each kind, but used only for background removal: elsewhere modeSegments_ is
    // empty and the loop does not run.
    const int chosen = isBlurMode(effect_) ? 1 : 0;
    for (int i = 0; i < int(modeSegments_.size()); ++i) {
        PlainButtonStyle style = modeSegments_[i]->buttonStyle();
        style.fill = i == chosen ? CutovaColors::accent() : CutovaColors::surface();
        style.foreground = i == chosen ? CutovaColors::textPrimary() : CutovaColors::textSecondary();
        modeSegments_[i]->setButtonStyle(style);
        // Exposes the choice as a property, so it can be read from the button without comparing
        // colours.
        modeSegments_[i]->setProperty("selected", i == chosen);
    }
}

// Draws only the card's rounded background, without an outline; the child widgets paint themselves
// on top of it.
void EffectRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CutovaColors::backgroundTertiary());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

} // namespace cutova
