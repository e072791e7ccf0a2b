/*
 * Builds the search field and the sideways scrolling chip row. In the field, the line edit's
 * textChanged drives the clear button's visibility, and a click on that button clears the edit,
 * which hides the button again. In the chip row the horizontal scroll bar, though never drawn,
 * holds the only scroll state: wheel turns and clicks on chips move it, and its signals lead to
 * updateEdges, which shows or hides the fades.
 */
#include "design/SearchBox.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace cutova {

SearchBox::SearchBox(const SearchBoxStyle& style, QWidget* parent) : QWidget(parent) {
    setObjectName(style.name);
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: %3px; }")
                      .arg(style.name, cssColor(CutovaColors::surface()))
                      .arg(style.radius));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(style.padding);
    row_->setSpacing(style.spacing);
    auto* glass = new QLabel(this);
    glass->setPixmap(IconRegistry::pixmap(u"magnifyingglass", style.glassSize, CutovaColors::textTertiary()));
    row_->addWidget(glass);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(style.placeholder);
    // Named by its placeholder, which Qt offers a screen reader only as a description:
    // "Search media..." is the field "Search media".
    QString name = style.placeholder;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QChar(0x2026))) name.chop(1);
    field_->setAccessibleName(name.trimmed());
    field_->setFrame(false);
    field_->setFont(style.font);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(cssColor(CutovaColors::textPrimary())));
    row_->addWidget(field_, 1);
    // Without a clear size the member stays null, so clearButton() returns null and callers have
    // to test it.
    if (style.clearSize <= 0) return;
    clear_ = new PlainButton({.symbol = QStringLiteral("xmark.circle.fill"), .symbolSize = double(style.clearSize),
                              .foreground = CutovaColors::textTertiary()},
                             this);
    clear_->setAccessibleName(QStringLiteral("Clear Search"));
    // The field starts empty and textChanged comes only with a change, so the first state has to
    // be set by hand.
    clear_->hide();
    connect(clear_, &QAbstractButton::clicked, field_, &QLineEdit::clear);
    connect(field_, &QLineEdit::textChanged, clear_, [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
    row_->addWidget(clear_);
}

void SearchBox::addTrailing(QWidget* widget) {
    row_->addWidget(widget);
}

namespace {

constexpr int kEdgeWidth = 28;

// The colour the strip is drawn on: that of the nearest ancestor that fills its background.
QColor backdropColor(const QWidget* widget) {
    // The search starts at the given widget itself and ends at the first match; when no widget up
    // to the window fills its background, the secondary background is assumed.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->autoFillBackground() || w->testAttribute(Qt::WA_StyledBackground))
            return w->palette().color(w->backgroundRole());
    return CutovaColors::backgroundSecondary();
}

// A fade over one cut edge of the strip, with a chevron pointing the way the row goes on. It
// takes no clicks: a chip under it is still a chip.
class StripEdge : public QWidget {
  public:
    StripEdge(bool right, QWidget* parent) : QWidget(parent), right_(right) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(kEdgeWidth);
        setObjectName(right ? QStringLiteral("chipStripRightEdge") : QStringLiteral("chipStripLeftEdge"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The strip itself and its viewport are transparent: the colour is that of what holds it.
        const QColor solid = backdropColor(parentWidget()->parentWidget());
        QColor clear = solid;
        clear.setAlpha(0);
        // The gradient runs from the inner side to the cut edge: left to right for the right
        // strip, reversed for the left one. It is solid from 0.55 of the 28 px, about 15.4 px in,
        // so the chips are fully covered where the chevron is drawn.
        QLinearGradient fade(right_ ? QPointF(0, 0) : QPointF(width(), 0), right_ ? QPointF(width(), 0) : QPointF(0, 0));
        fade.setColorAt(0, clear);
        fade.setColorAt(0.55, solid);
        fade.setColorAt(1, solid);
        painter.fillRect(rect(), fade);
        // A negative reach mirrors the chevron. On the right its tip is at x = 19 and its tails at
        // 15.5; on the left the tip is at 9 and the tails at 12.5.
        const double x = right_ ? width() - 9.0 : 9.0, y = height() / 2.0, reach = right_ ? 3.5 : -3.5;
        QPainterPath chevron;
        chevron.moveTo(x - reach, y - 5);
        chevron.lineTo(x, y);
        chevron.lineTo(x - reach, y + 5);
        painter.setPen(QPen(CutovaColors::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

  private:
    bool right_;
};

} // namespace

ChipStrip::ChipStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("chipStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    leftEdge_ = new StripEdge(false, this);
    rightEdge_ = new StripEdge(true, this);
    QScrollBar* bar = horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { updateEdges(); });
    // The range changes when chips or the strip change width, which can uncover or cut off chips
    // without the value moving.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { updateEdges(); });
    updateEdges();
}

bool ChipStrip::continuesLeft() const {
    return horizontalScrollBar()->value() > horizontalScrollBar()->minimum();
}

bool ChipStrip::continuesRight() const {
    return horizontalScrollBar()->value() < horizontalScrollBar()->maximum();
}

void ChipStrip::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= bar->minimum()) {
        event->ignore(); // nothing to scroll: the panel around may scroll instead
        return;
    }
    // A touchpad's sideways swipe, or a mouse wheel turned either way, moves the row.
    const QPoint pixels = event->pixelDelta();
    // The larger axis wins, and pixel deltas take precedence over angle deltas when the device
    // sends them. A usual wheel notch is 120 units, so turning it by -120 gives a step of -60 and
    // the value grows by 60, moving on to the right.
    const QPoint angle = event->angleDelta();
    int step = 0;
    if (!pixels.isNull())
        step = std::abs(pixels.x()) >= std::abs(pixels.y()) ? pixels.x() : pixels.y();
    else
        step = (std::abs(angle.x()) >= std::abs(angle.y()) ? angle.x() : angle.y()) / 2; // 60 px per notch
    const int before = bar->value();
    // The scroll bar limits the value to its range. If it did not move, the row is already at that
    // end and the event is passed on, so a surrounding panel can scroll.
    bar->setValue(before - step);
    if (bar->value() != before) event->accept();
    else event->ignore();
}

void ChipStrip::resizeEvent(QResizeEvent* event) {
    // The base class goes first because it brings the scroll range up to date, which the edges are
    // then judged by.
    QScrollArea::resizeEvent(event);
    updateEdges();
}

// The edges are children of the scroll area and not of the scrolled content, so they stay in place
// while the chips move. They have to be raised to lie above the viewport.
void ChipStrip::updateEdges() {
    leftEdge_->setGeometry(0, 0, kEdgeWidth, height());
    rightEdge_->setGeometry(width() - kEdgeWidth, 0, kEdgeWidth, height());
    leftEdge_->setVisible(continuesLeft());
    rightEdge_->setVisible(continuesRight());
    leftEdge_->raise();
    rightEdge_->raise();
}

QScrollArea* makeChipStrip(const std::vector<QWidget*>& chips, const QMargins& margins, int spacing,
                           QWidget* parent) {
    auto* strip = new ChipStrip(parent);
    auto* host = new QWidget;
    host->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(margins);
    row->setSpacing(spacing);
    for (QWidget* chip : chips) {
        row->addWidget(chip);
        // A chip chosen while partly under an edge comes fully into view.
        if (auto* button = qobject_cast<QAbstractButton*>(chip))
            QObject::connect(button, &QAbstractButton::clicked, strip,
                             [strip, chip] { strip->ensureWidgetVisible(chip, kEdgeWidth, 0); });
    }
    // The stretch takes up spare width, so the chips keep to the left and are not spread out when
    // the strip is wider than the row.
    row->addStretch(1);
    strip->setWidget(host);
    // Measured only after all chips are in the row; with no frame and no scroll bars the strip
    // needs exactly this height.
    strip->setFixedHeight(host->sizeHint().height());
    return strip;
}

} // namespace cutova
