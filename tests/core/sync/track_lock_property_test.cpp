// Random histories of claims, releases, presence records and time: whatever happens, a claim never
// succeeds over another device's live lock (unless this device already holds the track with a live
// lock of its own) and is never refused without one, and a presence without a heartbeat holds
// nothing.
#include "foundation/UserDefaults.h"
#include "sync/TrackLockManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace cutova {
namespace {

using std::chrono::milliseconds;

struct ForeignLock {
    QString device;
    QDateTime heartbeat;
};

// Other devices' locks as the presence records announce them, kept by the plain rules: a later
// record wins a track, a listed device drops what it no longer lists, an absent one keeps its
// locks until they run out.
class Announcements {
  public:
    void apply(const std::vector<CollaboratorInfo>& list) {
        for (const CollaboratorInfo& c : list) {
            for (const Uuid& track : c.lockedTrackIDs)
                locks_[track] = {c.id, c.lastHeartbeat};
            std::erase_if(locks_, [&](const auto& entry) {
                return entry.second.device == c.id && !c.lockedTrackIDs.count(entry.first);
            });
        }
    }
    bool liveOn(const Uuid& track, const QDateTime& now) const {
        const auto found = locks_.find(track);
        return found != locks_.end() && live(found->second.heartbeat, now);
    }
    static bool live(const QDateTime& at, const QDateTime& now) {
        return at.isValid() && at.msecsTo(now) <= TrackLockManager::lockLifetime.count();
    }

  private:
    std::map<Uuid, ForeignLock> locks_;
};

TEST(TrackLockProperties, NoClaimEverTakesAnotherDevicesLiveLock) {
    constexpr unsigned seeds = 300;
    int refusals = 0, renewalsOverOthers = 0;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("defaults.ini"));
        SyncIdentity identity(defaults);
        ManualWallClock clock;
        TrackLockManager manager(identity, clock);
        const Uuid tracks[] = {makeUuid(), makeUuid(), makeUuid()};
        Announcements others;
        std::map<Uuid, QDateTime> ownClaims;
        const auto ownLive = [&](const Uuid& t) {
            const auto found = ownClaims.find(t);
            return found != ownClaims.end() && Announcements::live(found->second, clock.now());
        };

        for (int step = 0; step < 60; ++step) {
            const Uuid& track = tracks[pick(3)];
            switch (pick(6)) {
            case 0:
                clock.advance(milliseconds(pick(4) * 10'000 + pick(2001)));
                break;
            case 1: {
                std::vector<CollaboratorInfo> list;
                for (const char* device : {"B", "C"}) {
                    if (pick(3) == 0) continue;
                    CollaboratorInfo c;
                    c.id = QString::fromLatin1(device);
                    c.userName = c.id;
                    for (const Uuid& t : tracks)
                        if (pick(3) == 0) c.lockedTrackIDs.insert(t);
                    const int kind = pick(5);
                    c.lastHeartbeat = kind == 0 ? QDateTime() : clock.now().addMSecs(-pick(40'000));
                    list.push_back(c);
                }
                others.apply(list);
                manager.refreshLocks(list);
                break;
            }
            case 2: {
                const bool foreign = others.liveOn(track, clock.now());
                const bool renewal = ownLive(track);
                const bool claimed = manager.claimLock(track);
                if (foreign && !renewal) {
                    EXPECT_FALSE(claimed) << "a claim took another device's live lock";
                }
                if (!foreign) {
                    EXPECT_TRUE(claimed) << "a claim was refused with no live lock in the way";
                }
                if (claimed) ownClaims[track] = clock.now();
                refusals += !claimed;
                renewalsOverOthers += claimed && foreign;
                break;
            }
            case 3:
                manager.releaseLock(track);
                ownClaims.erase(track);
                break;
            case 4:
                if (others.liveOn(track, clock.now()) && !ownLive(track)) {
                    EXPECT_TRUE(manager.isLockedByOther(track));
                } else if (!others.liveOn(track, clock.now())) {
                    EXPECT_FALSE(manager.isLockedByOther(track));
                }
                break;
            default:
                if (pick(4) == 0) {
                    manager.releaseAllLocks();
                    ownClaims.clear();
                }
                break;
            }
        }
    }
    // The histories reach both outcomes.
    EXPECT_GT(refusals, 100);
    EXPECT_GT(renewalsOverOthers, 0);
}

} // namespace
} // namespace cutova
