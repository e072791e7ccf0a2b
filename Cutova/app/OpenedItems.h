// What the application is handed to open (command-line arguments, the desktop's "Open With", a
// second launch forwarding its arguments) and what each of them is: a project document, a media
// file, a link to a shared project, a file that does not exist, or something the editor cannot open.
//
// A share link is trusted only in one form: an HTTPS address whose host is exactly the configured
// share host (no user name, no other port) and whose path is "/share/" followed by the share's
// token. Any other scheme, a longer or shorter host that merely contains it, or another path is
// not a share link; joining one is still only offered to the user, never done unasked.
// Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace cutova {

struct OpenedItem {
    enum class Kind { project, media, shareLink, missing, unsupported };
    Kind kind = Kind::unsupported;
    QUrl url;        // a file URL for project and media, the link for shareLink
    QString display; // what the user handed over, for messages
    bool operator==(const OpenedItem&) const = default;
};

// The setting that names the share host, and its value when nothing is stored.
inline const QString shareLinkHostKey = QStringLiteral("cloudShareLinkHost");
inline const QString defaultShareLinkHost = QStringLiteral("share.cutova.app");

// True for "https://<shareHost>/share/<token>" exactly as described above.
bool isShareLink(const QUrl& url, const QString& shareHost);

// One argument: a "file:" URL, another URL, or a path (relative paths against `workingDirectory`).
// Files are told apart by their name: "<name>.cutova.json" is a project document, an accepted
// media extension is media; a path or file URL naming nothing is missing; a folder is unsupported.
OpenedItem classifyOpenedArgument(const QString& argument, const QString& workingDirectory, const QString& shareHost);

// The arguments a process was started with that name things to open (options, which start with
// "-", are left out), each made absolute against `workingDirectory` when it is a relative path, so
// that another process can act on them.
QStringList openableArguments(const QStringList& arguments, const QString& workingDirectory);

} // namespace cutova
