// This device's identity for cloud sync: a device id created once and kept in the user defaults,
// the user's display name and the account status. One shared instance for the app; tests build
// their own over private defaults. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "foundation/UserDefaults.h"
#include "model/VectorClock.h"

#include <QString>

namespace cutova {

// The account states cloud sync distinguishes; `couldNotDetermine` until the account is checked.
enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

class SyncIdentity {
  public:
    static constexpr const char* deviceIDKey = "cutova_sync_device_id";
    static constexpr const char* userNameKey = "cutova_sync_user_name";

    // Reads the stored device id, storing a new upper-case UUID string when there is none, and the
    // stored user name ("Unknown" when there is none).
    explicit SyncIdentity(UserDefaults& defaults);
    SyncIdentity(const SyncIdentity&) = delete;
    SyncIdentity& operator=(const SyncIdentity&) = delete;

    // Over the standard user defaults, created on first use.
    static SyncIdentity& shared();

    const QString& deviceID() const { return deviceID_; }

    // Counts one edit of this device in the clock. The comparisons and merges of clocks are the
    // free functions of VectorClock.h; they need no identity.
    void incrementClock(VectorClock& clock) const { cutova::incrementClock(clock, deviceID_); }

    ObjectWillChange objectWillChange;
    Published<QString> userName{objectWillChange, QStringLiteral("Unknown")};
    Published<AccountStatus> accountStatus{objectWillChange, AccountStatus::couldNotDetermine};

  private:
    QString deviceID_;
};

} // namespace cutova
