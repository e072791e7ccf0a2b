/*
 * Builds the audio controls of the clip inspector and keeps them in step with the model.
 * Constructors create the widgets once and wire them to the timeline view model or the app state,
 * reading the clip id when the user acts. The refresh methods go the other way: they take a clip,
 * or the ducking state, and write it into the existing widgets. Where a click depends on the clip,
 * refresh stores what the handler needs, so a click acts on what was last shown. Chips and voice
 * tiles are paired with their presets by index, so they must be created in preset order.
 */
#include "inspector/ClipAudioSections.h"

#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "inspector/ClipInspectorControls.h"
#include "state/AppState.h"
#include "timeline/EffectOperations.h"
#include "timeline/TimelineViewModel.h"

#include <QGraphicsOpacityEffect>
#include <cmath>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace clip_audio_sections {

// The opacity effect is created on the first call and reused later, so repeated refreshes just
// change its opacity. The widget owns the effect. One of another class would be replaced, since
// the cast yields null for it.
void setDimmed(QWidget* widget, bool dimmed) {
    widget->setEnabled(!dimmed);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? 0.5 : 1.0);
}

// Cuts off the fraction instead of rounding: 0.256 becomes 25.6 and reads 25%.
QString percentText(double fraction) {
    return QString::asprintf("%lld%%", static_cast<long long>(std::trunc(fraction * 100)));
}

} // namespace clip_audio_sections

// --- speed

SpeedSection::SpeedSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // One slider interaction is one "Change Speed" step, however many values it passes through.
    slider_ = new EffectParameterSlider(
        tr("Speed"), 1, {0.25, 4.0}, [this] { ctx_.timelineVM.beginSpeedChange(ctx_.clipID); },
        [this](double speed) { ctx_.timelineVM.setClipSpeedLive(ctx_.clipID, speed); }, this);
    // Closes what beginSpeedChange opened when the interaction started. The chips below need no
    // such pair, because each click is a single changeSpeed call.
    slider_->setOnEditingEnd([this] { ctx_.timelineVM.endLiveDrag(); });
    slider_->setValueDisplay({[](double v) { return QString::asprintf("%.2fx", v); }, 1});
    column->addWidget(slider_);

    // The chips share one parent widget so that refresh can dim and disable them in one call.
    chipRow_ = new QWidget(this);
    auto* chips = new QHBoxLayout(chipRow_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    for (double preset : presets) {
        auto* chip = new OptionChip(preset == 1 ? QStringLiteral("1x") : QString::asprintf("%gx", preset), false, chipRow_);
        // The preset is captured by value, as the loop variable is gone by the time of a click.
        connect(chip, &QAbstractButton::clicked, this, [this, preset] { ctx_.timelineVM.changeSpeed(ctx_.clipID, preset); });
        chips->addWidget(chip);
        // Keeps the order of presets: refresh compares chip i with presets[i].
        chips_.push_back(chip);
    }
    chips->addStretch(1);
    column->addWidget(chipRow_);

    ramp_ = new InspectorSwitch(tr("Speed Ramping"), this);
    // The argument is the switch's state after the click. Turning it on passes half the media
    // duration and the current speed as the first point, so a clip of media duration 10 at speed 2
    // gets speed 2 at 5. Turning it off clears the keyframes.
    connect(ramp_, &QAbstractButton::clicked, this, [this](bool on) {
        if (on)
            ctx_.timelineVM.addSpeedAutomation(ctx_.clipID, shown_.mediaDuration * 0.5, shown_.speed);
        else
            ctx_.timelineVM.clearSpeedKeyframes(ctx_.clipID);
    });
    column->addWidget(ramp_);
    hint_ = makeLabel(tr("Edit speed curve on timeline"), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this);
    QFont italic = hint_->font();
    italic.setItalic(true);
    hint_->setFont(italic);
    column->addWidget(hint_);
}

// The clip is copied because the ramp switch reads its duration and speed at a later click, when
// the reference passed in here may no longer be valid.
void SpeedSection::refresh(const Clip& clip) {
    shown_ = clip;
    slider_->setValue(clip.speed);
    const bool ramped = clip.hasSpeedKeyframes();
    // Once the speed is driven by keyframes, the controls for one constant speed are switched off
    // and drawn at half opacity.
    clip_audio_sections::setDimmed(slider_, ramped);
    clip_audio_sections::setDimmed(chipRow_, ramped);
    // The tolerance absorbs small slider inaccuracies: 1.995 lights the 2x chip, 1.98 lights none.
    // The presets lie at least 0.5 apart, so two chips cannot be lit together.
    for (std::size_t i = 0; i < chips_.size(); ++i)
        chips_[i]->setSelected(std::abs(clip.speed - presets[i]) < 0.01);
    const bool video = clip.mediaReference.mediaType == MediaType::video;
    ramp_->setVisible(video);
    {
        // Showing the model's state must not look like a toggle by the user, so the switch's
        // signals are held back for this scope.
        const QSignalBlocker block(ramp_);
        ramp_->setChecked(ramped);
    }
    hint_->setVisible(video && ramped);
}

// --- audio separation

AudioSeparationSection::AudioSeparationSection(InspectorContext& context, QWidget* parent)
    : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PlainButtonStyle style;
    style.symbolSize = 11;
    style.font = CutovaTypography::labelSmall();
    style.foreground = CutovaColors::accent();
    // Named before its first refresh, which a section hidden for a clip without sound never gets.
    style.symbol = QStringLiteral("waveform.badge.minus");
    style.title = tr("Detach Audio");
    button_ = new PlainButton(style, this);
    // Which way the click goes depends on the flag from the last refresh, and so agrees with the
    // title on the button.
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (detached_)
            ctx_.timelineVM.relinkAudio(ctx_.clipID);
        else
            ctx_.timelineVM.detachAudio(ctx_.clipID);
    });
    column->addWidget(button_, 0, Qt::AlignLeft);
}

// The flag, symbol, title and tooltip change together, so the button names what its next click
// will do.
void AudioSeparationSection::refresh(const Clip& clip) {
    detached_ = clip.audioDetached;
    button_->setSymbol(detached_ ? QStringLiteral("waveform.badge.plus") : QStringLiteral("waveform.badge.minus"));
    button_->setTitle(detached_ ? tr("Reattach Audio") : tr("Detach Audio"));
    button_->setToolTip(detached_ ? tr("Restore audio to the video clip (Ctrl+Shift+A)")
                                  : tr("Separate audio to its own track (Ctrl+Shift+A)"));
}

// --- noise reduction

NoiseReductionSection::NoiseReductionSection(InspectorContext& context, QWidget* parent)
    : EffectToggleSection(context, EffectType::noiseReduction, QStringLiteral("waveform.path.ecg"), tr("Reduce Noise"),
                          parent) {}

// --- voice effects

bool isVoicePresetOn(const Clip& clip, const VoicePreset& preset) {
    // One matching effect is enough, and a mismatch just moves on to the next effect. Parameters
    // that the preset does not name are ignored, so a preset without parameters matches any
    // enabled effect of its type.
    for (const Effect& effect : clip.effects) {
        if (effect.type != preset.type || !effect.isEnabled) continue;
        bool matches = true;
        for (const auto& [key, value] : preset.parameters) {
            const auto found = effect.parameters.find(key);
            const double stored = found == effect.parameters.end() ? -999 : found->second;
            // Written as a negated comparison so that a NaN counts as a mismatch: comparing NaN
            // with 0.01 is false, and the negation makes it fail.
            if (!(std::abs(stored - value) < 0.01)) matches = false;
        }
        if (matches) return true;
    }
    return false;
}

VoiceTile::VoiceTile(const VoicePreset& preset, QWidget* parent) : QAbstractButton(parent), symbol_(preset.icon) {
    setText(preset.name);
    setToolTip(preset.name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lets the grid squeeze a tile far below its preferred 60 pixels. The name is then elided when
    // painted, and the tooltip still gives it in full.
    setMinimumWidth(10);
}

// Refresh calls this for each tile on every pass, so an unchanged state returns without a repaint.
void VoiceTile::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
}

QSize VoiceTile::sizeHint() const {
    // The height is 44: 8 above, 14 for the icon, 3 between, 11 for the name and 8 below.
    // paintEvent places its parts by the same numbers, so change both together.
    return {60, 8 + 14 + 3 + 11 + 8};
}

void VoiceTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(on_ ? 0.15 : 0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, fill);
    const QColor color = on_ ? CutovaColors::textPrimary() : CutovaColors::accent();
    IconRegistry::paint(painter, QRectF(0, 8, width(), 14), symbol_, color, 14);
    painter.setFont(CutovaTypography::systemFont(9));
    painter.setPen(color);
    // Leaves 2 pixels free on either side: a 60 pixel tile gives the name 56.
    const QString name = painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4);
    painter.drawText(QRectF(0, 8 + 14 + 3, width(), 11), Qt::AlignCenter, name);
    // Drawn last, so that the pressed shade darkens the icon and name as well as the fill.
    if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 40));
}

VoiceEffectsSection::VoiceEffectsSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(inspectorSectionTitle(tr("Voice Effects"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    int index = 0;
    for (const VoicePreset& preset : voicePresets()) {
        auto* tile = new VoiceTile(preset, this);
        // The handler keeps its own copy of the name and does not depend on the preset reference.
        const QString name = preset.name;
        connect(tile, &QAbstractButton::clicked, this, [this, name] { ctx_.timelineVM.applyVoicePreset(name, ctx_.clipID); });
        // Fills rows of three from the left: the fifth tile has index 4 and lands in row 1, column
        // 1, counted from 0.
        grid->addWidget(tile, index / 3, index % 3);
        tiles_.push_back(tile);
        ++index;
    }
    // Equal stretch shares spare width evenly among the columns.
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    column->addLayout(grid);
}

// Tiles and presets are paired by index, and the double bound keeps both lookups in range. Several
// tiles can be lit at once when the clip holds several matching effects.
void VoiceEffectsSection::refresh(const Clip& clip) {
    const auto& presets = voicePresets();
    for (std::size_t i = 0; i < tiles_.size() && i < presets.size(); ++i)
        tiles_[i]->setOn(isVoicePresetOn(clip, presets[i]));
}

// --- automatic ducking

AutoDuckSection::AutoDuckSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(inspectorSectionTitle(tr("Auto Duck"), this));

    auto* duckRow = new QHBoxLayout;
    duckRow->setSpacing(6);
    duck_ = new InspectorActionButton(QStringLiteral("waveform.and.mic"), tr("Duck Background Audio"), this);
    connect(duck_, &QAbstractButton::clicked, this, [this] { ctx_.state.startDucking(ctx_.clipID); });
    duckRow->addWidget(duck_, 1);
    cancel_ = new PlainButton(textButtonStyle(tr("Cancel"), CutovaColors::textSecondary()), this);
    cancel_->setToolTip(tr("Stop looking for speech; nothing is changed"));
    connect(cancel_, &QAbstractButton::clicked, this, [this] { ctx_.state.cancelDucking(); });
    duckRow->addWidget(cancel_);
    column->addLayout(duckRow);

    // Both sliders write a setting in the app state and leave the clip alone, so they have no
    // callback for the start or end of an interaction, unlike the speed slider.
    level_ = new EffectParameterSlider(tr("Duck Level"), ctx_.state.duckLevel, {0, 0.5}, {},
                                       [this](double v) { ctx_.state.duckLevel = v; }, this);
    level_->setValueDisplay({clip_audio_sections::percentText, 100});
    level_->setToolTip(tr("The volume other clips are lowered to while speech is heard"));
    column->addWidget(level_);
    sensitivity_ = new EffectParameterSlider(tr("Sensitivity"), ctx_.state.duckSensitivity, {0, 1}, {},
                                             [this](double v) { ctx_.state.duckSensitivity = v; }, this);
    sensitivity_->setValueDisplay({clip_audio_sections::percentText, 100});
    sensitivity_->setToolTip(tr("How readily speech is detected"));
    column->addWidget(sensitivity_);

    PlainButtonStyle clearStyle;
    clearStyle.symbol = QStringLiteral("xmark.circle");
    clearStyle.symbolSize = 13;
    clearStyle.title = tr("Clear Ducking");
    clearStyle.font = CutovaTypography::caption();
    clearStyle.foreground = CutovaColors::textSecondary();
    QColor fill = CutovaColors::surface();
    fill.setAlphaF(0.5);
    clearStyle.fill = fill;
    clearStyle.radius = 6;
    clearStyle.padding = {12, 8, 12, 8};
    clearStyle.spacing = 8;
    clear_ = new PlainButton(clearStyle, this);
    clear_->setAccessibleName(tr("Clear Ducking"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { ctx_.timelineVM.clearDucking(ctx_.clipID); });
    column->addWidget(clear_, 0, Qt::AlignLeft);
    auto* help = makeLabel(tr("Lowers other clips' volume when speech is detected in this clip"),
                           CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this);
    help->setWordWrap(true);
    column->addWidget(help);
}

// The clip is ignored: everything shown here comes from the app state, so the level and
// sensitivity are the same whichever clip is inspected.
void AutoDuckSection::refresh(const Clip&) {
    const bool running = ctx_.state.isAnalyzingDucking();
    const bool available = bool(ctx_.state.analyses().duck);
    duck_->setBusy(running);
    // Rounded down, so 0.429 reads 42% and 100% does not appear before the progress reaches 1.
    duck_->setText(running ? tr("Looking for speech... %1%").arg(int(std::floor(ctx_.state.duckProgress() * 100)))
                           : tr("Duck Background Audio"));
    duck_->setEnabled(available && !running);
    // A missing speech analysis takes precedence over a running one, and an idle, usable button
    // has no tooltip.
    duck_->setToolTip(available ? (running ? tr("Looking for speech…") : QString())
                                : tr("Speech detection is not available"));
    cancel_->setVisible(running);
    level_->setValue(ctx_.state.duckLevel);
    sensitivity_->setValue(ctx_.state.duckSensitivity);
}

} // namespace cutova
