/*
 * Keeps one alert sheet in step with the app state's list of missing media names. The subscription
 * runs sync() for the current list and again on changes, and sync() opens the sheet, rewrites its
 * message or closes it. A button press goes through finish(), which empties the list itself.
 */
#include "editor/MissingMediaAlert.h"

#include "state/AppState.h"

#include <QPushButton>

#include <algorithm>

namespace cutova {

QString missingMediaMessage(const std::vector<QString>& names) {
    QString message = QStringLiteral(
        "The following media files could not be found. Clips using them may not play correctly.\n\n");
    const std::size_t shown = std::min<std::size_t>(names.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) message += QLatin1Char('\n');
        message += names[i];
    }
    // Seven names give five lines and "...and 2 more"; exactly five give no such line.
    if (names.size() > 5) message += QStringLiteral("\n...and %1 more").arg(names.size() - 5);
    return message;
}

MissingMediaAlert::MissingMediaAlert(AppState& appState, QWidget* host)
    : QObject(host), appState_(appState), host_(host) {
    appState_.inaccessibleMediaFileNames.subscribe(
        this, [this](const std::vector<QString>&) { sync(); }, Delivery::currentThenChanges);
}

MissingMediaAlert::~MissingMediaAlert() {
    // The sheet is handed host_ rather than this object, so it is deleted here. If it has already
    // been destroyed the QPointer is null, and deleting null does nothing.
    delete box_.data();
}

QPushButton* MissingMediaAlert::autoLocateButton() const {
    return box_ ? box_->button(autoLocateIndex) : nullptr;
}

QPushButton* MissingMediaAlert::okButton() const {
    return box_ ? box_->button(okIndex) : nullptr;
}

void MissingMediaAlert::sync() {
    const std::vector<QString>& names = appState_.inaccessibleMediaFileNames.get();
    if (names.empty()) {
        if (box_) {
            AlertSheet* box = box_;
            // Cleared before dismiss(), so whatever that sets off already finds no sheet shown.
            box_ = nullptr;
            box->dismiss();
            box->deleteLater();
        }
        return;
    }
    if (!box_) {
        box_ = new AlertSheet({.symbol = QStringLiteral("exclamationmark.triangle.fill"),
                               .title = QStringLiteral("Missing Media Files"),
                               .message = missingMediaMessage(names)},
                              {{QStringLiteral("Auto Locate..."), AlertSheet::Role::plain},
                               {QStringLiteral("OK"), AlertSheet::Role::cancel}},
                              host_);
        box_->setObjectName(QStringLiteral("missingMediaAlert"));
        box_->button(autoLocateIndex)->setObjectName(QStringLiteral("autoLocateButton"));
        box_->button(okIndex)->setObjectName(QStringLiteral("okButton"));
        connect(box_, &AlertSheet::buttonChosen, this,
                [this](int index) { finish(index == autoLocateIndex); });
        box_->open();
    } else {
        box_->setMessage(missingMediaMessage(names));
    }
}

void MissingMediaAlert::finish(bool autoLocate) {
    if (AlertSheet* box = box_) {
        box_ = nullptr;
        // Deferred because this runs inside the sheet's own buttonChosen signal, which the sheet
        // has to outlive.
        box->deleteLater();
    }
    // The names are taken before the list is emptied: the search looks for them.
    std::vector<QString> names = appState_.inaccessibleMediaFileNames.get();
    // The sync() that this change sets off finds box_ null and has nothing to close.
    appState_.inaccessibleMediaFileNames = std::vector<QString>{};
    if (autoLocate) appState_.locateMissingMedia(std::move(names));
}

} // namespace cutova
