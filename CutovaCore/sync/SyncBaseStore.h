// The merge bases of cloud-synced projects on the local disk: the last-synced copy of every video,
// audio and text track and of the marker list, one JSON file each in a folder per project
// ("<Application Support>/SyncBase/<PROJECT UUID>/track_<id>.json", "texttrack_<id>.json",
// "markers.json"), and beside them "synced.json": the change tag, sort order and merge flag of each
// record as this device last synced it, so that a relaunched editor sends only what changed since,
// and "sending.json": what this device is about to send of each record, written down before it is
// sent, with the sends before it whose outcome it never heard, so that the server's version of a
// save whose outcome a crash or a dropped connection kept from the device is recognised as the
// device's own. Nothing here fails loudly: a missing or malformed file reads as
// no base.
//
// Any thread. Writes (each file written atomically and flushed to the disk) and removals run on
// the store's own writer thread, in the order they were asked for, so the thread that asks (the
// window's, or the sync worker) never waits for the disk; a read waits for the writes asked for
// before it. Destroying the store finishes the writes asked for.
#pragma once

#include "model/Project.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace cutova {

class SerialQueue;

class SyncBaseStore {
  public:
    // The store under Application Support, made on first use.
    static SyncBaseStore& shared();

    // A store under `baseDirectory` (created here; a failure is logged and each save tries again).
    explicit SyncBaseStore(QString baseDirectory);
    virtual ~SyncBaseStore();

    const QString& baseDirectory() const { return baseDirectory_; }

    // Writes the bases of every track, text track and the markers of the project (bases of
    // removed tracks stay).
    virtual void saveBase(const Project& project);
    // Writes the bases of these records only; the others keep theirs.
    virtual void saveBases(const Uuid& projectID, std::vector<Track> tracks, std::vector<TextTrack> textTracks,
                           std::optional<std::vector<Marker>> markers);
    // The project record's fields as last synced (JSON), in "project.json".
    virtual void saveProjectBase(const Uuid& projectID, QByteArray fields);
    virtual std::optional<QByteArray> loadProjectBase(const Uuid& projectID) const;
    // Removes the base of one track or text track.
    virtual void removeTrackBase(const Uuid& projectID, const Uuid& trackID);
    virtual std::optional<Track> loadTrackBase(const Uuid& projectID, const Uuid& trackID) const;
    virtual std::optional<TextTrack> loadTextTrackBase(const Uuid& projectID, const Uuid& trackID) const;
    virtual std::optional<std::vector<Marker>> loadMarkersBase(const Uuid& projectID) const;
    virtual void deleteBase(const Uuid& projectID);

    // What this device last synced of one record: its change tag on the server, its place in the
    // track order, and whether it was saved as a merge the device has yet to apply.
    struct SyncedRecord {
        QString changeTag;
        std::int64_t sortOrder = 0;
        bool merged = false;
        bool operator==(const SyncedRecord&) const = default;
    };
    // Replaces the project's table of synced records (written after the bases asked for before).
    virtual void saveSyncedRecords(const Uuid& projectID, std::map<QString, SyncedRecord> records);
    virtual std::map<QString, SyncedRecord> loadSyncedRecords(const Uuid& projectID) const;

    // A record on its way to the server: the digest of the fields sent (those named in `keys`),
    // whether it is a merge of this device's version with another's, and the version the device
    // takes as its merge base once it finds the record on the server (JSON, empty when that is
    // the server's version itself).
    // `earlier` holds the sends of the record before this one whose outcome was never heard (the
    // process that sent them was killed first), oldest first: the server may hold any of them.
    struct SendingRecord {
        QString fingerprint;
        QStringList keys;
        bool merged = false;
        QByteArray base;
        std::vector<SendingRecord> earlier;
        bool operator==(const SendingRecord&) const = default;
    };
    // Replaces the project's table of records being sent, after the writes asked for before it;
    // with `wait`, returns once it is on the disk (the caller sends only then).
    virtual void saveSendingRecords(const Uuid& projectID, std::map<QString, SendingRecord> records, bool wait);
    virtual std::map<QString, SendingRecord> loadSendingRecords(const Uuid& projectID) const;
    virtual void clearAllBases();
    // Waits until every write and removal asked for so far is done (not those held back).
    void flush() const;

    // Holds back the writes of the project's bases and synced records asked for from now on
    // (the records being sent go at once): they say this device holds versions the project on
    // the disk may not hold yet. They are asked for, in their order, by `releaseWrites`, once the
    // project holding those versions is on the disk; a process that ends first writes none of
    // them. Reads meanwhile find the disk as it was before them.
    void holdWrites(const Uuid& projectID);
    // Asks for the writes held back, of every project, in the order they were asked for.
    void releaseWrites();

    // The folder of one project's bases.
    QString projectDirectory(const Uuid& projectID) const;

  private:
    void writeBases(const Uuid& projectID, const std::vector<Track>& tracks, const std::vector<TextTrack>& textTracks,
                    const std::optional<std::vector<Marker>>& markers) const;

    // Hands a write of the project's files to the writer, or holds it back.
    void post(const Uuid& projectID, std::function<void()> write);

    QString baseDirectory_;
    std::mutex heldMutex_; // guards the two below, and orders the writes handed over
    std::set<Uuid> held_;
    std::vector<std::pair<Uuid, std::function<void()>>> heldWrites_;
    std::unique_ptr<SerialQueue> writer_;
};

} // namespace cutova
