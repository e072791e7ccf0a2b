// File URLs and path components, named as the model uses them. A media reference stores its file
// as an absolute `file:` URL; these helpers convert between that and a path and take names apart.
// Pure functions; any thread.
//
//   lastPathComponent("/media/clip.final.mp4")      "clip.final.mp4"
//   pathExtension("/media/clip.final.MP4")          "MP4"  (callers lower-case when they compare)
//   deletingPathExtension("/media/clip.final.mp4")  "/media/clip.final"
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace cutova {

// "file:///home/me/My%20Clip.mov" from "/home/me/My Clip.mov". The path should be absolute.
QUrl fileUrl(const QString& path);

// The local path of a `file:` URL; nullopt for any other scheme or a relative URL.
std::optional<QString> filePath(const QUrl& url);

// The last component of a path, trailing slashes ignored: "/a/b/" gives "b", "/" gives "/".
QString lastPathComponent(const QString& path);
QString lastPathComponent(const QUrl& url);

// The text after the last dot of the last component, without the dot; "" when there is none, when
// the name starts with its only dot (".profile") or ends with a dot ("name.").
QString pathExtension(const QString& path);
QString pathExtension(const QUrl& url);

// The path or URL with the last component's extension removed ("clip.final.mp4" → "clip.final").
QString deletingPathExtension(const QString& path);
QUrl deletingPathExtension(const QUrl& url);

} // namespace cutova
