/*
 * Builds the inspector's video controls for one clip and turns clicks and drags into edits of the
 * project. Each section creates its widgets once in its constructor; refresh then copies the
 * clip's current state into them, so handlers don't redraw the controls themselves but rely on a
 * later refresh. Edits go through the timeline view model: a slider first saves an undo state,
 * then sends live parameter changes, then calls finishLiveEdit, and the mask and mode buttons
 * follow the same order in one click. Sections whose handlers need the clip between refreshes keep
 * a copy of it, while a mask card keeps a copy of its effect. Reframing and stabilising also
 * depend on analysis callbacks held by the inspector state, which may be unset and are tested
 * before use.
 */
#include "inspector/ClipVideoSections.h"

#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/KeyframeableParameterRow.h"
#include "model/CanvasRatio.h"
#include "state/AppState.h"
#include "timeline/EffectOperations.h"
#include "timeline/PropertyKeyframeOperations.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace clip_video_sections {

// Undo label shared by the transform sliders, the mask controls and the stabilisation mode.
const QString kChangeEffect = QStringLiteral("Change Effect");

// Takes a fraction, not a percentage: 1.5 gives "150%" and 0.256 gives "26%", as %.0f rounds to a
// whole number.
QString percent(double v) {
    return QString::asprintf("%.0f%%", v * 100);
}

// Effects may lack a parameter, so each caller supplies the value that stands for "not stored".
// Callers reading the same key should pass the same fallback, or the controls would disagree about
// an unset parameter.
double storedOr(const Effect& effect, const QString& key, double fallback) {
    const auto found = effect.parameters.find(key);
    return found == effect.parameters.end() ? fallback : found->second;
}

// The pointer refers into the clip's own effects vector, so it is valid only while that clip lives
// and its effects are not added to or removed. Null means that no effect has this id.
const Effect* findEffect(const Clip& clip, const Uuid& id) {
    for (const Effect& effect : clip.effects)
        if (effect.id == id) return &effect;
    return nullptr;
}

} // namespace clip_video_sections

// --- transform

const std::vector<TransformRowPlan>& transformRowPlans() {
    // Built on first call and kept for the program's life, so callers may hold the reference. The
    // order here is the order of the rows on screen. Scale names two keys, so one slider sets both
    // axes. The last field ties typed text to the stored value: typing 50 in the Opacity row, with
    // 100 there, stores 0.5, while the rows with 1 store what is typed.
    static const std::vector<TransformRowPlan> plans = {
        {QStringLiteral("Scale"), EffectType::scale, QStringLiteral("x"), QStringLiteral("y"), {0.1, 5.0}, 1.0, clip_video_sections::percent, 100},
        {QStringLiteral("Position X"), EffectType::position, QStringLiteral("translateX"), {}, {-1.0, 1.0}, 0,
         [](double v) { return QString::asprintf("%.2f", v); }, 1},
        {QStringLiteral("Position Y"), EffectType::position, QStringLiteral("translateY"), {}, {-1.0, 1.0}, 0,
         [](double v) { return QString::asprintf("%.2f", v); }, 1},
        {QStringLiteral("Rotation"), EffectType::rotation, QStringLiteral("degrees"), {}, {-360, 360}, 0,
         [](double v) { return QString::asprintf("%.1f°", v); }, 1},
        {QStringLiteral("Opacity"), EffectType::opacity, QStringLiteral("value"), {}, {0, 1.0}, 1.0, clip_video_sections::percent, 100},
    };
    return plans;
}

TransformParameterRow::TransformParameterRow(InspectorContext& context, TransformRowPlan plan, QWidget* parent)
    : QWidget(parent), ctx_(context), plan_(std::move(plan)) {
    // The plan is moved into plan_ before the slider is built, so everything below must read
    // plan_; the constructor's parameter has already been emptied.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The slider gets two callbacks: the first runs when an edit starts and saves the undo state,
    // the second for each new value. The first reaches slider_ through this, because the member is
    // not yet assigned while these arguments are being built.
    slider_ = new EffectParameterSlider(
        plan_.label, plan_.defaultValue, plan_.range,
        [this] {
            // A typed value adds a missing effect before its step, so undo keeps the effect; a drag
            // takes its step first, so undo removes the effect it made.
            if (!slider_->isDragging()) ctx_.timelineVM.ensureEffect(plan_.type, ctx_.clipID);
            ctx_.timelineVM.saveUndoState(clip_video_sections::kChangeEffect);
        },
        [this](double value) { write(value); }, this);
    // Closes the run of live changes made by write, so that the whole drag ends as one edit.
    slider_->setOnEditingEnd([this] { ctx_.timelineVM.finishLiveEdit(); });
    slider_->setValueDisplay({plan_.format, plan_.typedScale});
    layout->addWidget(slider_);
}

// Stores one slider value. It asks for the effect again because a drag's start callback does not
// create it; the first value of the drag does. Without an effect id there is nothing to write to,
// and the value is dropped.
void TransformParameterRow::write(double value) {
    const auto effectID = ctx_.timelineVM.ensureEffect(plan_.type, ctx_.clipID);
    if (!effectID) return;
    ctx_.timelineVM.updateEffectParameter(*effectID, ctx_.clipID, plan_.key, value);
    // For the Scale row this writes y with the value just given to x, so 1.5 scales both axes
    // alike. refresh reads back only the main key, so x is what the slider shows.
    if (!plan_.linkedKey.isEmpty()) ctx_.timelineVM.updateEffectParameter(*effectID, ctx_.clipID, plan_.linkedKey, value);
}

// Picks the value to show from three sources in order: the parameter's value at the playhead, the
// value stored in the effect, then the plan's default. A clip with no opacity effect therefore
// shows 100%, from the default of 1.0.
void TransformParameterRow::refresh(const Clip& clip) {
    double value = plan_.defaultValue;
    if (const auto effectID = firstEffectOfType(clip, plan_.type)) {
        if (const auto atPlayhead = ctx_.timelineVM.currentParameterValue(clip.id, *effectID, plan_.key))
            value = *atPlayhead;
        else if (const Effect* effect = clip_video_sections::findEffect(clip, *effectID))
            value = clip_video_sections::storedOr(*effect, plan_.key, plan_.defaultValue);
    }
    slider_->setValue(value);
}

// Compares shapes, not sizes. Anything that cannot be compared, such as missing dimensions, no
// project or a canvas without a ratio, counts as fitting, so the caller dims the reframe button in
// those cases.
bool clipFitsCanvas(const Clip& clip, const Project* project) {
    const auto& media = clip.mediaReference;
    // The height test also keeps the division below from dividing by zero.
    if (!media.width || !media.height || *media.height < 1 || !project) return true;
    const auto canvas = aspectRatio(project->settings.canvasRatio);
    if (!canvas) return true;
    // The tolerance absorbs sizes that only nearly match a ratio. On a 16:9 canvas (1.7778), 1366
    // by 768 media gives 1.7786, a difference of about 0.001, and fits; 1080 by 1920 gives 0.5625
    // and does not.
    return std::abs(*canvas - double(*media.width) / double(*media.height)) < 0.01;
}

TransformSection::TransformSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    diamond_ = new KeyframeDiamond(this);
    connect(diamond_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.toggleTransformKeyframe(ctx_.clipID); });
    header->addWidget(diamond_);
    header->addWidget(inspectorSectionTitle(tr("Transform"), this));
    header->addStretch(1);
    PlainButtonStyle resetStyle;
    resetStyle.symbol = QStringLiteral("arrow.counterclockwise");
    resetStyle.symbolSize = 10;
    resetStyle.foreground = CutovaColors::textTertiary();
    reset_ = new PlainButton(resetStyle, this);
    reset_->setToolTip(tr("Reset all transforms"));
    // Works from shown_, the copy kept by refresh, as the clip passed to refresh may be gone by
    // the time of the click. A type the clip doesn't have is skipped and leaves no undo step.
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        // One "Remove Effect" step per transform effect, in the rows' order.
        for (EffectType type : {EffectType::scale, EffectType::position, EffectType::rotation, EffectType::opacity})
            if (const auto id = firstEffectOfType(shown_, type)) ctx_.timelineVM.removeEffect(*id, ctx_.clipID);
    });
    header->addWidget(reset_);
    column->addLayout(header);

    reframe_ = new PlainButton(accentTintButtonStyle(QStringLiteral("person.crop.rectangle"), 11, tr("Auto-Reframe"),
                                                     CutovaTypography::labelSmall(), {8, 8, 8, 8}),
                               this);
    connect(reframe_, &QAbstractButton::clicked, this, [this] {
        // The callback is optional, and calling an empty std::function throws, so it is tested
        // here as well as in refresh, which disables the button without it.
        if (const auto& reframe = ctx_.state.analyses().reframe) reframe(ctx_.clipID);
    });
    auto* reframeRow = new QHBoxLayout;
    reframeRow->addWidget(reframe_);
    reframeCancel_ = new PlainButton(textButtonStyle(tr("Cancel"), CutovaColors::textSecondary()), this);
    reframeCancel_->setToolTip(tr("Stop the analysis"));
    // Starts hidden; refresh shows it only while this clip is being reframed and a cancel callback
    // exists.
    reframeCancel_->hide();
    connect(reframeCancel_, &QAbstractButton::clicked, this, [this] {
        if (const auto& cancel = ctx_.state.analyses().cancelReframe) cancel(ctx_.clipID);
    });
    reframeRow->addWidget(reframeCancel_);
    reframeRow->addStretch(1);
    column->addLayout(reframeRow);

    // One row per plan. The rows are children of this widget, which deletes them; rows_ only
    // points to them for lookup and refresh.
    for (const TransformRowPlan& plan : transformRowPlans()) {
        auto* row = new TransformParameterRow(ctx_, plan, this);
        column->addWidget(row);
        rows_.push_back(row);
    }
}

// Matches the plan's label exactly, and gives null for a label that no row has.
TransformParameterRow* TransformSection::row(const QString& label) const {
    for (auto* row : rows_)
        if (row->plan().label == label) return row;
    return nullptr;
}

void TransformSection::refresh(const Clip& clip) {
    // A full copy, because the reset button's handler needs the clip's effects after this call has
    // returned.
    shown_ = clip;
    const bool atPlayhead = ctx_.timelineVM.hasTransformKeyframeAtPlayhead(clip.id);
    // The diamond shows two separate facts: whether a transform keyframe lies at the playhead,
    // which also picks the tooltip, and whether a transform parameter is keyframed at all.
    diamond_->setState(atPlayhead, ctx_.timelineVM.isTransformParameterKeyframed(clip.id));
    diamond_->setToolTip(atPlayhead ? tr("Remove transform keyframe") : tr("Add transform keyframe"));
    // Reset is offered as soon as the clip holds one transform effect, even if its values equal
    // the defaults, since resetting means removing the effects.
    bool hasTransform = false;
    for (const Effect& effect : clip.effects)
        hasTransform = hasTransform || isTransformType(effect.type);
    reset_->setVisible(hasTransform);

    const bool video = clip.mediaReference.mediaType == MediaType::video;
    reframe_->setVisible(video);
    // Progress is kept per clip id, so a reframe running on another clip leaves this section's
    // buttons idle. The test for video comes first, so other media never count as reframing.
    const bool reframing = video && ctx_.timelineVM.autoReframeInProgress->count(clip.id) > 0;
    reframeCancel_->setVisible(reframing && bool(ctx_.state.analyses().cancelReframe));
    if (video) {
        const bool available = bool(ctx_.state.analyses().reframe);
        const bool running = reframing;
        const auto& fractions = ctx_.timelineVM.autoReframeProgress.get();
        const auto fraction = fractions.find(clip.id);
        // A running reframe may not have a progress entry yet, and then the title carries no
        // number. The fraction is rounded down: 0.996 shows 99%, so 100% appears only once the
        // fraction reaches 1.
        reframe_->setTitle(!running                       ? tr("Auto-Reframe")
                           : fraction == fractions.end() ? tr("Analyzing...")
                                                         : tr("Analyzing... %1%").arg(int(std::floor(fraction->second * 100))));
        reframe_->setEnabled(available && !running);
        const auto& project = ctx_.appState.currentProject.get();
        // Dimming is wider than disabling. A clip that already fits the canvas gets a
        // half-transparent button that can still be clicked; only a missing callback or a running
        // reframe disables it.
        const bool dim = !available || running || clipFitsCanvas(clip, project ? &*project : nullptr);
        QColor color = CutovaColors::accent();
        color.setAlphaF(dim ? 0.5 : 1);
        reframe_->setForeground(color);
        reframe_->setToolTip(tr("AI subject tracking — scales and pans to fill canvas"));
    }
    for (auto* row : rows_)
        row->refresh(clip);
}

// --- shape masks

MaskCard::MaskCard(InspectorContext& context, const Effect& mask, QWidget* parent)
    : QWidget(parent), ctx_(context), mask_(mask) {
    // The handlers below use mask_.id at the time of the click, so a card stays tied to one mask
    // effect. ShapeMaskSection keeps to this by handing setMask only the effect whose id the card
    // was filed under.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* title = new QHBoxLayout;
    diamond_ = new KeyframeDiamond(this);
    connect(diamond_, &QAbstractButton::clicked, this, &MaskCard::toggleGeometryKeyframe);
    title->addWidget(diamond_);
    title->addWidget(makeLabel(tr("Shape Mask"), CutovaTypography::labelSmall(), CutovaColors::textSecondary(), this));
    title->addStretch(1);
    PlainButtonStyle eyeStyle;
    eyeStyle.symbolSize = 11;
    enable_ = new PlainButton(eyeStyle, this);
    connect(enable_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.toggleEffect(mask_.id, ctx_.clipID); });
    title->addWidget(enable_);
    PlainButtonStyle removeStyle;
    removeStyle.symbol = QStringLiteral("xmark");
    removeStyle.symbolSize = 9;
    removeStyle.foreground = CutovaColors::textTertiary();
    remove_ = new PlainButton(removeStyle, this);
    remove_->setToolTip(tr("Remove mask"));
    connect(remove_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.removeEffect(mask_.id, ctx_.clipID); });
    title->addWidget(remove_);
    column->addLayout(title);

    auto* shapes = new QHBoxLayout;
    shapes->setSpacing(6);
    // The selected states given here are placeholders; setMask at the end of the constructor
    // styles both buttons from the mask itself.
    rectangle_ = new PlainButton(optionButtonStyle(QStringLiteral("rectangle"), tr("Rectangle"), true), this);
    ellipse_ = new PlainButton(optionButtonStyle(QStringLiteral("oval"), tr("Ellipse"), false), this);
    rectangle_->setAccessibleName(tr("Rectangle"));
    ellipse_->setAccessibleName(tr("Ellipse"));
    // The shape is stored as a number, 0 for the rectangle and 1 for the ellipse; setMask reads it
    // back with a threshold of 0.5.
    connect(rectangle_, &QAbstractButton::clicked, this, [this] { setShape(0); });
    connect(ellipse_, &QAbstractButton::clicked, this, [this] { setShape(1); });
    shapes->addWidget(rectangle_);
    shapes->addWidget(ellipse_);
    shapes->addStretch(1);
    column->addLayout(shapes);

    // Makes a slider bound to one mask parameter, with the usual order of undo state, live updates
    // and finish. The key and format are captured by value, because the inner callbacks run long
    // after this helper and its arguments are gone.
    const auto slider = [this](const QString& label, const QString& key, ParameterRange range, const char* format) {
        auto* s = new EffectParameterSlider(
            label, 0, range, [this] { ctx_.timelineVM.saveUndoState(clip_video_sections::kChangeEffect); },
            [this, key](double v) { ctx_.timelineVM.updateEffectParameter(mask_.id, ctx_.clipID, key, v); }, this);
        s->setOnEditingEnd([this] { ctx_.timelineVM.finishLiveEdit(); });
        const QString f = QString::fromLatin1(format);
        s->setValueDisplay({[f](double v) { return QString::asprintf(f.toLatin1().constData(), v); }, 1});
        return s;
    };
    feather_ = slider(tr("Feather"), QStringLiteral("maskFeather"), {0, 100}, "%.0f");
    expansion_ = slider(tr("Expansion"), QStringLiteral("maskExpansion"), {-0.5, 0.5}, "%.2f");
    column->addWidget(feather_);
    column->addWidget(expansion_);
    invert_ = new InspectorSwitch(tr("Invert Mask"), this);
    // Effect parameters are numbers, so the switch is stored as 1 or 0. The three calls form one
    // complete edit, with the undo state saved before the value changes.
    connect(invert_, &QAbstractButton::clicked, this, [this](bool on) {
        ctx_.timelineVM.saveUndoState(clip_video_sections::kChangeEffect);
        ctx_.timelineVM.updateEffectParameter(mask_.id, ctx_.clipID, QStringLiteral("maskInvert"), on ? 1 : 0);
        ctx_.timelineVM.finishLiveEdit();
    });
    column->addWidget(invert_);
    // Must stay last: setMask touches nearly every control created above.
    setMask(mask);
}

// Points the card at the mask's latest state. It only updates existing widgets, so it can run
// during a drag on one of the card's own sliders.
void MaskCard::setMask(const Effect& mask) {
    mask_ = mask;
    const bool keyframed = mask.hasKeyframes();
    // Stays false when there is no project, the clip is not in the timeline or the playhead gives
    // no keyframe time for it. Otherwise one keyframe at that time, on whichever parameter, is
    // enough. liesAt decides the match instead of comparing the times directly.
    bool atPlayhead = false;
    if (const auto& project = ctx_.appState.currentProject.get())
        if (const Clip* clip = project->timeline.findClip(ctx_.clipID))
            if (const auto t = ctx_.timelineVM.playheadKeyframeTime(*clip))
                for (const auto& [key, keys] : mask.keyframes)
                    for (const auto& k : keys)
                        atPlayhead = atPlayhead || liesAt(k.time, *t);
    diamond_->setState(atPlayhead, keyframed);
    diamond_->setToolTip(tr("Keyframe mask parameters"));
    enable_->setSymbol(mask.isEnabled ? QStringLiteral("eye") : QStringLiteral("eye.slash"));
    enable_->setForeground(mask.isEnabled ? CutovaColors::accent() : CutovaColors::textTertiary());
    enable_->setToolTip(mask.isEnabled ? tr("Disable mask") : tr("Enable mask"));
    // A mask without a stored shape reads as 0 and so as a rectangle.
    const bool ellipse = clip_video_sections::storedOr(mask, QStringLiteral("maskShape"), 0) >= 0.5;
    restyle(rectangle_, optionButtonStyle(QStringLiteral("rectangle"), tr("Rectangle"), !ellipse));
    restyle(ellipse_, optionButtonStyle(QStringLiteral("oval"), tr("Ellipse"), ellipse));
    // A mask that stores no feather is shown with 20, not with the bottom of the slider's range.
    feather_->setValue(clip_video_sections::storedOr(mask, QStringLiteral("maskFeather"), 20));
    expansion_->setValue(clip_video_sections::storedOr(mask, QStringLiteral("maskExpansion"), 0));
    // The switch is only following the mask here, so its signals are held back and listeners don't
    // mistake a redraw for a user's change.
    const QSignalBlocker block(invert_);
    invert_->setChecked(clip_video_sections::storedOr(mask, QStringLiteral("maskInvert"), 0) >= 0.5);
}

// Saves the choice as one undo step. The buttons are not restyled here; that happens when setMask
// next receives the changed effect.
void MaskCard::setShape(double shape) {
    ctx_.timelineVM.saveUndoState(clip_video_sections::kChangeEffect);
    ctx_.timelineVM.updateEffectParameter(mask_.id, ctx_.clipID, QStringLiteral("maskShape"), shape);
    ctx_.timelineVM.finishLiveEdit();
}

// The mask's place and size (what the canvas editor moves) keyframed at the playhead as one step:
// removed where a keyframe lies there, else added with the values shown now.
void MaskCard::toggleGeometryKeyframe() {
    // These five parameters are added or removed together, so a new keyframe holds the mask's
    // whole geometry and no part of it is left to move alone.
    static const QString keys[] = {QStringLiteral("maskCenterX"), QStringLiteral("maskCenterY"),
                                   QStringLiteral("maskWidth"), QStringLiteral("maskHeight"),
                                   QStringLiteral("maskRotation")};
    // Reads the mask from the current project instead of mask_, which is only as recent as the
    // last refresh. The click does nothing if the project, clip or mask is gone.
    const auto& project = ctx_.appState.currentProject.get();
    const Clip* clip = project ? project->timeline.findClip(ctx_.clipID) : nullptr;
    const Effect* mask = clip ? clip_video_sections::findEffect(*clip, mask_.id) : nullptr;
    if (!mask) return;
    const auto t = ctx_.timelineVM.playheadKeyframeTime(*clip);
    // A time that is missing or not finite can't place a keyframe, so the toggle stops before it
    // touches the undo history.
    if (!t || !std::isfinite(*t)) return;
    // One match among the five keys decides for all of them. With a keyframe at the playhead on
    // maskWidth alone, the click removes that one and adds none to the other four.
    bool removing = false;
    for (const QString& key : keys)
        if (const auto found = mask->keyframes.find(key); found != mask->keyframes.end())
            for (const auto& k : found->second)
                removing = removing || liesAt(k.time, *t);
    // The new keyframes are worked out on a copy, so the project is untouched until the undo state
    // below has been saved.
    Effect edited = *mask;
    for (const QString& key : keys) {
        if (removing) {
            auto found = edited.keyframes.find(key);
            if (found == edited.keyframes.end()) continue;
            auto& list = found->second;
            // remove_if moves the keyframes to be kept to the front and erase cuts off the rest,
            // so keyframes at other times keep their order.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& k) { return liesAt(k.time, *t); }),
                       list.end());
            // Drops the key along with its last keyframe, so no empty list stays in the map. The
            // iterator is not used after this.
            if (list.empty()) edited.keyframes.erase(found);
        } else {
            // The value comes from the unedited mask, so keyframes already added to the copy in
            // this loop can't influence the later ones.
            addPropertyKeyframe(edited, key, *t, parameterValue(*clip, *mask, key, ctx_.appState.currentTime()));
        }
    }
    const Uuid clipID = ctx_.clipID;
    // If the undo state can't be saved, the toggle ends here with the project unchanged, since the
    // edit could not be taken back.
    if (!ctx_.timelineVM.saveUndoState(removing ? QStringLiteral("Delete Keyframe") : QStringLiteral("Add Keyframe")))
        return;
    // Copies the project it is given, changes the clip in that copy and returns it. Only the
    // keyframes of the effect with the matching id are replaced; its other parameters and the
    // clip's other effects stay as they are in that project.
    ctx_.timelineVM.applyLive([&](const Project& p) -> EditResult<Project> {
        Project changed = p;
        TimelineViewModel::updateClipByID(clipID, changed, [&](Clip& c) {
            for (Effect& effect : c.effects)
                if (effect.id == edited.id) effect.keyframes = edited.keyframes;
        });
        return changed;
    });
    ctx_.timelineVM.finishLiveEdit();
}

// Paints the card's rounded background; the controls are child widgets and draw themselves on top
// of it.
void MaskCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, CutovaColors::backgroundTertiary());
}

ShapeMaskSection::ShapeMaskSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(inspectorSectionTitle(tr("Mask"), this));
    // Holds nothing but mask cards, so a card's index here can be compared directly with its
    // mask's index in refresh.
    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setSpacing(8);
    column->addLayout(cardsLayout_);
    add_ = new PlainButton(accentTintButtonStyle(QStringLiteral("rectangle.dashed"), 13, tr("Add Mask"),
                                                 CutovaTypography::caption(), {12, 8, 12, 8}, 8),
                           this);
    add_->setAccessibleName(tr("Add Mask"));
    // Only the effect is added here; its card is created by the next refresh that finds it in the
    // clip.
    connect(add_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.addEffect(EffectType::shapeMask, ctx_.clipID); });
    column->addWidget(add_, 0, Qt::AlignLeft);
}

// Reads the layout, not cardsByID_, so the cards come in the order shown; the map is sorted by id.
std::vector<MaskCard*> ShapeMaskSection::cards() const {
    std::vector<MaskCard*> cards;
    for (int i = 0; i < cardsLayout_->count(); ++i)
        if (auto* card = qobject_cast<MaskCard*>(cardsLayout_->itemAt(i)->widget())) cards.push_back(card);
    return cards;
}

// Matches the cards to the clip's masks in three passes: reuse or create a card per mask, discard
// the cards left over, then put the rest in the masks' order. The pointers in masks refer into
// clip and are used only within this call.
void ShapeMaskSection::refresh(const Clip& clip) {
    std::vector<const Effect*> masks;
    for (const Effect& effect : clip.effects)
        if (effect.type == EffectType::shapeMask) masks.push_back(&effect);
    // Cards by effect id: kept while the mask stays, so a drag survives its own live updates.
    std::map<Uuid, MaskCard*> kept;
    for (const Effect* mask : masks) {
        auto found = cardsByID_.find(mask->id);
        MaskCard* card = nullptr;
        if (found != cardsByID_.end()) {
            card = found->second;
            // Taking each reused card out of the old map means that whatever remains there
            // afterwards belongs to a mask that no longer exists.
            cardsByID_.erase(found);
            card->setMask(*mask);
        } else {
            card = new MaskCard(ctx_, *mask, this);
        }
        kept.emplace(mask->id, card);
    }
    for (auto& [id, card] : cardsByID_) {
        cardsLayout_->removeWidget(card);
        // Deletion waits for the event loop, so the card is hidden now to disappear at once.
        card->hide();
        card->deleteLater(); // its remove button may be the sender
    }
    cardsByID_ = std::move(kept);
    for (int i = 0; i < int(masks.size()); ++i) {
        MaskCard* card = cardsByID_.at(masks[i]->id);
        // Only misplaced cards move. If A, B, C becomes C, A, B, then C goes from index 2 to 0,
        // which already puts A at 1 and B at 2. A new card is not in the layout yet, so its index
        // is -1 and it is always inserted.
        if (cardsLayout_->indexOf(card) != i) {
            cardsLayout_->removeWidget(card);
            cardsLayout_->insertWidget(i, card);
        }
        // A child created after its parent is on screen starts hidden, so new cards need this; for
        // the others it changes nothing.
        card->show();
    }
}

// --- background removal

BackgroundRemovalSection::BackgroundRemovalSection(InspectorContext& context, QWidget* parent)
    : EffectToggleSection(context, EffectType::backgroundRemoval, QStringLiteral("person.crop.rectangle"),
                          tr("Remove Background"), parent) {}

// --- stabilisation

StabilizationSection::StabilizationSection(InspectorContext& context, QWidget* parent)
    : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
    button_ = new InspectorActionButton(QStringLiteral("hand.raised.slash"), tr("Stabilize Video"), this);
    connect(button_, &QAbstractButton::clicked, this, &StabilizationSection::tapped);
    buttonRow->addWidget(button_, 1);
    cancel_ = new PlainButton(textButtonStyle(tr("Cancel"), CutovaColors::textSecondary()), this);
    cancel_->setToolTip(tr("Stop the analysis"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { ctx_.state.cancelStabilizing(); });
    buttonRow->addWidget(cancel_);
    column->addLayout(buttonRow);

    // A widget of its own rather than a bare layout, so that refresh can show or hide the label
    // and both buttons with one call.
    modeRow_ = new QWidget(this);
    auto* mode = new QHBoxLayout(modeRow_);
    mode->setContentsMargins(12, 0, 12, 0);
    mode->setSpacing(8);
    mode->addWidget(makeLabel(tr("Mode"), CutovaTypography::labelSmall(), CutovaColors::textSecondary(), modeRow_));
    mode->addStretch(1);
    translation_ = new PlainButton(optionButtonStyle({}, tr("Translation"), true), modeRow_);
    full_ = new PlainButton(optionButtonStyle({}, tr("Full"), false), modeRow_);
    // The numbers passed here are what gets stored under "mode" and what refresh compares with: 0
    // for Translation, 1 for Full.
    connect(translation_, &QAbstractButton::clicked, this, [this] { chooseMode(0); });
    connect(full_, &QAbstractButton::clicked, this, [this] { chooseMode(1); });
    mode->addWidget(translation_);
    mode->addWidget(full_);
    column->addWidget(modeRow_);
}

// One button works as a toggle: with the effect present it removes it, otherwise it adds it and
// starts the analysis.
void StabilizationSection::tapped() {
    const auto effectID = firstEffectOfType(shown_, EffectType::stabilization);
    // Copied before any edit, because a refresh caused by one would replace shown_.
    const QUrl media = shown_.mediaReference.url;
    const auto& analyses = ctx_.state.analyses();
    // Turning off clears the result stored for this media and cancels the running analysis before
    // the effect is removed.
    if (effectID) {
        if (analyses.clearStabilization) analyses.clearStabilization(media);
        ctx_.state.cancelStabilizing();
        ctx_.timelineVM.removeEffect(*effectID, ctx_.clipID);
        return;
    }
    ctx_.timelineVM.addEffect(EffectType::stabilization, ctx_.clipID);
    // Only an effect that was added is analysed for.
    const auto& project = ctx_.appState.currentProject.get();
    // The clip is looked up again in the project, as shown_ may still be the copy from before the
    // effect was added.
    const Clip* now = project ? project->timeline.findClip(ctx_.clipID) : nullptr;
    if (!now || !firstEffectOfType(*now, EffectType::stabilization)) return;
    // Starts with mode 0 and strength 0.5, the same values that refresh and chooseMode assume when
    // the effect stores none.
    ctx_.state.startStabilizing(ctx_.appState, ctx_.timelineVM, media, 0, 0.5);
}

// Changes the mode and analyses again, since the analysis is started for a given mode. Without a
// stabilisation effect there is nothing to change.
void StabilizationSection::chooseMode(int mode) {
    const auto effectID = firstEffectOfType(shown_, EffectType::stabilization);
    if (!effectID) return;
    const Effect* effect = clip_video_sections::findEffect(shown_, *effectID);
    // Strength is carried over, so an effect stored with 0.8 is analysed again with 0.8 and not
    // with the default.
    const double strength = effect ? clip_video_sections::storedOr(*effect, QStringLiteral("strength"), 0.5) : 0.5;
    // A failed undo save stops everything, including the new analysis, so the stored mode and the
    // analysis can't drift apart.
    if (!ctx_.timelineVM.saveUndoState(clip_video_sections::kChangeEffect)) return;
    ctx_.timelineVM.updateEffectParameter(*effectID, ctx_.clipID, QStringLiteral("mode"), mode);
    ctx_.timelineVM.finishLiveEdit();
    const auto& analyses = ctx_.state.analyses();
    // The earlier result for this media is cleared before the new run starts.
    if (analyses.clearStabilization) analyses.clearStabilization(shown_.mediaReference.url);
    ctx_.state.startStabilizing(ctx_.appState, ctx_.timelineVM, shown_.mediaReference.url, mode, strength);
}

void StabilizationSection::refresh(const Clip& clip) {
    shown_ = clip;
    const auto effectID = firstEffectOfType(clip, EffectType::stabilization);
    const bool on = effectID.has_value();
    // This state takes no clip id: a running analysis disables the button and shows Cancel
    // whichever clip is inspected. The busy look and the percentage also require this clip to have
    // the effect.
    const bool running = ctx_.state.isStabilizing();
    const bool still = clip.mediaReference.mediaType == MediaType::image;
    const bool available = bool(ctx_.state.analyses().stabilize);
    button_->setOn(on);
    button_->setBusy(on && running);
    button_->setText(on && running
                         ? tr("Stabilizing... %1%").arg(int(std::floor(ctx_.state.stabilizeProgress() * 100)))
                         : tr("Stabilize Video"));
    // An effect already on can always be removed; a new one needs a video and the analysis.
    button_->setEnabled(!running && (on || (available && !still)));
    button_->setToolTip(still ? tr(kStillsNotStabilized)
                              : tr("Measures the camera's shake and steadies the picture along a smoothed path"));
    cancel_->setVisible(running);
    modeRow_->setVisible(on);
    if (on) {
        const Effect* effect = clip_video_sections::findEffect(clip, *effectID);
        // The mode is stored as a double and cut to a whole number: 1.0 selects Full, a missing
        // value counts as 0 and selects Translation, and 2 would highlight neither.
        const double stored = effect ? clip_video_sections::storedOr(*effect, QStringLiteral("mode"), 0) : 0;
        const int mode = int(std::trunc(stored));
        restyle(translation_, optionButtonStyle({}, tr("Translation"), mode == 0));
        restyle(full_, optionButtonStyle({}, tr("Full"), mode == 1));
        // Choosing a mode starts an analysis, so both buttons are disabled when none is available,
        // even though the row stays visible.
        translation_->setEnabled(available);
        full_->setEnabled(available);
        translation_->setToolTip(tr("Steady sideways and up-and-down shake"));
        full_->setToolTip(tr("Also steady turns and zoom wobble"));
    }
}

// --- the in-transition

TransitionSection::TransitionSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(inspectorSectionTitle(tr("Transition"), this));
    header->addStretch(1);
    remove_ = new PlainButton(textButtonStyle(tr("Remove"), CutovaColors::error()), this);
    remove_->setAccessibleName(tr("Remove Transition"));
    connect(remove_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.removeTransition(ctx_.clipID); });
    header->addWidget(remove_);
    column->addLayout(header);

    add_ = new PlainButton(accentTintButtonStyle(QStringLiteral("plus.circle"), 12, tr("Add Transition"),
                                                 CutovaTypography::caption(), {12, 12, 12, 12}),
                           this);
    add_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    add_->setAccessibleName(tr("Add Transition"));
    connect(add_, &QAbstractButton::clicked, this, &TransitionSection::showTransitions);
    column->addWidget(add_);

    kindRow_ = new QWidget(this);
    kindRow_->setObjectName(QStringLiteral("transitionKind"));
    kindRow_->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one widget, so the tint and rounded corners don't spread to the
    // labels and button inside it.
    kindRow_->setStyleSheet(QStringLiteral("QWidget#transitionKind { background: %1; border-radius: 6px; }").arg(cssColor(withOpacity(CutovaColors::accent(), 0.08))));
    auto* kind = new QHBoxLayout(kindRow_);
    kind->setContentsMargins(8, 8, 8, 8);
    kind->setSpacing(8);
    kindIcon_ = new QLabel(kindRow_);
    kindName_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textPrimary(), kindRow_);
    change_ = new PlainButton(textButtonStyle(tr("Change"), CutovaColors::accent()), kindRow_);
    change_->setToolTip(tr("Pick another transition in the sidebar"));
    connect(change_, &QAbstractButton::clicked, this, &TransitionSection::showTransitions);
    kind->addWidget(kindIcon_);
    kind->addWidget(kindName_);
    kind->addStretch(1);
    kind->addWidget(change_);
    column->addWidget(kindRow_);

    // One drag of the duration is one undo step.
    duration_ = new EffectParameterSlider(
        tr("Duration"), 0.5, {0.1, 3.0},
        [this] { ctx_.timelineVM.saveUndoState(QStringLiteral("Change Transition Duration")); },
        [this](double v) { ctx_.timelineVM.updateTransitionDuration(ctx_.clipID, v); }, this);
    // Ends the live changes to the duration, so the next drag starts an edit of its own.
    duration_->setOnEditingEnd([this] { ctx_.timelineVM.finishLiveEdit(); });
    duration_->setValueDisplay({[](double v) { return QString::asprintf("%.1fs", v); }, 1});
    column->addWidget(duration_);
}

// Both buttons hand the inspected clip to the transitions panel, so the tapped kind reaches this
// clip also while only its transition (no clip) is selected.
void TransitionSection::showTransitions() {
    ctx_.appState.pendingTransitionClipID = ctx_.clipID;
    // Called after the pending clip id is set, so the panel finds it in place when it opens. The
    // callback may be unset.
    if (ctx_.onShowTransitions) ctx_.onShowTransitions();
}

bool TransitionSection::isShown(const Clip& clip) const {
    return ctx_.timelineVM.canAddTransition(clip.id);
}

// Shows one of two states: the Add button alone, or the kind row with Remove and the duration
// slider.
void TransitionSection::refresh(const Clip& clip) {
    const auto& transition = clip.inTransition;
    remove_->setVisible(transition.has_value());
    add_->setVisible(!transition);
    kindRow_->setVisible(transition.has_value());
    duration_->setVisible(transition.has_value());
    // The lines below read through the optional, which must hold a transition; the hidden controls
    // simply keep their old contents.
    if (!transition) return;
    kindIcon_->setPixmap(IconRegistry::pixmap(iconName(transition->type), 14, CutovaColors::accent()));
    kindName_->setText(displayName(transition->type));
    duration_->setValue(transition->duration);
}

} // namespace cutova
