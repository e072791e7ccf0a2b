#include "cloud/AssetCache.h"

#include "foundation/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <set>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cutova {

namespace {

const Logger& cacheLog() {
    static const Logger logger(QStringLiteral("AssetCache"));
    return logger;
}

bool isDigest(const QString& name) {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return digest.match(name).hasMatch();
}

// A cached payload's file name: its zone's key, then its digest. Anything else in the folder
// (pieces being written, files of an older layout) is not a payload to hand out.
bool isPayloadName(const QString& name) {
    static const QRegularExpression payload(QStringLiteral("^[0-9a-f]{32}-[0-9a-f]{64}$"));
    return payload.match(name).hasMatch();
}

// The zone's part of a file name: the owner and the zone name cannot reach the file system as
// they are (a name may hold "/" or ".."), so they enter it through a digest.
QString zoneKey(const QString& owner, const QString& zone) {
    const QByteArray key = owner.toUtf8() + '\n' + zone.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

AssetCache::AssetCache(QString directory, std::chrono::seconds grace, std::chrono::seconds pruneInterval)
    : directory_(std::move(directory)), grace_(grace), pruneInterval_(pruneInterval) {}

QString AssetCache::pathFor(const QString& owner, const QString& zone, const QString& hash) const {
    if (!isEnabled() || !isDigest(hash)) return {};
    return QDir(directory_).filePath(zoneKey(owner, zone) + u'-' + hash);
}

void AssetCache::noteVerified(const QString& path, const Verified& file) const {
    const std::lock_guard lock(verifiedMutex_);
    verified_[path] = file;
}

bool AssetCache::wasVerified(const QString& path, const Verified& file) const {
    const std::lock_guard lock(verifiedMutex_);
    auto it = verified_.find(path);
    return it != verified_.end() && it->second == file;
}

bool AssetCache::handOut(const QString& owner, const QString& zone, const QString& hash) const {
    const QString path = pathFor(owner, zone, hash);
    if (path.isEmpty()) return false;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
    const Verified file{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size)};
    if (!wasVerified(path, file)) {
        // Its name is a promise only: a file cut short by a power cut, or written over since,
        // goes, and the payload is fetched again.
        QFile cached(path);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        if (!cached.open(QIODevice::ReadOnly) || !digest.addData(&cached) ||
            QString::fromLatin1(digest.result().toHex()) != hash) {
            cacheLog().error("Dropped a cached payload of %s/%s whose bytes no longer match its digest %s", owner, zone, hash);
            QFile::remove(path);
            return false;
        }
        noteVerified(path, file);
    }
    // The file's time says when it was last handed out, to this editor or another one sharing
    // the folder: a prune leaves it alone for the grace period.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0) == 0;
}

// Without waiting for the disk: the cache can always be filled again from the store.
bool AssetCache::store(const QString& owner, const QString& zone, const QString& hash, const QByteArray& data) const {
    const QString path = pathFor(owner, zone, hash);
    if (path.isEmpty()) return false;
    // The store may hold any bytes under any digest (a participant could have planted them):
    // what does not hash to the digest asked for is never kept, nor handed to a reader.
    if (QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()) != hash) {
        cacheLog().error("Dropped a payload of %s/%s whose bytes do not match its digest %s", owner, zone, hash);
        return false;
    }
    const QString temporary = path + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    QFile file(temporary);
    // On the disk before it takes its name: a power cut leaves a piece, never a short payload.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data) != data.size() || !file.flush() ||
        ::fsync(file.handle()) != 0) {
        file.close();
        QFile::remove(temporary);
        return false;
    }
    struct stat info {};
    const bool known = ::fstat(file.handle(), &info) == 0;
    file.close();
    // Another reader of the folder may be storing the same payload at this moment: the bytes are
    // the same (both hash to the digest), so whichever rename comes last simply replaces the other.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0) {
        if (known) noteVerified(path, {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size)});
        return true;
    }
    QFile::remove(temporary);
    return false;
}

void AssetCache::recordNames(const QString& owner, const QString& zone, const QString& record, std::vector<QString> hashes) {
    const std::lock_guard lock(mutex_);
    if (hashes.empty()) named_.erase({owner, zone, record});
    else named_[{owner, zone, record}] = std::move(hashes);
}

void AssetCache::recordGone(const QString& owner, const QString& zone, const QString& record) {
    const std::lock_guard lock(mutex_);
    named_.erase({owner, zone, record});
}

void AssetCache::zoneGone(const QString& owner, const QString& zone) {
    const std::lock_guard lock(mutex_);
    std::erase_if(named_, [&](const auto& entry) { return std::get<0>(entry.first) == owner && std::get<1>(entry.first) == zone; });
}

int AssetCache::prune(bool now) {
    if (!isEnabled()) return 0;
    std::set<QString> keep;
    {
        const std::lock_guard lock(mutex_);
        const auto clock = std::chrono::steady_clock::now();
        if (!now && pruned_ && clock - lastPrune_ < pruneInterval_) return 0;
        pruned_ = true;
        lastPrune_ = clock;
        for (const auto& [record, hashes] : named_) {
            const QString zone = zoneKey(std::get<0>(record), std::get<1>(record));
            for (const QString& hash : hashes) keep.insert(zone + u'-' + hash);
        }
    }
    const QDateTime handedOutSince = QDateTime::currentDateTimeUtc().addSecs(-grace_.count());
    const QDateTime pieceSince = QDateTime::currentDateTimeUtc().addSecs(-3600);
    int removed = 0;
    const QFileInfoList files = QDir(directory_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        // Pieces still being written (or left by a crash) are their writer's, until they are old.
        // Payloads of the older layout, named by their digest alone, are never handed out again.
        const bool piece = name.contains(QStringLiteral(".part-"));
        if (!piece && ((!isPayloadName(name) && !isDigest(name)) || keep.count(name))) continue;
        if (file.lastModified().toUTC() >= (piece ? std::min(handedOutSince, pieceSince) : handedOutSince)) continue;
        if (QFile::remove(file.filePath())) ++removed;
    }
    return removed;
}

} // namespace cutova
