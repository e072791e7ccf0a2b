// Where the editor keeps its files. Application Support is `$XDG_DATA_HOME/Cutova` (projects,
// presets, LUTs, recordings), caches are `$XDG_CACHE_HOME/Cutova`, and the temporary folder is
// Qt's. Tests point the XDG variables at a private folder. Pure lookups; any thread.
#pragma once

#include "Result.h"

#include <QString>

namespace cutova {

// "<data home>/Cutova", or "<temporary folder>/Cutova" when the system names no data folder.
// Not created here.
QString applicationSupportDirectory();

// "<cache home>/Cutova", or "<temporary folder>/Cutova/Caches" when there is no cache folder.
QString cachesDirectory();

// The system's temporary folder (honours TMPDIR).
QString temporaryDirectory();

// Creates the folder and every missing parent. A folder that exists already is success; a file in
// the way, or a parent that cannot be created, is an error naming the folder.
Result<void> createDirectory(const QString& path);

} // namespace cutova
