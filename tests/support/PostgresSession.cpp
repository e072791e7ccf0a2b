/*
 * Wraps one libpq connection, opened in the constructor and closed in the destructor. Both run()
 * forms refuse to send without a live connection, and otherwise hand libpq's result to
 * outcomeOf(), which copies it into an Outcome and frees it. Errors come back as values, not
 * exceptions.
 */
#include "support/PostgresSession.h"

#include <libpq-fe.h>

namespace cutova::testing {

PostgresSession::PostgresSession(const PostgresConnectionInfo& info) {
    // These arrays own the UTF-8 text that values points into, so they must live until the connect
    // call returns.
    const QByteArray host = info.host.toUtf8(), port = QByteArray::number(info.port), db = info.database.toUtf8(),
                     user = info.user.toUtf8(), password = info.password.toUtf8();
    const char* keys[] = {"host", "port", "dbname", "user", "password", "application_name", nullptr};
    const char* values[] = {host.constData(), port.constData(), db.constData(), user.constData(), password.constData(),
                            "cutova-test-session", nullptr};
    // The final 0 makes libpq take dbname literally rather than expand it as a connection string.
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) connectError_ = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
}

PostgresSession::~PostgresSession() {
    // A failed connection attempt still leaves an object that PQfinish must free.
    if (conn_) PQfinish(conn_);
}

bool PostgresSession::isConnected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

namespace {

// Takes ownership of res: everything needed is copied out before PQclear frees it.
PostgresSession::Outcome outcomeOf(PGresult* res) {
    PostgresSession::Outcome out;
    const ExecStatusType status = PQresultStatus(res);
    out.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!out.ok) {
        out.sqlState = QString::fromLatin1(PQresultErrorField(res, PG_DIAG_SQLSTATE));
        out.message = QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
    }
    for (int r = 0; r < PQntuples(res); ++r) {
        std::vector<QString> row;
        for (int c = 0; c < PQnfields(res); ++c) row.push_back(QString::fromUtf8(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        out.rows.push_back(std::move(row));
    }
    // A command without a row count yields an empty text, which converts to 0.
    out.affectedRows = QByteArray(PQcmdTuples(res)).toLongLong();
    PQclear(res);
    return out;
}

} // namespace

PostgresSession::Outcome PostgresSession::run(const QString& sql) {
    // 08000 is the SQLSTATE for a connection exception, so callers can test this case like a
    // server error.
    if (!isConnected()) return Outcome{false, QStringLiteral("08000"), connectError_, {}, 0};
    // For several statements PQexec returns only the last result, or the error that stopped them.
    return outcomeOf(PQexec(conn_, sql.toUtf8().constData()));
}

PostgresSession::Outcome PostgresSession::run(const QString& sql, const std::vector<QString>& params) {
    if (!isConnected()) return Outcome{false, QStringLiteral("08000"), connectError_, {}, 0};
    std::vector<QByteArray> storage;
    std::vector<const char*> values;
    // values borrows pointers from storage, which therefore has to outlive the PQexecParams call.
    for (const QString& p : params) storage.push_back(p.toUtf8());
    for (const QByteArray& b : storage) values.push_back(b.constData());
    return outcomeOf(PQexecParams(conn_, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0));
}

int PostgresSession::drainNotifications() {
    if (!isConnected()) return 0;
    // Takes in what has already arrived without waiting, so a notification still on its way is not
    // counted.
    PQconsumeInput(conn_);
    int count = 0;
    while (PGnotify* n = PQnotifies(conn_)) {
        ++count;
        PQfreemem(n);
    }
    return count;
}

bool PostgresSession::sendWithoutReading(const QString& sql) {
    // True means the statement was handed over for sending, not that it ran or succeeded.
    return isConnected() && PQsendQuery(conn_, sql.toUtf8().constData()) == 1;
}

int PostgresSession::backendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }

} // namespace cutova::testing
