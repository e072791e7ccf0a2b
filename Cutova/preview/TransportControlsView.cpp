/*
 * Builds the transport bar: a scrubber above a row of timecodes, playback buttons and menus, all
 * working on a shared PreviewViewModel. Clicks and drags call the view models or set app state,
 * and subscriptions bring the resulting values back into titles, symbols and colours. Looping is
 * the exception, as its button is refreshed straight after the click. The quality, canvas ratio
 * and background menus exist only when a TimelineViewModel is given. A scrub gathers the mouse
 * moves of one event-loop turn into a single seek to the newest position.
 */
#include "preview/TransportControlsView.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "model/CanvasBackground.h"
#include "model/CanvasRatio.h"
#include "model/PreviewQuality.h"
#include "playback/PreviewViewModel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

QString rateText(float rate) {
    // Whole rates drop the decimals, so 2.0 reads "2x". Others get two significant digits: 0.25
    // reads "0.25x" and 1.5 reads "1.5x".
    if (std::floor(rate) == rate) return QStringLiteral("%1x").arg(int(rate));
    return QString::asprintf("%.2gx", double(rate));
}

namespace {

// A fixed-width timecode: its own repaint, so a playhead tick touches nothing beside it.
class TimecodeLabel : public QWidget {
  public:
    TimecodeLabel(const QColor& color, Qt::Alignment alignment, QWidget* parent)
        : QWidget(parent), color_(color), alignment_(alignment) {
        // The fixed size keeps the row from being laid out again when the digits change width.
        setFixedSize(110, QFontMetrics(CutovaTypography::timecode()).height() + 2);
        // Opaque: a tick repaints this box alone, not the panels behind it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setText(const QString& text) {
        // Ticks that leave the formatted time unchanged cost no repaint.
        if (text == text_) return;
        text_ = text;
        update();
    }
    const QString& text() const { return text_; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The whole box has to be filled first; with the opaque attribute set, Qt erases nothing
        // and the old digits would show through.
        painter.fillRect(rect(), CutovaColors::background());
        painter.setFont(CutovaTypography::timecode());
        painter.setPen(color_);
        painter.drawText(rect(), int(alignment_ | Qt::AlignVCenter), text_);
    }

  private:
    QColor color_;
    Qt::Alignment alignment_;
    QString text_;
};

PlainButtonStyle symbolStyle(const char* symbol, double size, const QColor& color, QSize box = {}) {
    PlainButtonStyle s;
    s.symbol = QString::fromLatin1(symbol);
    s.symbolSize = size;
    s.foreground = color;
    // A default QSize is invalid, so without a box the button is the symbol size plus 6: 12 gives
    // 18 × 18.
    s.fixedSize = box.isValid() ? box : QSize(int(size) + 6, int(size) + 6);
    return s;
}

PlainButtonStyle menuStyle(const char* symbol, const QString& title) {
    PlainButtonStyle s;
    // A null symbol leaves a menu button with a title alone, as the rate menu uses it.
    if (symbol) s.symbol = QString::fromLatin1(symbol);
    s.symbolSize = 12;
    s.title = title;
    s.font = CutovaTypography::labelSmall();
    s.foreground = CutovaColors::textTertiary();
    s.spacing = 2;
    s.padding = QMargins(2, 2, 2, 2);
    return s;
}

} // namespace

// --- scrubber

TransportScrubber::TransportScrubber(PreviewViewModel& previewVM, QWidget* parent)
    : QWidget(parent), previewVM_(previewVM) {
    setObjectName(QStringLiteral("scrubber"));
    setFixedHeight(20);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent); // a tick repaints the band alone
}

// During a drag the bar follows the pointer, not the model, whose progress may trail behind the
// seeks.
double TransportScrubber::shownFraction() const {
    return scrubbing_ ? scrubPosition_ : previewVM_.progress();
}

void TransportScrubber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutovaColors::background());
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double mid = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(0, mid - 2, w, 4), 2, 2);
    painter.fillPath(track, CutovaColors::surface());
    const double p = shownFraction();
    // Negative progress is cut to 0, and an empty bar is not drawn at all. At 0.5 of a 400 px
    // width the fill is 200 px.
    const double filled = std::max(0.0, p * w);
    if (filled > 0) {
        QPainterPath progress;
        progress.addRoundedRect(QRectF(0, mid - 2, filled, 4), 2, 2);
        painter.fillPath(progress, CutovaColors::accent());
    }
    if (scrubbing_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(CutovaColors::accent());
        // The 10 px knob is centred on the position: at 200 px it spans 195 to 205. Near the left
        // end its edge is held at 0.
        painter.drawEllipse(QRectF(std::max(0.0, p * w - 5), mid - 5, 10, 10));
    }
}

void TransportScrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A press alone already seeks, so a click jumps to that point without any drag.
    scrubTo(event->position().x());
}

void TransportScrubber::mouseMoveEvent(QMouseEvent* event) {
    // Tests buttons(), the set held down, because button() is always NoButton in a move event.
    if (event->buttons() & Qt::LeftButton) scrubTo(event->position().x());
}

void TransportScrubber::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !scrubbing_) return;
    // The seek goes out before scrubbing_ is cleared, so the bar asks the model for its progress
    // only after the final position was requested. The timer still pending then finds nothing to
    // do.
    flushSeek(); // the last position is always sought
    scrubbing_ = false;
    update();
}

void TransportScrubber::scrubTo(double x) {
    scrubbing_ = true;
    // Qt keeps sending moves to the pressed widget when the pointer leaves it, so x can be out of
    // range: in a 600 px width, 150 gives 0.25 and −20 gives 0. A width of 0 gives 0 without
    // dividing.
    scrubPosition_ = width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
    update();
    if (seekPosted_) return; // the posted seek takes the newest position
    seekPosted_ = true;
    // A zero timer fires once control is back in the event loop. Moves handled before then just
    // overwrite scrubPosition_, which keeps a fast drag from queueing a seek for each move. With
    // `this` as context, the call is dropped if the scrubber is destroyed first.
    QTimer::singleShot(0, this, [this] { flushSeek(); });
}

void TransportScrubber::flushSeek() {
    // Both the timer and the mouse release come here; whichever is first clears the flag and the
    // other returns.
    if (!seekPosted_) return;
    seekPosted_ = false;
    // Position and duration are read now, not when the seek was posted: 0.25 of a duration of 80
    // seeks to 20.
    previewVM_.seekExact(scrubPosition_ * previewVM_.duration.get());
}

// --- the bar

TransportControlsView::TransportControlsView(PreviewViewModel& previewVM, AppState& appState,
                                             TimelineViewModel* timelineVM, QWidget* parent)
    : QWidget(parent), previewVM_(previewVM), appState_(appState), timelineVM_(timelineVM) {
    setObjectName(QStringLiteral("transportControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(4);
    scrubber_ = new TransportScrubber(previewVM_, this);
    column->addWidget(scrubber_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* elapsed = new TimecodeLabel(CutovaColors::textSecondary(), Qt::AlignLeft, this);
    elapsed->setObjectName(QStringLiteral("elapsedTime"));
    elapsed_ = elapsed;
    row->addWidget(elapsed_);
    source_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::accent(), this);
    source_->setObjectName(QStringLiteral("previewSource"));
    // This limit is also the width the name is elided to in the previewedMediaName subscription.
    source_->setMaximumWidth(180);
    source_->hide();
    row->addWidget(source_);
    dropping_ = makeLabel(QStringLiteral("Playback is dropping frames\u2026"), CutovaTypography::labelSmall(),
                          CutovaColors::warning(), this);
    dropping_->setObjectName(QStringLiteral("droppingFrames"));
    // The advice names the Preview Quality menu only where that menu is built, which needs a
    // timeline model.
    dropping_->setToolTip(timelineVM_ ? QStringLiteral("The preview cannot keep up: choose a lower quality in the "
                                                       "Preview Quality menu")
                                      : QStringLiteral("The preview cannot keep up"));
    dropping_->hide();
    row->addWidget(dropping_);
    // This stretch and the equal one after the button group share the spare width, so the group
    // floats between the items on either side.
    row->addStretch(1);

    auto* group = new QHBoxLayout;
    group->setSpacing(16);
    const QColor secondary = CutovaColors::textSecondary();
    start_ = new PlainButton(symbolStyle("backward.end.fill", 12, secondary), this);
    start_->setToolTip(QStringLiteral("Skip to beginning"));
    connect(start_, &QAbstractButton::clicked, this, [this] { previewVM_.seekExact(0); });
    stepBack_ = new PlainButton(symbolStyle("backward.frame", 14, secondary), this);
    stepBack_->setToolTip(QStringLiteral("Step back one frame"));
    connect(stepBack_, &QAbstractButton::clicked, this, [this] { previewVM_.stepBackward(1); });
    play_ = new PlainButton(symbolStyle("play.fill", 18, CutovaColors::textPrimary(), QSize(32, 32)), this);
    play_->setObjectName(QStringLiteral("playButton"));
    play_->setToolTip(QStringLiteral("Play or pause (Space)"));
    connect(play_, &QAbstractButton::clicked, this, [this] { previewVM_.togglePlayPause(); });
    stepForward_ = new PlainButton(symbolStyle("forward.frame", 14, secondary), this);
    stepForward_->setToolTip(QStringLiteral("Step forward one frame"));
    connect(stepForward_, &QAbstractButton::clicked, this, [this] { previewVM_.stepForward(1); });
    end_ = new PlainButton(symbolStyle("forward.end.fill", 12, secondary), this);
    end_->setToolTip(QStringLiteral("Skip to end"));
    // The duration is read at the click, so the button follows a timeline that has grown or shrunk
    // since.
    connect(end_, &QAbstractButton::clicked, this, [this] { previewVM_.seekExact(previewVM_.duration.get()); });
    loop_ = new PlainButton(symbolStyle("repeat", 12, CutovaColors::textTertiary()), this);
    loop_->setObjectName(QStringLiteral("loopButton"));
    // isLooping() is read rather than subscribed to, so the click has to refresh the button
    // itself.
    connect(loop_, &QAbstractButton::clicked, this, [this] {
        previewVM_.setLooping(!previewVM_.isLooping());
        syncLoop();
    });
    syncLoop();
    for (PlainButton* b : {start_, stepBack_, play_, stepForward_, end_, loop_})
        group->addWidget(b);
    row->addLayout(group);
    row->addStretch(1);

    ScopeAnalysisService& scopes = previewVM_.scopeAnalysisService();
    scope_ = new PlainButton(symbolStyle("waveform.path.ecg.rectangle", 12, CutovaColors::textTertiary(), QSize(24, 24)),
                             this);
    scope_->setObjectName(QStringLiteral("scopeToggle"));
    // Captures the service by reference, so the service must outlive this button.
    connect(scope_, &QAbstractButton::clicked, this, [&scopes] { scopes.toggleActive(); });
    // Colour and tooltip follow the service's state and not the click, so they stay right when the
    // scopes are toggled from elsewhere.
    scopes.isActive.subscribe(
        this,
        [this](bool active) {
            scope_->setForeground(active ? CutovaColors::accent() : CutovaColors::textTertiary());
            scope_->setToolTip(active ? QStringLiteral("Hide Scopes") : QStringLiteral("Show Scopes"));
        },
        Delivery::currentThenChanges);
    row->addWidget(scope_);

    PlainButtonStyle rateStyle = menuStyle(nullptr, QString());
    // A fixed box keeps the row still when the title changes between, say, "1x" and "1.5x".
    rateStyle.fixedSize = QSize(40, 20);
    rate_ = new MenuButton(rateStyle, [this](QMenu& menu) {
        // The check mark compares floats exactly, so it appears only when the current rate is one
        // of the listed values.
        for (float r : PreviewViewModel::playbackRates)
            addCheckedItem(menu, rateText(r), previewVM_.playbackRate.get() == r,
                           [this, r] { previewVM_.setPlaybackRate(r); });
    }, this);
    rate_->setObjectName(QStringLiteral("rateMenu"));
    rate_->setToolTip(QStringLiteral("Playback Rate"));
    row->addWidget(rate_);

    // Without a timeline model no quality button is made, which is why the isFallingBehind
    // subscription tests quality_ before calling syncQuality().
    if (timelineVM_) {
        quality_ = new MenuButton(menuStyle("rectangle.compress.vertical", QString()), [this](QMenu& menu) {
            for (const auto& entry : enumEntries(PreviewQuality{}))
                addCheckedItem(menu, displayName(entry.value), appState_.previewQuality.get() == entry.value,
                               [this, q = entry.value] {
                                   // Stored before refreshPreview() is called, so whatever reads
                                   // the quality during the refresh finds the new one.
                                   appState_.previewQuality = q;
                                   timelineVM_->refreshPreview();
                               });
        }, this);
        quality_->setObjectName(QStringLiteral("qualityMenu"));
        quality_->setToolTip(QStringLiteral("Preview Quality"));
        appState_.previewQuality.subscribe(this, [this](PreviewQuality) { syncQuality(); },
                                           Delivery::currentThenChanges);
        row->addWidget(quality_);
    }

    fullScreen_ = new PlainButton(
        symbolStyle("arrow.up.left.and.arrow.down.right", 12, CutovaColors::textSecondary(), QSize(24, 24)), this);
    fullScreen_->setObjectName(QStringLiteral("fullScreenButton"));
    connect(fullScreen_, &QAbstractButton::clicked, this, [this] { previewVM_.toggleFullScreenPreview(); });
    // The symbol follows the model's flag, so leaving full screen by another route than this
    // button updates it too.
    previewVM_.isFullScreenPreviewPresented.subscribe(
        this,
        [this](bool presented) {
            fullScreen_->setSymbol(presented ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                             : QStringLiteral("arrow.up.left.and.arrow.down.right"));
            fullScreen_->setToolTip(presented ? QStringLiteral("Exit Full Screen Preview")
                                              : QStringLiteral("Full Screen Preview"));
        },
        Delivery::currentThenChanges);
    row->addWidget(fullScreen_);

    if (timelineVM_) {
        ratio_ = new MenuButton(menuStyle("aspectratio", QString()), [this](QMenu& menu) {
            // With no project open the test on `project` fails for every entry, and the menu shows
            // no check mark.
            const auto& project = appState_.currentProject.get();
            for (const auto& entry : enumEntries(CanvasRatio{}))
                addCheckedItem(menu, displayName(entry.value), project && project->settings.canvasRatio == entry.value,
                               [this, r = entry.value] { timelineVM_->setCanvasRatio(r); });
        }, this);
        ratio_->setObjectName(QStringLiteral("canvasRatioMenu"));
        ratio_->setToolTip(QStringLiteral("Canvas Ratio"));
        background_ = new MenuButton(menuStyle("paintpalette", QString()), [this](QMenu& menu) {
            const auto& project = appState_.currentProject.get();
            for (const auto& entry : enumEntries(CanvasBackground{}))
                addCheckedItem(menu, displayName(entry.value),
                               project && project->settings.canvasBackground == entry.value,
                               [this, b = entry.value] { timelineVM_->setCanvasBackground(b); });
        }, this);
        background_->setObjectName(QStringLiteral("canvasBackgroundMenu"));
        background_->setToolTip(QStringLiteral("Canvas Background Color"));
        // Subscribed after both buttons exist, because the callback sets the titles of both.
        // Without a project they fall back to fixed titles.
        appState_.currentProject.subscribe(
            this,
            [this](const std::optional<Project>& project) {
                ratio_->setTitle(project ? displayName(project->settings.canvasRatio) : QStringLiteral("Original"));
                background_->setTitle(project ? displayName(project->settings.canvasBackground)
                                              : QStringLiteral("Dark Gray"));
            },
            Delivery::currentThenChanges);
        row->addWidget(ratio_);
        row->addWidget(background_);
    }

    auto* total = new TimecodeLabel(CutovaColors::textTertiary(), Qt::AlignRight, this);
    total->setObjectName(QStringLiteral("totalTime"));
    total_ = total;
    row->addWidget(total_);
    column->addLayout(row);

    // Captures `elapsed` by its concrete type, so the callback needs no cast. While scrubbing, the
    // bar shows the drag position and scrubTo() repaints it, so a tick leaves it alone.
    previewVM_.currentTime.subscribe(
        this,
        [this, elapsed](double) {
            elapsed->setText(previewVM_.formattedCurrentTime());
            if (!scrubber_->isScrubbing()) scrubber_->update();
        },
        Delivery::currentThenChanges);
    // The filled fraction can depend on the duration as well, so the scrubber is repainted even if
    // the current time stays the same.
    previewVM_.duration.subscribe(
        this,
        [this, total](double) {
            total->setText(previewVM_.formattedDuration());
            scrubber_->update();
        },
        Delivery::currentThenChanges);
    previewVM_.previewedMediaName.subscribe(
        this,
        [this](const std::optional<QString>& name) {
            // Visibility is set before the early return, so losing the name hides the label; its
            // old text stays but is not seen.
            source_->setVisible(name.has_value());
            if (!name) return;
            const QString text = QStringLiteral("Library item: %1").arg(*name);
            // Eliding in the middle keeps the "Library item:" prefix and the end of the name
            // within the 180 px limit. The tooltip carries the name in full.
            source_->setText(QFontMetrics(source_->font()).elidedText(text, Qt::ElideMiddle, source_->maximumWidth()));
            source_->setToolTip(QStringLiteral("The preview shows \u201C%1\u201D from the media library, not the "
                                               "timeline")
                                    .arg(*name));
        },
        Delivery::currentThenChanges);
    // Dropped frames show in two places: the warning label and, where there is one, the quality
    // button.
    previewVM_.isFallingBehind.subscribe(
        this,
        [this](bool behind) {
            dropping_->setVisible(behind);
            if (quality_) syncQuality();
        },
        Delivery::currentThenChanges);
    previewVM_.isPlaying.subscribe(
        this, [this](bool playing) { play_->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")); },
        Delivery::currentThenChanges);
    previewVM_.playbackRate.subscribe(
        this, [this](float rate) { rate_->setTitle(rateText(rate)); }, Delivery::currentThenChanges);
}

QString TransportControlsView::elapsedText() const {
    // The cast holds because the constructor stores nothing but a TimecodeLabel in elapsed_; the
    // same goes for total_ below.
    return static_cast<TimecodeLabel*>(elapsed_)->text();
}

QString TransportControlsView::totalText() const {
    return static_cast<TimecodeLabel*>(total_)->text();
}

// Runs when either the quality or the falling-behind flag changes, and reads both afresh, so the
// order of the two changes does not matter.
void TransportControlsView::syncQuality() {
    const PreviewQuality q = appState_.previewQuality.get();
    quality_->setTitle(displayName(q));
    // The warning takes precedence over the normal colours. Once playback keeps up again, the
    // lines below put the plain colour and tooltip back.
    if (previewVM_.isFallingBehind.get()) {
        quality_->setForeground(CutovaColors::warning());
        quality_->setToolTip(QStringLiteral("Preview Quality: playback is dropping frames, a lower quality plays "
                                            "smoothly"));
        return;
    }
    // Any quality other than full is shown in the accent colour, so a reduced preview is
    // noticeable.
    quality_->setForeground(q == PreviewQuality::full ? CutovaColors::textTertiary() : CutovaColors::accent());
    quality_->setToolTip(QStringLiteral("Preview Quality"));
}

// Called once during construction for the first state and again after a click on the loop button.
// It reads the model instead of flipping a local flag, so the button shows what the model actually
// holds.
void TransportControlsView::syncLoop() {
    const bool looping = previewVM_.isLooping();
    loop_->setForeground(looping ? CutovaColors::accent() : CutovaColors::textTertiary());
    loop_->setToolTip(looping ? QStringLiteral("Disable loop playback") : QStringLiteral("Enable loop playback"));
}

} // namespace cutova
