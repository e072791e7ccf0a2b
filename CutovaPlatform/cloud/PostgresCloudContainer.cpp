#include "cloud/PostgresCloudContainer.h"

#include "cloud/PostgresSharePolicies.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

#include <mutex>
#include <thread>

namespace cutova {

namespace {

const Logger& postgresLog() {
    static const Logger logger(QStringLiteral("CloudDatabase"));
    return logger;
}

// Writers take this lock for their transaction, so change numbers commit in the order they were
// drawn and a reader's token never skips a change that commits later.
constexpr const char* writeLockKey = "7262001";
constexpr Oid byteaOid = 17, int8Oid = 20, int2Oid = 21, int4Oid = 23, float8Oid = 701;

QString pushChannel(const QString& user) {
    return QStringLiteral("cutova_push_") +
           QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Md5).toHex());
}

const char* const schemaStatements[] = {
    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'cutova_users') THEN "
    "CREATE ROLE cutova_users NOLOGIN; END IF; END $$",
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "INSERT INTO meta (key, value) VALUES ('store_id', gen_random_uuid()::text) ON CONFLICT (key) DO NOTHING",
    "CREATE SEQUENCE IF NOT EXISTS cutova_change_seq",
    "CREATE TABLE IF NOT EXISTS zones (owner TEXT NOT NULL, name TEXT NOT NULL, last_seq BIGINT NOT NULL, "
    "deleted BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (owner, name))",
    "CREATE TABLE IF NOT EXISTS records (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
    "record_type TEXT NOT NULL, fields BYTEA NOT NULL, version BIGINT NOT NULL, created_at BIGINT NOT NULL, "
    "modified_at BIGINT NOT NULL, creator TEXT NOT NULL, modifier TEXT NOT NULL, change_seq BIGINT NOT NULL, "
    "parent TEXT, PRIMARY KEY (owner, zone, name))",
    "CREATE INDEX IF NOT EXISTS records_by_change ON records (owner, zone, change_seq)",
    "CREATE INDEX IF NOT EXISTS records_by_parent ON records (owner, zone, parent)",
    "CREATE TABLE IF NOT EXISTS tombstones (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
    "record_type TEXT NOT NULL, seq BIGINT NOT NULL, PRIMARY KEY (owner, zone, name))",
    "CREATE TABLE IF NOT EXISTS assets (owner TEXT NOT NULL, zone TEXT NOT NULL, hash TEXT NOT NULL, "
    "size BIGINT NOT NULL, data BYTEA NOT NULL, PRIMARY KEY (owner, zone, hash), "
    "CHECK (size = octet_length(data)))",
    "CREATE TABLE IF NOT EXISTS zone_shares (owner TEXT NOT NULL, zone TEXT NOT NULL, participant TEXT NOT NULL, "
    "permission TEXT NOT NULL CHECK (permission IN ('readOnly', 'readWrite')), PRIMARY KEY (owner, zone, participant))",
    "CREATE TABLE IF NOT EXISTS subscriptions (owner TEXT NOT NULL, scope TEXT NOT NULL, id TEXT NOT NULL, "
    "content_available BIGINT NOT NULL, PRIMARY KEY (owner, scope, id))",
    // Who may read and write a zone: its owner, and the users it is shared with at their permission.
    "CREATE OR REPLACE FUNCTION cutova_can_read(o TEXT, z TEXT) RETURNS BOOLEAN LANGUAGE sql STABLE AS "
    "$$ SELECT o = current_user OR EXISTS (SELECT 1 FROM zone_shares s WHERE s.owner = o AND s.zone = z "
    "AND s.participant = current_user) $$",
    "CREATE OR REPLACE FUNCTION cutova_can_write(o TEXT, z TEXT) RETURNS BOOLEAN LANGUAGE sql STABLE AS "
    "$$ SELECT o = current_user OR EXISTS (SELECT 1 FROM zone_shares s WHERE s.owner = o AND s.zone = z "
    "AND s.participant = current_user AND s.permission = 'readWrite') $$",
    // Wakes the owner and the participants of a zone that the caller may write.
    "CREATE OR REPLACE FUNCTION cutova_notify_zone(o TEXT, z TEXT) RETURNS VOID LANGUAGE plpgsql SECURITY DEFINER "
    "SET search_path = public AS $$ DECLARE p TEXT; BEGIN "
    "IF o <> session_user AND NOT EXISTS (SELECT 1 FROM zone_shares s WHERE s.owner = o AND s.zone = z "
    "AND s.participant = session_user AND s.permission = 'readWrite') THEN RETURN; END IF; "
    "PERFORM pg_notify('cutova_push_' || md5(o), ''); "
    "FOR p IN SELECT participant FROM zone_shares WHERE owner = o AND zone = z LOOP "
    "PERFORM pg_notify('cutova_push_' || md5(p), ''); END LOOP; END $$",
    "REVOKE ALL ON FUNCTION cutova_notify_zone(TEXT, TEXT) FROM PUBLIC",
    "GRANT EXECUTE ON FUNCTION cutova_notify_zone(TEXT, TEXT) TO cutova_users",
    "GRANT SELECT ON meta TO cutova_users",
    "GRANT USAGE ON SEQUENCE cutova_change_seq TO cutova_users",
    "GRANT SELECT, INSERT, UPDATE, DELETE ON zones, records, tombstones, assets, zone_shares, subscriptions TO cutova_users",
    "ALTER TABLE zones ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE records ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE tombstones ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE assets ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE zone_shares ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE subscriptions ENABLE ROW LEVEL SECURITY",
    "DROP POLICY IF EXISTS zones_read ON zones",
    "CREATE POLICY zones_read ON zones FOR SELECT USING (cutova_can_read(owner, name))",
    "DROP POLICY IF EXISTS zones_insert ON zones",
    "CREATE POLICY zones_insert ON zones FOR INSERT WITH CHECK (owner = current_user)",
    "DROP POLICY IF EXISTS zones_update ON zones",
    "CREATE POLICY zones_update ON zones FOR UPDATE USING (cutova_can_write(owner, name)) "
    "WITH CHECK (cutova_can_write(owner, name))",
    "DROP POLICY IF EXISTS zones_delete ON zones",
    "CREATE POLICY zones_delete ON zones FOR DELETE USING (owner = current_user)",
    "DROP POLICY IF EXISTS shares_read ON zone_shares",
    "CREATE POLICY shares_read ON zone_shares FOR SELECT USING (owner = current_user OR participant = current_user)",
    "DROP POLICY IF EXISTS shares_write ON zone_shares",
    "CREATE POLICY shares_write ON zone_shares FOR ALL USING (owner = current_user) WITH CHECK (owner = current_user)",
    "DROP POLICY IF EXISTS subscriptions_own ON subscriptions",
    "CREATE POLICY subscriptions_own ON subscriptions FOR ALL USING (owner = current_user) WITH CHECK (owner = current_user)",
};

// The same rules for the three tables of a zone's contents.
QStringList contentPolicies() {
    QStringList out;
    for (const char* table : {"records", "tombstones", "assets"}) {
        const QString t = QString::fromLatin1(table);
        out << QStringLiteral("DROP POLICY IF EXISTS %1_read ON %1").arg(t)
            << QStringLiteral("CREATE POLICY %1_read ON %1 FOR SELECT USING (cutova_can_read(owner, zone))").arg(t)
            << QStringLiteral("DROP POLICY IF EXISTS %1_insert ON %1").arg(t)
            << QStringLiteral("CREATE POLICY %1_insert ON %1 FOR INSERT WITH CHECK (cutova_can_write(owner, zone))").arg(t)
            << QStringLiteral("DROP POLICY IF EXISTS %1_update ON %1").arg(t)
            << QStringLiteral("CREATE POLICY %1_update ON %1 FOR UPDATE USING (cutova_can_write(owner, zone)) "
                              "WITH CHECK (cutova_can_write(owner, zone))")
                   .arg(t)
            << QStringLiteral("DROP POLICY IF EXISTS %1_delete ON %1").arg(t)
            << QStringLiteral("CREATE POLICY %1_delete ON %1 FOR DELETE USING (cutova_can_write(owner, zone))").arg(t);
    }
    return out;
}

} // namespace

class PostgresCloudContainer::Connection : public SqlConnection {
  public:
    explicit Connection(PostgresConnectionSettings settings) : settings_(std::move(settings)) {}
    ~Connection() override { close(); }

    PGconn* handle() const { return conn_; }

    // Connects, or reconnects after the server went away; the error when it cannot.
    Result<void, SqlError> ensure() {
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) return {};
        close();
        const QByteArray host = settings_.host.toUtf8(), port = QByteArray::number(settings_.port),
                         db = settings_.database.toUtf8(), user = settings_.user.toUtf8(),
                         password = settings_.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "application_name", nullptr};
        const char* values[] = {host.constData(), port.constData(), db.constData(), user.constData(),
                                password.constData(), "5", "cutova", nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            const QString message = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
            close();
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
        PGresult* res = PQexecParams(conn_, sql.toUtf8().constData(), int(params.size()), nullptr, values.data(),
                                     lengths.data(), formats.data(), 0);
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

    Result<void, SqlError> beginWrite() override {
        if (auto r = simple("BEGIN"); !r) return r;
        inTransaction_ = true;
        return simple(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(QLatin1String(writeLockKey)).toLatin1().constData());
    }
    Result<void, SqlError> beginRead() override {
        auto r = simple("BEGIN ISOLATION LEVEL REPEATABLE READ");
        inTransaction_ = r.ok();
        return r;
    }
    Result<void, SqlError> commit() override {
        inTransaction_ = false;
        return simple("COMMIT");
    }
    void rollback() override {
        inTransaction_ = false;
        if (conn_ && PQstatus(conn_) == CONNECTION_OK) (void)simple("ROLLBACK");
    }
    Result<std::int64_t, SqlError> nextSequence() override {
        auto r = exec(QStringLiteral("SELECT nextval('cutova_change_seq')"), {});
        if (!r) return Failure{r.error()};
        return r->rows.at(0).integer(0);
    }
    Result<void, SqlError> notifyZoneChanged(const QString& owner, const QString& zone) override {
        auto r = exec(QStringLiteral("SELECT cutova_notify_zone($1, $2)"), {owner, zone});
        if (!r) return Failure{r.error()};
        return {};
    }

    Result<void, SqlError> simple(const char* sql) {
        auto r = exec(QString::fromLatin1(sql), {});
        if (!r) return Failure{r.error()};
        return {};
    }

  private:
    SqlError errorOf(PGresult* res) const {
        const QString message = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        const QByteArray state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        if (PQstatus(conn_) != CONNECTION_OK || state.startsWith("08") || state == "57P01" || state == "57P02" ||
            state == "57P03")
            return {SqlError::Kind::connectionLost, message};
        if (state == "42501") return {SqlError::Kind::permissionDenied, message};
        if (state == "23505") return {SqlError::Kind::uniqueViolation, message};
        if (state == "40001" || state == "40P01" || state == "55P03") return {SqlError::Kind::busy, message};
        return {SqlError::Kind::other, message};
    }
    void close() {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
    }

    PostgresConnectionSettings settings_;
    PGconn* conn_ = nullptr;
    bool inTransaction_ = false;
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
}

PostgresCloudContainer::~PostgresCloudContainer() {
    {
        // A listener still signing in keeps its connection to itself.
        const std::lock_guard lock(listenGate_->mutex);
        listenGate_->open = false;
    }
    listenerNotifier_.reset();
}

CloudResult<CloudAccountStatus> PostgresCloudContainer::accountStatus() {
    // Signing in and finding the store's tables is what makes the account available.
    if (auto zones = private_->latestVisibleChange(); !zones) return Failure{zones.error()};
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
    listenerNotifier_.reset();
    listener_.reset();
    ++listenAttempt_; // a listener still signing in is not taken
    if (!pushHandler_) return;
    lastSeenChange_ = newestVisibleChange(*private_, *shared_);
    listen();
}

// A connection of its own waits for the notifications of the user's channel. Signing in takes
// long enough to be felt (and, with the server away, up to the connect timeout), so the
// connection is made and told to listen on a thread of its own; the container takes it over on
// its own thread once it is ready.
void PostgresCloudContainer::listen() {
    listenerNotifier_.reset();
    listener_.reset();
    const std::uint64_t attempt = ++listenAttempt_;
    std::thread([this, gate = listenGate_, attempt, settings = settings_] {
        auto connection = std::make_shared<std::unique_ptr<Connection>>(std::make_unique<Connection>(settings));
        bool listening = false;
        if ((*connection)->ensure()) {
            const QByteArray name = pushChannel(settings.user).toUtf8();
            char* channel = PQescapeIdentifier((*connection)->handle(), name.constData(), size_t(name.size()));
            if (channel) {
                const QByteArray statement = QByteArray("LISTEN ") + channel;
                PQfreemem(channel);
                listening = (*connection)->simple(statement.constData()).ok();
            }
        }
        const std::lock_guard lock(gate->mutex);
        if (!gate->open) return;
        QMetaObject::invokeMethod(
            this, [this, connection, listening, attempt] { takeListener(std::move(*connection), listening, attempt); },
            Qt::QueuedConnection);
    }).detach();
}

void PostgresCloudContainer::takeListener(std::unique_ptr<Connection> connection, bool listening, std::uint64_t attempt) {
    // A newer attempt, or the handler was taken away meanwhile.
    if (attempt != listenAttempt_ || !pushHandler_) return;
    if (!listening) {
        postgresLog().error("Cannot listen for cloud changes: the server cannot be reached");
        relistenLater();
        return;
    }
    listener_ = std::move(connection);
    listenerNotifier_ = std::make_unique<QSocketNotifier>(PQsocket(listener_->handle()), QSocketNotifier::Read);
    connect(listenerNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        PQconsumeInput(listener_->handle());
        bool any = false;
        while (PGnotify* n = PQnotifies(listener_->handle())) {
            any = true;
            PQfreemem(n);
        }
        if (PQstatus(listener_->handle()) != CONNECTION_OK) {
            // The server went away: listen again once it is back.
            listenerNotifier_->setEnabled(false);
            relistenLater();
            return;
        }
        if (any) pollForChanges();
    });
    // Changes made while nobody listened count as pushed now.
    pollForChanges();
}

void PostgresCloudContainer::relistenLater() {
    if (relistenPending_) return;
    relistenPending_ = true;
    QTimer::singleShot(relistenMilliseconds, this, [this] {
        relistenPending_ = false;
        if (pushHandler_) listen();
    });
}

// While a call on another thread holds the connection, the poll looks again shortly rather than
// waiting for the call.
void PostgresCloudContainer::pollForChanges() {
    std::vector<QString> ids;
    {
        std::unique_lock lock(private_->callLock(), std::try_to_lock);
        if (!lock.owns_lock()) {
            if (!pollPending_) {
                pollPending_ = true;
                QTimer::singleShot(busyPollMilliseconds, this, [this] {
                    pollPending_ = false;
                    if (pushHandler_) pollForChanges();
                });
            }
            return;
        }
        ids = subscriptionsWithNewChanges(*private_, *shared_, lastSeenChange_);
    }
    auto handler = pushHandler_;
    for (const QString& id : ids)
        if (handler) handler(id);
}

Result<void> PostgresCloudContainer::installSchema(const PostgresConnectionSettings& admin) {
    Connection connection(admin);
    if (auto ok = connection.ensure(); !ok) return Failure{Error{QStringLiteral("cloud"), {}, ok.error().message}};
    QStringList statements{QStringLiteral("SET client_min_messages = warning")};
    for (const char* s : schemaStatements) statements << QString::fromLatin1(s);
    statements << contentPolicies();
    statements << postgresSharePolicies();
    for (const QString& statement : statements)
        if (auto r = connection.exec(statement, {}); !r)
            return Failure{Error{QStringLiteral("cloud"), {}, QStringLiteral("%1 (%2)").arg(r.error().message, statement)}};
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
    return {};
}

} // namespace cutova
