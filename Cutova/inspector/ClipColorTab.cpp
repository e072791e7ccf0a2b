/*
 * Builds the colour tab for one clip: matching to a reference clip, colour wheels, RGB curves and
 * a stack of HSL corrections. Clicks change the timeline through the view model or set values in
 * the app state; subscriptions to that state then call refresh, which looks the clip up again by
 * id and reconciles the widgets with its effects. Editors are matched to effects by id, so an
 * editor survives changes to its own effect, and playhead moves reach the editors without a full
 * refresh. A colour match runs asynchronously, from two extracted frames through a fit on a pool
 * thread to the engine, and its result is applied even if the section has gone by then.
 */
#include "inspector/ClipColorTab.h"

#include "analysis/ColorMatchService.h"
#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/Spinner.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/ColorGradingEditors.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace cutova {

namespace {

// Null when no project is open or the id is not found, and the callers here handle both. The
// result is used within the calling method and not stored, since a project change could leave it
// dangling.
const Clip* clipInProject(AppState& appState, const Uuid& id) {
    const auto& project = appState.currentProject.get();
    return project ? project->timeline.findClip(id) : nullptr;
}

// Keeps the clip's effect order and includes disabled effects. A null clip gives an empty list,
// which makes the tab show its state without effects. The pointers lead into the clip and are good
// only while its effects stay unchanged.
std::vector<const Effect*> colorEffectsOf(const Clip* clip, EffectType type) {
    std::vector<const Effect*> found;
    if (!clip) return found;
    for (const Effect& effect : clip->effects)
        if (effect.type == type) found.push_back(&effect);
    return found;
}

QLabel* colorSectionTitle(const QString& text, QWidget* parent) {
    return makeLabel(text, CutovaTypography::label(), CutovaColors::textTertiary(), parent);
}

// The inspector's action button drawn off: symbol and title in the accent on a faint accent fill.
PlainButton* colorAddButton(const QString& symbol, const QString& title, QWidget* parent) {
    auto* button = new PlainButton(
        accentTintButtonStyle(symbol, 13, title, CutovaTypography::caption(), {12, 8, 12, 8}, 8), parent);
    // Fills the width of the section while the height stays at the button's own.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

PlainButton* colorSymbolButton(const QString& symbol, double size, const QColor& color, QWidget* parent) {
    return new PlainButton(symbolButtonStyle(symbol, size, color), parent);
}

// Returns the box to be placed in the tab and hands back its layout through column, which the
// caller then fills. The box owns the layout.
QWidget* colorSection(QWidget* parent, QVBoxLayout*& column) {
    auto* box = new QWidget(parent);
    column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return box;
}

} // namespace

// ---- colour match

ColorMatchSectionView::ColorMatchSectionView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                             QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID) {
    setObjectName(QStringLiteral("colorMatch"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(colorSectionTitle(QStringLiteral("Match Color"), this));
    select_ = colorAddButton(QStringLiteral("eyedropper"), QStringLiteral("Select Reference"), this);
    select_->setObjectName(QStringLiteral("selectReference"));
    select_->setToolTip(tr("Pick the clip to match on the timeline"));
    // The click just raises a flag in the app state; the subscription at the end of this
    // constructor then redraws the button as waiting for a pick.
    connect(select_, &QAbstractButton::clicked, this, [this] { appState_.colorMatchSelectingReference = true; });
    column->addWidget(select_);
    referenceRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(referenceRow_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    auto* film = new QLabel(referenceRow_);
    film->setPixmap(IconRegistry::pixmap(u"film", 10, CutovaColors::textSecondary()));
    row->addWidget(film);
    referenceName_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), referenceRow_);
    row->addWidget(referenceName_, 1);
    clear_ = colorSymbolButton(QStringLiteral("xmark.circle.fill"), 11, CutovaColors::textTertiary(), referenceRow_);
    clear_->setToolTip(tr("Clear Reference"));
    // Clearing the id is enough: the tab subscribes to it and calls refresh here, which hides this
    // row and the Match button.
    connect(clear_, &QAbstractButton::clicked, this, [this] { appState_.colorMatchReferenceClipID = std::nullopt; });
    row->addWidget(clear_);
    column->addWidget(referenceRow_);
    match_ = colorAddButton(QStringLiteral("wand.and.stars"), QStringLiteral("Match"), this);
    match_->setObjectName(QStringLiteral("matchColor"));
    match_->setToolTip(tr("Match this clip's color and exposure to the reference"));
    // The progress indicator sits at the trailing end of the button while a match runs.
    auto* matchRow = new QHBoxLayout(match_);
    matchRow->setContentsMargins(12, 0, 12, 0);
    matchRow->addStretch(1);
    progress_ = new Spinner(12, CutovaColors::accent(), match_);
    progress_->hide();
    matchRow->addWidget(progress_);
    connect(match_, &QAbstractButton::clicked, this, &ColorMatchSectionView::match);
    column->addWidget(match_);
    error_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::error(), this);
    error_->setObjectName(QStringLiteral("colorMatchError"));
    error_->setWordWrap(true);
    // The error and note labels stay hidden while empty, so they leave no gap in the column.
    error_->hide();
    column->addWidget(error_);
    note_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), this);
    note_->setObjectName(QStringLiteral("colorMatchNote"));
    note_->setWordWrap(true);
    note_->hide();
    column->addWidget(note_);
    auto* description = makeLabel(QStringLiteral("Match the color and exposure of this clip to a reference clip."),
                                  CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this);
    description->setWordWrap(true);
    column->addWidget(description);
    // The section listens to the picking flag alone. Changes of the reference and of the project
    // reach it through the tab, which calls refresh from its own subscriptions.
    appState_.colorMatchSelectingReference.subscribe(this, [this](bool) { refresh(); });
    refresh();
}

// Redraws from three inputs: the reference id, the picking flag and whether a match is running. An
// id whose clip is no longer in the project counts as no reference, so the row and the Match
// button disappear with the clip.
void ColorMatchSectionView::refresh() {
    const auto id = appState_.colorMatchReferenceClipID.get();
    const Clip* reference = id ? clipInProject(appState_, *id) : nullptr;
    referenceRow_->setVisible(reference != nullptr);
    match_->setVisible(reference != nullptr);
    // A missing or empty label falls back to the media's file name.
    if (reference)
        referenceName_->setText(reference->label && !reference->label->isEmpty() ? *reference->label : reference->mediaReference.fileName);
    const bool picking = appState_.colorMatchSelectingReference.get();
    select_->setTitle(picking ? QStringLiteral("Click a clip...") : QStringLiteral("Select Reference"));
    PlainButtonStyle style = select_->buttonStyle();
    // A running match takes precedence over picking, and picking over the idle look. The style is
    // read, altered and set back so that the symbol, font and padding survive.
    style.foreground = isMatching_ ? CutovaColors::textMuted() : picking ? CutovaColors::textPrimary() : CutovaColors::accent();
    style.fill = withOpacity(CutovaColors::accent(), picking ? 0.15 : 0.08);
    select_->setButtonStyle(style);
    select_->setEnabled(!isMatching_);
    // PlainButton never dims itself: a running match draws the buttons muted.
    match_->setForeground(isMatching_ ? CutovaColors::textMuted() : CutovaColors::accent());
    match_->setEnabled(!isMatching_);
    progress_->setVisible(isMatching_);
}

// The flag must be set before refresh, which derives the button colours, their enabled state and
// the spinner from it.
void ColorMatchSectionView::setMatching(bool matching) {
    isMatching_ = matching;
    refresh();
}

// An empty message hides the label, so this also serves to clear an old error.
void ColorMatchSectionView::showError(const QString& message) {
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
}

void ColorMatchSectionView::showNote(const QString& message) {
    note_->setText(message);
    note_->setVisible(!message.isEmpty());
}

namespace {

// What a look the match cannot undo or reach leaves, in words: "It still looks darker and paler
// than the reference: …", the larger differences first (at most three), then why.
QString lookLeftNote(const ColorMatchService::Outcome& outcome) {
    // Each row pairs a signed remainder with the word for a negative and for a positive value: a
    // lightnessLeft below zero reads as darker, one above zero as lighter.
    const struct {
        double value;
        const char* below;
        const char* above;
    } parts[] = {{outcome.lightnessLeft, "darker", "lighter"},
                 {outcome.chromaLeft, "paler", "more colorful"},
                 {outcome.contrastLeft, "flatter", "more contrasty"},
                 {outcome.warmthLeft, "cooler", "warmer"},
                 {outcome.tintShiftLeft, "greener", "more magenta"}};
    std::vector<std::pair<double, QString>> seen;
    // Remainders smaller in size than the noticeable threshold are not mentioned. The size is kept
    // for sorting, as the sign is already spent on the choice of word.
    for (const auto& part : parts)
        if (std::abs(part.value) >= ColorMatchService::noticeableTint)
            seen.emplace_back(std::abs(part.value),
                              QString::fromLatin1(part.value < 0 ? part.below : part.above));
    // Largest first; the stable sort leaves equal sizes in the order of the table above.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (seen.size() > 3) seen.resize(3);
    QString words;
    // Joins with commas and a final "and": one word gives "darker", two give "darker and paler",
    // three give "darker, paler and flatter".
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i > 0) words += i + 1 == seen.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        words += seen[i].second;
    }
    // Why, by the first look that stands in the way: over the clip, in it, over the reference, in it.
    const QString settings = QStringLiteral("exposure, brightness, contrast, saturation and temperature");
    auto layers = [](int count) {
        return count > 1 ? QStringLiteral("the adjustment layers") : QStringLiteral("the adjustment layer");
    };
    QString why;
    // The order of the cases matters, as several can hold at once and just the first is told. With
    // two layers over the clip the sentence begins "the adjustment layers above it change", with
    // one "the adjustment layer above it changes". The last case is what remains: the reference's
    // own effects.
    if (outcome.layersOverClip > 0)
        why = QStringLiteral("%1 above it %2 the picture more than this clip's own %3 can undo.")
                  .arg(layers(outcome.layersOverClip),
                       outcome.layersOverClip > 1 ? QStringLiteral("change") : QStringLiteral("changes"),
                       settings);
    else if (outcome.clipKeepsOwnLook)
        why = QStringLiteral("its other effects change the picture more than its %1 can undo.").arg(settings);
    else if (outcome.layersOverReference > 0)
        why = QStringLiteral("this clip's own %1 cannot reach the look of %2 above the reference.")
                  .arg(settings, layers(outcome.layersOverReference));
    else
        why = QStringLiteral("this clip's own %1 cannot reach the look of the reference's effects.")
                  .arg(settings);
    return QStringLiteral("It still looks %1 than the reference: %2").arg(words, why);
}

} // namespace

// Turns an outcome into the text under the button. An empty result means there is nothing to tell,
// and showNote then hides the label.
QString ColorMatchSectionView::noteFor(const ColorMatchService::Outcome& outcome) {
    const QString nothing =
        QStringLiteral("No setting brings this clip closer to the reference, so nothing was changed.");
    // A remaining difference in look is told first and rules out the tint sentences below. If the
    // match was no closer either, the sentence that nothing was changed comes before it.
    if (outcome.lookLeavesDifference())
        return outcome.isCloser ? lookLeftNote(outcome) : nothing + QLatin1Char(' ') + lookLeftNote(outcome);
    if (!outcome.isCloser) return nothing;
    // The sign picks the sentence: below zero is green, above zero magenta, and exactly zero
    // leaves no note.
    const double tint = outcome.tintToTell();
    if (tint < 0)
        return QStringLiteral("A green tint is left: exposure, contrast, saturation and temperature cannot correct it.");
    if (tint > 0)
        return QStringLiteral("A magenta tint is left: exposure, contrast, saturation and temperature cannot correct it.");
    return {};
}

void ColorMatchSectionView::match() {
    // One match at a time per section: a second call during a run would start another chain, and
    // the first to finish would clear the busy state of both.
    if (isMatching_) return;
    const auto referenceID = appState_.colorMatchReferenceClipID.get();
    const Clip* target = clipInProject(appState_, clipID_);
    const Clip* reference = referenceID ? clipInProject(appState_, *referenceID) : nullptr;
    // Returns before the old messages are cleared or the busy state is set, so a missing clip
    // leaves the section as it was.
    if (!target || !reference) return;
    showError({});
    showNote({});
    setMatching(true);
    // The middle of each clip's stretch of its file, whatever its place, speed or the playhead,
    // seen as each is drawn: through its own effects and the adjustment layers over it there.
    auto targetFrame = ColorMatchService::extractFrame(target->mediaReference.url,
                                                       target->mediaStart + target->mediaDuration * 0.5);
    auto referenceFrame = ColorMatchService::extractFrame(reference->mediaReference.url,
                                                          reference->mediaStart + reference->mediaDuration * 0.5);
    // The project can be dereferenced without a check, because both clips have just been found in
    // it.
    const auto& layers = appState_.currentProject.get()->timeline.adjustmentTracks;
    // The look is asked for at a time counted from the clip's start, the frame above at a time in
    // the file. With a mediaStart of 4 and a mediaDuration of 10, the frame is taken at 9 and the
    // look at 5. Both looks are worked out now, so later edits do not affect the running match.
    const auto targetLook = ColorMatchLook::ofClip(*target, target->mediaDuration * 0.5, layers);
    const auto referenceLook = ColorMatchLook::ofClip(*reference, reference->mediaDuration * 0.5, layers);
    // The engine outlives the section: the match applies to the clip it was started for even when
    // the user inspects another clip meanwhile; the section, if still there, shows the outcome.
    QPointer<ColorMatchSectionView> section(this);
    // Copied out of the section with the clip id, because the continuations below must not touch
    // this: the section may be deleted while they wait.
    QPointer<TimelineViewModel> engine(&timelineVM_);
    const Uuid clipID = clipID_;
    // Shared ending of the success and failure paths. It does nothing once the section is gone;
    // otherwise it ends the busy state and sets both texts, where an empty one hides its label.
    auto finish = [section](const QString& error, const QString& note = {}) {
        if (!section) return;
        section->setMatching(false);
        section->showError(error);
        section->showNote(note);
    };
    // Both frames were requested above and are awaited in turn. The view model is the context, so
    // the continuation runs on its thread and does not depend on the section. The lambda is
    // mutable because cancelling or continuing the captured future changes it.
    targetFrame.then(&timelineVM_, [engine, clipID, referenceFrame, finish, targetLook,
                                    referenceLook](Result<QImage> targetImage) mutable {
        if (!targetImage) {
            // Without the target's frame the reference's is of no use, so its extraction is
            // cancelled.
            referenceFrame.cancel();
            return finish(QStringLiteral("Could not match: %1").arg(targetImage.error().message));
        }
        referenceFrame.then(engine.data(), [engine, clipID, targetImage, finish, targetLook,
                                            referenceLook](Result<QImage> referenceImage) {
            if (!referenceImage)
                return finish(QStringLiteral("Could not match: %1").arg(referenceImage.error().message));
            // Fitting draws the clip's frame a few hundred times: off the main thread.
            auto outcome = QtConcurrent::run(QThreadPool::globalInstance(),
                                             [targetImage, referenceImage, targetLook, referenceLook] {
                                                 // Images and looks are both passed with the
                                                 // reference first and the target second; swapping
                                                 // them would fit the reference to this clip. The job
                                                 // works on captured copies and touches no widget.
                                                 return ColorMatchService::match(referenceImage.value(),
                                                                                 targetImage.value(), referenceLook,
                                                                                 targetLook);
                                             });
            // Continues on the view model's thread again, where the timeline and the widgets may
            // be changed.
            outcome.then(engine.data(), [engine, clipID, finish](const ColorMatchService::Outcome& match) {
                // A match that would bring the clip no closer is not applied at all.
                if (engine && match.isCloser) engine->matchColor(match.settings, clipID);
                // Runs whether or not the settings were applied, so the user also learns when
                // nothing was changed. The empty error hides that label.
                finish({}, noteFor(match));
            });
        });
    });
}

// ---- wheels placeholder

ColorWheelsPlaceholder::ColorWheelsPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wheelsPlaceholder"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Add color wheels"));
    // The height follows from the label font, so it is fixed here from the same sum that sizeHint
    // returns.
    setFixedHeight(sizeHint().height());
}

// Room for three circles of 70 with two gaps of 8, which makes 226 wide, and a label line with 4
// pixels between it and the circles.
QSize ColorWheelsPlaceholder::sizeHint() const {
    const int label = QFontMetrics(CutovaTypography::labelSmall()).height();
    return {3 * 70 + 2 * 8, label + 4 + 70};
}

void ColorWheelsPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int label = QFontMetrics(CutovaTypography::labelSmall()).height();
    // Centres the group: at a width of 300 the first circle's cell starts at 37. The cells then
    // follow every 78 pixels, 70 for the circle and 8 for the gap, at 115 and 193.
    const double left = (width() - (3 * 70 + 2 * 8)) / 2.0;
    QColor outline = CutovaColors::textTertiary();
    outline.setAlphaF(0.3);
    int i = 0;
    for (const char* name : {"Lift", "Gamma", "Gain"}) {
        const double x = left + i++ * 78;
        p.setFont(CutovaTypography::labelSmall());
        p.setPen(CutovaColors::textTertiary());
        p.drawText(QRectF(x, 0, 70, label), Qt::AlignCenter, QString::fromLatin1(name));
        p.setPen(QPen(outline, 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel offset and the diameter of 69 keep the one pixel outline inside its 70
        // pixel cell.
        p.drawEllipse(QRectF(x + 0.5, label + 4.5, 69, 69));
    }
}

// Acts like a button: the release must come from the left button and lie inside, so dragging off
// the widget before letting go cancels the click.
void ColorWheelsPlaceholder::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// ---- the tab

ClipColorTab::ClipColorTab(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID) {
    setObjectName(QStringLiteral("clipColorTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    colorMatch_ = new ColorMatchSectionView(appState, timelineVM, clipID, this);
    column->addWidget(colorMatch_);

    // Colour wheels.
    column->addWidget(makeDividerLine(this));
    QVBoxLayout* wheels = nullptr;
    column->addWidget(colorSection(this, wheels));
    auto* wheelsHeader = new QHBoxLayout;
    wheelsHeader->addWidget(colorSectionTitle(QStringLiteral("Color Wheels"), this));
    wheelsHeader->addStretch(1);
    wheelsReset_ = colorSymbolButton(QStringLiteral("arrow.counterclockwise"), 10, CutovaColors::textTertiary(), this);
    wheelsReset_->setObjectName(QStringLiteral("resetWheels"));
    wheelsReset_->setToolTip(QStringLiteral("Reset color wheels"));
    // The effect id is read from the editor at the time of the click, as refresh may have replaced
    // the editor since. Without an editor the click does nothing.
    connect(wheelsReset_, &QAbstractButton::clicked, this, [this] {
        if (wheels_) timelineVM_.removeEffect(wheels_->effect().id, clipID_);
    });
    wheelsHeader->addWidget(wheelsReset_);
    wheels->addLayout(wheelsHeader);
    // This layout holds the editor as well as the placeholder and its hint; refresh shows either
    // the one or the other two.
    wheelsBody_ = new QVBoxLayout;
    wheelsBody_->setSpacing(8);
    wheels->addLayout(wheelsBody_);
    wheelsPlaceholder_ = new ColorWheelsPlaceholder(this);
    // Adds the effect and leaves the widgets alone. Refresh swaps the placeholder for an editor
    // once the project holds the effect.
    connect(wheelsPlaceholder_, &ColorWheelsPlaceholder::clicked, this,
            [this] { timelineVM_.addEffect(EffectType::colorWheels, clipID_); });
    wheelsBody_->addWidget(wheelsPlaceholder_);
    QFont hintFont = CutovaTypography::systemFont(9);
    hintFont.setItalic(true);
    wheelsHint_ = makeLabel(QStringLiteral("Tap to activate color wheels"), hintFont, CutovaColors::textTertiary(), this);
    wheelsBody_->addWidget(wheelsHint_);

    // RGB curves.
    column->addWidget(makeDividerLine(this));
    QVBoxLayout* curves = nullptr;
    column->addWidget(colorSection(this, curves));
    curvesHeader_ = new QWidget(this);
    auto* curvesRow = new QHBoxLayout(curvesHeader_);
    curvesRow->setContentsMargins(0, 0, 0, 0);
    curvesRow->addWidget(colorSectionTitle(QStringLiteral("RGB Curves"), curvesHeader_));
    curvesRow->addStretch(1);
    curvesRemove_ = colorSymbolButton(QStringLiteral("xmark"), 9, CutovaColors::textTertiary(), curvesHeader_);
    curvesRemove_->setObjectName(QStringLiteral("removeCurves"));
    curvesRemove_->setToolTip(tr("Remove RGB Curves"));
    connect(curvesRemove_, &QAbstractButton::clicked, this, [this] {
        if (curves_) timelineVM_.removeEffect(curves_->effect().id, clipID_);
    });
    curvesRow->addWidget(curvesRemove_);
    curves->addWidget(curvesHeader_);
    curvesBody_ = new QVBoxLayout;
    curves->addLayout(curvesBody_);
    addCurves_ = colorAddButton(QStringLiteral("point.topleft.down.to.point.bottomright.curvepath"),
                           QStringLiteral("Add RGB Curves"), this);
    addCurves_->setObjectName(QStringLiteral("addCurves"));
    addCurves_->setAccessibleName(tr("Add RGB Curves"));
    connect(addCurves_, &QAbstractButton::clicked, this, [this] { timelineVM_.addEffect(EffectType::rgbCurves, clipID_); });
    curves->addWidget(addCurves_);

    // HSL correction.
    column->addWidget(makeDividerLine(this));
    QVBoxLayout* hsl = nullptr;
    column->addWidget(colorSection(this, hsl));
    hsl->addWidget(colorSectionTitle(QStringLiteral("HSL Correction"), this));
    // The cards have a layout of their own, without the add button, so that a card's index in it
    // equals its place in cardOrder_.
    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setSpacing(8);
    hsl->addLayout(cardsLayout_);
    addHSL_ = colorAddButton(QStringLiteral("paintpalette.fill"), QStringLiteral("Add HSL Correction"), this);
    addHSL_->setObjectName(QStringLiteral("addHSL"));
    addHSL_->setAccessibleName(tr("Add HSL Correction"));
    connect(addHSL_, &QAbstractButton::clicked, this, [this] { timelineVM_.addEffect(EffectType::hslCorrection, clipID_); });
    hsl->addWidget(addHSL_);
    column->addStretch(1); // a taller host leaves the room below the sections

    // A project change refreshes the whole tab, including the match section, whose reference clip
    // may have been renamed or removed.
    appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    appState_.colorMatchReferenceClipID.subscribe(this, [this](const auto&) { colorMatch_->refresh(); });
    // The playhead moves often, so it just updates the editors that exist and skips the
    // reconciling done in refresh.
    appState_.playheadClock.time.subscribe(this, [this](double) {
        if (wheels_) wheels_->refreshAtPlayhead();
        if (curves_) curves_->refreshAtPlayhead();
        for (auto& [id, card] : cards_) card.editor->refreshAtPlayhead();
    });
    refresh();
}

// Brings the widgets in line with the clip's current effects and can be called at any time. If the
// clip is gone, the editors and cards are removed and the controls for adding effects are shown.
void ClipColorTab::refresh() {
    const Clip* clip = clipInProject(appState_, clipID_);
    colorMatch_->refresh();

    // Wheels: the first effect of the kind, its editor kept while the same effect stays first.
    const auto wheelEffects = colorEffectsOf(clip, EffectType::colorWheels);
    const Effect* wheel = wheelEffects.empty() ? nullptr : wheelEffects.front();
    // The editor goes when its effect is gone or another effect has become the first of its kind.
    // It is hidden at once but deleted later, since this refresh may have been set off by a signal
    // from inside the editor itself.
    if (wheels_ && (!wheel || wheel->id != wheels_->effect().id)) {
        wheels_->hide();
        wheels_->deleteLater();
        wheels_ = nullptr;
    }
    if (wheel && !wheels_) {
        wheels_ = new ColorWheelsGroupView(appState_, timelineVM_, clipID_, *wheel, this);
        // Index 0 puts the editor above the hidden placeholder and hint, which stay in the layout
        // for reuse.
        wheelsBody_->insertWidget(0, wheels_);
    } else if (wheel && !(wheels_->effect() == *wheel)) {
        // Reached when the same effect has new contents. An equal effect is skipped, so unrelated
        // project changes do not disturb the editor.
        wheels_->setEffect(*wheel);
    }
    wheelsReset_->setVisible(wheel != nullptr);
    wheelsPlaceholder_->setVisible(!wheel);
    wheelsHint_->setVisible(!wheel);

    // Curves: the same.
    const auto curveEffects = colorEffectsOf(clip, EffectType::rgbCurves);
    const Effect* curve = curveEffects.empty() ? nullptr : curveEffects.front();
    if (curves_ && (!curve || curve->id != curves_->effect().id)) {
        curves_->hide();
        curves_->deleteLater();
        curves_ = nullptr;
    }
    if (curve && !curves_) {
        curves_ = new CurveEditorView(appState_, timelineVM_, clipID_, *curve, this);
        curvesBody_->addWidget(curves_);
    } else if (curve && !(curves_->effect() == *curve)) {
        curves_->setEffect(*curve);
    }
    // The header with its remove button and the add button stand in for each other, so one of the
    // two is shown at a time.
    curvesHeader_->setVisible(curve != nullptr);
    addCurves_->setVisible(!curve);

    // HSL cards, by effect id, numbered by their place among the clip's corrections.
    const auto hslEffects = colorEffectsOf(clip, EffectType::hslCorrection);
    // Cards that still have an effect are moved from cards_ into kept. What is left in cards_
    // after the loop therefore belongs to effects that are gone.
    std::map<Uuid, HSLCard> kept;
    std::vector<Uuid> order;
    for (size_t i = 0; i < hslEffects.size(); ++i) {
        const Effect& effect = *hslEffects[i];
        HSLCard card;
        if (auto found = cards_.find(effect.id); found != cards_.end()) {
            // Copied before the erase, which invalidates the iterator. The copy shares the same
            // widgets, as the card holds pointers to them.
            card = found->second;
            cards_.erase(found);
            if (!(card.editor->effect() == effect)) card.editor->setEffect(effect);
        } else {
            card.card = new QWidget(this);
            card.card->setObjectName(QStringLiteral("hslCard"));
            // A plain QWidget paints no style sheet background without this attribute. The
            // selector by object name keeps the style off the card's children.
            card.card->setAttribute(Qt::WA_StyledBackground);
            card.card->setStyleSheet(QStringLiteral("#hslCard { background: %1; border-radius: 6px; }")
                                         .arg(cssColor(CutovaColors::backgroundTertiary())));
            auto* stack = new QVBoxLayout(card.card);
            stack->setContentsMargins(8, 8, 8, 8);
            stack->setSpacing(6);
            auto* header = new QHBoxLayout;
            card.title = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textSecondary(), card.card);
            header->addWidget(card.title);
            header->addStretch(1);
            card.enable = colorSymbolButton(QStringLiteral("eye"), 11, CutovaColors::accent(), card.card);
            // The handlers hold a copy of the id, because effect refers into the project and will
            // not outlive this call reliably.
            const Uuid id = effect.id;
            connect(card.enable, &QAbstractButton::clicked, this, [this, id] { timelineVM_.toggleEffect(id, clipID_); });
            header->addWidget(card.enable);
            card.remove = colorSymbolButton(QStringLiteral("xmark"), 9, CutovaColors::textTertiary(), card.card);
            card.remove->setToolTip(tr("Remove HSL Correction"));
            connect(card.remove, &QAbstractButton::clicked, this, [this, id] { timelineVM_.removeEffect(id, clipID_); });
            header->addWidget(card.remove);
            stack->addLayout(header);
            card.editor = new HSLCorrectionView(appState_, timelineVM_, clipID_, effect, card.card);
            stack->addWidget(card.editor);
        }
        // Numbers follow the current position and are set on each pass: when the first of three
        // corrections is removed, the former HSL 2 becomes HSL 1.
        card.title->setText(QStringLiteral("HSL %1").arg(i + 1));
        card.enable->setSymbol(effect.isEnabled ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
        card.enable->setForeground(effect.isEnabled ? CutovaColors::accent() : CutovaColors::textTertiary());
        card.enable->setToolTip(effect.isEnabled ? tr("Disable Effect") : tr("Enable Effect"));
        kept.emplace(effect.id, card);
        order.push_back(effect.id);
    }
    // Must run before cards_ is overwritten below, as it still holds the leftovers. Taking them
    // out of the layout now also keeps the indices in the last loop right.
    for (auto& [id, card] : cards_) {
        cardsLayout_->removeWidget(card.card);
        card.card->hide();
        card.card->deleteLater(); // it may hold the button whose click removed it
    }
    cards_ = std::move(kept);
    cardOrder_ = std::move(order);
    // Moves just the cards that are out of place. Going from A, B, C to C, A, B, card C is found
    // at 2 and put at 0, after which A and B already fit. A new card has index -1 and so is
    // inserted.
    for (int i = 0; i < int(cardOrder_.size()); ++i) {
        QWidget* card = cards_.at(cardOrder_[size_t(i)]).card;
        if (cardsLayout_->indexOf(card) != i) {
            cardsLayout_->removeWidget(card);
            cardsLayout_->insertWidget(i, card);
        }
    }
}

// Follows cardOrder_, the order on screen, because the map itself is sorted by id. Each id in
// cardOrder_ has an entry in cards_, as refresh fills both together.
std::vector<ClipColorTab::HSLCard> ClipColorTab::hslCards() const {
    std::vector<HSLCard> result;
    for (const Uuid& id : cardOrder_) result.push_back(cards_.at(id));
    return result;
}

// The tab is created without a parent, so the caller owns it until it is placed in a widget or
// layout that takes it over.
QWidget* makeClipColorTab(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID) {
    return new ClipColorTab(appState, timelineVM, clipID);
}

} // namespace cutova
