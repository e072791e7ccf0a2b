/*
 * Shows a file by an asynchronous D-Bus call to the file manager, and hands the URL of the parent
 * folder to openUrl_ when the bus is not connected or the call ends in an error.
 */
#include "start/Workspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace cutova {

namespace {

// A call without an answer after this time ends as an error, which opens the folder.
constexpr int kShowItemsTimeoutMs = 5000;

} // namespace

DesktopWorkspace::DesktopWorkspace(std::optional<QDBusConnection> bus, std::function<void(const QUrl&)> openUrl)
    : bus_(std::move(bus)), openUrl_(std::move(openUrl)) {
    if (!openUrl_) openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void DesktopWorkspace::revealFile(const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    const QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openUrl_(folder);
        return;
    }
    // The file manager is started for the call when it is not running; one that is missing or
    // fails leaves the folder to open instead.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, so a space in the path goes out as %20; the second argument is the
    // startup id, left empty here.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    // The lambda holds copies and not this, so the reply may come after the workspace is gone. The
    // watcher has no parent and must delete itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, open = openUrl_] {
                         if (watcher->isError()) open(folder);
                         watcher->deleteLater();
                     });
}

void DesktopWorkspace::openFolder(const QString& path) {
    openUrl_(QUrl::fromLocalFile(path));
}

} // namespace cutova
