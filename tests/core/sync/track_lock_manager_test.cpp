/*
 * Checks who holds a track as claims, presence records and time interact in TrackLockManager.
 * Other devices' locks come in through refreshLocks or an observed presence, this device's through
 * claimLock, and a manual clock steps past the 30-second lifetime without waiting. Some
 * expectations read the stored table and others ask the manager, because an expired entry can stay
 * in the table after it has stopped counting.
 */
#include "foundation/UserDefaults.h"
#include "sync/TrackLockManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using std::chrono::milliseconds;

// Hands out its list by reference, so assigning to the list in a test reaches whatever the manager
// subscribed through observe.
class FakePresence : public CollaboratorPresence {
  public:
    Published<std::vector<CollaboratorInfo>>& collaborators() override { return list; }
    Published<std::vector<CollaboratorInfo>> list;
};

// GoogleTest builds a new fixture for each test, so no lock, claim or clock time carries over.
class TrackLocks : public ::testing::Test {
  protected:
    TrackLocks() : defaults(folder.filePath("defaults.ini")), identity(defaults), manager(identity, clock) {
        // Set after the manager is constructed, yet a claimed lock must carry "Me", so the manager
        // cannot rely on the name it could see at construction.
        identity.userName = QStringLiteral("Me");
    }

    // The age backdates the heartbeat from the clock's present time: 30,001 ms gives a record that
    // has already expired on arrival. A record built before the clock advances ages along with it.
    CollaboratorInfo collaborator(const char* id, UuidSet tracks, milliseconds age = milliseconds(0)) const {
        CollaboratorInfo info;
        info.id = QString::fromLatin1(id);
        info.userName = QStringLiteral("User ") + info.id;
        info.lockedTrackIDs = std::move(tracks);
        info.lastHeartbeat = clock.now().addMSecs(-age.count());
        info.isActive = true;
        return info;
    }

    // Reads the stored entry without judging its age, so an expired lock still shows its holder.
    // An empty string means that the track has no entry.
    QString holder(const Uuid& track) const {
        const auto found = manager.activeLocks->find(track);
        return found == manager.activeLocks->end() ? QString() : found->second.deviceID;
    }

    // Members are built in the order of declaration. The defaults need the folder, the identity
    // needs the defaults, and the manager needs the identity and the clock, so the manager must
    // stay after them.
    QTemporaryDir folder;
    UserDefaults defaults;
    SyncIdentity identity;
    ManualWallClock clock;
    TrackLockManager manager;
    const Uuid track1 = makeUuid();
    const Uuid track2 = makeUuid();
};

TEST_F(TrackLocks, ALockLivesThirtySecondsInclusive) {
    struct Case {
        milliseconds age;
        bool locked;
    };
    for (const Case c :
         {Case{milliseconds(0), true}, Case{milliseconds(30'000), true}, Case{milliseconds(30'001), false}}) {
        SCOPED_TRACE(c.age.count());
        manager.refreshLocks({collaborator("B", {track1}, c.age)});
        EXPECT_EQ(manager.isLockedByOther(track1), c.locked);
        // Expiry must also remove the entry: at 30,001 ms the table no longer holds the lock that
        // the 30,000 ms row left there.
        EXPECT_EQ(manager.activeLocks->count(track1), c.locked ? 1u : 0u);
        EXPECT_EQ(manager.lockHolderName(track1),
                  c.locked ? std::optional(QStringLiteral("User B")) : std::nullopt);
    }
}

TEST_F(TrackLocks, OwnLocksAreClaimedReleasedAndNeverCountAsOthers) {
    ASSERT_TRUE(manager.claimLock(track1));
    EXPECT_EQ(holder(track1), identity.deviceID());
    EXPECT_EQ(manager.activeLocks->at(track1).userName, "Me");
    EXPECT_EQ(manager.locallyLockedTrackIDs(), UuidSet{track1});
    EXPECT_FALSE(manager.isLockedByOther(track1));
    // activeLock reports other devices' locks, so this device's own live lock gives nothing.
    EXPECT_EQ(manager.activeLock(track1), std::nullopt);

    manager.releaseLock(track1);
    EXPECT_TRUE(manager.activeLocks->empty());
    EXPECT_TRUE(manager.locallyLockedTrackIDs().empty());

    // Claiming again renews the lock.
    manager.claimLock(track1);
    clock.advance(milliseconds(20'000));
    manager.claimLock(track1);
    // Now 40 s have passed since the first claim but only 20 s since the renewal, so the lock
    // lives only if the second claim restarted its time.
    clock.advance(milliseconds(20'000));
    EXPECT_EQ(manager.activeLocks->count(track1), 1u);
    // This query can itself drop an own lock that has run out, so the entry is counted again
    // afterwards.
    EXPECT_FALSE(manager.isLockedByOther(track1));
    EXPECT_EQ(manager.activeLocks->count(track1), 1u);
}

TEST_F(TrackLocks, AnotherDevicesLiveLockRefusesAClaimAndAnExpiredOneGivesWay) {
    manager.refreshLocks({collaborator("B", {track1})});
    EXPECT_FALSE(manager.claimLock(track1));
    EXPECT_EQ(holder(track1), "B");
    EXPECT_TRUE(manager.locallyLockedTrackIDs().empty());

    manager.releaseLock(track1); // not ours: nothing changes
    EXPECT_EQ(holder(track1), "B");

    clock.advance(milliseconds(30'001));
    EXPECT_EQ(manager.activeLock(track1), std::nullopt);
    EXPECT_EQ(holder(track1), "B"); // activeLock drops nothing
    // The claim judges the age itself: B's entry is still stored, but at 30,001 ms it no longer
    // stands in the way, and no refresh is needed first.
    EXPECT_TRUE(manager.claimLock(track1));
    EXPECT_EQ(holder(track1), identity.deviceID());
}

TEST_F(TrackLocks, AnExpiredOwnLockIsForgottenSoReleasingAllLeavesAnotherDevicesLock) {
    manager.claimLock(track1);
    manager.claimLock(track2);
    clock.advance(milliseconds(30'001));
    // Asking about track 1 makes the manager forget its expired claim there. Track 2 is just as
    // old but was not asked about, so it stays listed.
    EXPECT_FALSE(manager.isLockedByOther(track1));
    EXPECT_EQ(manager.locallyLockedTrackIDs(), UuidSet{track2});

    // The own lock on track 2 ran out too: it gives way to B's live lock, which no claim may
    // then take.
    manager.refreshLocks({collaborator("B", {track1, track2})});
    EXPECT_EQ(holder(track1), "B");
    EXPECT_EQ(holder(track2), "B");
    EXPECT_TRUE(manager.locallyLockedTrackIDs().empty());
    EXPECT_FALSE(manager.claimLock(track2));
    // A forgotten claim must not linger in the own set, or releasing everything here could remove
    // B's entries.
    manager.releaseAllLocks();
    EXPECT_EQ(holder(track1), "B");
    EXPECT_EQ(holder(track2), "B");
}

// B's lock arrives while this device still holds the track; once the own lock runs out, B's
// lock is the one that counts, with no refresh in between.
TEST_F(TrackLocks, AnOwnLockThatRanOutNeverHidesAnotherDevicesLiveLock) {
    manager.claimLock(track1);
    clock.advance(milliseconds(20'000));
    manager.refreshLocks({collaborator("B", {track1})});
    // The own lock is 20 s old and keeps the entry, but B's announcement must be remembered behind
    // it for the steps that follow.
    EXPECT_EQ(holder(track1), identity.deviceID());
    clock.advance(milliseconds(10'001)); // own lock expired, B's heartbeat 10 s old
    // The own lock is now 30,001 ms old and B's 10,001 ms, so this is no renewal. The claim must
    // find B's lock behind the expired entry and hand the track to B.
    EXPECT_FALSE(manager.claimLock(track1));
    EXPECT_EQ(holder(track1), "B");
    EXPECT_TRUE(manager.isLockedByOther(track1));

    manager.claimLock(track2);
    manager.refreshLocks({collaborator("B", {track1, track2})});
    clock.advance(milliseconds(30'001));
    manager.refreshLocks({collaborator("B", {track1, track2})}); // a fresh heartbeat
    EXPECT_TRUE(manager.isLockedByOther(track2));
    EXPECT_EQ(manager.lockHolderName(track2), "User B");
}

TEST_F(TrackLocks, APresenceWithoutAHeartbeatHoldsNothing) {
    CollaboratorInfo silent = collaborator("B", {track1});
    // A default QDateTime is invalid, and msecsTo returns 0 for an invalid date. Without a
    // validity check, the missing heartbeat would look like one sent just now.
    silent.lastHeartbeat = QDateTime();
    manager.refreshLocks({silent});
    EXPECT_FALSE(manager.isLockedByOther(track1));
    EXPECT_TRUE(manager.claimLock(track1));
    EXPECT_EQ(holder(track1), identity.deviceID());
}

TEST_F(TrackLocks, RefreshingFollowsThePresenceRecords) {
    manager.claimLock(track1);
    manager.refreshLocks({collaborator("B", {track2}), collaborator("C", {track2})});
    EXPECT_EQ(holder(track2), "C"); // the later collaborator wins
    EXPECT_EQ(holder(track1), identity.deviceID());

    // C is listed with no tracks, which releases its lock, unlike being absent from the list. B's
    // earlier record for track 2 does not come back, because C's had replaced it.
    manager.refreshLocks({collaborator("C", {})}); // C released it: gone at once
    EXPECT_EQ(manager.activeLocks->count(track2), 0u);

    manager.refreshLocks({collaborator("B", {track2})});
    manager.refreshLocks({}); // B is absent from the list: kept until it expires
    EXPECT_EQ(holder(track2), "B");
    clock.advance(milliseconds(30'001));
    manager.refreshLocks({});
    EXPECT_EQ(manager.activeLocks->count(track2), 0u);
    // This lock is past 30 s as well, but no other device has announced track 1. Where one has, a
    // refresh replaces the expired own lock.
    EXPECT_EQ(holder(track1), identity.deviceID()); // own locks are not expired by a refresh
}

TEST_F(TrackLocks, PresenceChangesRebuildTheTable) {
    FakePresence presence;
    // Filled before observe is called, so the manager must take in the present list and not just
    // later changes.
    presence.list = {collaborator("B", {track1})};
    manager.observe(presence);
    EXPECT_TRUE(manager.isLockedByOther(track1));
    int announcements = 0;
    manager.activeLocks.subscribe(&manager, [&](const auto&) { ++announcements; });
    presence.list = {collaborator("B", {track2})};
    // The new list frees track 1 and locks track 2, yet subscribers hear of it once, so the table
    // has to be published as a whole and not entry by entry.
    EXPECT_EQ(announcements, 1);
    EXPECT_FALSE(manager.isLockedByOther(track1));
    EXPECT_TRUE(manager.isLockedByOther(track2));
}

} // namespace
} // namespace cutova
