/*
 * Builds three colour editors, for wheels, curves and an HSL hue band, on a shared base that holds
 * a copy of one effect. A gesture opens an undo step, sends parameter writes to the timeline view
 * model, then closes the step. The writes leave the held copy alone; new values arrive through
 * setEffect, which passes them to the slider rows and redraws. The custom-drawn widgets turn mouse
 * events into calls on their editor, and ColorEditorMath does the arithmetic. Each editor
 * remembers whether a drag has opened its step, so that a drag of many moves opens just one.
 */
#include "inspector/ColorGradingEditors.h"

#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "inspector/KeyframeableParameterRow.h"
#include "timeline/TimelineViewModel.h"

#include <QConicalGradient>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStyleHints>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace {

const QString kGradingStep = QStringLiteral("Change Effect");

// The default of 0 puts a wheel with no stored offsets at its centre and its master slider in the
// middle.
double paramOf(const Effect& effect, const QString& key, double missing = 0) {
    const auto found = effect.parameters.find(key);
    return found == effect.parameters.end() ? missing : found->second;
}

QColor curveChannelColor(CurveChannel channel) {
    switch (channel) {
    case CurveChannel::master: return Qt::white;
    case CurveChannel::red: return QColor(255, 59, 48);
    case CurveChannel::green: return QColor(52, 199, 89);
    case CurveChannel::blue: return QColor(0, 122, 255);
    }
    return Qt::white;
}

// The hue stops of the wheels and the spectrum: red, yellow, green, cyan, blue, purple, red.
const QColor kGradingHueStops[] = {QColor(255, 59, 48), QColor(255, 204, 0), QColor(52, 199, 89), QColor(50, 173, 230),
                            QColor(0, 122, 255), QColor(175, 82, 222), QColor(255, 59, 48)};

} // namespace

// ---- shared

ColorEditorBase::ColorEditorBase(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                                 QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID), effect_(std::move(effect)) {}

// Replaces the held copy and hands it to each row made by addRow. The editors call this first and
// then refresh their own parts, which read effect_.
void ColorEditorBase::setEffect(Effect effect) {
    effect_ = std::move(effect);
    for (KeyframeableParameterRow* row : rows_) row->setEffect(effect_);
    update();
}

void ColorEditorBase::refreshAtPlayhead() {
    for (KeyframeableParameterRow* row : rows_) row->refresh();
}

// Saves the state to return to on undo, so it must run before the first write of a gesture. Each
// call here needs an endStep once the gesture is over.
void ColorEditorBase::beginStep() {
    timelineVM_.saveUndoState(kGradingStep);
}

// Goes to the view model by effect and clip id and leaves effect_ unchanged, so code that reads
// effect_ straight after a write still sees the old value.
void ColorEditorBase::write(const QString& key, double value) {
    timelineVM_.updateEffectParameter(effect_.id, clipID_, key, value);
}

// Keeps the order of the list, which matters for curve points, where the count follows the
// coordinates. Each parameter is a separate update; the step around them makes them one undo.
void ColorEditorBase::write(const std::vector<ParameterWrite>& writes) {
    for (const ParameterWrite& w : writes) write(w.key, w.value);
}

void ColorEditorBase::endStep() {
    timelineVM_.finishLiveEdit();
}

// Registers the row in rows_, through which setEffect and refreshAtPlayhead reach it. The caller
// still has to place it in a layout.
KeyframeableParameterRow* ColorEditorBase::addRow(const QString& key, double lower, double upper) {
    auto* row = new KeyframeableParameterRow(appState_, timelineVM_, clipID_, effect_, {key, {lower, upper}}, this);
    rows_.push_back(row);
    return row;
}

// ---- colour wheels

ColorWheelDisc::ColorWheelDisc(QWidget* parent) : QWidget(parent) {
    setFixedSize(int(kWheelSize), int(kWheelSize));
    setCursor(Qt::CrossCursor);
}

// Equal offsets return early, so an effect change that leaves this wheel alone costs no repaint.
void ColorWheelDisc::setColor(WheelColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QPointF ColorWheelDisc::puckCentre() const {
    return QPointF(kWheelSize / 2, kWheelSize / 2) + puckOffset(color_, kWheelSize, kPuckSize);
}

void ColorWheelDisc::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(kWheelSize / 2, kWheelSize / 2);
    // Clockwise from the right-hand side: a conical gradient runs anticlockwise, so the stops go
    // in reverse.
    QConicalGradient ring(c, 0);
    // Stop i sits at 1 - i/6: green, i = 2, is at 0.67, which is 240 degrees anticlockwise or 120
    // clockwise. The first and last stops are both red, so the ring closes without a seam.
    for (int i = 0; i < 7; ++i) ring.setColorAt(1.0 - i / 6.0, kGradingHueStops[i]);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(c, kWheelSize / 2, kWheelSize / 2);
    // The inner disc covers all but an 8-pixel rim of the gradient.
    const double inner = (kWheelSize - 16) / 2;
    p.setBrush(CutovaColors::background());
    p.drawEllipse(c, inner, inner);
    QRadialGradient shade(c, inner);
    shade.setColorAt(0, QColor(128, 128, 128, 77));
    shade.setColorAt(1, Qt::transparent);
    p.setBrush(shade);
    p.drawEllipse(c, inner, inner);
    QColor mark = CutovaColors::textTertiary();
    mark.setAlphaF(0.3);
    p.setPen(QPen(mark, 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 1.5, 1.5);
    const QPointF puck = puckCentre();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 128));
    // The shadow goes down before the puck, one pixel lower and one pixel larger in radius, so
    // only its edge shows.
    p.drawEllipse(puck + QPointF(0, 1), kPuckSize / 2 + 1, kPuckSize / 2 + 1);
    p.setBrush(Qt::white);
    p.drawEllipse(puck, kPuckSize / 2, kPuckSize / 2);
}

// Decides whether this press continues a double click, by comparing its timestamp with the
// previous press. It must run before the callbacks, because they ask isSecondClick whether to open
// a new undo step.
void ColorWheelDisc::notePress(const QMouseEvent* event) {
    const auto interval = quint64(std::max(0, QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    // Timestamps are unsigned, so the order is checked before subtracting; an earlier timestamp
    // would otherwise wrap to a huge interval.
    secondClick_ = lastPress_ && event->timestamp() >= *lastPress_ && event->timestamp() - *lastPress_ <= interval;
    lastPress_ = event->timestamp();
}

// Accepts left presses inside the circle and passes others to QWidget, so the corners of the
// square widget do not start a drag. The press itself calls onDrag, so a plain click already moves
// the puck.
void ColorWheelDisc::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (event->button() != Qt::LeftButton || std::hypot(at.x() - kWheelSize / 2, at.y() - kWheelSize / 2) > kWheelSize / 2)
        return QWidget::mousePressEvent(event);
    notePress(event);
    dragging_ = true;
    if (onDrag) onDrag(at);
}

// A drag may leave the circle: wheelColorAt caps the strength at 1, so the puck then follows the
// pointer's angle along the rim.
void ColorWheelDisc::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && onDrag) onDrag(event->position());
}

void ColorWheelDisc::mouseReleaseEvent(QMouseEvent*) {
    if (!dragging_) return;
    dragging_ = false;
    if (onDragEnd) onDragEnd();
}

void ColorWheelDisc::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (std::hypot(at.x() - kWheelSize / 2, at.y() - kWheelSize / 2) > kWheelSize / 2) return;
    // The platform may deliver the second press before the double click, or the double click in
    // its place: either way the clicks before it already opened the step.
    if (!dragging_) notePress(event);
    // The reset runs after the first click has already written a colour. Because the press is
    // marked as a second click, the handler adds to that click's step, and one undo returns to the
    // colour before both clicks.
    if (onDoubleClick) onDoubleClick();
    lastPress_.reset(); // a third click starts afresh
}

ColorWheelsGroupView::ColorWheelsGroupView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                           Effect effect, QWidget* parent)
    : ColorEditorBase(appState, timelineVM, clipID, std::move(effect), parent) {
    setObjectName(QStringLiteral("colorWheels"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);
    for (const char* name : {"lift", "gamma", "gain"}) {
        const QString base = QString::fromLatin1(name);
        // For "lift" this gives the label "Lift" and the keys liftR, liftG, liftB and liftMaster.
        Wheel wheel{base.left(1).toUpper() + base.mid(1), base + u'R', base + u'G', base + u'B', base + QStringLiteral("Master")};
        auto* box = new QWidget(this);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* label = makeLabel(wheel.label, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), box);
        stack->addWidget(label, 0, Qt::AlignHCenter);
        wheel.disc = new ColorWheelDisc(box);
        wheel.disc->setObjectName(base + QStringLiteral("Wheel"));
        wheel.disc->setToolTip(tr("Drag to tint; double-click to reset"));
        stack->addWidget(wheel.disc, 0, Qt::AlignHCenter);
        auto* masterRow = new QHBoxLayout;
        masterRow->setSpacing(4);
        masterRow->addWidget(makeLabel(QStringLiteral("L"), CutovaTypography::systemFont(8),
                                       CutovaColors::textTertiary(), box));
        wheel.master = new ParameterSliderBar(box);
        wheel.master->setObjectName(base + QStringLiteral("Master"));
        wheel.master->setMinimumWidth(0);
        wheel.master->setFixedWidth(int(ColorWheelDisc::kWheelSize) - 10);
        masterRow->addWidget(wheel.master);
        stack->addLayout(masterRow);
        row->addWidget(box);
        wheels_.push_back(wheel);
    }
    // Callbacks are attached once all wheels are in the list, and they capture an index instead of
    // a reference, so they do not depend on where wheels_ keeps its elements.
    for (size_t i = 0; i < wheels_.size(); ++i) {
        Wheel& wheel = wheels_[i];
        wheel.disc->onDrag = [this, i](QPointF at) {
            Wheel& w = wheels_[i];
            // Only the first call of a drag may open a step. A second click skips it, because the
            // first click's step already holds the state from before the gesture.
            if (!w.isDragging) {
                w.isDragging = true;
                if (!w.disc->isSecondClick()) beginStep();
            }
            const WheelColor color = wheelColorAt(at, ColorWheelDisc::kWheelSize, ColorWheelDisc::kPuckSize);
            write({{w.rParam, color.r}, {w.gParam, color.g}, {w.bParam, color.b}});
        };
        wheel.disc->onDragEnd = [this, i] {
            wheels_[i].isDragging = false;
            endStep();
        };
        wheel.disc->onDoubleClick = [this, i] {
            // One step with the clicks of the double click, the reset written into it.
            Wheel& w = wheels_[i];
            // If the first click fell outside the circle it was not noted, so this is not a second
            // click and the reset needs a step of its own.
            if (!w.disc->isSecondClick()) beginStep();
            write({{w.rParam, 0}, {w.gParam, 0}, {w.bParam, 0}});
            endStep();
        };
        wheel.master->onPress = [this] { beginStep(); };
        wheel.master->onMove = [this, i](int position) {
            // Maps the slider's 0 to kSteps onto -1 to 1: a quarter of the way along gives -0.5.
            // updateWheel does the reverse.
            write(wheels_[i].masterParam, -1 + 2.0 * position / ParameterSliderBar::kSteps);
        };
        wheel.master->onRelease = [this] { endStep(); };
        updateWheel(wheel);
    }
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(addRow(QStringLiteral("intensity"), 0, 1));
}

void ColorWheelsGroupView::setEffect(Effect effect) {
    ColorEditorBase::setEffect(std::move(effect));
    for (Wheel& wheel : wheels_) updateWheel(wheel);
}

void ColorWheelsGroupView::updateWheel(Wheel& wheel) {
    wheel.disc->setColor({paramOf(effect_, wheel.rParam), paramOf(effect_, wheel.gParam), paramOf(effect_, wheel.bParam)});
    // While the user holds the slider its position leads; setting it from the stored, rounded
    // value would pull it from under the pointer.
    if (!wheel.master->isSliderDown()) {
        const double value = std::clamp(paramOf(effect_, wheel.masterParam), -1.0, 1.0);
        // A stored -0.5 becomes (-0.5 + 1) / 2 = 0.25 of kSteps. The clamp above keeps
        // out-of-range values on the slider.
        wheel.master->setValue(int(std::lround((value + 1) / 2 * ParameterSliderBar::kSteps)));
    }
}

// ---- curves

class CurveCanvas : public QWidget {
  public:
    // Draws the curves and forwards mouse events to the editor. It keeps no curve data, only the
    // sorted position of the handle pressed, and reads the effect from the editor at each paint.
    explicit CurveCanvas(CurveEditorView& editor) : QWidget(&editor), editor_(editor) {
        setObjectName(QStringLiteral("curveCanvas"));
        setMinimumSize(120, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(tr("Double-click to add a point"));
        setContextMenuPolicy(Qt::DefaultContextMenu);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w; }
    QSize sizeHint() const override { return {240, 240}; }
    // The drawn square takes the shorter side, so it stays square even while the height has not
    // caught up with the width. Painting and hit testing must both use it.
    double side() const { return std::min(width(), height()); }

  protected:
    // Fixes the height to the width after each resize, which keeps the canvas square whatever
    // width the layout gives.
    void resizeEvent(QResizeEvent*) override { setFixedHeight(width()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = side();
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, s, s), 4, 4);
        p.fillPath(square, CutovaColors::background());
        QColor grid = CutovaColors::textTertiary();
        grid.setAlphaF(0.15);
        p.setPen(QPen(grid, 0.5));
        for (int i = 1; i <= 3; ++i) {
            p.drawLine(QPointF(s * i / 4, 0), QPointF(s * i / 4, s));
            p.drawLine(QPointF(0, s * i / 4), QPointF(s, s * i / 4));
        }
        p.setPen(QPen(grid, 1));
        // The diagonal is the line where output equals input, for comparison with the curves.
        p.drawLine(QPointF(0, s), QPointF(s, 0));
        const Effect& effect = editor_.effect();
        const CurveChannel selected = editor_.selectedChannel();
        // Samples the curve at 101 inputs and joins them with straight lines, flipping y because
        // the canvas grows downwards. Fewer than two points draw no line.
        const auto drawCurve = [&](CurveChannel channel, double opacity, double width) {
            const auto points = curvePoints(effect, channel);
            if (points.size() < 2) return;
            QPainterPath path;
            for (int i = 0; i <= 100; ++i) {
                const double t = i / 100.0;
                const QPointF at(t * s, (1 - evaluateCurve(points, t)) * s);
                i == 0 ? path.moveTo(at) : path.lineTo(at);
            }
            QColor color = curveChannelColor(channel);
            color.setAlphaF(opacity);
            p.strokePath(path, QPen(color, width));
        };
        for (CurveChannel channel : kCurveChannels)
            if (channel != selected) drawCurve(channel, 0.3, 1);
        // The selected channel comes last so that it lies over the fainter ones.
        drawCurve(selected, 0.9, 2);
        p.setPen(Qt::NoPen);
        // Handles are drawn in sorted order, which handleAt walks backwards, so the handle seen on
        // top is the one picked up.
        for (const auto& [x, y] : curvePoints(effect, selected)) {
            const QPointF at(x * s, (1 - y) * s);
            p.setBrush(QColor(0, 0, 0, 128));
            p.drawEllipse(at, CurveEditorView::kPointSize / 2 + 1, CurveEditorView::kPointSize / 2 + 1);
            p.setBrush(curveChannelColor(selected));
            p.drawEllipse(at, CurveEditorView::kPointSize / 2, CurveEditorView::kPointSize / 2);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        dragging_ = editor_.handleAt(event->position());
        // The press already writes a position, so the point's centre jumps to the pointer even
        // without a move.
        if (dragging_) editor_.dragPoint(*dragging_, event->position());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_) editor_.dragPoint(*dragging_, event->position());
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (!dragging_) return;
        dragging_.reset();
        editor_.endDrag();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const double s = side();
        const QPointF at = event->position();
        // Clicks on a handle are left alone, so a double click cannot stack a second point on an
        // existing one.
        if (at.x() < 0 || at.y() < 0 || at.x() > s || at.y() > s || editor_.handleAt(at)) return;
        editor_.addPoint(at);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        const auto k = editor_.handleAt(event->pos());
        if (!k) return;
        // The menu exists only for this call: exec returns once it closes, and the pointer then
        // deletes it. End points get no menu.
        std::unique_ptr<QMenu> menu(editor_.pointMenu(*k, this));
        if (menu) menu->exec(event->globalPos());
    }

  private:
    CurveEditorView& editor_;
    std::optional<int> dragging_;
};

CurveEditorView::CurveEditorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                                 QWidget* parent)
    : ColorEditorBase(appState, timelineVM, clipID, std::move(effect), parent) {
    setObjectName(QStringLiteral("curveEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(2);
    for (CurveChannel channel : kCurveChannels) {
        auto* tab = new PlainButton({.title = channelLetter(channel),
                                     .font = CutovaTypography::systemFont(10, QFont::Medium),
                                     .radius = 4,
                                     .padding = {0, 3, 0, 3}},
                                    this);
        tab->setObjectName(QStringLiteral("channel_") + channelLetter(channel));
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(tab, &QAbstractButton::clicked, this, [this, channel] { setSelectedChannel(channel); });
        tabs->addWidget(tab, 1);
        tabs_.push_back(tab);
    }
    column->addLayout(tabs);
    canvas_ = new CurveCanvas(*this);
    column->addWidget(canvas_);
    column->addWidget(addRow(QStringLiteral("intensity"), 0, 1));
    // Must follow the creation of the tabs and the canvas, since it styles the former and repaints
    // the latter.
    setSelectedChannel(CurveChannel::master);
}

QWidget* CurveEditorView::canvas() const {
    return canvas_;
}

void CurveEditorView::setEffect(Effect effect) {
    ColorEditorBase::setEffect(std::move(effect));
    canvas_->update();
}

// Relies on tabs_ having the order of kCurveChannels, as the constructor fills it. The chosen
// channel also decides which curve later hits, drags, additions and deletions work on.
void CurveEditorView::setSelectedChannel(CurveChannel channel) {
    channel_ = channel;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        const bool on = kCurveChannels[i] == channel;
        PlainButtonStyle style = tabs_[i]->buttonStyle();
        QColor fill = curveChannelColor(kCurveChannels[i]);
        fill.setAlphaF(0.15);
        style.foreground = on ? curveChannelColor(kCurveChannels[i]) : CutovaColors::textTertiary();
        style.fill = on ? fill : QColor(Qt::transparent);
        tabs_[i]->setButtonStyle(style);
    }
    canvas_->update();
}

// Flips y, so curve value 1 is at the top edge: on a 200-pixel square (0.25, 0.75) lands at (50,
// 50).
QPointF CurveEditorView::canvasPoint(double x, double y) const {
    const double s = canvas_->side();
    return {x * s, (1 - y) * s};
}

std::optional<int> CurveEditorView::handleAt(QPointF point) const {
    const auto points = curvePoints(effect_, channel_);
    // The topmost (last drawn) handle under the point.
    for (int k = int(points.size()) - 1; k >= 0; --k) {
        const QPointF at = canvasPoint(points[size_t(k)].first, points[size_t(k)].second);
        // Reaches 2 pixels past the handle's own radius, which makes small handles easier to hit.
        if (std::hypot(at.x() - point.x(), at.y() - point.y()) <= kPointSize / 2 + 2) return k;
    }
    return std::nullopt;
}

void CurveEditorView::addPoint(QPointF at) {
    const double s = canvas_->side();
    const auto writes = addCurvePointWrites(effect_, channel_, at.x() / s, 1 - at.y() / s);
    // A full channel yields no writes, and returning before beginStep avoids an undo step that
    // changes nothing.
    if (writes.empty()) return;
    beginStep();
    write(writes);
    endStep();
}

// Uses k only on the first call of a drag. Later calls ignore it, because k is a sorted position
// and changes when the point passes a neighbour, whereas its slot does not.
void CurveEditorView::dragPoint(int k, QPointF at) {
    // The slot is chosen at the drag's first change and kept: the point may pass a neighbour.
    if (!dragSlot_) {
        dragSlot_ = curveSlotAt(effect_, channel_, k);
        // A point with no matching slot leaves the drag unstarted and opens no step; endDrag then
        // has nothing to close.
        if (!dragSlot_) return;
        beginStep();
    }
    const double s = canvas_->side();
    write({{curvePointKey(channel_, *dragSlot_, false), std::clamp(at.x() / s, 0.0, 1.0)},
           {curvePointKey(channel_, *dragSlot_, true), std::clamp(1 - at.y() / s, 0.0, 1.0)}});
}

void CurveEditorView::endDrag() {
    if (!dragSlot_) return;
    dragSlot_.reset();
    endStep();
}

// Works out the writes first, so a refused deletion leaves no step behind.
void CurveEditorView::deletePoint(int k) {
    const auto writes = deleteCurvePointWrites(effect_, channel_, k);
    if (writes.empty()) return;
    beginStep();
    write(writes);
    endStep();
}

// Returns null for a point that may not be deleted; otherwise the caller has to delete the menu.
// The action keeps the sorted position k, so the menu should be shown while that position still
// names the same point.
QMenu* CurveEditorView::pointMenu(int k, QWidget* parent) {
    if (!canDeleteCurvePoint(effect_, channel_, k)) return nullptr;
    auto* menu = new QMenu(parent);
    menu->addAction(tr("Delete Point"), this, [this, k] { deletePoint(k); });
    return menu;
}

// ---- HSL

class HSLSpectrum : public QWidget {
  public:
    explicit HSLSpectrum(HSLCorrectionView& editor) : QWidget(&editor), editor_(editor) {
        setObjectName(QStringLiteral("hueSpectrum"));
        // The extra 8 pixels let the target handle stand out 4 above and 4 below the strip.
        setFixedHeight(int(HSLCorrectionView::kSpectrumHeight + 8));
        setMinimumWidth(120);
        setCursor(Qt::SizeHorCursor);
        setToolTip(tr("Click or drag to pick the hue to correct; drag a side handle to widen the range"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = HSLCorrectionView::kSpectrumHeight;
        const QRectF strip(0, 4, w, h);
        QPainterPath clip;
        clip.addRoundedRect(strip, 4, 4);
        QLinearGradient hues(strip.topLeft(), strip.topRight());
        for (int i = 0; i < 7; ++i) hues.setColorAt(i / 6.0, kGradingHueStops[i]);
        p.fillPath(clip, hues);
        // The band overlay, wrapped around the ends like the renderer's band.
        p.save();
        // Keeps the dark columns inside the rounded corners. The restore afterwards lifts the
        // clip, since the handles reach beyond the strip.
        p.setClipPath(clip);
        const HSLBand band = hslBand(editor_.effect());
        for (int x = 0; x < int(std::ceil(w)); ++x) {
            // Samples the hue at the middle of each one-pixel column. The darkest value, 0.6,
            // becomes an alpha of 153, and columns within the range stay unpainted.
            const double opacity = hslOverlayOpacity(band, (x + 0.5) / w);
            if (opacity > 0) p.fillRect(QRectF(x, 4, 1, h), QColor(0, 0, 0, int(std::lround(opacity * 255))));
        }
        p.restore();
        p.setPen(Qt::NoPen);
        using H = HSLCorrectionView::Handle;
        p.setBrush(QColor(255, 255, 255, 178));
        for (H handle : {H::left, H::right})
            p.drawRoundedRect(QRectF(editor_.handleX(handle) - 1.5, 2, 3, h + 4), 1, 1);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(editor_.handleX(H::center) - 2, 0, 4, h + 8), 2, 2);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // The target-hue handle is the easy grab: a press on it, or anywhere on the spectrum off
        // the range handles, aims the correction there. A range handle takes a press only close
        // to it and closer to it than to the target (a new correction's left handle sits under
        // the target at the leading edge).
        using H = HSLCorrectionView::Handle;
        const double x = event->position().x();
        const double toCenter = std::abs(x - editor_.handleX(H::center));
        dragging_ = H::center;
        // With the target at x 50 and range handles at 40 and 60, a press at 58 takes the right
        // one: 8 from the target, 2 from the handle. A press at 80 is near neither, so it moves
        // the target there.
        if (toCenter > kTargetGrab) {
            const double toLeft = std::abs(x - editor_.handleX(H::left));
            const double toRight = std::abs(x - editor_.handleX(H::right));
            if (toRight <= kRangeGrab && toRight < toCenter && toRight <= toLeft)
                dragging_ = H::right;
            else if (toLeft <= kRangeGrab && toLeft < toCenter)
                dragging_ = H::left;
        }
        editor_.dragHandle(*dragging_, x);
    }
    // The handle chosen at the press stays in use until release, even when the pointer crosses
    // another one.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_) editor_.dragHandle(*dragging_, event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (!dragging_) return;
        editor_.endDrag(*dragging_);
        dragging_.reset();
    }

  private:
    static constexpr double kTargetGrab = 6, kRangeGrab = 5;
    HSLCorrectionView& editor_;
    std::optional<HSLCorrectionView::Handle> dragging_;
};

HSLCorrectionView::HSLCorrectionView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                     Effect effect, QWidget* parent)
    : ColorEditorBase(appState, timelineVM, clipID, std::move(effect), parent) {
    setObjectName(QStringLiteral("hslCorrection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    spectrum_ = new HSLSpectrum(*this);
    column->addWidget(spectrum_);
    // The target hue typed exactly, as a fraction of the hue circle.
    column->addWidget(addRow(QStringLiteral("targetHue"), 0, 1));
    // hueRange has no row here; the spectrum's side handles write it.
    column->addWidget(addRow(QStringLiteral("satShift"), -1, 1));
    column->addWidget(addRow(QStringLiteral("lumShift"), -1, 1));
    column->addWidget(addRow(QStringLiteral("hueShift"), -0.5, 0.5));
    column->addWidget(addRow(QStringLiteral("hueSoftness"), 0, 0.2));
    column->addWidget(addRow(QStringLiteral("intensity"), 0, 1));
}

QWidget* HSLCorrectionView::spectrum() const {
    return spectrum_;
}

void HSLCorrectionView::setEffect(Effect effect) {
    ColorEditorBase::setEffect(std::move(effect));
    spectrum_->update();
}

// Side handles stop at the ends of the strip although the band itself wraps. With target 0.05,
// range 0.1 and width 200 the left handle stays at 0, while the band continues from hue 0.95.
double HSLCorrectionView::handleX(Handle handle) const {
    const HSLBand band = hslBand(effect_);
    const double w = spectrum_->width();
    switch (handle) {
    case Handle::center: return band.targetHue * w;
    case Handle::left: return std::max(0.0, band.targetHue - band.hueRange) * w;
    case Handle::right: return std::min(1.0, band.targetHue + band.hueRange) * w;
    }
    return 0;
}

bool HSLCorrectionView::isDragging(Handle handle) const {
    switch (handle) {
    case Handle::center: return isDraggingCenter_;
    case Handle::left: return isDraggingLeft_;
    case Handle::right: return isDraggingRight_;
    }
    return false;
}

// The first call for a handle sets its flag and opens the step; later calls only write. The flag
// stays set until endDrag, which needs the same handle to close the step.
void HSLCorrectionView::dragHandle(Handle handle, double x) {
    bool& flag = handle == Handle::center ? isDraggingCenter_ : handle == Handle::left ? isDraggingLeft_ : isDraggingRight_;
    if (!flag) {
        flag = true;
        beginStep();
    }
    // The lower limit of 1 avoids dividing by zero while the strip has no width.
    const double w = std::max(1, spectrum_->width());
    const double p = std::clamp(x / w, 0.0, 1.0);
    const double target = hslBand(effect_).targetHue;
    switch (handle) {
    case Handle::center: write(QStringLiteral("targetHue"), hslTargetHueAt(p)); break;
    // Both sides share one hueRange, so moving one handle moves the other: with target 0.5,
    // dragging left to 0.2 writes 0.3 and the right handle goes to 0.8.
    case Handle::left: write(QStringLiteral("hueRange"), hslRangeFromLeftHandle(target, p)); break;
    case Handle::right: write(QStringLiteral("hueRange"), hslRangeFromRightHandle(target, p)); break;
    }
}

void HSLCorrectionView::endDrag(Handle handle) {
    bool& flag = handle == Handle::center ? isDraggingCenter_ : handle == Handle::left ? isDraggingLeft_ : isDraggingRight_;
    // A handle that never began a drag has no step open, so endStep must not run.
    if (!flag) return;
    flag = false;
    endStep();
}

} // namespace cutova
