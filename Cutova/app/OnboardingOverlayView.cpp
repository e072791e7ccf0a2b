/*
 * Draws a guided tour over its parent widget: a dimmed layer with a window cut out around the
 * current target, a pulsing ring and a card with the tip. The step lives in AppState; the buttons
 * change it there, and the subscription brings the change back to showStep(), which fills the card
 * and moves the window. Target frames come from the anchor source and are read again whenever
 * watched widgets move, resize, show or hide. shownRect_ is the frame as currently drawn, which
 * lags behind the target during a motion, and both painting and card placement use it.
 */
#include "app/OnboardingOverlayView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "state/AppState.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace cutova {

// The order here is the order of the tour. The first string of a tip is the key looked up among
// the anchors, so it has to match an id the anchor source supplies; otherwise the card appears
// centred without a window. Adding a tip also means changing the array size and kTourDotCount.
const std::array<OnboardingTip, 5> onboardingTips = {{
    {"timeline", "rectangle.split.3x1", "Your Timeline",
     "Drag media here to build your edit. Stack tracks to layer video and audio.", OnboardingTip::Placement::above},
    {"preview", "play.rectangle", "Preview Window",
     "Watch your edit in real time. Scrub through your project to review changes.", OnboardingTip::Placement::below},
    {"mediaBrowser", "photo.on.rectangle", "Media & Effects",
     "Import media, browse effects, and find transitions in the sidebar.", OnboardingTip::Placement::right},
    {"toolbar", "pencil.and.ruler", "Creative Tools",
     "Add text overlays, markers, captions, and record new clips from here.", OnboardingTip::Placement::below},
    {"export", "square.and.arrow.up", "Export", "When you're finished, export your video to share with the world.",
     OnboardingTip::Placement::below},
}};

// A step outside the table, such as -1 or 5, gives the first tip, so callers can pass the stored
// step without checking it.
const OnboardingTip& onboardingTip(std::int64_t step) {
    return step >= 0 && step < std::int64_t(onboardingTips.size()) ? onboardingTips[std::size_t(step)]
                                                                    : onboardingTips[0];
}

// Returns the centre of the card, not its corner. For a target at (100, 50) sized 200 by 40 with
// placement below, in an overlay of 1000 by 600, x is 200 and y is 90 + 80 + 16 = 186; both lie
// within the limits and stay.
QPointF onboardingCardPosition(std::int64_t step, const QRectF& r, const QSizeF& overlay) {
    // 160 is half the card's width, 80 the half height the placement allows for, 16 the gap.
    constexpr double halfWidth = 160, halfHeight = 80, gap = 16;
    double x = 0, y = 0;
    switch (onboardingTip(step).placement) {
    case OnboardingTip::Placement::below:
        x = r.center().x();
        y = r.bottom() + halfHeight + gap;
        break;
    case OnboardingTip::Placement::right:
        x = r.right() + halfWidth + gap;
        y = r.center().y();
        break;
    case OnboardingTip::Placement::above:
        x = r.center().x();
        y = r.top() - halfHeight - gap;
        break;
    }
    // The lower limit is applied last and so wins in a small overlay: at a width of 300 the upper
    // limit is 124 and the lower 176, and x becomes 176. std::clamp is no substitute, as it
    // requires ordered limits.
    x = std::max(std::min(x, overlay.width() - halfWidth - gap), halfWidth + gap);
    y = std::max(std::min(y, overlay.height() - halfHeight - gap), halfHeight + gap);
    return {x, y};
}

namespace {

constexpr double kTourWindowMargin = 6;  // the window is this much larger than the target on each side
constexpr double kTourWindowRadius = 8;
// Has to equal the number of tips, since the end of the tour is decided by the size of
// onboardingTips and not by this number.
constexpr int kTourDotCount = 5;

// The five progress dots; the current tip's is accent.
class TourProgressDots : public QWidget {
  public:
    // Keeps a reference to the published step, which must outlive the widget. It does not
    // subscribe; showStep() asks for the repaint.
    TourProgressDots(const Published<std::int64_t>& step, QWidget* parent) : QWidget(parent), step_(step) {
        setObjectName(QStringLiteral("onboardingDots"));
        // Five dots of 6 pixels and four gaps of 6 make 54 pixels. Dots start every 12 pixels, the
        // last at 48, so it ends exactly at the edge.
        setFixedSize(kTourDotCount * 6 + (kTourDotCount - 1) * 6, 6);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < kTourDotCount; ++i) {
            painter.setBrush(i == step_.get() ? CutovaColors::accent() : CutovaColors::textMuted());
            painter.drawEllipse(QRectF(i * 12, 0, 6, 6));
        }
    }

  private:
    const Published<std::int64_t>& step_;
};

// The card's rounded, bordered background.
class TourCardFrame : public QWidget {
  public:
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(CutovaColors::border(), 1));
        painter.setBrush(CutovaColors::backgroundElevated());
        painter.drawRoundedRect(box, 12, 12);
    }
};

// Escape ends the tour wherever the keyboard focus is in the tour's window; the key then does
// nothing else (the editor's Escape would clear the selection).
class TourEscapeKey : public QObject {
  public:
    // The overlay is the QObject parent and deletes this filter with itself, so the caller need
    // not keep the pointer.
    TourEscapeKey(QWidget& overlay, std::function<void()> end)
        : QObject(&overlay), overlay_(overlay), end_(std::move(end)) {
        qApp->installEventFilter(this);
    }
    ~TourEscapeKey() override { qApp->removeEventFilter(this); }

  protected:
    // Escape passes through here twice. The ShortcutOverride is accepted, which keeps Qt from
    // running a shortcut, and the key press that follows ends the tour. Returning true both times
    // hides the key from the focused widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the plain key counts; Shift+Escape, for instance, goes on to its usual receiver.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        // The filter is installed for the whole application, so a hidden overlay and keys sent to
        // other windows have to be ruled out here.
        if (!overlay_.isVisible() || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != overlay_.window())
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // the key comes as a key press, not as the window's shortcut
            return true;
        }
        end_();
        return true;
    }

  private:
    QWidget& overlay_;
    std::function<void()> end_;
};

} // namespace

OnboardingOverlayView::OnboardingOverlayView(AppState& appState, AnchorSource anchors, QWidget* parent)
    : QWidget(parent), appState_(appState), anchorSource_(std::move(anchors)) {
    setObjectName(QStringLiteral("onboardingOverlay"));
    // Qt is not to fill the background, since paintEvent() lays a translucent colour over the
    // editor, which has to stay visible beneath.
    setAttribute(Qt::WA_NoSystemBackground);
    buildCard();
    new TourEscapeKey(*this, [this] { completeOnboarding(); });

    motion_ = new QVariantAnimation(this);
    motion_->setDuration(int(CutovaAnimations::slow.duration().count()));
    motion_->setEasingCurve(CutovaAnimations::slow.easing());
    // Runs for each frame of a motion. The card is placed from the same rectangle that is painted,
    // so window, ring and card travel together.
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownRect_ = value.toRectF();
        placeCard();
        update();
    });

    appState_.onboardingStep.subscribe(this, [this](std::int64_t) { showStep(); });
    // The editor's layout moves the targets: their frames are read again after any change.
    if (parent) parent->installEventFilter(this);
    // The overlay and its own children are left out: placeCard() moves the card, and watching it
    // would make each placement queue another refresh.
    for (QWidget* w : parent ? parent->findChildren<QWidget*>() : QList<QWidget*>())
        if (w != this && !isAncestorOf(w)) w->installEventFilter(this);
    // Needs the card and motion_ to exist already, as it uses both.
    refreshAnchors();
    shownRect_ = currentAnchorRect();
    showStep();
}

OnboardingOverlayView::~OnboardingOverlayView() = default;

// Builds the card with empty texts, which showStep() fills in. The width is fixed and the text
// wraps, so the height differs from tip to tip and adjustSize() has to run after each change.
void OnboardingOverlayView::buildCard() {
    card_ = new TourCardFrame(this);
    card_->setObjectName(QStringLiteral("onboardingCard"));
    card_->setFixedWidth(cardWidth);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    // An alpha of 102 out of 255 is 40 percent black.
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    card_->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    symbol_ = new QLabel(card_);
    symbol_->setFixedSize(20, 20);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    title_ = makeLabel(QString(), CutovaTypography::headline(), CutovaColors::textPrimary(), card_);
    title_->setObjectName(QStringLiteral("onboardingTitle"));
    header->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(header);

    text_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textSecondary(), card_);
    text_->setObjectName(QStringLiteral("onboardingText"));
    text_->setWordWrap(true);
    column->addWidget(text_);

    auto* buttons = new QHBoxLayout;
    skip_ = new PlainButton({.title = tr("Skip"), .font = CutovaTypography::caption(),
                             .foreground = CutovaColors::textTertiary()},
                            card_);
    skip_->setObjectName(QStringLiteral("onboardingSkip"));
    skip_->setToolTip(QStringLiteral("End the tour"));
    // Skipping and finishing take the same path, so a skipped tour is also recorded as completed.
    connect(skip_, &PlainButton::clicked, this, [this] { completeOnboarding(); });
    buttons->addWidget(skip_);
    // This stretch and its twin after the dots share the free space equally, which keeps the dots
    // midway between the two buttons.
    buttons->addStretch(1);
    dots_ = new TourProgressDots(appState_.onboardingStep, card_);
    buttons->addWidget(dots_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    next_ = new PlainButton({.title = tr("Next"), .font = CutovaTypography::caption(), .foreground = Qt::white,
                             .fill = CutovaColors::accent(), .radius = 12, .padding = {12, 6, 12, 6}},
                            card_);
    next_->setObjectName(QStringLiteral("onboardingNext"));
    connect(next_, &PlainButton::clicked, this, [this] { advance(); });
    buttons->addWidget(next_);
    column->addLayout(buttons);
}

// Gives an empty rectangle when the current target has no anchor. The other methods take that to
// mean there is no window, no ring and a centred card.
QRectF OnboardingOverlayView::currentAnchorRect() const {
    const auto found = anchors_.find(QString::fromLatin1(onboardingTip(appState_.onboardingStep.get()).targetID));
    return found == anchors_.end() ? QRectF() : QRectF(found->second);
}

// Works from the target itself and not from shownRect_, so during a motion it already tells where
// the card will come to rest.
QPointF OnboardingOverlayView::cardPosition(const QSizeF& size) const {
    return onboardingCardPosition(appState_.onboardingStep.get(), currentAnchorRect(), size);
}

// Reads the target frames again without changing the step. With no motion running, a moved target
// is followed at once; during a motion only its end is changed, so the window glides on to the new
// place instead of jumping.
void OnboardingOverlayView::refreshAnchors() {
    // Cleared first, so that a layout change from here on can queue another refresh.
    refreshQueued_ = false;
    // Has to be taken before anchors_ is replaced, as both readings look into that map.
    const QRectF before = currentAnchorRect();
    anchors_ = anchorSource_ ? anchorSource_(this) : OnboardingAnchors{};
    const QRectF now = currentAnchorRect();
    if (now != before && !motion_->state()) {
        shownRect_ = now;
        placeCard();
        update();
    } else if (motion_->state()) {
        motion_->setEndValue(now);
    }
}

// Brings the card and the window to the current step. Anchors are read anew because the next
// target may have moved or appeared since the last look.
void OnboardingOverlayView::showStep() {
    anchors_ = anchorSource_ ? anchorSource_(this) : OnboardingAnchors{};
    const OnboardingTip& tip = onboardingTip(appState_.onboardingStep.get());
    symbol_->setPixmap(IconRegistry::pixmap(QString::fromLatin1(tip.symbol), 20, CutovaColors::accent()));
    title_->setText(QString::fromUtf8(tip.title));
    text_->setText(QString::fromUtf8(tip.text));
    // The last step is 4 with five tips; there the button says "Done", matching advance(), which
    // ends the tour at the same step.
    next_->setTitle(appState_.onboardingStep.get() >= std::int64_t(onboardingTips.size()) - 1 ? tr("Done") : tr("Next"));
    card_->adjustSize();
    dots_->update();
    // The window, the ring and the card move to the new target.
    const QRectF target = currentAnchorRect();
    // A glide needs a visible overlay and two real, different frames. Otherwise the new state is
    // set directly: from or to an empty rectangle there is no sensible path.
    if (isVisible() && !shownRect_.isEmpty() && !target.isEmpty() && target != shownRect_) {
        motion_->stop();
        motion_->setStartValue(shownRect_);
        motion_->setEndValue(target);
        motion_->start();
    } else {
        shownRect_ = target;
        placeCard();
        update();
    }
}

// Sizes the card first, since its top left corner is found from its centre: a card of 320 by 160
// centred on (200, 186) goes to (40, 106).
void OnboardingOverlayView::placeCard() {
    card_->adjustSize();
    QPointF centre;
    if (shownRect_.isEmpty())
        centre = QPointF(width() / 2.0, height() / 2.0); // no target on screen: the card alone, centred
    else
        centre = onboardingCardPosition(appState_.onboardingStep.get(), shownRect_, size());
    card_->move((centre - QPointF(card_->width() / 2.0, card_->height() / 2.0)).toPoint());
    card_->raise();
}

void OnboardingOverlayView::startPulse() {
    // showEvent() calls this on each showing, but one endless animation is enough.
    if (pulse_) return;
    pulse_ = new QVariantAnimation(this);
    // Out and back, 1.2 s each way, for as long as the overlay shows.
    pulse_->setDuration(2400);
    pulse_->setStartValue(1.0);
    pulse_->setKeyValueAt(0.5, peakPulseScale);
    pulse_->setEndValue(1.0);
    pulse_->setEasingCurve(QEasingCurve::Linear);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Each half eases in and out.
        const double t = (v.toDouble() - 1.0) / (peakPulseScale - 1.0);
        pulseScale_ = 1.0 + (peakPulseScale - 1.0) * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
        // Repaints just the surroundings of the target, as this runs for every frame of the pulse.
        if (!shownRect_.isEmpty()) update(shownRect_.adjusted(-16, -16, 16, 16).toAlignedRect());
    });
    pulse_->start();
}

// Writes only the step; the subscription made in the constructor then calls showStep(). At step 4
// of 0 to 4 it completes the tour instead.
void OnboardingOverlayView::advance() {
    if (appState_.onboardingStep.get() >= std::int64_t(onboardingTips.size()) - 1) {
        completeOnboarding();
        return;
    }
    appState_.onboardingStep = appState_.onboardingStep.get() + 1;
}

// Skip, Done and Escape all end here. The step returns to 0 so that a later showing starts with
// the first tip.
void OnboardingOverlayView::completeOnboarding() {
    appState_.setHasCompletedOnboarding(true);
    appState_.isShowingOnboarding = false;
    appState_.onboardingStep = 0;
}

void OnboardingOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    dim.addRect(rect());
    // The window is 12 pixels wider and higher than the target: 200 by 40 becomes 212 by 52.
    const QRectF window = shownRect_.adjusted(-kTourWindowMargin, -kTourWindowMargin, kTourWindowMargin, kTourWindowMargin);
    if (!shownRect_.isEmpty()) {
        QPainterPath hole;
        hole.addRoundedRect(window, kTourWindowRadius, kTourWindowRadius);
        dim = dim.subtracted(hole);
    }
    // An alpha of 153 out of 255 dims the editor by 60 percent, except in the hole.
    painter.fillPath(dim, QColor(0, 0, 0, 153));
    if (shownRect_.isEmpty()) return;

    // The ring, scaled about the window's centre; its 2 px line lies inside its edge.
    painter.save();
    // Scaling works about the origin, so the centre is moved there first and back afterwards.
    // Without this the ring would drift away from the target as it grows.
    painter.translate(window.center());
    painter.scale(pulseScale_, pulseScale_);
    painter.translate(-window.center());
    // The ring fades as it grows: at scale 1.0 it is opaque, at 1.1 its opacity is 0.9.
    painter.setOpacity(std::clamp(2.0 - pulseScale_, 0.0, 1.0));
    painter.setPen(QPen(CutovaColors::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(window.adjusted(1, 1, -1, -1), kTourWindowRadius - 1, kTourWindowRadius - 1);
    painter.restore();
}

void OnboardingOverlayView::resizeEvent(QResizeEvent*) {
    refreshAnchors();
    // Needed even when the target stayed put, because the card's limits and its centred place
    // depend on the overlay's size.
    placeCard();
}

// Frames are read again on showing, since the layout may have changed or only now been worked out.
void OnboardingOverlayView::showEvent(QShowEvent*) {
    refreshAnchors();
    placeCard();
    startPulse();
}

void OnboardingOverlayView::mousePressEvent(QMouseEvent* event) {
    // The editor underneath is not reachable while the tour shows.
    event->accept();
}

// Watches the parent and the widgets inside it but consumes nothing. One layout pass sends many
// events, so the first queues a refresh with a zero timer and the rest are dropped until it has
// run: thirty moved widgets cost one refresh, made after the current events are handled.
bool OnboardingOverlayView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched != this && !refreshQueued_) {
            refreshQueued_ = true;
            QTimer::singleShot(0, this, [this] { refreshAnchors(); });
        }
        break;
    case QEvent::ChildAdded:
        // Widgets added later are watched as well; the overlay itself is passed over, as in the
        // constructor.
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType() && child != this)
            child->installEventFilter(this);
        break;
    default:
        break;
    }
    return false;
}

} // namespace cutova
