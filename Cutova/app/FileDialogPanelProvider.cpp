/*
 * An open-panel request is turned into a configured QFileDialog, and the user's choice is passed
 * to a completion when the dialog closes. The single-file call is a wrapper around the multi-file
 * one, which gets its dialog from makeDialog() and connects the answer before opening it.
 */
#include "app/FileDialogPanelProvider.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace cutova {

QFileDialog* FileDialogPanelProvider::makeDialog(const OpenPanelRequest& request, QWidget* window) {
    auto* dialog = new QFileDialog(window);
    if (window) dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Only a request for directories alone gets the directory mode. One that allows both files and
    // directories is shown as a file dialog, and multiple selection is looked at only there.
    if (request.canChooseDirectories && !request.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    }
    // Ready-made name filters win over extensions. Otherwise all extensions share one filter: mp4
    // and mov become "*.mp4 *.mov". With neither, no filter is set.
    QStringList filters = request.nameFilters;
    if (filters.isEmpty() && !request.allowedExtensions.isEmpty()) {
        QStringList patterns;
        for (const QString& extension : request.allowedExtensions)
            patterns << QStringLiteral("*.") + extension;
        filters << patterns.join(QLatin1Char(' '));
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!request.title.isEmpty()) dialog->setWindowTitle(request.title);
    if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty()) {
        // The non-native dialog lays itself out in a grid; the message spans its last row.
        auto* label = new QLabel(request.message, dialog);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        // Rows count from 0, so rowCount() is the index of the first row past the existing ones,
        // and the label gets a new row across all columns.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return dialog;
}

void FileDialogPanelProvider::presentOpenPanelForURLs(
    const OpenPanelRequest& request, std::function<void(std::optional<std::vector<QUrl>>)> completion) {
    QFileDialog* dialog = makeDialog(request, window_);
    // Exactly one answer: `finished` comes once per close, and the dialog deletes itself after.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, completion = std::move(completion)](int result) {
                         if (result != QDialog::Accepted) {
                             completion(std::nullopt);
                             return;
                         }
                         // The dialog can still be read here, because delete-on-close only
                         // schedules its deletion for the event loop.
                         const QList<QUrl> chosen = dialog->selectedUrls();
                         completion(std::vector<QUrl>(chosen.begin(), chosen.end()));
                     });
    dialog->open();
}

void FileDialogPanelProvider::presentOpenPanel(const OpenPanelRequest& request,
                                               std::function<void(std::optional<QUrl>)> completion) {
    presentOpenPanelForURLs(request,
                            [completion = std::move(completion)](std::optional<std::vector<QUrl>> urls) {
                                // A cancelled panel and an empty selection both answer with
                                // nothing; the emptiness check also guards front(). If the request
                                // allowed several files, only the first is passed on.
                                if (urls && !urls->empty())
                                    completion(urls->front());
                                else
                                    completion(std::nullopt);
                            });
}

} // namespace cutova
