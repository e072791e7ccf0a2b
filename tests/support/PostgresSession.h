// A plain libpq session signed in as one role of the test cluster, for tests that show what the
// server itself allows: it sends the test's own SQL, as written, with none of the application's
// code in between, and may hold a transaction open across statements.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct pg_conn;

namespace cutova::testing {

struct PostgresConnectionInfo {
    QString host; // the socket folder
    int port = 5432;
    QString database;
    QString user;
    QString password;
};

class PostgresSession {
  public:
    struct Outcome {
        bool ok = false;
        QString sqlState;                        // the error's code ("42501"), empty on success
        QString message;                         // the error's first line
        std::vector<std::vector<QString>> rows;  // every value as text; NULL as an empty text
        long long affectedRows = 0;
        // The first value of the first row (empty when there is none).
        QString value() const { return rows.empty() || rows[0].empty() ? QString() : rows[0][0]; }
    };

    explicit PostgresSession(const PostgresConnectionInfo& info);
    ~PostgresSession();
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    bool isConnected() const;
    const QString& connectError() const { return connectError_; }

    // One statement, or several separated by semicolons (without parameters).
    Outcome run(const QString& sql);
    // One statement with $1, $2, ... bound as text.
    Outcome run(const QString& sql, const std::vector<QString>& params);
    // The notifications received so far on channels this session listens to.
    int drainNotifications();
    // Sends one statement and reads nothing back, as a client that is slow to read (or never
    // does): the server blocks on it once the connection's buffers are full.
    bool sendWithoutReading(const QString& sql);
    // The server process serving this session.
    int backendPid() const;

  private:
    pg_conn* conn_ = nullptr;
    QString connectError_;
};

} // namespace cutova::testing
