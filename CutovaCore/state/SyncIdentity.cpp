/*
 * Takes the device id from the given defaults, or makes one and stores it at once so that later
 * launches find the same id; an empty stored id counts as none.
 */
#include "state/SyncIdentity.h"

#include "foundation/Uuid.h"

namespace cutova {

SyncIdentity::SyncIdentity(UserDefaults& defaults) {
    const QString key = QString::fromLatin1(deviceIDKey);
    if (auto stored = defaults.string(key); stored && !stored->isEmpty()) {
        deviceID_ = *stored;
    } else {
        deviceID_ = uuidString(makeUuid());
        defaults.set(key, deviceID_);
    }
    if (auto name = defaults.string(QString::fromLatin1(userNameKey))) userName = *name;
}

SyncIdentity& SyncIdentity::shared() {
    static SyncIdentity identity(UserDefaults::standard());
    return identity;
}

} // namespace cutova
