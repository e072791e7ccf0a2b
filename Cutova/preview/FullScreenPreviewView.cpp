/*
 * Shows the video surface or an empty-state text over the whole view, with a close button and a
 * control bar stacked on top. The view model is the one source of time, duration and player:
 * subscriptions update the labels, the scrubber and the choice between picture and text. The
 * scrubber sends seeks to it and signals the start and end of a drag, and the view joins that with
 * its hover flag to show or hide the bar. Children are placed by hand in layoutChildren(), since
 * they overlap.
 */
#include "preview/FullScreenPreviewView.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "playback/PreviewViewModel.h"
#include "preview/VideoSurface.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cutova {

// ---------------------------------------------------------------- scrubber

FullScreenScrubber::FullScreenScrubber(PreviewViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fullScreenScrubber"));
    setFixedHeight(20);
    setCursor(Qt::PointingHandCursor);
    viewModel_.currentTime.subscribe(this, [this](double) { update(); });
    viewModel_.duration.subscribe(this, [this](double) { update(); });
}

double FullScreenScrubber::fraction(double x, double width) {
    const double f = x / width;
    // A position of 0 over a width of 0 is NaN, which std::clamp would pass on. A drag beyond the
    // right edge, such as x = 450 of 400, gives 1.
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

double FullScreenScrubber::position() const {
    // During a drag the pointer's place wins over the player's progress, so the knob does not jump
    // back while a seek is still under way.
    return scrubbing_ ? scrubPosition_ : viewModel_.progress();
}

void FullScreenScrubber::scrubTo(double x) {
    // Signals once per drag, at the press. The flag is set before the signal because the view's
    // handler asks isScrubbing() straight away.
    if (!scrubbing_) {
        scrubbing_ = true;
        emit scrubbingChanged(true);
    }
    scrubPosition_ = fraction(x, width());
    // The fraction is scaled by the duration: 0.25 of a duration of 40 seeks to 10.
    viewModel_.seekExact(scrubPosition_ * *viewModel_.duration);
    update();
}

void FullScreenScrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) scrubTo(event->position().x());
}

void FullScreenScrubber::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) scrubTo(event->position().x());
}

void FullScreenScrubber::mouseReleaseEvent(QMouseEvent* event) {
    // Only the end of a running left-button drag counts. The flag is cleared before the signal, so
    // the view's handler sees the drag as over and can hide the bar if the pointer has left.
    if (event->button() != Qt::LeftButton || !scrubbing_) return;
    scrubbing_ = false;
    update();
    emit scrubbingChanged(false);
}

void FullScreenScrubber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), cy = height() / 2.0;
    const double pos = position();
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Qt::white, 0.15));
    p.drawRoundedRect(QRectF(0, cy - 2, w, 4), 2, 2);
    p.setBrush(withOpacity(Qt::white, 0.8));
    p.drawRoundedRect(QRectF(0, cy - 2, std::max(0.0, pos * w), 4), 2, 2);
    if (scrubbing_) {
        p.setBrush(Qt::white);
        // The knob is centred on the end of the fill, but its left edge stops at 0, so it is drawn
        // whole at the start of the track.
        p.drawEllipse(QRectF(std::max(0.0, pos * w - 5), cy - 5, 10, 10));
    }
}

// ---------------------------------------------------------------- view

FullScreenPreviewView::FullScreenPreviewView(PreviewViewModel& viewModel, PreviewFrameFeed& feed, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fullScreenPreview"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    auto* surface = new VideoSurface(this);
    surface->setFeed(&feed);
    // The surface covers the whole view; letting mouse events through leaves them to the view
    // beneath. The empty state does the same.
    surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface_ = surface;

    empty_ = new QWidget(this);
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setPixmap(IconRegistry::pixmap(u"play.rectangle", 48, CutovaColors::textTertiary(), QFont::ExtraLight));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    auto* text = makeLabel(QStringLiteral("Select media to preview"), CutovaTypography::bodySmall(),
                           CutovaColors::textTertiary(), empty_);
    text->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(text);
    emptyColumn->addStretch(1);

    auto* close = new PlainButton({.symbol = QStringLiteral("xmark.circle.fill"), .symbolSize = 20,
                                   .symbolWeight = QFont::DemiBold, .foreground = withOpacity(Qt::white, 0.8),
                                   .padding = {12, 12, 12, 12}},
                                  this);
    close->setObjectName(QStringLiteral("fullScreenClose"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, [this] { viewModel_.toggleFullScreenPreview(); });
    close_ = close;

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("fullScreenControls"));
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setStyleSheet(QStringLiteral("#fullScreenControls { background: %1; border-radius: 8px; }")
                            .arg(cssColor(QColor(0, 0, 0, 153))));
    auto* barColumn = new QVBoxLayout(bar_);
    barColumn->setContentsMargins(12, 12, 12, 12);
    barColumn->setSpacing(8);
    scrubber_ = new FullScreenScrubber(viewModel_, bar_);
    // The argument is ignored, as syncBar() reads the scrubber's state itself.
    connect(scrubber_, &FullScreenScrubber::scrubbingChanged, this, [this](bool) { syncBar(); });
    barColumn->addWidget(scrubber_);
    auto* times = new QHBoxLayout;
    current_ = makeLabel(QString(), CutovaTypography::timecode(), withOpacity(Qt::white, 0.85), bar_);
    duration_ = makeLabel(QString(), CutovaTypography::timecode(), withOpacity(Qt::white, 0.6), bar_);
    times->addWidget(current_);
    times->addStretch(1);
    times->addWidget(duration_);
    barColumn->addLayout(times);
    bar_->hide();

    // Sets both texts whichever of the two values changed.
    auto updateTimes = [this](double) {
        current_->setText(viewModel_.formattedCurrentTime());
        duration_->setText(viewModel_.formattedDuration());
    };
    // This delivery also calls the handler at once with the current value, which fills both
    // labels, so the duration subscription below needs no first call.
    viewModel_.currentTime.subscribe(this, updateTimes, Delivery::currentThenChanges);
    viewModel_.duration.subscribe(this, updateTimes);
    // The immediate first call picks the picture or the empty text before the view is shown. The
    // handler asks the view model for the player and does not use the pointer it is given.
    viewModel_.publishedPlayer.subscribe(this, [this](Player*) { syncPlayer(); }, Delivery::currentThenChanges);
}

void FullScreenPreviewView::syncPlayer() {
    const bool hasPlayer = viewModel_.player() != nullptr;
    surface_->setVisible(hasPlayer);
    empty_->setVisible(!hasPlayer);
}

void FullScreenPreviewView::syncBar() {
    // Either reason is enough, so a drag that carries on outside the view keeps its bar. Call this
    // after changing hovering_, or the bar keeps its old state.
    bar_->setVisible(hovering_ || scrubber_->isScrubbing());
    layoutChildren();
}

void FullScreenPreviewView::layoutChildren() {
    surface_->setGeometry(rect());
    empty_->setGeometry(rect());
    // The size has to be settled first, because the right-aligned position is worked out from the
    // button's width.
    close_->adjustSize();
    close_->move(width() - close_->width(), 0);
    // At most 900 wide, otherwise 16 px free on each side: a view of 1280 gives 900 at x = 190,
    // one of 600 gives 568 at x = 16. Below 32 the width stops at 0 and does not go negative.
    const int barWidth = std::min(900, std::max(0, width() - 32));
    const int barHeight = bar_->sizeHint().height();
    bar_->setGeometry((width() - barWidth) / 2, height() - 16 - barHeight, barWidth, barHeight);
    // The picture fills the same area, so the button and the bar are put back on top of it on each
    // layout.
    close_->raise();
    bar_->raise();
}

void FullScreenPreviewView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

void FullScreenPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void FullScreenPreviewView::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    syncBar();
    QWidget::enterEvent(event);
}

void FullScreenPreviewView::leaveEvent(QEvent* event) {
    hovering_ = false;
    syncBar();
    QWidget::leaveEvent(event);
}

// Escape is the editor window's Deselect shortcut too: while full screen holds the keyboard it
// claims Escape before shortcuts are matched, so the key reaches keyPressEvent and dismisses.
bool FullScreenPreviewView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void FullScreenPreviewView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        viewModel_.dismissFullScreenPreview();
        return;
    }
    QWidget::keyPressEvent(event); // other keys go on to the window
}

// Takes the keyboard once on screen, so Escape reaches it.
void FullScreenPreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutChildren();
    // Waits for the event loop, so the focus is asked for after the show event has been dealt
    // with. Passing this as the context drops the call if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

} // namespace cutova
