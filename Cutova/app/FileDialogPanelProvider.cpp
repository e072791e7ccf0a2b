#include "app/FileDialogPanelProvider.h"

#include <QFileDialog>

namespace cutova {

void FileDialogPanelProvider::presentOpenPanel(const OpenPanelRequest& request,
                                               std::function<void(std::optional<QUrl>)> completion) {
    auto* dialog = new QFileDialog(window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(request.title);
    if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (request.canChooseDirectories && !request.canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    }
    if (!request.allowedExtensions.isEmpty()) {
        QStringList patterns;
        for (const QString& extension : request.allowedExtensions)
            patterns << QStringLiteral("*.") + extension;
        dialog->setNameFilter(patterns.join(u' '));
    }
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::urlsSelected, dialog,
                     [completion, answered](const QList<QUrl>& urls) {
                         *answered = true;
                         completion(urls.isEmpty() ? std::nullopt : std::optional<QUrl>(urls.front()));
                     });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [completion, answered](int) {
        if (!*answered) completion(std::nullopt);
    });
    dialog->open();
}

} // namespace cutova
