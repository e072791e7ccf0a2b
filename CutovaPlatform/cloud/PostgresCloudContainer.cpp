#include "cloud/PostgresCloudContainer.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTimer>

#include <libpq-fe.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <cerrno>

#include <poll.h>

namespace cutova {

namespace {

const Logger& postgresLog() {
    static const Logger logger(QStringLiteral("CloudDatabase"));
    return logger;
}

constexpr Oid byteaOid = 17, int8Oid = 20, int2Oid = 21, int4Oid = 23, float8Oid = 701;

// A server that cannot take a call just now, in words (the server's own text goes to the log, as
// it is long, may be cut off and says nothing the user can act on); nothing for other errors.
// Sign-in failures carry no error code, only the server's text; a statement's carries its code.
std::optional<QString> shortOfResources(const QByteArray& state, const QString& serverText) {
    const QString unreachable = QStringLiteral("The cloud database cannot be reached: %1");
    const QString busy = QStringLiteral("The cloud database cannot take this just now: %1");
    if (state.isEmpty()) {
        // Every slot taken (by sessions signed in, or by parties that never answered the password
        // request), or the last ones kept for the administrator.
        if (serverText.contains(QLatin1String("too many clients already")) ||
            serverText.contains(QLatin1String("connection slots are reserved")) ||
            serverText.contains(QLatin1String("too many connections for database")))
            return unreachable.arg(QStringLiteral("the server has no free connections"));
        if (serverText.contains(QLatin1String("too many connections for role")))
            return unreachable.arg(QStringLiteral("this account already has all the connections the server allows it "
                                                  "(each open editor of the account holds two)"));
        if (serverText.contains(QLatin1String("out of shared memory")) || serverText.contains(QLatin1String("out of memory")))
            return unreachable.arg(QStringLiteral("the server is out of memory"));
        return std::nullopt;
    }
    if (state == "53300") return unreachable.arg(QStringLiteral("the server has no free connections"));
    if (state == "53100") return busy.arg(QStringLiteral("the server's disk is full"));
    if (state == "53200") return busy.arg(QStringLiteral("the server is out of memory"));
    if (state == "53400") return busy.arg(QStringLiteral("the server has reached one of its limits"));
    if (state.startsWith("53")) return busy.arg(QStringLiteral("the server is short of resources"));
    if (state.startsWith("58")) return busy.arg(QStringLiteral("the server could not read or write its files"));
    // A server in recovery, or a standby taking over, reads but does not write yet.
    if (state == "25006") return busy.arg(QStringLiteral("the server takes no changes at the moment"));
    return std::nullopt;
}

} // namespace

class PostgresCloudContainer::Connection : public SqlConnection {
  public:
    explicit Connection(PostgresConnectionSettings settings) : settings_(std::move(settings)) {}
    ~Connection() override { close(); }

    PGconn* handle() const { return conn_; }

    // Connects, or reconnects after the server went away; the error when it cannot.
    Result<void, SqlError> ensure() {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
            // A session the server ended while it sat idle (its idle timeout, the administrator)
            // has left its farewell on the socket: a new one is made rather than a call failing.
            if (inTransaction_ || !endedByServer()) return {};
        }
        close();
        const QByteArray host = settings_.host.toUtf8(), port = QByteArray::number(settings_.port),
                         db = settings_.database.toUtf8(), user = settings_.user.toUtf8(),
                         password = settings_.password.toUtf8(), sslMode = settings_.sslMode.toUtf8(),
                         sslRootCert = settings_.sslRootCert.toUtf8();
        // No call waits without end: signing in gives up after the connect timeout, a statement
        // after the statement timeout, a wait for another session's lock after the lock timeout,
        // and a server that stops answering mid-call is dropped once the sent data goes unanswered
        // for the statement timeout (and an idle connection is probed with keepalives).
        const QByteArray connectTimeout = QByteArray::number(connectTimeoutSeconds),
                         userTimeout = QByteArray::number(statementTimeoutMilliseconds),
                         options = QStringLiteral("-c statement_timeout=%1 -c lock_timeout=%2 "
                                                  "-c idle_in_transaction_session_timeout=%1")
                                       .arg(statementTimeoutMilliseconds)
                                       .arg(lockTimeoutMilliseconds)
                                       .toLatin1();
        std::vector<const char*> keys{"host",     "port",           "dbname",     "user",       "password",
                                      "connect_timeout", "application_name", "options", "tcp_user_timeout",
                                      "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count"};
        std::vector<const char*> values{host.constData(), port.constData(), db.constData(), user.constData(),
                                        password.constData(), connectTimeout.constData(), "cutova", options.constData(),
                                        userTimeout.constData(), "1", "10", "5", "3"};
        // TLS as libpq does it; unset, libpq's own defaults (and PGSSLMODE and the like) apply.
        if (!sslMode.isEmpty()) {
            keys.push_back("sslmode");
            values.push_back(sslMode.constData());
        }
        if (!sslRootCert.isEmpty()) {
            keys.push_back("sslrootcert");
            values.push_back(sslRootCert.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            const QString message = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
            close();
            if (auto words = shortOfResources({}, message)) {
                postgresLog().error("Cannot sign in to the cloud database: %s", message);
                return Failure{SqlError{SqlError::Kind::serverShortOfResources, *words}};
            }
            return Failure{SqlError{SqlError::Kind::unreachable, message}};
        }
        inTransaction_ = false;
        return {};
    }

    Result<SqlResult, SqlError> exec(const QString& sql, const std::vector<SqlValue>& params) override {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
            return Failure{SqlError{SqlError::Kind::connectionLost, QStringLiteral("not connected")}};
        std::vector<QByteArray> storage;
        storage.reserve(params.size());
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const SqlValue& p : params) {
            if (std::holds_alternative<std::monostate>(p)) {
                storage.emplace_back();
                values.push_back(nullptr);
                lengths.push_back(0);
                formats.push_back(0);
                continue;
            }
            if (const auto* n = std::get_if<std::int64_t>(&p)) storage.push_back(QByteArray::number(qlonglong(*n)));
            else if (const auto* d = std::get_if<double>(&p)) storage.push_back(QByteArray::number(*d, 'g', 17));
            else if (const auto* s = std::get_if<QString>(&p)) storage.push_back(s->toUtf8());
            else storage.push_back(std::get<QByteArray>(p));
            values.push_back(storage.back().constData());
            lengths.push_back(int(storage.back().size()));
            formats.push_back(std::holds_alternative<QByteArray>(p) ? 1 : 0);
        }
        const QByteArray text = sql.toUtf8();
        PGresult* res = PQexecParams(conn_, text.constData(), int(params.size()), nullptr, values.data(), lengths.data(),
                                     formats.data(), 0);
        if (!inTransaction_ && endedBeforeStatement(res)) {
            // The server ended this session (its idle timeout, the administrator) before the
            // statement ran, and it ran in no transaction: it runs once more in a new session.
            PQclear(res);
            close();
            if (auto ok = ensure(); !ok) return Failure{ok.error()};
            res = PQexecParams(conn_, text.constData(), int(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), 0);
        }
        const ExecStatusType status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            SqlError error = errorOf(res);
            PQclear(res);
            return Failure{error};
        }
        SqlResult result;
        const int rows = PQntuples(res), columns = PQnfields(res);
        result.rows.reserve(rows);
        for (int r = 0; r < rows; ++r) {
            SqlRow row;
            row.values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(res, r, c)) {
                    row.values.emplace_back(std::monostate{});
                    continue;
                }
                const char* text = PQgetvalue(res, r, c);
                switch (PQftype(res, c)) {
                case int8Oid:
                case int4Oid:
                case int2Oid: row.values.emplace_back(std::int64_t(QByteArray(text).toLongLong())); break;
                case float8Oid: row.values.emplace_back(QByteArray(text).toDouble()); break;
                case byteaOid: {
                    size_t length = 0;
                    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
                    row.values.emplace_back(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)));
                    PQfreemem(bytes);
                    break;
                }
                default: row.values.emplace_back(QString::fromUtf8(text, PQgetlength(res, r, c)));
                }
            }
            result.rows.push_back(std::move(row));
        }
        result.affectedRows = QByteArray(PQcmdTuples(res)).toLongLong();
        PQclear(res);
        return result;
    }

    // Writers of one zone queue on its row, which the server locks as they write; nothing is
    // shared between zones.
    Result<void, SqlError> beginWrite() override {
        auto r = begin("BEGIN");
        writing_ = r.ok();
        return r;
    }
    Result<void, SqlError> beginRead() override { return begin("BEGIN ISOLATION LEVEL REPEATABLE READ"); }
    Result<void, SqlError> commit() override {
        inTransaction_ = false;
        auto r = simple("COMMIT");
        // The watchers of the zones written are woken only now, in a transaction of its own: with
        // the server's notification queue full (anyone may fill it) this call fails, the write
        // stands, and the watchers find the change on their next look.
        if (r && std::exchange(writing_, false)) (void)exec(QStringLiteral("SELECT public.cutova_send_notices()"), {});
        return r;
    }
    void rollback() override {
        inTransaction_ = false;
        writing_ = false;
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) (void)simple("ROLLBACK");
    }
    // The server draws every change number and marks the watchers to wake itself.
    Result<std::int64_t, SqlError> nextSequence() override { return std::int64_t(0); }
    Result<void, SqlError> notifyZoneChanged(const QString&, const QString&) override { return {}; }
    bool serverKeepsChangeLog() const override { return true; }

    // Runs a script of several statements (no parameters).
    Result<void, SqlError> execScript(const QByteArray& script) {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
            return Failure{SqlError{SqlError::Kind::connectionLost, QStringLiteral("not connected")}};
        PGresult* res = PQexec(conn_, script.constData());
        const ExecStatusType status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            SqlError error = errorOf(res);
            PQclear(res);
            return Failure{error};
        }
        PQclear(res);
        return {};
    }

    Result<void, SqlError> simple(const char* sql) {
        auto r = exec(QString::fromLatin1(sql), {});
        if (!r) return Failure{r.error()};
        return {};
    }

  private:
    Result<void, SqlError> begin(const char* statement) {
        auto r = simple(statement);
        if (!r && r.error().kind == SqlError::Kind::connectionLost) {
            // The server ended the session as the transaction began (its idle timeout, the
            // administrator): nothing was done in it, so it begins again in a new one.
            close();
            if (auto ok = ensure(); !ok) return ok;
            r = simple(statement);
        }
        inTransaction_ = r.ok();
        return r;
    }

    // The server's word that it ended the session, which it sends only from between statements
    // (an idle timeout) or to abort one (the administrator), so the statement did nothing.
    static bool endedBeforeStatement(PGresult* res) {
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        return state && (qstrcmp(state, "57P05") == 0 || qstrcmp(state, "57P01") == 0 || qstrcmp(state, "25P03") == 0);
    }

    // True when the server has closed this idle session: what it sent since is read without
    // waiting, and a closed socket shows.
    bool endedByServer() {
        for (int i = 0; i < 2 && PQstatus(conn_) == CONNECTION_OK; ++i) {
            pollfd socket{PQsocket(conn_), POLLIN, 0};
            if (::poll(&socket, 1, 0) <= 0) break;
            if (!PQconsumeInput(conn_)) break;
        }
        return PQstatus(conn_) != CONNECTION_OK;
    }

    SqlError errorOf(PGresult* res) const {
        const QString message = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        const QByteArray state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        // Ended by the server: by the administrator, a shutdown, or its idle timeouts.
        if (PQstatus(conn_) != CONNECTION_OK || state.startsWith("08") || state == "57P01" || state == "57P02" ||
            state == "57P03" || state == "57P05" || state == "25P03")
            return {SqlError::Kind::connectionLost, message};
        if (auto words = shortOfResources(state, message)) {
            postgresLog().error("The cloud database could not take a statement: %s", message);
            return {SqlError::Kind::serverShortOfResources, *words};
        }
        if (state == "42501") return {SqlError::Kind::permissionDenied, message};
        // The server's own refusals of a value say what is wrong in their first line.
        const QString primary = QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
        // The server's own check that the zone written to still stands (it may go meanwhile).
        if (state == "P0002") return {SqlError::Kind::zoneMissing, primary};
        if (state == "42704" || state == "22023") return {SqlError::Kind::invalidArgument, primary};
        if (state == "23514" || state == "22001" || state == "54000") return {SqlError::Kind::tooLarge, primary};
        if (state == "23505") return {SqlError::Kind::uniqueViolation, message};
        // A lock held too long by another session, or a statement over its time: the store is busy.
        if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") return {SqlError::Kind::busy, message};
        // The server short of memory, locks, connections or disk, or failing in itself: a later
        // attempt may find it well again.
        if (state.startsWith("53") || state.startsWith("58")) return {SqlError::Kind::busy, message};
        return {SqlError::Kind::other, message};
    }
    void close() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
    }

    PostgresConnectionSettings settings_;
    PGconn* conn_ = nullptr;
    bool inTransaction_ = false;
    bool writing_ = false;
};

PostgresCloudContainer::PostgresCloudContainer(PostgresConnectionSettings settings, CloudStoreOptions options,
                                               QString containerIdentifier, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), identifier_(std::move(containerIdentifier)),
      connection_(std::make_unique<Connection>(settings_)) {
    if (options.assetCacheDirectory.isEmpty())
        options.assetCacheDirectory = QDir(cachesDirectory()).filePath(QStringLiteral("CloudAssets"));
    if (createDirectory(options.assetCacheDirectory))
        QFile::setPermissions(options.assetCacheDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Connection* connection = connection_.get();
    auto provider = [this, connection]() -> Result<SqlConnection*, SqlError> {
        if (auto ok = connection->ensure(); !ok) return Failure{ok.error()};
        if (!storeIDKnown_) {
            auto id = connection->exec(QStringLiteral("SELECT value FROM meta WHERE key = 'store_id'"), {});
            if (!id || id->rows.empty())
                return Failure{SqlError{SqlError::Kind::other,
                                        QStringLiteral("The cloud database has no Cutova tables; it needs to be set up first")}};
            private_->setStoreID(id->rows[0].text(0));
            shared_->setStoreID(id->rows[0].text(0));
            storeIDKnown_ = true;
        }
        return connection;
    };
    private_ = std::make_unique<SqlCloudDatabase>(CloudDatabase::Scope::privateScope, settings_.user, QString(), provider, options);
    shared_ = std::make_unique<SqlCloudDatabase>(CloudDatabase::Scope::sharedScope, settings_.user, QString(), provider, options);
    // One connection serves both databases: their calls, from whichever thread, take turns.
    auto callLock = std::make_shared<std::recursive_mutex>();
    private_->shareCallLock(callLock);
    shared_->shareCallLock(callLock);
    shared_->shareAssetCache(private_->assetCache());
    // One thread, so the looks run one at a time and in order.
    watcher_ = std::make_unique<QThreadPool>();
    watcher_->setMaxThreadCount(1);
}

PostgresCloudContainer::~PostgresCloudContainer() {
    {
        // A listener's thread hands nothing over from now on, and ends with its connection.
        const std::lock_guard lock(listenGate_->mutex);
        listenGate_->open = false;
    }
    stopListening();
    // Waits for a look under way; it hands nothing back.
    watcher_->waitForDone();
    watcher_.reset();
}

CloudResult<CloudAccountStatus> PostgresCloudContainer::accountStatus() {
    // Signing in and finding the store's tables is what makes the account available.
    if (auto zones = private_->visibleChangeState(); !zones) return Failure{zones.error()};
    return CloudAccountStatus::available;
}

Result<std::vector<std::vector<QString>>, QString> PostgresCloudContainer::runAsUser(const QString& sql,
                                                                                      const std::vector<QString>& params) {
    const std::lock_guard lock(private_->callLock());
    if (auto ok = connection_->ensure(); !ok) return Failure{ok.error().message};
    std::vector<SqlValue> values(params.begin(), params.end());
    auto r = connection_->exec(sql, values);
    if (!r) return Failure{r.error().message};
    std::vector<std::vector<QString>> rows;
    for (const SqlRow& row : r->rows) {
        std::vector<QString> texts;
        for (int i = 0; i < int(row.values.size()); ++i) texts.push_back(row.text(i));
        rows.push_back(std::move(texts));
    }
    return rows;
}

void PostgresCloudContainer::setPushHandler(std::function<void(const QString&)> handler) {
    pushHandler_ = std::move(handler);
    stopListening();
    fallbackPoll_.reset();
    if (!pushHandler_) return;
    // What the user sees now is the state later looks compare with (read by the watcher, which
    // alone keeps it).
    watcher_->start([this] { lastSeenChange_ = visibleChangeState(*private_, *shared_).value_or(0); });
    // Notices are hints that may never come (anyone can fill the server's notification queue, and
    // a listener may be away): the store is looked at now and then all the same.
    fallbackPoll_ = std::make_unique<QTimer>();
    fallbackPoll_->setInterval(fallbackPollMilliseconds);
    connect(fallbackPoll_.get(), &QTimer::timeout, this, [this] {
        if (pushHandler_) pollForChanges();
    });
    fallbackPoll_->start();
    listen();
}

void PostgresCloudContainer::stopListening() {
    if (listener_) listener_->stop = true;
    listener_.reset();
}

void PostgresCloudContainer::handOver(const std::shared_ptr<ListenGate>& gate, PostgresCloudContainer* container,
                                      const std::shared_ptr<Listener>& listener, std::function<void()> work) {
    // An open gate means the container is still there: it closes the gate before it goes.
    const std::lock_guard lock(gate->mutex);
    if (!gate->open || listener->stop) return;
    QMetaObject::invokeMethod(
        container,
        [container, listener, work = std::move(work)] {
            if (listener == container->listener_ && container->pushHandler_) work();
        },
        Qt::QueuedConnection);
}

// A connection of its own, on a thread of its own, waits for the notifications of the user's
// channel: signing in takes long enough to be felt, and anyone may send notifications on the
// channel, as many and as large as they like, so reading them never falls to this container's
// thread (the window's, in the editor). However many arrive, one wake-up at a time waits for this
// thread, which then makes at most one cheap look at the store per interval.
void PostgresCloudContainer::listen() {
    stopListening();
    auto listener = std::make_shared<Listener>();
    listener_ = listener;
    std::thread([this, gate = listenGate_, listener, wakeUps = wakeUps_, settings = settings_] {
        Connection connection(settings);
        bool listening = false;
        if (connection.ensure()) {
            // The account's channel is a name the server drew for it and tells it alone: no other
            // account can listen for when its projects change.
            auto named = connection.exec(QStringLiteral("SELECT public.cutova_push_channel()"), {});
            const QByteArray name = named && !named->rows.empty() ? named->rows[0].text(0).toUtf8() : QByteArray();
            char* channel = name.isEmpty() ? nullptr : PQescapeIdentifier(connection.handle(), name.constData(), size_t(name.size()));
            if (channel) {
                const QByteArray statement = QByteArray("LISTEN ") + channel;
                PQfreemem(channel);
                listening = connection.simple(statement.constData()).ok();
            }
        }
        if (!listening) {
            handOver(gate, this, listener, [this] {
                postgresLog().error("Cannot listen for cloud changes: the server cannot be reached");
                relistenLater();
            });
            return;
        }
        // Changes made while nobody listened count as pushed now.
        handOver(gate, this, listener, [this] { pollForChanges(); });
        PGconn* conn = connection.handle();
        while (!listener->stop) {
            pollfd socket{PQsocket(conn), POLLIN, 0};
            const int ready = ::poll(&socket, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready < 0 || !PQconsumeInput(conn)) break;
            bool any = false;
            // The payload says nothing the store does not say itself: it is never read.
            while (PGnotify* n = PQnotifies(conn)) {
                any = true;
                ++*wakeUps;
                PQfreemem(n);
            }
            if (PQstatus(conn) != CONNECTION_OK) break;
            if (any && !listener->wakeWaiting.exchange(true)) {
                handOver(gate, this, listener, [this, listener] {
                    listener->wakeWaiting = false;
                    ++handedOver_;
                    pollForChanges();
                });
            }
        }
        // The server went away: listen again once it is back.
        if (!listener->stop) handOver(gate, this, listener, [this] { relistenLater(); });
    }).detach();
}

void PostgresCloudContainer::relistenLater() {
    if (relistenPending_) return;
    relistenPending_ = true;
    QTimer::singleShot(relistenMilliseconds, this, [this] {
        relistenPending_ = false;
        if (pushHandler_) listen();
    });
}

// The look at the store runs on the watcher's thread, so a busy or silent server never holds up
// this one; one look runs at a time, and a wake-up during it makes one more afterwards. Anyone
// may send a wake-up, so a flood of them still makes at most one look per interval, and only a
// change the store itself shows wakes the handler.
void PostgresCloudContainer::pollForChanges() {
    if (lookRunning_) {
        lookAgain_ = true;
        return;
    }
    if (lastPoll_.isValid() && lastPoll_.elapsed() < minimumPollMilliseconds) {
        if (pollPending_) return;
        pollPending_ = true;
        QTimer::singleShot(int(minimumPollMilliseconds - lastPoll_.elapsed()), this, [this] {
            pollPending_ = false;
            if (pushHandler_) pollForChanges();
        });
        return;
    }
    lastPoll_.start();
    ++looks_;
    lookRunning_ = true;
    watcher_->start([this, gate = listenGate_] {
        const std::vector<QString> ids = subscriptionsWithNewChanges(*private_, *shared_, lastSeenChange_);
        const std::lock_guard lock(gate->mutex);
        if (!gate->open) return;
        QMetaObject::invokeMethod(
            this,
            [this, ids] {
                lookRunning_ = false;
                auto handler = pushHandler_;
                for (const QString& id : ids)
                    if (handler) handler(id);
                if (std::exchange(lookAgain_, false) && pushHandler_) pollForChanges();
            },
            Qt::QueuedConnection);
    });
}

Result<void> PostgresCloudContainer::installSchema(const PostgresConnectionSettings& admin) {
    QFile file(QStringLiteral(":/cloud/postgres-schema.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return Failure{Error{QStringLiteral("cloud"), {}, QStringLiteral("The cloud schema is missing from this build")}};
    const QByteArray script = file.readAll();
    Connection connection(admin);
    if (auto ok = connection.ensure(); !ok) return Failure{Error{QStringLiteral("cloud"), {}, ok.error().message}};
    if (auto r = connection.execScript(script); !r) return Failure{Error{QStringLiteral("cloud"), {}, r.error().message}};
    return {};
}

Result<void> PostgresCloudContainer::createUser(const PostgresConnectionSettings& admin, const QString& user,
                                                const QString& password) {
    Connection connection(admin);
    if (auto ok = connection.ensure(); !ok) return Failure{Error{QStringLiteral("cloud"), {}, ok.error().message}};
    // Role statements take no bound parameters: the name and password are quoted by libpq.
    const QByteArray u = user.toUtf8(), p = password.toUtf8();
    char* name = PQescapeIdentifier(connection.handle(), u.constData(), size_t(u.size()));
    char* secret = PQescapeLiteral(connection.handle(), p.constData(), size_t(p.size()));
    if (!name || !secret) {
        PQfreemem(name);
        PQfreemem(secret);
        return Failure{Error{QStringLiteral("cloud"), {}, QStringLiteral("The user name or password cannot be used")}};
    }
    const QString statement = QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2 IN ROLE cutova_users")
                                  .arg(QString::fromUtf8(name), QString::fromUtf8(secret));
    PQfreemem(name);
    PQfreemem(secret);
    if (auto r = connection.exec(statement, {}); !r) return Failure{Error{QStringLiteral("cloud"), {}, r.error().message}};
    // The account's connection limit, timeouts and database, as scripts/cloud-setup gives them.
    if (auto r = connection.exec(QStringLiteral("SELECT public.cutova_configure_account($1)"), {user}); !r)
        return Failure{Error{QStringLiteral("cloud"), {}, r.error().message}};
    return {};
}

} // namespace cutova
