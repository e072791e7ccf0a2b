// The few things the cloud store needs of a SQL database, so one implementation of the store's
// statements serves SQLite and PostgreSQL. Statements are written with numbered parameters
// ("$1", "$2", ...) and every value is bound, never spliced into the text. Used on one thread.
#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

namespace cutova {

using SqlValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

struct SqlRow {
    std::vector<SqlValue> values;
    bool isNull(int i) const { return std::holds_alternative<std::monostate>(values.at(i)); }
    std::int64_t integer(int i) const;
    QString text(int i) const;
    QByteArray blob(int i) const;
};

struct SqlError {
    enum class Kind {
        other,
        unreachable,      // no connection could be made
        connectionLost,   // the connection broke during the statement
        permissionDenied, // the server's access rules refused the statement
        uniqueViolation,
        busy,             // the store stayed locked by another writer
        invalidArgument,  // the server refused a value (its message says which)
        zoneMissing,      // the zone written to is not there (deleted meanwhile)
        tooLarge,         // a value is over the server's bounds
        // The server could not take the call just now: it has no connection free (or the account
        // has all the connections it may hold), or it ran short of memory, disk or locks. The
        // message says which in words; the same call later may work.
        serverShortOfResources,
    };
    Kind kind = Kind::other;
    QString message;
};

struct SqlResult {
    std::vector<SqlRow> rows;
    std::int64_t affectedRows = 0;
};

class SqlConnection {
  public:
    virtual ~SqlConnection() = default;
    virtual Result<SqlResult, SqlError> exec(const QString& sql, const std::vector<SqlValue>& params = {}) = 0;
    // A write transaction: writers are serialised, so change numbers commit in order.
    virtual Result<void, SqlError> beginWrite() = 0;
    // A read transaction over one consistent snapshot.
    virtual Result<void, SqlError> beginRead() = 0;
    virtual Result<void, SqlError> commit() = 0;
    virtual void rollback() = 0;
    // The next number of the store's change sequence (inside a write transaction).
    virtual Result<std::int64_t, SqlError> nextSequence() = 0;
    // Wakes the watchers of the zone's owner and participants once the transaction commits.
    virtual Result<void, SqlError> notifyZoneChanged(const QString& owner, const QString& zone) = 0;
    // True where the server itself keeps the change log: it draws change numbers, writes
    // tombstones, moves zones forward, wakes watchers and clears deleted zones; shares, unshares
    // and deletions then go through its functions (the store's statements say which).
    virtual bool serverKeepsChangeLog() const { return false; }
};

} // namespace cutova
