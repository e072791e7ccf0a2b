/*
 * Turns a file URL into a small JSON record of path and file identity, and later turns that record
 * back into a URL, even after a rename within the same folder. createBookmark probes the file and
 * encodes; resolveBookmark decodes, checks the format, tries the stored path and then searches its
 * folder. Failures come back as results holding a bookmark error. SecurityScope stands apart: it
 * keeps a mutex-guarded count of accesses per URL and asks the system for nothing.
 */
#include "Bookmark.h"

#include "FileUrl.h"
#include "Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace cutova {

namespace {

const char* const formatTag = "cutova-bookmark";
constexpr int currentVersion = 1;

// The identity of a file: a rename keeps all four, a replacement or an edit changes at least one.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct BookmarkRecord {
    QString format;
    int version = 0;
    QString path;
    FileIdentity identity;
};

// Device and inode numbers are unsigned 64-bit and may exceed what a JSON number holds exactly,
// so they are written as decimal text.
JsonValue toJson(const BookmarkRecord& r) {
    return JsonObjectBuilder()
        .add("format", r.format)
        .add("version", r.version)
        .add("path", r.path)
        .add("device", QString::number(r.identity.device))
        .add("inode", QString::number(r.identity.inode))
        .add("size", std::int64_t(r.identity.size))
        .add("modified", std::int64_t(r.identity.modifiedNs));
}

quint64 decimal(const JsonObjectReader& reader, const char* key) {
    const QString text = reader.required<QString>(key);
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    // Empty, non-numeric or too large text throws, so a damaged number cannot pass as device or
    // inode 0.
    if (!ok) throw CodingError(CodingErrorKind::dataCorrupted, QString::fromLatin1(key), QStringLiteral("Not a number"));
    return value;
}

void fromJson(const JsonNode& node, BookmarkRecord& out) {
    JsonObjectReader r(node);
    out.format = r.required<QString>("format");
    out.version = r.required<int>("version");
    // Path and identity stay at their defaults, so a record of another version need not have this
    // version's fields; resolveBookmark repeats the test to report it.
    if (out.format != QLatin1String(formatTag) || out.version != currentVersion) return; // caller reports
    out.path = r.required<QString>("path");
    out.identity.device = decimal(r, "device");
    out.identity.inode = decimal(r, "inode");
    out.identity.size = r.required<std::int64_t>("size");
    out.identity.modifiedNs = r.required<std::int64_t>("modified");
}

enum class Kind { missing, regular, other };

struct Probe {
    Kind kind = Kind::missing;
    FileIdentity identity;
};

// stat() follows symlinks (a bookmarked symlink keeps pointing at its target); lstat() is used
// while searching a folder so a link to the file is never mistaken for the renamed file itself.
Probe probe(const QString& path, bool followLinks) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const int rc = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    // Any failure of the call counts as missing, a denied folder as well as an absent file.
    if (rc != 0) return {};
    if (!S_ISREG(st.st_mode)) return {Kind::other, {}};
    return {Kind::regular,
            {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
             qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}};
}

Error bookmarkError(const QString& path, const QString& message) {
    return Error{QStringLiteral("bookmark"), path, message};
}

// A renamed file: the same identity under another name in the same folder.
std::optional<QString> findRenamed(const QString& path, const FileIdentity& identity) {
    const QDir folder = QFileInfo(path).dir();
    // The listing is one folder deep and includes hidden files, so a rename to a dot name is
    // found, while a move to another folder is not.
    const auto names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        const QString candidate = folder.filePath(name);
        const Probe p = probe(candidate, false);
        // All four values must match, so a file both renamed and edited is not found. Hard links
        // to one file match equally, and the first one listed wins.
        if (p.kind == Kind::regular && p.identity == identity) return candidate;
    }
    return std::nullopt;
}

} // namespace

Result<QByteArray> createBookmark(const QUrl& url) {
    const auto path = filePath(url);
    if (!path)
        return Failure{bookmarkError(url.toString(), QStringLiteral("Only file URLs can be bookmarked."))};
    const QString clean = QDir::cleanPath(*path);
    // For a symlink the identity is the target's, while the stored path remains the link's own.
    const Probe p = probe(clean, true);
    if (p.kind == Kind::missing)
        return Failure{bookmarkError(clean, QStringLiteral("The file “%1” doesn’t exist.").arg(lastPathComponent(clean)))};
    if (p.kind == Kind::other)
        return Failure{bookmarkError(clean, QStringLiteral("“%1” is not a regular file.").arg(lastPathComponent(clean)))};
    auto bytes = encodeJson(BookmarkRecord{QString::fromLatin1(formatTag), currentVersion, clean, p.identity});
    if (!bytes) return Failure{bookmarkError(clean, bytes.error().message())};
    return std::move(bytes).value();
}

Result<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark) {
    auto decoded = decodeJson<BookmarkRecord>(bookmark);
    if (!decoded)
        return Failure{bookmarkError({}, QStringLiteral("The bookmark data isn’t in the correct format."))};
    const BookmarkRecord& record = decoded.value();
    if (record.format != QLatin1String(formatTag) || record.version != currentVersion)
        return Failure{bookmarkError({}, QStringLiteral("The bookmark was made by an unsupported version."))};
    // A relative path would depend on the current directory, and a NUL would cut the path short
    // when it reaches stat as a C string.
    if (!QDir::isAbsolutePath(record.path) || record.path.contains(QChar(0)))
        return Failure{bookmarkError(record.path, QStringLiteral("The bookmark does not hold an absolute path."))};

    const QString path = QDir::cleanPath(record.path);
    const Probe p = probe(path, true);
    // A regular file at the stored path wins even when its identity differs; the second value is
    // then true, as after an edit from 10 to 12 bytes.
    if (p.kind == Kind::regular) return ResolvedBookmark{fileUrl(path), !(p.identity == record.identity)};
    // The search precedes the error for other kinds, so a renamed file is found even when a folder
    // now has its old name.
    if (auto renamed = findRenamed(path, record.identity)) return ResolvedBookmark{fileUrl(*renamed), true};
    if (p.kind == Kind::other)
        return Failure{bookmarkError(path, QStringLiteral("“%1” is not a regular file.").arg(lastPathComponent(path)))};
    return Failure{bookmarkError(path, QStringLiteral("The file “%1” couldn’t be found.").arg(lastPathComponent(path)))};
}

// ---------------------------------------------------------------------------------------------

SecurityScope& SecurityScope::shared() {
    static SecurityScope scope;
    return scope;
}

bool SecurityScope::startAccessing(const QUrl& url) {
    QMutexLocker lock(&mutex_);
    ++counts_[url];
    return true;
}

void SecurityScope::stopAccessing(const QUrl& url) {
    QMutexLocker lock(&mutex_);
    const auto it = counts_.find(url);
    // A stop without a matching start is ignored, so a count never goes below zero.
    if (it == counts_.end()) return;
    // Erasing at zero keeps only URLs in use: after two starts, the first stop leaves 1 and the
    // second removes the entry.
    if (--it.value() <= 0) counts_.erase(it);
}

int SecurityScope::accessCount(const QUrl& url) const {
    QMutexLocker lock(&mutex_);
    return counts_.value(url, 0);
}

int SecurityScope::totalAccessCount() const {
    QMutexLocker lock(&mutex_);
    int total = 0;
    for (int count : counts_) total += count;
    return total;
}

} // namespace cutova
