/*
 * Edits one text overlay, found by its id, and shows its stored state. Apart from typed text
 * awaiting its write, nothing of the overlay is cached: refresh() reads it again when the project
 * changes, while the playhead clock updates just the keyframed rows. Header buttons call the
 * engine directly, pickers commit whole changes, sliders write through gesture_, and typed text
 * waits in pendingText_ until flushPendingText() sends it to the overlay it was typed for. The
 * header and sections must be built before the first refresh(), which uses their controls without
 * null checks.
 */
#include "text/TextInspectorView.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/Popover.h"
#include "state/AppState.h"
#include "text/CaptionWordTiming.h"
#include "text/FontBrowserView.h"
#include "text/TextPresetBrowserView.h"
#include "timeline/TimelineViewModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {
namespace {

constexpr auto kWriteBackDelay = 300ms;

} // namespace

TextInspectorView::TextInspectorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& overlayID,
                                     Scheduler& scheduler, UserDefaults& defaults, QWidget* parent)
    : TextStyleInspector(appState, timelineVM, defaults, QStringLiteral("textInspector"), parent),
      overlayID_(overlayID), scheduler_(scheduler), appGuard_(&appState), engineGuard_(&timelineVM) {
    buildHeader();
    // The section builders fill c_, so the kern and line rows can be given their finer steps after
    // this call and not before.
    c_.sections = addSections<TextInspectorView>(
        {&TextInspectorView::buildContentSection, &TextInspectorView::buildFontSection,
         &TextInspectorView::buildColorSection, &TextInspectorView::buildPositionSection,
         &TextInspectorView::buildTransformSection, &TextInspectorView::buildStyleSection,
         &TextInspectorView::buildAnimationSection, &TextInspectorView::buildTimingSection,
         &TextInspectorView::buildWordAnimationSection});
    c_.sections->setObjectName(QStringLiteral("textInspectorSections"));
    c_.kern->slider()->setStep(0.5);
    c_.line->slider()->setStep(0.1);

    appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    appState_.playheadClock.time.subscribe(this, [this](double) {
        // The overlay is looked up once per tick and all keyframed rows share that copy. A full
        // refresh here would also compare and reload the editor's text at each playhead move.
        if (const auto o = overlay())
            for (const auto& [row, key] : keyframedRows_)
                refreshKeyframedRow(row, *o, key);
    });
    // Leaving the overlay's selection or in-place editing ends typing here, which writes at once.
    appState_.selectedTextOverlayIDs.subscribe(this, [this](const UuidSet& ids) {
        if (!ids.contains(overlayID_)) endTextEditing();
    });
    appState_.isEditingTextOverlay.subscribe(this, [this](bool editing) {
        if (!editing) endTextEditing();
    });
    refresh();
}

TextInspectorView::~TextInspectorView() {
    // The flush dereferences both the app state and the engine, so it runs only if neither has
    // been destroyed before this view. The QPointers turn null when their object goes.
    if (appGuard_ && engineGuard_) flushPendingText();
}

// Returns a copy, so a caller's overlay is a snapshot that does not follow later edits. The result
// is empty when no project is open or the id is no longer on any text track.
std::optional<TextOverlay> TextInspectorView::overlay() const {
    const auto& project = appState_.currentProject.get();
    if (!project) return std::nullopt;
    // Overlays of hidden tracks too: a hidden text can still be selected on its lane and edited.
    for (const TextTrack& track : project->timeline.textTracks) {
        for (const TextOverlay& o : track.overlays)
            if (o.id == overlayID_) return o;
    }
    return std::nullopt;
}

void TextInspectorView::setOverlayID(const Uuid& overlayID) {
    if (overlayID == overlayID_) return;
    // Must come before the refresh below: while a text is pending, refresh() leaves the editor
    // alone. The pending text carries its own overlay id, so it reaches the previous overlay.
    flushPendingText();
    overlayID_ = overlayID;
    // Loading a text is not typing. Without the blocker, textChanged would schedule a write-back
    // of the text just read. It stays in force through refresh(), too.
    const QSignalBlocker block(c_.content);
    // Set here as well as in refresh(), which returns before touching the editor when the overlay
    // does not exist; this line then empties it.
    c_.content->setPlainText(overlay() ? overlay()->text : QString());
    refresh();
}

// --- header

void TextInspectorView::buildHeader() {
    headerTitle()->setText(tr("Text"));
    c_.presets = addHeaderButton(QStringLiteral("paintbrush.fill"));
    c_.presets->setToolTip(tr("Text style presets"));
    connect(c_.presets, &QAbstractButton::clicked, this, &TextInspectorView::openPresetBrowser);
    c_.visibility = addHeaderButton(QStringLiteral("eye.fill"));
    // The header handlers read overlayID_ at the click, so they follow setOverlayID() without
    // being connected again.
    connect(c_.visibility, &QAbstractButton::clicked, this,
            [this] { timelineVM_.toggleTextOverlayHidden(overlayID_); });
    c_.lock = addHeaderButton(QStringLiteral("lock.open.fill"));
    connect(c_.lock, &QAbstractButton::clicked, this,
            [this] { timelineVM_.toggleTextOverlayLock(overlayID_); });
    c_.remove = addHeaderButton(QStringLiteral("trash"));
    c_.remove->setToolTip(tr("Delete text overlay"));
    connect(c_.remove, &QAbstractButton::clicked, this, [this] { timelineVM_.deleteText(overlayID_); });
}

void TextInspectorView::openPresetBrowser() {
    if (presetBrowser_ && presetBrowser_->isVisible()) return;
    // The browser keeps its own copy of the id. It goes on editing the overlay it was opened for,
    // even if the inspector moves to another one meanwhile.
    presetBrowser_ = new TextPresetBrowserView(appState_, timelineVM_, overlayID_);
    Popover::show(presetBrowser_, c_.presets);
}

void TextInspectorView::openFontBrowser() {
    if (fontBrowser_ && fontBrowser_->isVisible()) return; // a closed one may await its deletion
    const auto o = overlay();
    if (!o) return;
    fontBrowser_ = new FontBrowserView(appState_, timelineVM_, {overlayID_}, o->fontFamily, defaults_);
    Popover::show(fontBrowser_, c_.family);
}

// --- content

QWidget* TextInspectorView::buildContentSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* labels = new QHBoxLayout;
    labels->addWidget(
        makeLabel(tr("Content"), CutovaTypography::label(), CutovaColors::textSecondary(), section));
    labels->addStretch(1);
    labels->addWidget(makeLabel(tr("Enter for new line"), CutovaTypography::systemFont(9),
                                CutovaColors::textTertiary(), section));
    column->addLayout(labels);
    c_.content = new QPlainTextEdit(section);
    c_.content->setFont(CutovaTypography::bodySmall());
    c_.content->setMinimumHeight(60);
    c_.content->setMaximumHeight(120);
    // Tab leaves the editor instead of inserting a tab character, and the resulting focus-out
    // writes the text at once.
    c_.content->setTabChangesFocus(true);
    c_.content->setToolTip(tr("The overlay's text"));
    c_.content->setAccessibleName(tr("Text"));
    c_.content->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid "
                                             "%3; border-radius: 6px; padding: 6px; }")
                                  .arg(cssColor(CutovaColors::textPrimary()),
                                       cssColor(CutovaColors::surface()), cssColor(CutovaColors::divider())));
    c_.content->installEventFilter(this);
    // Filled before textChanged is connected, so the initial text does not count as an edit.
    if (const auto o = overlay()) c_.content->setPlainText(o->text);
    connect(c_.content, &QPlainTextEdit::textChanged, this, &TextInspectorView::scheduleWriteBack);
    column->addWidget(c_.content);
    return section;
}

// Each change replaces the pending text and restarts the delay. Keys at 0, 200 and 400 ms
// therefore lead to one write at about 700 ms, holding the text as it stood after the last key.
// The overlay id is stored with the text because overlayID_ may change before the write.
void TextInspectorView::scheduleWriteBack() {
    pendingText_ = PendingText{overlayID_, c_.content->toPlainText()};
    writeBackTask_ = scheduler_.after(
        kWriteBackDelay, [this] { flushPendingText(); }, this);
}

// Can be called at any time and does nothing without a pending text. The pending text is taken
// whatever follows: if the project is closed, the overlay is gone or it refuses edits, the text is
// dropped, not retried.
void TextInspectorView::flushPendingText() {
    writeBackTask_.cancel();
    if (!pendingText_) return;
    const PendingText pending = std::move(*pendingText_);
    // Cleared before the engine is called, so a refresh() set off by the update does not find a
    // pending text and take the user to be still typing.
    pendingText_.reset();
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    const auto location = TimelineViewModel::locateTextOverlay(pending.overlayID, project->timeline);
    if (!location) return;
    const TextOverlay& stored =
        project->timeline.textTracks[location->trackIndex].overlays[location->overlayIndex];
    // Both checks precede saveUndoState(), which would otherwise record a step for no change.
    // Typing a letter and deleting it again within the delay leaves no undo step.
    if (stored.text == pending.text || !acceptsTextEdits(appState_, timelineVM_, pending.overlayID)) return;
    // One step per write: a burst of typing is undone as a whole.
    timelineVM_.saveUndoState(QStringLiteral("Edit Text"));
    timelineVM_.updateTextOverlay(pending.overlayID,
                                  [&pending](TextOverlay& o) { resyncWordTimings(o, pending.text); });
}

void TextInspectorView::endTextEditing() {
    if (c_.content && c_.content->hasFocus()) c_.content->clearFocus(); // the focus-out writes
    // After a focus-out this finds nothing pending. It matters when the editor has a pending text
    // but no focus, as then clearFocus() is not called.
    flushPendingText();
}

bool TextInspectorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.content && event->type() == QEvent::FocusOut) flushPendingText();
    // The event is passed on, not consumed, so the editor still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

// --- write paths

void TextInspectorView::applyChoice(const Change& change) {
    // The engine records "Edit Text" only for an edit it takes.
    timelineVM_.commitTextOverlayEdit(overlayID_, change);
}

void TextInspectorView::applyLive(const Change& change) {
    // A write that the gesture does not accept is dropped here, so a refused drag changes nothing.
    if (gesture_.accept({overlayID_})) timelineVM_.updateTextOverlay(overlayID_, change);
}

// Size, opacity, scale and rotation are keyframed at the playhead.
TextSliderRow* TextInspectorView::makeAnimatableRow(const QString& label, const QString& key,
                                                    ParameterRange range, Format format, NumberWrite,
                                                    QWidget* parent) {
    // The plain number write is left unused: the key tells the engine which property to set at the
    // playhead, and a direct write to the overlay would bypass its keyframes.
    return makeKeyframedRow(label, key, range, std::move(format), parent);
}

TextSliderRow* TextInspectorView::makeKeyframedRow(const QString& label, const QString& key,
                                                   ParameterRange range, Format format, QWidget* parent) {
    // Begin, change and end must stay wired together, since onChange writes only what the gesture
    // accepts. The diamond stands outside the gesture and calls the engine directly.
    auto* row = new TextSliderRow(label, range, std::move(format), true, parent);
    row->onBegin = [this] { gesture_.begin(); };
    row->onChange = [this, key](double value) {
        if (gesture_.accept({overlayID_})) timelineVM_.setTextPropertyAtPlayhead(overlayID_, key, value);
    };
    row->onEnd = [this] { gesture_.end(); };
    row->onDiamond = [this, key] { timelineVM_.toggleTextKeyframe(overlayID_, key); };
    // Kept as a raw pointer for the playhead updates, so a row must live as long as the
    // subscription that visits it.
    keyframedRows_.emplace_back(row, key);
    return row;
}

void TextInspectorView::refreshKeyframedRow(TextSliderRow* row, const TextOverlay& overlay,
                                            const QString& key) {
    // Shows the value at the playhead, not the overlay's base value. The diamond takes two flags:
    // with keyframes at 1 s and 3 s and the playhead at 2 s, the first is false and the second
    // true.
    row->setValue(timelineVM_.textPropertyValueAtPlayhead(overlay, key));
    row->setDiamond(timelineVM_.hasTextKeyframeAtPlayhead(overlay, key), overlay.hasKeyframes(key));
}

// --- refresh

void TextInspectorView::refresh() {
    // A missing overlay counts as neither hidden nor locked: the header falls back to its plain
    // symbols and the sections disappear.
    const auto o = overlay();
    const bool hidden = o && o->isHidden;
    const bool locked = o && o->isLocked;
    c_.visibility->setSymbol(hidden ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"));
    c_.visibility->setForeground(hidden ? CutovaColors::textMuted() : CutovaColors::textTertiary());
    c_.visibility->setToolTip(hidden ? tr("Show text overlay") : tr("Hide text overlay"));
    c_.lock->setSymbol(locked ? QStringLiteral("lock.fill") : QStringLiteral("lock.open.fill"));
    c_.lock->setForeground(locked ? CutovaColors::accent() : CutovaColors::textTertiary());
    c_.lock->setToolTip(locked ? tr("Unlock text overlay") : tr("Lock text overlay"));
    c_.sections->setVisible(o.has_value());
    if (!o) return;
    // An edit made elsewhere (undo, a preset, the canvas) reaches the editor unless typing is
    // still waiting to be written.
    if (!pendingText_ && c_.content->toPlainText() != o->text) {
        const QSignalBlocker block(c_.content);
        c_.content->setPlainText(o->text);
        c_.content->moveCursor(QTextCursor::End);
    }
    refreshSections(*o);
}

} // namespace cutova
