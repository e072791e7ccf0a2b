// The PostgreSQL server's rules for shared zones beyond plain read and write: participant-owned
// records (a collaborator's presence) that every participant may write, the share links, and who
// may announce a change of a zone. Installed with the store's schema, after its base rules.
#pragma once

#include <QStringList>

namespace cutova {

// The statements, each idempotent (safe to run again on an installed store).
QStringList postgresSharePolicies();

} // namespace cutova
