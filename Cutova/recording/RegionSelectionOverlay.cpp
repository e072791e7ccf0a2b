/*
 * Lets the user pick a rectangle on a display by drawing it or dragging its handles on a covering
 * overlay, then passes it to a callback. The controller creates the overlay, gives it a still of
 * the screen when it finds one, and wraps the caller's callbacks so that they also close it.
 * Within the overlay a press notes where a drag may begin, moves turn it into a drawing or handle
 * drag, and release clears the drag state but keeps selectionRect_. Painting, hit testing and
 * button placement work from that rectangle, which may be inverted, and normalise it on use.
 */
#include "recording/RegionSelectionOverlay.h"

#include "design/DesignSystem.h"
#include "design/PlainButton.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace cutova {

namespace {

// A shorter movement leaves the current selection alone, so a plain click does not replace it.
constexpr double kRegionDrawThreshold = 4;   // a drawing drag starts past this distance
constexpr double kRegionHandleThreshold = 1; // a handle drag starts past this one
// Larger than the drawn handles, whose radius is 5 at corners and 4 on edges, which makes them
// easier to catch.
constexpr double kRegionHandleHitRadius = 8; // the pointer catches a handle this close

QFont regionOverlayFont(int pixelSize, QFont::Weight weight, bool monospaced = false) {
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QFont();
    // The hint lets Qt fall back to another fixed-width font when no family of that name is
    // installed.
    if (monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

RegionSelectionOverlay::RegionSelectionOverlay(QSizeF displaySize, std::function<void(QRectF)> onConfirm,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), displaySize_(displaySize), onConfirm_(std::move(onConfirm)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("RegionSelectionOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt reports moves only while a button is held, and the cursor would not
    // change when hovering over a handle.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The widget is still hidden, so Qt holds the resize event back until it is shown; by then
    // buttonRow_, which placeButtons needs, exists.
    resize(displaySize.toSize());

    buttonRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    QColor cancelFill(255, 255, 255);
    cancelFill.setAlphaF(0.15f);
    QColor cancelText(255, 255, 255);
    cancelText.setAlphaF(0.9f);
    cancel_ = new PlainButton({.title = QStringLiteral("Cancel"), .font = regionOverlayFont(13, QFont::Medium),
                               .foreground = cancelText, .fill = cancelFill, .radius = 6, .padding = {16, 8, 16, 8}},
                              buttonRow_);
    cancel_->setToolTip(QStringLiteral("Cancel (Escape)"));
    confirm_ = new PlainButton({.title = QStringLiteral("Confirm"), .font = regionOverlayFont(13, QFont::DemiBold),
                                .foreground = Qt::white, .fill = CutovaColors::accent(), .radius = 6,
                                .padding = {16, 8, 16, 8}},
                               buttonRow_);
    confirm_->setToolTip(QStringLiteral("Record this region (Return)"));
    // Keeps the keyboard focus on the overlay when a button is clicked, as its keyPressEvent
    // handles Escape and Return.
    for (auto* button : {cancel_, confirm_}) button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(cancel_);
    row->addWidget(confirm_);
    connect(cancel_, &QAbstractButton::clicked, this, &RegionSelectionOverlay::cancel);
    connect(confirm_, &QAbstractButton::clicked, this, &RegionSelectionOverlay::confirm);
    buttonRow_->hide();
}

void RegionSelectionOverlay::confirm() {
    const auto rect = regionToConfirm(selectionRect_, displaySize_);
    // With no selection, or none of it on the display, confirming does nothing and the picker
    // stays open.
    if (!rect) return;
    if (onConfirm_) onConfirm_(*rect);
}

void RegionSelectionOverlay::cancel() {
    // The overlay does not close itself; the callback built in showRegionSelection does that after
    // calling the caller's function.
    if (onCancel_) onCancel_();
}

std::optional<RegionResizeHandle> RegionSelectionOverlay::handleAt(QPointF point) const {
    if (!selectionRect_) return std::nullopt;
    // The first handle in range wins, and corners are listed first. On a selection 10 wide, the
    // top handle lies 5 from both corners, so a press on it takes topLeft.
    for (RegionResizeHandle handle : kAllRegionResizeHandles) {
        const QPointF centre = regionHandlePosition(handle, *selectionRect_);
        if (std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= kRegionHandleHitRadius) return handle;
    }
    return std::nullopt;
}

void RegionSelectionOverlay::placeButtons() {
    if (!selectionRect_) {
        buttonRow_->hide();
        return;
    }
    buttonRow_->adjustSize();
    const QPointF centre = regionButtonRowCentre(*selectionRect_, displaySize_.height());
    // The helper returns a centre while setGeometry wants the upper left corner, so half the size
    // is taken off before rounding.
    const QSize size = buttonRow_->sizeHint();
    buttonRow_->setGeometry(int(std::lround(centre.x() - size.width() / 2.0)),
                            int(std::lround(centre.y() - size.height() / 2.0)), size.width(), size.height());
    buttonRow_->show();
    buttonRow_->raise();
}

void RegionSelectionOverlay::resizeEvent(QResizeEvent*) { placeButtons(); }

void RegionSelectionOverlay::setBackdrop(const QImage& still) {
    backdrop_ = still;
    // With a still the overlay paints opaque content; translucency is needed when there is none
    // and the real display has to show through.
    setAttribute(Qt::WA_TranslucentBackground, backdrop_.isNull());
    update();
}

void RegionSelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (!backdrop_.isNull()) p.drawImage(rect(), backdrop_);
    // Over a still, black at alpha 128 is blended and darkens it by about half. Without one it
    // replaces the pixels, so the window itself becomes half-transparent black and dims what lies
    // behind.
    p.setCompositionMode(backdrop_.isNull() ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!selectionRect_) {
        const QString title = QStringLiteral("Click and drag to select a region");
        const QString hint = QStringLiteral("Press Escape to cancel");
        const QFont titleFont = regionOverlayFont(18, QFont::Medium), hintFont = regionOverlayFont(13, QFont::Normal);
        const QFontMetricsF tm(titleFont), hm(hintFont);
        // The 48 leaves 24 on either side of the wider text. The height adds 16 above and below,
        // and a gap of 8 between the lines.
        const double w = std::max(tm.horizontalAdvance(title), hm.horizontalAdvance(hint)) + 48;
        const double h = tm.height() + 8 + hm.height() + 32;
        const QRectF card(width() / 2.0 - w / 2, height() / 2.0 - h / 2, w, h);
        QPainterPath shape;
        shape.addRoundedRect(card, 12, 12);
        p.fillPath(shape, QColor(0, 0, 0, 179));
        p.setPen(Qt::white);
        p.setFont(titleFont);
        p.drawText(QRectF(card.left(), card.top() + 16, card.width(), tm.height()), Qt::AlignCenter, title);
        QColor hintColor(255, 255, 255);
        hintColor.setAlphaF(0.7f);
        p.setPen(hintColor);
        p.setFont(hintFont);
        p.drawText(QRectF(card.left(), card.top() + 16 + tm.height() + 8, card.width(), hm.height()), Qt::AlignCenter,
                   hint);
        return;
    }
    const QRectF sel = selectionRect_->normalized();
    // The selected part shows the display undimmed.
    if (!backdrop_.isNull()) {
        // The still may have more pixels than the overlay has units: 2560 pixels over a width of
        // 1280 give a scale of 2, so a selection at x 100 is read from x 200. The lower bound of 1
        // avoids dividing by zero.
        const QSizeF scale(backdrop_.width() / std::max(1.0, double(width())),
                           backdrop_.height() / std::max(1.0, double(height())));
        p.drawImage(sel, backdrop_,
                    QRectF(sel.x() * scale.width(), sel.y() * scale.height(), sel.width() * scale.width(),
                           sel.height() * scale.height()));
    } else {
        // Clear makes the pixels fully transparent and so cuts a hole in the dim layer. The mode
        // has to be set back afterwards, or the frame and handles would erase instead of paint.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(sel, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(sel);
    for (RegionResizeHandle handle : kAllRegionResizeHandles) {
        const double diameter = isCornerHandle(handle) ? kRegionHandleSize : 0.8 * kRegionHandleSize;
        const QPointF c = regionHandlePosition(handle, sel);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 64));
        // A faint dark disc, 1 larger in radius and 1 lower, forms the shadow; it goes first so
        // that the white disc covers its middle.
        p.drawEllipse(c + QPointF(0, 1), diameter / 2 + 1, diameter / 2 + 1);
        p.setBrush(Qt::white);
        p.drawEllipse(c, diameter / 2, diameter / 2);
    }
    const QString label = regionSizeLabel(sel);
    const QFont labelFont = regionOverlayFont(12, QFont::Medium, true);
    const QFontMetricsF lm(labelFont);
    const QSizeF box(lm.horizontalAdvance(label) + 16, lm.height() + 8);
    const QPointF centre = regionSizeLabelCentre(sel);
    const QRectF labelRect(centre.x() - box.width() / 2, centre.y() - box.height() / 2, box.width(), box.height());
    QPainterPath labelShape;
    labelShape.addRoundedRect(labelRect, 4, 4);
    p.fillPath(labelShape, QColor(0, 0, 0, 191));
    p.setPen(Qt::white);
    p.setFont(labelFont);
    p.drawText(labelRect, Qt::AlignCenter, label);
}

void RegionSelectionOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Nothing changes on screen yet. The handle is chosen here for the whole drag, so passing over
    // another handle on the way does not switch to it.
    pressPoint_ = event->position();
    dragHandle_ = handleAt(event->position());
}

void RegionSelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // No left press is pending, so this is hovering, and the cursor shows whether a press here
    // would catch a handle.
    if (!pressPoint_) {
        setCursor(handleAt(p) ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    const QPointF moved = p - *pressPoint_;
    const double distance = std::hypot(moved.x(), moved.y());
    if (dragHandle_) {
        if (!selectionRect_) return;
        if (!handleDragOriginalRect_) {
            if (distance < kRegionHandleThreshold) return;
            // The rectangle is frozen at the start of the drag, and later moves apply the whole
            // distance to it. Adding steps to selectionRect_ would build on extents already
            // limited, and the edge would drift away from the pointer.
            handleDragOriginalRect_ = selectionRect_;
            handleDragStart_ = pressPoint_;
        }
        selectionRect_ = regionResizedRect(*dragHandle_, *handleDragOriginalRect_, p - *handleDragStart_, displaySize_);
    } else {
        if (!dragStart_) {
            // The threshold counts until dragStart_ is set; after that, coming back close to the
            // press point still updates the selection.
            if (distance < kRegionDrawThreshold) return;
            dragStart_ = pressPoint_;
        }
        // Drawing replaces an earlier selection, also when the press was inside it, since there is
        // no dragging of the rectangle as a whole.
        selectionRect_ = regionDrawnRect(*dragStart_, p, displaySize_);
    }
    placeButtons();
    update();
}

void RegionSelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // pressPoint_ marks a drag as pending; if it stayed set, later hovering would go on changing
    // the selection. The rectangle itself is kept for confirming or further resizing.
    pressPoint_.reset();
    dragStart_.reset();
    dragHandle_.reset();
    handleDragStart_.reset();
    handleDragOriginalRect_.reset();
}

void RegionSelectionOverlay::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape: cancel(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: confirm(); return;
    default: QWidget::keyPressEvent(event);
    }
}

RegionSelectionPanelController::RegionSelectionPanelController(QObject* parent) : QObject(parent) {}

// The overlay is created without a parent, so the controller has to dispose of it.
RegionSelectionPanelController::~RegionSelectionPanelController() { close(); }

void RegionSelectionPanelController::close() {
    if (panel_) {
        panel_->hide();
        // close can be reached from the overlay's own click or key handler, so deletion waits for
        // the event loop instead of destroying an object whose code is still running. Hiding takes
        // effect at once.
        panel_->deleteLater();
    }
    // A second close, such as the one from the destructor, then finds nothing to do.
    panel_ = nullptr;
}

QScreen* RegionSelectionPanelController::screenForDisplay(const ScreenDisplay& display) {
    // Each X screen's outputs are virtual siblings; the X screens come in order.
    QList<QScreen*> firsts;
    // Collects one screen per group of siblings, and displayID is the index into that list. With A
    // and B as siblings and C apart, the list is A, C: identifier 1 gives C and 2 gives none.
    for (QScreen* screen : QGuiApplication::screens()) {
        bool known = false;
        for (QScreen* first : firsts)
            if (first->virtualSiblings().contains(screen)) known = true;
        if (!known) firsts.append(screen);
    }
    if (display.displayID < uint32_t(firsts.size())) return firsts[int(display.displayID)];
    return nullptr;
}

QRect RegionSelectionPanelController::screenFrame(const ScreenDisplay& display) {
    // The virtual geometry spans the whole group of siblings, not just the one screen that stands
    // for it.
    if (QScreen* screen = screenForDisplay(display)) return screen->virtualGeometry();
    return QRect(QPoint(0, 0), display.frame.size());
}

void RegionSelectionPanelController::showRegionSelection(const ScreenDisplay& display,
                                                         std::function<void(QRectF)> onConfirm,
                                                         std::function<void()> onCancel) {
    // An earlier picker is removed first, without calling its callbacks, so one at most is open
    // per controller.
    close();
    const QRect frame = screenFrame(display);
    // The overlay's size is the display's: its coordinates are then the display's own.
    QPointer<RegionSelectionPanelController> self(this);
    // The caller's function runs before the close and may delete this controller; self is then
    // null and the close is skipped.
    auto confirmed = [self, onConfirm = std::move(onConfirm)](QRectF rect) {
        if (onConfirm) onConfirm(rect);
        if (self) self->close();
    };
    auto cancelled = [self, onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
        if (self) self->close();
    };
    auto* overlay = new RegionSelectionOverlay(QSizeF(display.frame.size()), confirmed, cancelled);
    // Bypassing the window manager leaves placing, stacking and focusing to this code, hence the
    // explicit geometry, raise and activateWindow below.
    overlay->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::X11BypassWindowManagerHint);
    // Stays in force when no screen is found; otherwise setBackdrop turns it off as soon as it
    // gets a still that is not null.
    overlay->setAttribute(Qt::WA_TranslucentBackground);
    overlay->setWindowTitle(QStringLiteral("Select Region"));
    QScreen* screen = screenForDisplay(display);
    if (screen) overlay->setScreen(screen);
    // Without a compositing manager a translucent window is drawn black: the picker shows a still
    // of the display, taken before it covers it, instead of relying on one.
    if (screen) overlay->setBackdrop(screen->grabWindow(0).toImage());
    // The position comes from the screen, the size from the display, so the widget matches the
    // displaySize_ that limits the selection.
    overlay->setGeometry(QRect(frame.topLeft(), display.frame.size()));
    panel_ = overlay;
    overlay->show();
    overlay->raise();
    overlay->activateWindow();
    overlay->setFocus(Qt::OtherFocusReason);
}

} // namespace cutova
