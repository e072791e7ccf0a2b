/*
 * Works out the editor's data, cache and temporary folders from Qt's standard locations and
 * creates folders on request. The lookups touch nothing on disk, so callers run createDirectory
 * before writing.
 */
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace cutova {

namespace {
const QString appFolder = QStringLiteral("Cutova");
}

QString applicationSupportDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (base.isEmpty() ? temporaryDirectory() : base) + QLatin1Char('/') + appFolder;
}

QString cachesDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The extra "Caches" level keeps caches apart from application data, which falls back to the
    // same temporary "Cutova" folder.
    if (base.isEmpty()) return temporaryDirectory() + QLatin1Char('/') + appFolder + QStringLiteral("/Caches");
    return base + QLatin1Char('/') + appFolder;
}

QString temporaryDirectory() { return QDir::tempPath(); }

Result<void> createDirectory(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return {};
    if (info.exists())
        return Failure{Error{QStringLiteral("directoryCreate"), path,
                             QStringLiteral("Could not create the folder “%1” because a file with that name is in the way.")
                                 .arg(path)}};
    // mkpath also succeeds if the folder has appeared since the check above.
    if (!QDir().mkpath(path))
        return Failure{Error{QStringLiteral("directoryCreate"), path,
                             QStringLiteral("Could not create the folder “%1”.").arg(path)}};
    return {};
}

} // namespace cutova
