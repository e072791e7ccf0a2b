/*
 * Builds the inspector panel for one clip and keeps it in step with the project, the playhead and
 * the running analyses. The view creates a button and a page for each tab once; after that,
 * changes lead to refresh(), which looks the clip up by id, shows the tabs its media kind offers
 * and redraws only the selected page. Sections share one InspectorContext and report user edits to
 * the timeline view model. ClipInspectorState holds the chosen tab and the long analyses, and its
 * changed() signal brings their progress back into refresh(). Free functions map tabs to names,
 * symbols and media kinds.
 */
#include "inspector/ClipInspectorView.h"

#include "analysis/VideoStabilizationService.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "inspector/ClipAudioSections.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/ClipVideoSections.h"
#include "inspector/EffectsListSection.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace clip_inspector_frame {

// The order here is the order of the bar's buttons and of the pages. inspectorTabFromRaw searches
// this list too, so a tab left out of it would have no button, no page and no way back from its
// raw name.
constexpr InspectorTab kAllTabs[] = {InspectorTab::video, InspectorTab::audio, InspectorTab::color,
                                     InspectorTab::effects};

} // namespace clip_inspector_frame

// These strings are read back by inspectorTabFromRaw and also form the object names "tab_video"
// and "page_video", so changing one affects both uses.
QString rawValue(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::video: return QStringLiteral("video");
    case InspectorTab::audio: return QStringLiteral("audio");
    case InspectorTab::color: return QStringLiteral("color");
    case InspectorTab::effects: return QStringLiteral("effects");
    }
    return {};
}

// Compares against rawValue instead of keeping a second table, so the two directions can't drift
// apart. The match is exact and case-sensitive: "audio" gives the audio tab, while "Audio" or an
// empty string gives nullopt.
std::optional<InspectorTab> inspectorTabFromRaw(const QString& raw) {
    for (InspectorTab tab : clip_inspector_frame::kAllTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

QString tabTooltip(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::video: return QStringLiteral("Video");
    case InspectorTab::audio: return QStringLiteral("Audio");
    case InspectorTab::color: return QStringLiteral("Color");
    case InspectorTab::effects: return QStringLiteral("Effects");
    }
    return {};
}

QString tabSymbol(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::video: return QStringLiteral("video");
    case InspectorTab::audio: return QStringLiteral("speaker.wave.2");
    case InspectorTab::color: return QStringLiteral("circle.lefthalf.filled");
    case InspectorTab::effects: return QStringLiteral("sparkles");
    }
    return {};
}

// The first entry matters as well as the set, because validTab falls back to it: an audio clip
// lands on audio, the other kinds on video.
std::vector<InspectorTab> availableTabs(const Clip* clip) {
    using T = InspectorTab;
    if (!clip) return {T::video, T::effects};
    switch (clip->mediaReference.mediaType) {
    case MediaType::video: return {T::video, T::audio, T::color, T::effects};
    case MediaType::audio: return {T::audio, T::effects};
    case MediaType::image: return {T::video, T::color, T::effects};
    }
    // Reached only by a media type that the switch doesn't name; it then gets the same tabs as no
    // clip.
    return {T::video, T::effects};
}

// With color selected, moving to an audio clip gives audio, since color isn't offered there;
// moving to an image keeps color.
InspectorTab validTab(InspectorTab current, const Clip* clip) {
    const auto tabs = availableTabs(clip);
    if (std::find(tabs.begin(), tabs.end(), current) != tabs.end()) return current;
    // The empty check protects front(), which is undefined on an empty vector; as written,
    // availableTabs returns at least two tabs on each path.
    return tabs.empty() ? InspectorTab::video : tabs.front();
}

// Truncates instead of rounding, so a frame shows only once it is fully reached. Minutes don't
// roll over into hours: 3725.25 s gives whole = 3725, so 62 minutes and 5 seconds, and 0.25 * 30 =
// 7.5 becomes frame 7, which reads 62:05:07.
QString formatClipTime(double seconds) {
    const long long whole = static_cast<long long>(std::trunc(seconds));
    const long long frames = static_cast<long long>(std::trunc((seconds - double(whole)) * 30));
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 60, whole % 60, frames);
}

ClipAnalyses engineClipAnalyses(TimelineViewModel& timelineVM) {
    ClipAnalyses analyses;
    // The functions built here are stored and may be called after the view model is gone, so they
    // hold a QPointer, which turns null on its deletion, and check it at each call.
    QPointer<TimelineViewModel> engine(&timelineVM);
    analyses.duck = [engine](const Uuid& clipID, double level, double sensitivity, QObject* context,
                             ClipAnalyses::Progress progress, ClipAnalyses::Done done) {
        // Answers through done even here, at once and within the call, so that the caller's run
        // ends instead of waiting forever.
        if (!engine) return done(QStringLiteral("The editor has closed"));
        // The engine tells the outcome, failures included, in its own toasts.
        engine->autoDuck(clipID, level, sensitivity, 0.1, context, [done] { done(std::nullopt); }, std::move(progress));
    };
    analyses.stabilize = [](const QUrl& media, int mode, double strength, QObject* context,
                            ClipAnalyses::Progress progress, ClipAnalyses::Done done) {
        VideoStabilizationService::shared().analyze(
            media, mode, strength, context, std::move(progress),
            [done](const Result<StabilizationData>& answer) {
                // Only success or the error message is passed on; the stabilization data itself is
                // dropped, as the renderer reads it from the service's store.
                done(answer ? std::nullopt : std::optional<QString>(answer.error().message));
            });
    };
    analyses.clearStabilization = [](const QUrl& media) { VideoStabilizationService::shared().clearCache(media); };
    analyses.reframe = [engine](const Uuid& clipID) {
        if (engine) engine->autoReframe(clipID);
    };
    analyses.cancelReframe = [engine](const Uuid& clipID) {
        if (engine) engine->cancelAutoReframe(clipID);
    };
    return analyses;
}

// --- the state the editor keeps

ClipInspectorState::ClipInspectorState(ClipAnalyses analyses, QObject* parent)
    : QObject(parent), analyses_(std::move(analyses)) {}

// Level and sensitivity are read once at the start, so moving those settings during a run doesn't
// alter that run.
void ClipInspectorState::startDucking(const Uuid& clipID) {
    if (duckRun_ || !analyses_.duck) return;
    // The run object has no behaviour of its own: it is the token that identifies this run and the
    // context whose deletion abandons it. As a child of the state it also dies with it, which
    // turns the callbacks' guard null before they could touch a destroyed state.
    auto* run = new QObject(this);
    // Stored before the analysis is called, because done may arrive within that call and is
    // accepted only if its guard matches duckRun_.
    duckRun_ = run;
    duckProgress_ = 0;
    emit changed();
    QPointer<QObject> guard(run);
    auto progress = [this, guard](double fraction) {
        // Drops reports from a run that was cancelled or has finished: its token is deleted, so
        // the guard is null.
        if (!guard || guard != duckRun_) return;
        duckProgress_ = fraction;
        emit changed();
    };
    analyses_.duck(clipID, duckLevel, duckSensitivity, run, progress, [this, guard](std::optional<QString>) {
        if (!guard || guard != duckRun_) return;
        // Deleting the token also nulls duckRun_, so isAnalyzingDucking() is already false when
        // changed() makes the sections redraw. Emitting first would draw them as still busy.
        delete guard.data();
        emit changed();
    });
}

// An abandoned run never calls done, so the change has to be announced here. Without a run this
// does nothing and emits nothing.
void ClipInspectorState::cancelDucking() {
    if (!duckRun_) return;
    delete duckRun_.data();
    emit changed();
}

// Unlike ducking, a second start is not ignored. If run A is under way and B starts, A's token is
// deleted, so a late answer from A finds a null guard and can neither end B nor move its progress.
void ClipInspectorState::startStabilizing(AppState& appState, TimelineViewModel& timelineVM, const QUrl& media,
                                          int mode, double strength) {
    if (!analyses_.stabilize) return;
    // A newer analysis replaces one still running: its answer no longer matters.
    delete stabilizeRun_.data();
    auto* run = new QObject(this);
    stabilizeRun_ = run;
    stabilizeProgress_ = 0;
    emit changed();
    QPointer<QObject> guard(run);
    // The analysis can outlast the app state and the view model, so both are held weakly and
    // checked when the answer comes.
    QPointer<AppState> app(&appState);
    QPointer<TimelineViewModel> engine(&timelineVM);
    auto progress = [this, guard](double fraction) {
        if (!guard || guard != stabilizeRun_) return;
        stabilizeProgress_ = fraction;
        emit changed();
    };
    analyses_.stabilize(media, mode, strength, run, progress, [this, guard, app, engine](std::optional<QString> failure) {
        if (!guard || guard != stabilizeRun_) return;
        // The run is ended before the toast or the preview rebuild, so anything those trigger
        // already sees isStabilizing() as false.
        delete guard.data();
        if (failure) {
            if (app) app->showToast(QStringLiteral("Stabilization failed: %1").arg(*failure), ToastStyle::error);
        } else if (engine) {
            engine->refreshPreview();
        }
        emit changed();
    });
}

// Works like cancelDucking: deleting the token clears stabilizeRun_ and silences the callbacks,
// and no toast or preview rebuild follows.
void ClipInspectorState::cancelStabilizing() {
    if (!stabilizeRun_) return;
    delete stabilizeRun_.data();
    emit changed();
}

// --- the header

ClipHeaderSection::ClipHeaderSection(InspectorContext& context, QWidget* parent) : InspectorSection(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(inspectorSectionTitle(tr("Clip"), this));
    name_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textPrimary(), this);
    name_->setWordWrap(true);
    name_->setToolTip(tr("Double-click to rename"));
    // QLabel has no double-click signal, so eventFilter watches the label to start editing, and
    // watches the field below to catch Escape.
    name_->installEventFilter(this);
    column->addWidget(name_);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(tr("Clip name"));
    field_->setAccessibleName(tr("Clip name"));
    field_->setFont(CutovaTypography::bodySmall());
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border-radius: 4px; padding: 2px 4px; }")
                              .arg(cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::surface())));
    // The label and the field sit in the same column and take turns: beginEditing and endEditing
    // show one as they hide the other.
    field_->hide();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] { endEditing(true); });
    column->addWidget(field_);

    auto* times = new QHBoxLayout;
    times->setSpacing(16);
    // Builds a caption above an empty value and returns only the value's label, the part that
    // refresh() fills in later.
    const auto value = [this, times](const QString& caption) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        stack->addWidget(makeLabel(caption, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this));
        QLabel* label = makeLabel(QString(), CutovaTypography::monoSmall(), CutovaColors::textSecondary(), this);
        stack->addWidget(label);
        times->addLayout(stack);
        return label;
    };
    duration_ = value(tr("Duration"));
    position_ = value(tr("Position"));
    times->addStretch(1);
    column->addLayout(times);
}

// Leaves the edit field alone, so text being typed survives the refreshes that each playhead step
// causes. shownName_ keeps the name for beginEditing, which starts from the latest one shown.
void ClipHeaderSection::refresh(const Clip& clip) {
    shownName_ = clip.label ? *clip.label : clip.mediaReference.fileName;
    name_->setText(shownName_);
    duration_->setText(formatClipTime(clip.timelineDuration()));
    position_->setText(formatClipTime(clip.timelineStart));
}

void ClipHeaderSection::beginEditing() {
    field_->setText(shownName_);
    isEditing_ = true;
    name_->hide();
    field_->show();
    field_->setFocus(Qt::OtherFocusReason);
    field_->selectAll();
}

// Return ends the edit with a rename; Escape and a tab change end it without one. Calls outside an
// edit do nothing, so selectTab can call this on each header without checking.
void ClipHeaderSection::endEditing(bool rename) {
    if (!isEditing_) return;
    // The flag is cleared and the text read before the rename, because a rename that changes the
    // project leads back into refresh() while this method is still running; by then the section
    // has left its editing state.
    isEditing_ = false;
    const QString text = field_->text();
    field_->hide();
    name_->show();
    if (rename) ctx_.timelineVM.renameClip(ctx_.clipID, text);
}

// Returning true consumes the event, so the Escape that ends the edit doesn't travel on to a
// parent widget that may have its own use for it. Other events go to the base class.
bool ClipHeaderSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == name_ && event->type() == QEvent::MouseButtonDblClick) {
        beginEditing();
        return true;
    }
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        endEditing(false);
        return true;
    }
    return InspectorSection::eventFilter(watched, event);
}

// --- the frame

ClipInspectorView::ClipInspectorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                     ClipInspectorState& state, ClipInspectorOptions options, QWidget* parent)
    : QWidget(parent), ctx_{appState, timelineVM, clipID, state, options.onShowEffects, options.onShowTransitions},
      options_(std::move(options)) {
    // The style sheet below selects by this name, so the background stays on the panel and isn't
    // inherited by its children; a QWidget subclass paints such a background only with
    // WA_StyledBackground set. In the initializer list ctx_ copies its callbacks from options
    // before options_ moves from it, which relies on ctx_ being declared first.
    setObjectName(QStringLiteral("clipInspector"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#clipInspector { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 8, 12, 8);
    titleRow->addWidget(makeLabel(tr("Inspector"), CutovaTypography::headline(), CutovaColors::textPrimary(), title));
    titleRow->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(inspectorDivider(this));

    empty_ = makeLabel(tr("No clip selected"), CutovaTypography::caption(), CutovaColors::textTertiary(), this);
    empty_->setAlignment(Qt::AlignCenter);
    // Both this label and the pages have stretch 1; refresh() shows just one of them at a time, so
    // the visible one fills the panel.
    layout->addWidget(empty_, 1);

    tabBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(tabBar_);
    bar->setContentsMargins(8, 6, 8, 6);
    bar->setSpacing(0);
    // Buttons are made for all tabs, whatever the clip; refresh() hides those the clip doesn't
    // offer, so the bar needs no rebuilding.
    for (InspectorTab tab : clip_inspector_frame::kAllTabs) {
        PlainButtonStyle style;
        style.symbol = tabSymbol(tab);
        style.symbolSize = 12;
        style.radius = 6;
        style.padding = {8, 8, 8, 8};
        auto* button = new PlainButton(style, tabBar_);
        button->setObjectName(QStringLiteral("tab_") + rawValue(tab));
        button->setToolTip(tabTooltip(tab));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        bar->addWidget(button, 1);
        tabButtons_.emplace_back(tab, button);
    }
    layout->addWidget(tabBar_);
    tabDivider_ = inspectorDivider(this);
    layout->addWidget(tabDivider_);

    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
    for (InspectorTab tab : clip_inspector_frame::kAllTabs) {
        pageList_.push_back(Page{tab});
        buildPage(pageList_.back());
    }

    // Subscribed only now because refresh() walks the buttons and pages built above. The playhead
    // is included, so refresh() runs at every step of playback and has to stay cheap. The direct
    // call at the end gives the first drawing.
    appState.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    appState.playheadClock.time.subscribe(this, [this](double) { refresh(); });
    timelineVM.autoReframeInProgress.subscribe(this, [this](const auto&) { refresh(); });
    timelineVM.autoReframeProgress.subscribe(this, [this](const auto&) { refresh(); });
    connect(&state, &ClipInspectorState::changed, this, &ClipInspectorView::refresh);
    refresh();
}

// Runs once per tab, during construction. Sections keep a reference to ctx_, not a copy, so they
// all work on the same clip id and state. Color and effects content goes straight into the column
// rather than into page.sections, so refreshPage doesn't reach it.
void ClipInspectorView::buildPage(Page& page) {
    page.scroll = new QScrollArea(pages_);
    page.scroll->setObjectName(QStringLiteral("page_") + rawValue(page.tab));
    page.scroll->setWidgetResizable(true);
    page.scroll->setFrameShape(QFrame::NoFrame);
    page.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("inspectorColumn"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(QStringLiteral("QWidget#inspectorColumn { background: %1; }")
                               .arg(cssColor(CutovaColors::backgroundSecondary())));
    page.column = new QVBoxLayout(content);
    page.column->setContentsMargins(12, 12, 12, 12);
    page.column->setSpacing(16);
    InspectorContext& c = ctx_;
    switch (page.tab) {
    case InspectorTab::video:
        addSection(page, new ClipHeaderSection(c, content));
        addSection(page, new TransformSection(c, content));
        addSection(page, new ShapeMaskSection(c, content));
        addSection(page, new BackgroundRemovalSection(c, content));
        addSection(page, new StabilizationSection(c, content));
        addSection(page, new TransitionSection(c, content));
        break;
    case InspectorTab::audio:
        addSection(page, new ClipHeaderSection(c, content));
        addSection(page, new SpeedSection(c, content));
        addSection(page, new AudioSeparationSection(c, content));
        addSection(page, new NoiseReductionSection(c, content));
        addSection(page, new VoiceEffectsSection(c, content));
        addSection(page, new AutoDuckSection(c, content));
        break;
    case InspectorTab::color:
        // The colour tools (colour match, wheels, curves, HSL) come from the editor's factory.
        if (options_.colorTab) colorContent_ = options_.colorTab(ctx_.appState, ctx_.timelineVM, ctx_.clipID);
        if (!colorContent_) {
            colorContent_ = makeLabel(tr("Color grading tools are not part of this version yet"),
                                      CutovaTypography::caption(), CutovaColors::textTertiary(), content);
            static_cast<QLabel*>(colorContent_)->setWordWrap(true);
        }
        // The factory may return a widget with another parent or none; from here on the column
        // owns it.
        colorContent_->setParent(content);
        page.column->addWidget(colorContent_);
        break;
    case InspectorTab::effects:
        page.column->addWidget(
            new EffectsListSection(ctx_.appState, ctx_.timelineVM, ctx_.clipID, ctx_.onShowEffects, content));
        break;
    }
    page.column->addStretch(1);
    // Comes after the layout is in place, as QScrollArea requires of its widget, and hands the so
    // far parentless column over to the scroll area.
    page.scroll->setWidget(content);
    pages_->addWidget(page.scroll);
}

// Each section is stored with the divider above it, null for the first, so that refreshPage can
// hide the two together.
void ClipInspectorView::addSection(Page& page, InspectorSection* section) {
    QWidget* line = nullptr;
    if (!page.sections.empty()) {
        line = inspectorDivider(section->parentWidget());
        page.column->addWidget(line);
    }
    page.column->addWidget(section);
    page.sections.emplace_back(line, section);
}

// The result is looked up afresh and not stored, since an edit can replace or remove the clip.
// Null means no open project or no clip with this id, and refresh() then shows the empty label.
const Clip* ClipInspectorView::currentClip() const {
    const auto& project = ctx_.appState.currentProject.get();
    return project ? project->timeline.findClip(ctx_.clipID) : nullptr;
}

void ClipInspectorView::refresh() {
    const Clip* clip = currentClip();
    // The tab is made valid when the inspector first shows its clip, not on later redraws.
    if (clip && !shownOnce_) {
        shownOnce_ = true;
        // If the state still holds audio from a video clip and this clip is an image, the tab
        // becomes video. The state is written without emitting changed(), so this doesn't call
        // refresh() again from within itself.
        ctx_.state.selectedTab = validTab(ctx_.state.selectedTab, clip);
    }
    empty_->setVisible(!clip);
    tabBar_->setVisible(clip);
    tabDivider_->setVisible(clip);
    pages_->setVisible(clip);
    if (!clip) return;
    const auto tabs = availableTabs(clip);
    for (auto& [tab, button] : tabButtons_) {
        const bool offered = std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
        button->setVisible(offered);
        const bool selected = tab == ctx_.state.selectedTab;
        PlainButtonStyle style = button->buttonStyle();
        style.foreground = selected ? CutovaColors::accent() : CutovaColors::textSecondary();
        QColor fill = CutovaColors::accent();
        fill.setAlphaF(0.12);
        style.fill = selected ? fill : QColor();
        restyle(button, style);
    }
    for (Page& page : pageList_)
        if (page.tab == ctx_.state.selectedTab) {
            // Only the selected page is refreshed. The others keep their old contents until
            // selectTab brings them up and refreshes them.
            pages_->setCurrentWidget(page.scroll);
            refreshPage(page, *clip);
        }
}

// A divider shows only if its section is shown and another one is shown above it. With sections A,
// B and C and A hidden, B's divider is hidden and C's is shown, so the column never opens with a
// line. Hidden sections aren't refreshed.
void ClipInspectorView::refreshPage(Page& page, const Clip& clip) {
    bool first = true;
    for (auto& [line, section] : page.sections) {
        const bool shown = section->isShown(clip);
        section->setVisible(shown);
        if (line) line->setVisible(shown && !first);
        if (shown) {
            section->refresh(clip);
            first = false;
        }
    }
}

// The video and audio pages each have their own header, so edits are ended in all pages; unsaved
// text is discarded. Setting the tab emits no changed(), hence the direct refresh(). The tab is
// taken as given, without a check against the clip.
void ClipInspectorView::selectTab(InspectorTab tab) {
    for (Page& page : pageList_)
        for (auto& [line, section] : page.sections)
            if (auto* header = qobject_cast<ClipHeaderSection*>(section)) header->endEditing(false);
    ctx_.state.selectedTab = tab;
    refresh();
}

// Uses isHidden() rather than isVisible(), which would be false for every button until the window
// itself is on screen. With no clip the bar is hidden and the result is empty.
std::vector<InspectorTab> ClipInspectorView::shownTabs() const {
    std::vector<InspectorTab> shown;
    for (const auto& [tab, button] : tabButtons_)
        if (!button->isHidden() && !tabBar_->isHidden()) shown.push_back(tab);
    return shown;
}

PlainButton* ClipInspectorView::tabButton(InspectorTab tab) const {
    for (const auto& [t, button] : tabButtons_)
        if (t == tab) return button;
    return nullptr;
}

// Only the video and audio pages contain a header; the other tabs give null.
ClipHeaderSection* ClipInspectorView::header(InspectorTab tab) const {
    for (const Page& page : pageList_)
        if (page.tab == tab)
            for (const auto& [line, section] : page.sections)
                if (auto* header = qobject_cast<ClipHeaderSection*>(section)) return header;
    return nullptr;
}

QWidget* ClipInspectorView::tabPage(InspectorTab tab) const {
    for (const Page& page : pageList_)
        if (page.tab == tab) return page.scroll;
    return nullptr;
}

// Reflects the last refreshPage of that tab, so for a tab that isn't selected the answer can lag
// behind the clip. Color and effects give an empty list, as their content isn't kept as sections.
std::vector<InspectorSection*> ClipInspectorView::shownSections(InspectorTab tab) const {
    std::vector<InspectorSection*> shown;
    for (const Page& page : pageList_)
        if (page.tab == tab)
            for (const auto& [line, section] : page.sections)
                if (!section->isHidden()) shown.push_back(section);
    return shown;
}

// The widget is created without a parent, so the caller has to place it in a parent or delete it.
// The state is held by reference and must outlive the widget.
QWidget* makeClipInspector(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                           ClipInspectorState& state, ClipInspectorOptions options) {
    return new ClipInspectorView(appState, timelineVM, clipID, state, std::move(options));
}

} // namespace cutova
