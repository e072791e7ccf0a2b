/*
 * Answers an update check with a fixed text carrying the application version, which must be set
 * before the call.
 */
#include "app/Updater.h"

#include <QCoreApplication>

namespace cutova {

QString Updater::checkForUpdates() {
    return QStringLiteral("Cutova %1 is installed. Updates come with your system's software updates "
                          "(the package manager); Cutova does not download or install anything itself.")
        .arg(QCoreApplication::applicationVersion());
}

} // namespace cutova
