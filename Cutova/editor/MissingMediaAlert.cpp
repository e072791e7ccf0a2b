#include "editor/MissingMediaAlert.h"

#include "state/AppState.h"

#include <QMessageBox>
#include <QPushButton>

namespace cutova {

QString missingMediaMessage(const std::vector<QString>& names) {
    QString message = QStringLiteral(
        "The following media files could not be found. Clips using them may not play correctly.\n\n");
    const std::size_t shown = std::min<std::size_t>(names.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) message += QLatin1Char('\n');
        message += names[i];
    }
    if (names.size() > 5) message += QStringLiteral("\n...and %1 more").arg(names.size() - 5);
    return message;
}

MissingMediaAlert::MissingMediaAlert(AppState& appState, QWidget* host)
    : QObject(host), appState_(appState), host_(host) {
    appState_.inaccessibleMediaFileNames.subscribe(
        this, [this](const std::vector<QString>&) { sync(); }, Delivery::currentThenChanges);
}

MissingMediaAlert::~MissingMediaAlert() {
    delete box_.data();
}

QPushButton* MissingMediaAlert::autoLocateButton() const {
    return box_ ? box_->findChild<QPushButton*>(QStringLiteral("autoLocateButton")) : nullptr;
}

QPushButton* MissingMediaAlert::okButton() const {
    return box_ ? box_->findChild<QPushButton*>(QStringLiteral("okButton")) : nullptr;
}

void MissingMediaAlert::sync() {
    const std::vector<QString>& names = appState_.inaccessibleMediaFileNames.get();
    if (names.empty()) {
        if (box_ && !closing_) {
            closing_ = true;
            box_->close();
            box_->deleteLater();
            closing_ = false;
        }
        return;
    }
    if (!box_) {
        box_ = new QMessageBox(host_);
        box_->setObjectName(QStringLiteral("missingMediaAlert"));
        box_->setIcon(QMessageBox::Warning);
        box_->setWindowTitle(QStringLiteral("Missing Media Files"));
        box_->setText(QStringLiteral("Missing Media Files"));
        box_->setWindowModality(Qt::WindowModal);
        box_->setTextFormat(Qt::PlainText);
        QPushButton* locate = box_->addButton(QStringLiteral("Auto Locate..."), QMessageBox::AcceptRole);
        locate->setObjectName(QStringLiteral("autoLocateButton"));
        QPushButton* ok = box_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        ok->setObjectName(QStringLiteral("okButton"));
        box_->setEscapeButton(ok);
        box_->setDefaultButton(ok);
        connect(box_, &QMessageBox::buttonClicked, this,
                [this, locate](QAbstractButton* button) { finish(button == locate); });
        connect(box_, &QDialog::rejected, this, [this] {
            if (!closing_) finish(false);
        });
    }
    box_->setInformativeText(missingMediaMessage(names));
    box_->open();
}

void MissingMediaAlert::finish(bool autoLocate) {
    if (closing_) return;
    // The names are taken before the list is emptied: the search looks for them.
    std::vector<QString> names = appState_.inaccessibleMediaFileNames.get();
    appState_.inaccessibleMediaFileNames = std::vector<QString>{};
    if (autoLocate) appState_.locateMissingMedia(std::move(names));
}

} // namespace cutova
