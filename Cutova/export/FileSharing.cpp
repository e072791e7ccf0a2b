/*
 * Builds the clipboard data for one file and names the mail helper and its arguments; setting the
 * clipboard and starting the helper are left to the caller.
 */
#include "export/FileSharing.h"

#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

namespace cutova {

std::unique_ptr<QMimeData> fileClipboardData(const QString& path) {
    auto data = std::make_unique<QMimeData>();
    const QUrl url = QUrl::fromLocalFile(path);
    data->setUrls({url});
    // GNOME's form is an action line followed by the encoded URL, so a space in the name arrives
    // as %20.
    const QByteArray encoded = url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArrayLiteral("copy\n") + encoded);
    data->setData(QStringLiteral("application/x-kde-cutselection"), QByteArrayLiteral("0"));
    data->setText(path);
    return data;
}

QString findMailTool() { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }

QStringList mailToolArguments(const QString& path) { return {QStringLiteral("--attach"), path}; }

} // namespace cutova
