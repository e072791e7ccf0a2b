/*
 * Lets one number be changed by dragging, by arrow keys or by typing, and keeps the readout, the
 * bar and a local copy of the value in agreement. The bar deals in whole positions and signals
 * press, move and release; the control around it turns positions into values of the range, rounds
 * them to the step and passes them on. A move reaches the owner only between a press and a
 * release, so that order matters. A typed number takes a separate path: it is parsed in the
 * readout's unit, scaled back and reported as an edit of its own.
 */
#include "design/EffectParameterSlider.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cutova {
namespace {

// Also the inset at both ends of the track: hit testing and painting must share it, or the knob
// drifts away from the pointer.
constexpr double kKnobRadius = 6;

// Takes tabs and Unicode space separators, the no-break space among them; a newline is a control
// character, so it stays and makes the parse fail.
bool isTrimmedSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QFont monospacedDigits(QFont font) {
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    return font;
}

} // namespace

std::optional<double> parseTypedParameterValue(const QString& text, ParameterRange range) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1]))
        --end;
    // The number may carry the unit its readout shows ("50%", "2.00x", "90°", "1.5s").
    if (end > begin && QStringView(u"%°xXs").contains(text[end - 1])) {
        // Only one unit goes: "50 %" becomes "50", while "50%%" keeps a sign and fails to parse.
        --end;
        while (end > begin && isTrimmedSpace(text[end - 1]))
            --end;
    }
    const QString trimmed = text.mid(begin, end - begin);
    if (trimmed.isEmpty()) return std::nullopt;
    // The number must be the whole text: a newline or inner space is not trimmed away.
    for (const QChar c : trimmed)
        if (c.isSpace()) return std::nullopt;
    QLocale c = QLocale::c();
    // Without this "1,000" would be read as 1000; here a comma makes the text unparsable.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double p = c.toDouble(trimmed, &ok);
    // Not-a-number would clamp to the lower bound, a value nobody typed: it is unparsable text.
    if (!ok || std::isnan(p)) return std::nullopt;
    const double m = range.lower <= p ? p : range.lower;
    return m < range.upper ? m : range.upper;
}

// --- the bar

ParameterSliderBar::ParameterSliderBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kSteps);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(16);
    setMinimumWidth(60);
}

// Maps the pointer's x to 0..kSteps along the track between the insets: at a width of 212 the
// track is 200 wide, so x = 106 gives 0.5 and position 5000. Points beyond the ends clamp, and the
// floor of 1 keeps a very narrow bar from dividing by zero.
int ParameterSliderBar::positionAt(const QPoint& point) const {
    const double usable = std::max(1.0, width() - 2 * kKnobRadius);
    const double fraction = std::clamp((point.x() - kKnobRadius) / usable, 0.0, 1.0);
    return int(std::lround(fraction * kSteps));
}

void ParameterSliderBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    setSliderDown(true);
    // The press must come before the move: the control reports a value only once its drag has
    // begun.
    if (onPress) onPress();
    if (onMove) onMove(positionAt(event->position().toPoint()));
    event->accept();
}

void ParameterSliderBar::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    if (onMove) onMove(positionAt(event->position().toPoint()));
    event->accept();
}

void ParameterSliderBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    setSliderDown(false);
    if (onRelease) onRelease();
    event->accept();
}

void ParameterSliderBar::keyPressEvent(QKeyEvent* event) {
    // An arrow key is a gesture of its own: one step of a hundredth of the range.
    const int step = event->key() == Qt::Key_Left || event->key() == Qt::Key_Down    ? -kSteps / 100
                     : event->key() == Qt::Key_Right || event->key() == Qt::Key_Up ? kSteps / 100
                                                                                     : 0;
    // Keys make no step during a mouse drag, since their release would end the drag's edit early.
    if (step == 0 || pressed_) return QWidget::keyPressEvent(event);
    if (onPress) onPress();
    if (onMove) onMove(std::clamp(value() + step, 0, kSteps));
    if (onRelease) onRelease();
    event->accept();
}

void ParameterSliderBar::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the panel the slider stands in; values change only by drag, key or text.
    event->ignore();
}

void ParameterSliderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double y = height() / 2.0;
    const double left = kKnobRadius;
    const double right = width() - kKnobRadius;
    const double x = left + (right - left) * value() / double(kSteps);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CutovaColors::surfaceActive());
    painter.drawRoundedRect(QRectF(left, y - 2, right - left, 4), 2, 2);
    painter.setBrush(CutovaColors::accent());
    painter.drawRoundedRect(QRectF(left, y - 2, x - left, 4), 2, 2);
    painter.setBrush(hasFocus() ? CutovaColors::accentLight() : CutovaColors::textPrimary());
    painter.drawEllipse(QPointF(x, y), kKnobRadius, kKnobRadius);
}

// --- the control

EffectParameterSlider::EffectParameterSlider(QString label, double value, ParameterRange range,
                                             std::function<void()> onEditingStart,
                                             std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent), range_(range), onEditingStart_(std::move(onEditingStart)), onChange_(std::move(onChange)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    caption_ = makeLabel(label, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this);
    valueLabel_ = makeLabel(QString(), monospacedDigits(CutovaTypography::labelSmall()), CutovaColors::textSecondary(),
                            this);
    valueLabel_->setCursor(Qt::IBeamCursor);
    valueLabel_->setToolTip(tr("Click to type a value"));
    valueLabel_->installEventFilter(this);
    field_ = new QLineEdit(this);
    field_->setFont(monospacedDigits(CutovaTypography::labelSmall()));
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFixedWidth(52);
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border-radius: 3px; padding: 1px 4px; }")
                              .arg(cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::backgroundSecondary())));
    field_->hide();
    field_->installEventFilter(this);
    field_->setAccessibleName(label); // a screen reader says what the typed number is
    connect(field_, &QLineEdit::returnPressed, this, &EffectParameterSlider::commitValueEdit);
    row->addWidget(caption_);
    row->addStretch(1);
    row->addWidget(valueLabel_);
    row->addWidget(field_);
    column->addLayout(row);

    slider_ = new ParameterSliderBar(this);
    slider_->setToolTip(label);
    slider_->setAccessibleName(label);
    slider_->onPress = [this] {
        if (isDragging_) return;
        isDragging_ = true;
        if (onEditingStart_) onEditingStart_();
    };
    // Position 2500 on a range of 0.5 to 2.5 gives 1.0.
    slider_->onMove = [this](int position) {
        const double fraction = position / double(ParameterSliderBar::kSteps);
        setLocalValue(range_.lower + (range_.upper - range_.lower) * fraction);
    };
    slider_->onRelease = [this] {
        if (!isDragging_) return;
        isDragging_ = false;
        if (onEditingEnd_) onEditingEnd_();
    };
    column->addWidget(slider_);
    localValue_ = value;
    showLocalValue();
}

QString EffectParameterSlider::valueText() const {
    return display_.format ? display_.format(localValue_) : QString::asprintf("%.2f", localValue_);
}

// With a lower end of 0 and a step of 0.6, 0.7 rounds to one step, 0.6. The clamp matters where
// the range is no whole number of steps: 1.0 in a range of 0 to 1 rounds to two steps, 1.2, and
// comes back to 1.0.
double EffectParameterSlider::stepped(double value) const {
    if (step_ <= 0) return value;
    const double steps = std::round((value - range_.lower) / step_);
    return std::clamp(range_.lower + steps * step_, range_.lower, range_.upper);
}

void EffectParameterSlider::setValueDisplay(ParameterValueDisplay display) {
    display_ = std::move(display);
    // Written as a negated test so that NaN is caught along with 0 and negatives; a typed number
    // is divided by this factor.
    if (!(display_.typedScale > 0)) display_.typedScale = 1;
    showLocalValue();
}

// Makes no callback, so an owner can echo a reported value back without starting a loop. A value
// that comes during a drag is dropped, not kept for later.
void EffectParameterSlider::setValue(double value) {
    if (isDragging_ || value == localValue_) return;
    localValue_ = value;
    showLocalValue();
}

// The value itself is not clamped to the new range; only the bar's position is.
void EffectParameterSlider::setRange(ParameterRange range) {
    range_ = range;
    showLocalValue();
}

void EffectParameterSlider::setLocalValue(double value) {
    value = stepped(value);
    if (value == localValue_ && step_ > 0) return; // a step not yet crossed reports nothing
    localValue_ = value;
    showLocalValue();
    if (isDragging_ && onChange_) onChange_(value);
}

void EffectParameterSlider::showLocalValue() {
    valueLabel_->setText(valueText());
    // The bar holds a rounded position, 2500 for 0.5 in a range of 0 to 2, while localValue_ keeps
    // the exact value. An empty range puts the knob at the start instead of dividing by zero.
    const double span = range_.upper - range_.lower;
    const double fraction = span > 0 ? std::clamp((localValue_ - range_.lower) / span, 0.0, 1.0) : 0.0;
    const QSignalBlocker block(slider_);
    slider_->setValue(int(std::lround(fraction * ParameterSliderBar::kSteps)));
    slider_->update();
}

void EffectParameterSlider::beginValueEditing() {
    // The field starts from the number the readout shows, in its unit; a readout that is no
    // number ("--" for values that differ) starts from the value itself.
    QString number = valueText();
    number.remove(u'%').remove(u'°').remove(u'x').remove(u's');
    bool isNumber = false;
    number.trimmed().toDouble(&isNumber);
    field_->setText(isNumber ? number : QString::number(localValue_ * display_.typedScale, 'g', 6));
    isEditingText_ = true;
    valueLabel_->hide();
    field_->show();
    // The edit may end within the 50 ms, hence the visibility check; with the field as context,
    // the call is dropped if the field is destroyed first.
    QTimer::singleShot(50, field_, [field = field_] {
        if (field->isVisible()) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
    });
}

void EffectParameterSlider::commitValueEdit() {
    if (!isEditingText_) return;
    // Cleared before the field hides: hiding a focused field sends a FocusOut, which eventFilter
    // turns into another commit.
    isEditingText_ = false;
    const QString text = field_->text();
    field_->hide();
    valueLabel_->show();
    const double scale = display_.typedScale;
    // The bounds are scaled into the typed unit: for a range of 0 to 1 and a scale of 100, "150"
    // clamps to 100 and becomes 1.0.
    auto value = parseTypedParameterValue(text, {range_.lower * scale, range_.upper * scale});
    if (!value) return;
    *value = stepped(std::clamp(*value / scale, range_.lower, range_.upper));
    // Calls the callbacks itself because setLocalValue reports only during a drag. Text that gave
    // no number has returned above, so the old value stays and no edit begins.
    if (onEditingStart_) onEditingStart_();
    localValue_ = *value;
    showLocalValue();
    if (onChange_) onChange_(*value);
    if (onEditingEnd_) onEditingEnd_();
}

void EffectParameterSlider::cancelValueEdit() {
    // Cleared first so that the FocusOut from hiding does not commit the discarded text.
    isEditingText_ = false;
    field_->hide();
    valueLabel_->show();
}

bool EffectParameterSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == valueLabel_ && event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) beginValueEditing();
        return true;
    }
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancelValueEdit();
            return true;
        }
        if (event->type() == QEvent::FocusOut) commitValueEdit();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cutova
