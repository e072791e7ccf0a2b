/*
 * Mirrors the progress published by the export runs in a small button and a bar. Changes of that
 * progress and of the export sheet's visibility both lead to sync(), which decides whether the
 * widget shows and then writes the percentage and the bar. The menu's action cancels through the
 * runs, so the widget keeps no export state of its own.
 */
#include "export/ExportProgressView.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "export/ExportView.h"
#include "state/AppState.h"

#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

ExportProgressView::ExportProgressView(ExportRuns& runs, AppState& appState, QWidget* parent)
    : QWidget(parent), runs_(runs), appState_(appState) {
    setObjectName(QStringLiteral("exportProgress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(3);
    button_ = new MenuButton({.symbol = QStringLiteral("square.and.arrow.up"), .symbolSize = 12,
                              .title = QString(), .font = CutovaTypography::caption(),
                              .foreground = CutovaColors::textSecondary(), .spacing = 4},
                             [this](QMenu& menu) {
                                 menu.addAction(QStringLiteral("Cancel Export"), this, [this] { runs_.cancelNewest(); });
                             },
                             this);
    button_->setToolTip(QStringLiteral("The export goes on while you edit. Click to cancel it."));
    column->addWidget(button_, 0, Qt::AlignHCenter);
    bar_ = new QProgressBar(this);
    // Thousandths, finer than the bar's 96 points, so that rounding to whole steps does not show.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedSize(96, 3);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 1px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 1px; }")
                            .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::accent())));
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    runs_.progress.subscribe(this, [this](const std::optional<double>&) { sync(); });
    appState_.isShowingExportSheet.subscribe(this, [this](bool) { sync(); });
    // Sets the first state, since an export may already be running when the widget is made.
    sync();
}

// Rounds down, so that 100% does not show early: 0.425 gives "Exporting 42%" and 0.999 gives 99%.
QString ExportProgressView::text() const {
    const double progress = runs_.progress.get().value_or(0);
    return QStringLiteral("Exporting %1%").arg(int(std::floor(progress * 100)));
}

void ExportProgressView::sync() {
    const bool running = runs_.progress.get().has_value();
    setVisible(running && !appState_.isShowingExportSheet.get());
    // Without a running export there is no value to show, and the dereference below relies on this
    // return.
    if (!running) return;
    button_->setTitle(text());
    bar_->setValue(int(std::lround(*runs_.progress.get() * 1000)));
}

} // namespace cutova
