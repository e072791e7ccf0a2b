// Handing a finished file to the places a user shares it from. Linux has no share sheet; a file
// is shared by copying it (a file manager, a chat or a mail client pastes it as a file) or by
// attaching it to a new mail through the desktop's mail helper. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMimeData;

namespace cutova {

// The clipboard forms of one file as file managers and chat clients read them: `text/uri-list`
// (the common one), GNOME's "x-special/gnome-copied-files" and KDE's cut marker saying it is a
// copy, and the path as plain text for fields that only take text.
std::unique_ptr<QMimeData> fileClipboardData(const QString& path);

// The desktop's "attach to a new mail" helper (xdg-email on the PATH); empty when there is none.
QString findMailTool();

// The helper's arguments for attaching `path`; given as a list to the program, never through a
// shell, so no character of the file name is read as shell syntax.
QStringList mailToolArguments(const QString& path);

} // namespace cutova
