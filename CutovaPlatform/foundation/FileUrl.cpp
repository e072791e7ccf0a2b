/*
 * Converts between paths and file URLs and cuts names apart by plain text work, without touching
 * the disk. The URL overloads pass the URL's path to the string versions, so both follow the same
 * rules.
 */
#include "FileUrl.h"

#include <QDir>

namespace cutova {

QUrl fileUrl(const QString& path) { return QUrl::fromLocalFile(path); }

std::optional<QString> filePath(const QUrl& url) {
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    const QString path = url.toLocalFile();
    // "file:clip.mov" has the right scheme but yields the relative path "clip.mov", which is
    // refused here.
    if (!QDir::isAbsolutePath(path)) return std::nullopt;
    return path;
}

namespace {
// The path without trailing slashes, except that "/" stays "/".
QStringView trimmed(QStringView path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Index of the dot that starts the extension of `name`, or -1.
qsizetype extensionDot(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Index 0 is the dot of a hidden name such as ".profile"; a dot in last place has no text
    // after it.
    if (dot <= 0 || dot == name.size() - 1) return -1;
    return dot;
}
} // namespace

QString lastPathComponent(const QString& path) {
    const QStringView p = trimmed(path);
    if (p == QLatin1String("/")) return QStringLiteral("/");
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is the name.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1).toString();
}

QString lastPathComponent(const QUrl& url) { return lastPathComponent(url.path()); }

QString pathExtension(const QString& path) {
    const QString name = lastPathComponent(path);
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString pathExtension(const QUrl& url) { return pathExtension(url.path()); }

QString deletingPathExtension(const QString& path) {
    const QStringView p = trimmed(path);
    const qsizetype nameStart = p.lastIndexOf(QLatin1Char('/')) + 1;
    // Only the name is searched, so a dot in a folder's name is not taken for an extension. For
    // "/media/clip.final.mp4" nameStart is 7 and dot is 10, and the first 17 characters are kept.
    const qsizetype dot = extensionDot(p.mid(nameStart));
    if (dot < 0) return p.toString();
    return p.left(nameStart + dot).toString();
}

QUrl deletingPathExtension(const QUrl& url) {
    QUrl out = url;
    out.setPath(deletingPathExtension(url.path()));
    return out;
}

} // namespace cutova
