// The merge bases of cloud-synced projects on the local disk: the last-synced copy of every video,
// audio and text track and of the marker list, one JSON file each in a folder per project
// ("<Application Support>/SyncBase/<PROJECT UUID>/track_<id>.json", "texttrack_<id>.json",
// "markers.json"). A save only writes (bases of removed tracks stay); every file is written
// atomically. Nothing here fails loudly: a missing or malformed file reads as no base.
// Main thread only.
#pragma once

#include "model/Project.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

class SyncBaseStore {
  public:
    // The store under Application Support, made on first use.
    static SyncBaseStore& shared();

    // A store under `baseDirectory` (created here; a failure is logged and each save tries again).
    explicit SyncBaseStore(QString baseDirectory);
    virtual ~SyncBaseStore() = default;

    const QString& baseDirectory() const { return baseDirectory_; }

    virtual void saveBase(const Project& project);
    virtual std::optional<Track> loadTrackBase(const Uuid& projectID, const Uuid& trackID) const;
    virtual std::optional<TextTrack> loadTextTrackBase(const Uuid& projectID, const Uuid& trackID) const;
    virtual std::optional<std::vector<Marker>> loadMarkersBase(const Uuid& projectID) const;
    virtual void deleteBase(const Uuid& projectID);
    virtual void clearAllBases();

    // The folder of one project's bases.
    QString projectDirectory(const Uuid& projectID) const;

  private:
    QString baseDirectory_;
};

} // namespace cutova
