// This device's cache of fetched payloads: one file per payload and zone in a private folder,
// named by the zone (owner and name) and the digest of its bytes, written whole or not at all and
// only when the bytes hash to that digest: a payload planted in one zone can never serve another,
// and nothing unverified is kept. A file is flushed to the disk before it takes its name, and is
// checked against its digest again the first time this process hands it out (a file cut short
// by a power cut, or changed since, is removed and fetched again). It keeps the payloads that the records
// this device last read or wrote name; the others are removed from time to time, but never one
// handed out within the grace period, as a caller may still be about to read it (a reader that
// has the file open keeps reading it after the removal). Anything removed is fetched again when
// a record names it. Shared by a container's two databases; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace cutova {

class AssetCache {
  public:
    // An empty folder caches nothing.
    AssetCache(QString directory, std::chrono::seconds grace, std::chrono::seconds pruneInterval);

    bool isEnabled() const { return !directory_.isEmpty(); }
    const QString& directory() const { return directory_; }
    // Where the payload of a zone with this digest is cached (empty when the digest is not one).
    QString pathFor(const QString& owner, const QString& zone, const QString& hash) const;
    // True when the payload is cached and its bytes hash to its digest; its time is renewed, as
    // it is being handed out. A file whose bytes do not (cut short, or changed) is removed.
    bool handOut(const QString& owner, const QString& zone, const QString& hash) const;
    // Writes the payload of a zone under its digest; false when it could not be written or when
    // the bytes do not hash to the digest (they are dropped and reported in the log).
    bool store(const QString& owner, const QString& zone, const QString& hash, const QByteArray& data) const;

    // What a record of a zone names now (its newest version as read or written here).
    void recordNames(const QString& owner, const QString& zone, const QString& record, std::vector<QString> hashes);
    void recordGone(const QString& owner, const QString& zone, const QString& record);
    void zoneGone(const QString& owner, const QString& zone);

    // Removes the cached payloads no record names and nobody was handed within the grace period;
    // unless `now`, at most once per interval. Returns the number of files removed.
    int prune(bool now = false);

  private:
    using RecordKey = std::tuple<QString, QString, QString>;
    // The file at `path` as it was when its bytes were found to match: the same file (device and
    // inode: a replaced file is a new one) of the same size needs no second look.
    struct Verified {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        bool operator==(const Verified&) const = default;
    };
    void noteVerified(const QString& path, const Verified& file) const;
    bool wasVerified(const QString& path, const Verified& file) const;
    const QString directory_;
    const std::chrono::seconds grace_;
    const std::chrono::seconds pruneInterval_;
    std::mutex mutex_;
    std::map<RecordKey, std::vector<QString>> named_;
    std::chrono::steady_clock::time_point lastPrune_{};
    bool pruned_ = false;
    mutable std::mutex verifiedMutex_;
    mutable std::map<QString, Verified> verified_;
};

} // namespace cutova
