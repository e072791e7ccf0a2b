#include "start/Workspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace cutova {

// There is no desktop-independent way to select one file in a Linux file manager, so revealing
// a file opens the folder that holds it.
void DesktopWorkspace::revealFile(const QString& path) {
    openFolder(QFileInfo(path).absolutePath());
}

void DesktopWorkspace::openFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace cutova
