// What the store's statement files share: a stored row, the transaction guard and the two
// early-return helpers. Included only by the SQL store's own sources.
#pragma once

#include "cloud/SqlCloudDatabase.h"

namespace cutova {

struct SqlCloudDatabase::StoredRow {
    QString name;
    QString recordType;
    QByteArray fields;
    std::int64_t version = 0;
    std::int64_t createdAt = 0;
    std::int64_t modifiedAt = 0;
    QString creator;
};

// Rolls back unless committed.
class SqlCloudDatabase::Transaction {
  public:
    explicit Transaction(SqlConnection& sql) : sql_(sql) {}
    ~Transaction() {
        if (open_) sql_.rollback();
    }
    CloudResult<void> beginWrite() { return begin(sql_.beginWrite()); }
    CloudResult<void> beginRead() { return begin(sql_.beginRead()); }
    CloudResult<void> commit() {
        open_ = false;
        if (auto r = sql_.commit(); !r) return Failure{cloudError(r.error())};
        return {};
    }

  private:
    CloudResult<void> begin(Result<void, SqlError> r) {
        if (!r) return Failure{cloudError(r.error())};
        open_ = true;
        return {};
    }
    SqlConnection& sql_;
    bool open_ = false;
};

#define CLOUD_TRY(expr)                                                                                        \
    do {                                                                                                       \
        if (auto tried_ = (expr); !tried_) return Failure{tried_.error()};                                     \
    } while (0)

// The store's connection as `var` (an SqlConnection&), or the call returns why there is none.
#define CLOUD_CONNECTION(var)                                                                                  \
    auto var##Connection_ = connection();                                                                      \
    if (!var##Connection_) return Failure{var##Connection_.error()};                                           \
    SqlConnection& var = *var##Connection_.value()

#define SQL_TRY(var, expr)                                                                                     \
    auto var = (expr);                                                                                         \
    if (!var) return Failure{cloudError(var.error())}

} // namespace cutova
