/*
 * Shows the save state as a spinner, a drawn mark and a short text. Changes of four app state
 * values, the timer and being shown all lead to refresh(), which works everything out again from
 * the current values, so the order in which they change does not matter. The result is kept in
 * state_, which SaveSymbol reads back when it paints.
 */
#include "editor/SaveIndicatorView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/Spinner.h"
#include "foundation/DateTime.h"
#include "state/AppState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace cutova {

// Integer division rounds down: 119 seconds give 1 min, 3599 give 59 min and 7199 still give 1 hr.
// Hours are not turned into days.
QString savedTimeText(qint64 elapsed) {
    if (elapsed < 60) return QStringLiteral("Saved just now");
    const qint64 minutes = elapsed / 60;
    if (minutes < 60)
        return minutes == 1 ? QStringLiteral("Saved 1 min ago") : QStringLiteral("Saved %1 min ago").arg(minutes);
    const qint64 hours = elapsed / 3600;
    return hours == 1 ? QStringLiteral("Saved 1 hr ago") : QStringLiteral("Saved %1 hrs ago").arg(hours);
}

namespace {

// The state's mark: a 6-point warning dot, or the green check at 9 points.
class SaveSymbol : public QWidget {
  public:
    SaveSymbol(SaveIndicatorView& owner, QWidget* parent) : QWidget(parent), owner_(owner) { setFixedSize(10, 10); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (owner_.state() == SaveIndicatorView::State::unsaved) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(CutovaColors::warning());
            // An offset of 2 and a width of 6 leave 2 on the far side, which centres the dot in
            // the 10-point widget.
            painter.drawEllipse(QRectF(2, 2, 6, 6));
        } else if (owner_.state() == SaveIndicatorView::State::saved) {
            IconRegistry::paint(painter, QRectF(0, 0, 10, 10), u"checkmark.circle.fill", CutovaColors::success(), 9);
        }
    }

  private:
    SaveIndicatorView& owner_;
};

} // namespace

SaveIndicatorView::SaveIndicatorView(AppState& appState, const WallClock& clock, QWidget* parent)
    : QWidget(parent), appState_(appState), clock_(clock) {
    setObjectName(QStringLiteral("saveIndicator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    spinner_ = new Spinner(10, CutovaColors::textTertiary(), this);
    symbol_ = new SaveSymbol(*this, this);
    label_ = makeLabel(QString(), CutovaTypography::systemFont(10), CutovaColors::textTertiary(), this);
    row->addWidget(spinner_);
    row->addWidget(symbol_);
    row->addWidget(label_);
    row->addStretch(1);
    timer_ = new QTimer(this);
    timer_->setInterval(refreshIntervalMs);
    connect(timer_, &QTimer::timeout, this, &SaveIndicatorView::refresh);
    // The delivered values are ignored, since the state depends on several of them together.
    for (Published<bool>* flag : {&appState_.isSaving, &appState_.hasUnsavedChanges})
        flag->subscribe(this, [this](bool) { refresh(); });
    appState_.lastSavedTime.subscribe(this, [this](const std::optional<QDateTime>&) { refresh(); });
    appState_.saveFailure.subscribe(this, [this](const std::optional<QString>&) { refresh(); });
    refresh();
}

QString SaveIndicatorView::text() const {
    return label_->text();
}

void SaveIndicatorView::refresh() {
    QString text;
    // The first match wins: a running save hides unsaved changes, and those hide the last saved
    // time.
    if (appState_.isSaving.get()) {
        state_ = State::saving;
        text = QStringLiteral("Saving...");
    } else if (appState_.hasUnsavedChanges.get()) {
        state_ = State::unsaved;
        // A failing save says why, so it cannot be taken for one that is only waiting.
        text = appState_.saveFailure.get().value_or(QStringLiteral("Unsaved"));
    } else if (const auto& saved = appState_.lastSavedTime.get()) {
        state_ = State::saved;
        text = savedTimeText(saved->secsTo(clock_.now()));
    } else {
        // The text stays empty, and the spinner and the mark are both hidden below.
        state_ = State::none;
    }
    spinner_->setVisible(state_ == State::saving);
    symbol_->setVisible(state_ == State::unsaved || state_ == State::saved);
    label_->setText(text);
    // A failure message that is still set while a save runs does not colour the label, because
    // state_ is then saving.
    const bool failing = state_ == State::unsaved && appState_.saveFailure.get();
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(cssColor(failing ? CutovaColors::warning() : CutovaColors::textTertiary())));
    setToolTip(failing ? QStringLiteral("Your changes are kept and saving is tried again.") : QString());
    // Going from unsaved to saved leaves the mark visible, so setVisible() alone would not repaint
    // it.
    symbol_->update();
}

void SaveIndicatorView::paintEvent(QPaintEvent*) {}

void SaveIndicatorView::showEvent(QShowEvent*) {
    // The timer stands still while the view is hidden, so the relative time may be out of date,
    // and the first tick is a full interval away.
    refresh();
    timer_->start();
}

void SaveIndicatorView::hideEvent(QHideEvent*) {
    timer_->stop();
}

} // namespace cutova
