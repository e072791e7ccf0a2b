// Which cloud backend the editor uses and how it reaches it. The choice and the SQLite folder are
// plain settings; the PostgreSQL connection, with its password, lives only in a file readable by
// the user alone (0600) under the user's configuration folder, never in the settings.
#pragma once

#include "cloud/CloudDatabase.h"
#include "cloud/PostgresCloudContainer.h"
#include "foundation/Result.h"
#include "foundation/UserDefaults.h"

#include <memory>

namespace cutova {

namespace CloudSettings {

inline constexpr const char* backendKey = "cutova_cloud_backend"; // "sqlite" (the default) or "postgresql"
inline constexpr const char* folderKey = "cutova_cloud_folder";   // the SQLite store's folder
inline constexpr const char* connectionFileName = "cloud-connection.json";

// "<config home>/Cutova/cloud-connection.json".
QString connectionFilePath();
// "<Application Support>/Cutova/Cloud".
QString defaultFolder();

// Reads the connection file; refuses one that other users may read or write.
Result<PostgresConnectionSettings> loadConnection(const QString& path = connectionFilePath());
// Writes the file atomically, readable and writable by the user alone from its first byte.
Result<void> saveConnection(const PostgresConnectionSettings& settings, const QString& path = connectionFilePath());

// The container the settings choose: the SQLite store for `localUser`, or the PostgreSQL server
// as the connection file's user.
Result<std::unique_ptr<CloudContainer>> makeContainer(UserDefaults& defaults, const QString& localUser);

} // namespace CloudSettings

} // namespace cutova
