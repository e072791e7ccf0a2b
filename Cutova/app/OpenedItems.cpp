/*
 * Sorts launch arguments into kinds of openable item in two steps that may run in different
 * processes. The first drops options and makes relative paths absolute; the second turns each
 * argument into a URL and judges it by form, then by what is on disk. Both share one test for
 * telling a URL from a path, so an argument is read the same way each time.
 */
#include "app/OpenedItems.h"

#include "foundation/FileUrl.h"
#include "playback/MediaFileImporter.h"
#include "state/ProjectStorageService.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace cutova {

namespace {

bool openedArgumentIsUrl(const QString& argument) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    // "C:" style drive letters do not occur on Linux; a path never starts with a scheme.
    return scheme.match(argument).hasMatch() && !argument.startsWith(QLatin1Char('/'));
}

QString openedAbsolutePath(const QString& path, const QString& workingDirectory) {
    // An absolute path ignores the working directory; "../b.mov" against "/home/a" becomes
    // "/home/b.mov".
    return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(path));
}

} // namespace

bool isShareLink(const QUrl& url, const QString& shareHost) {
    if (!url.isValid() || shareHost.isEmpty()) return false;
    if (url.scheme() != QLatin1String("https")) return false;
    if (url.host() != shareHost.toLower()) return false; // QUrl keeps hosts in lower case
    if (!url.userInfo().isEmpty()) return false;
    // QUrl gives -1 when the address names no port, so an explicit 443 is accepted as the same
    // place.
    if (url.port() != -1 && url.port() != 443) return false;
    static const QRegularExpression sharePath(QStringLiteral("^/share/[A-Za-z0-9_-]+/?$"));
    return sharePath.match(url.path()).hasMatch();
}

OpenedItem classifyOpenedArgument(const QString& argument, const QString& workingDirectory, const QString& shareHost) {
    // The kind starts as unsupported, so each early return below that sets none reports just that.
    OpenedItem item;
    item.display = argument;
    QUrl url;
    if (openedArgumentIsUrl(argument)) {
        url = QUrl(argument, QUrl::StrictMode);
        if (!url.isValid()) return item;
        if (!url.isLocalFile()) {
            if (isShareLink(url, shareHost)) {
                item.kind = OpenedItem::Kind::shareLink;
                item.url = url;
            }
            return item;
        }
    } else {
        url = fileUrl(openedAbsolutePath(argument, workingDirectory));
    }
    const std::optional<QString> path = filePath(url);
    if (!path) return item;
    const QFileInfo file(*path);
    if (!file.exists()) {
        item.kind = OpenedItem::Kind::missing;
        return item;
    }
    if (!file.isFile()) return item;
    item.url = fileUrl(file.absoluteFilePath());
    const QString name = file.fileName().toLower();
    // Works on the lower-cased name, and the leading dot demands a real suffix: "xcutova.json" is
    // not a project.
    if (name.endsWith(QLatin1Char('.') + QLatin1String(ProjectStorageService::fileExtension)))
        item.kind = OpenedItem::Kind::project;
    else if (MediaFileImporter::isSupportedFile(item.url))
        item.kind = OpenedItem::Kind::media;
    return item;
}

QStringList openableArguments(const QStringList& arguments, const QString& workingDirectory) {
    QStringList out;
    for (const QString& argument : arguments) {
        // An empty argument would otherwise resolve to the working directory itself.
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
        out << (openedArgumentIsUrl(argument) ? argument : openedAbsolutePath(argument, workingDirectory));
    }
    return out;
}

} // namespace cutova
