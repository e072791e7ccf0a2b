#include "cloud/SqliteCloudContainer.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QRegularExpression>

#include <sqlite3.h>

#include <mutex>

namespace cutova {

namespace {

const Logger& sqliteLog() {
    static const Logger logger(QStringLiteral("CloudDatabase"));
    return logger;
}

const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "INSERT INTO counters (name, value) VALUES ('change', 0) ON CONFLICT (name) DO NOTHING",
    "CREATE TABLE IF NOT EXISTS zones (owner TEXT NOT NULL, name TEXT NOT NULL, last_seq INTEGER NOT NULL, "
    "deleted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (owner, name))",
    "CREATE TABLE IF NOT EXISTS records (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
    "record_type TEXT NOT NULL, fields BLOB NOT NULL, version INTEGER NOT NULL, created_at INTEGER NOT NULL, "
    "modified_at INTEGER NOT NULL, creator TEXT NOT NULL, modifier TEXT NOT NULL, change_seq INTEGER NOT NULL, "
    "parent TEXT)",
    "CREATE INDEX IF NOT EXISTS records_by_change ON records (owner, zone, change_seq)",
    "CREATE INDEX IF NOT EXISTS records_by_parent ON records (owner, zone, parent)",
    // A record is named once in its zone, a presence once for each account (a presence's name is
    // its author's, as on the server).
    "CREATE UNIQUE INDEX IF NOT EXISTS records_named ON records (owner, zone, name) WHERE record_type <> 'CutovaPresence'",
    "CREATE UNIQUE INDEX IF NOT EXISTS records_presence_named ON records (owner, zone, name, creator) "
    "WHERE record_type = 'CutovaPresence'",
    "CREATE INDEX IF NOT EXISTS records_by_name ON records (owner, zone, name)",
    "CREATE TABLE IF NOT EXISTS tombstones (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
    "record_type TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (owner, zone, name))",
    "CREATE TABLE IF NOT EXISTS assets (owner TEXT NOT NULL, zone TEXT NOT NULL, hash TEXT NOT NULL, "
    "size INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (owner, zone, hash))",
    "CREATE TABLE IF NOT EXISTS zone_shares (owner TEXT NOT NULL, zone TEXT NOT NULL, participant TEXT NOT NULL, "
    "permission TEXT NOT NULL, PRIMARY KEY (owner, zone, participant))",
    "CREATE TABLE IF NOT EXISTS subscriptions (owner TEXT NOT NULL, scope TEXT NOT NULL, id TEXT NOT NULL, "
    "content_available INTEGER NOT NULL, PRIMARY KEY (owner, scope, id))",
    "CREATE TABLE IF NOT EXISTS share_links (owner TEXT NOT NULL, zone TEXT NOT NULL, token TEXT NOT NULL UNIQUE, "
    "PRIMARY KEY (owner, zone))",
};

} // namespace

class SqliteCloudContainer::Connection : public SqlConnection {
  public:
    Connection(const QString& path, int busyTimeoutMilliseconds) : busyTimeoutMilliseconds_(busyTimeoutMilliseconds) {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            openError_ = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, busyTimeoutMilliseconds_);
    }
    ~Connection() override { sqlite3_close(db_); }

    bool isOpen() const { return db_ != nullptr; }
    void setBusyTimeout(int milliseconds) {
        if (db_) sqlite3_busy_timeout(db_, milliseconds);
    }
    int busyTimeoutMilliseconds() const { return busyTimeoutMilliseconds_; }
    const QString& openError() const { return openError_; }

    Result<SqlResult, SqlError> exec(const QString& sql, const std::vector<SqlValue>& params) override {
        if (!db_) return Failure{SqlError{SqlError::Kind::unreachable, openError_}};
        static const QRegularExpression numbered(QStringLiteral("\\$(\\d+)"));
        QString text = sql;
        text.replace(numbered, QStringLiteral("?\\1"));
        const QByteArray utf8 = text.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) return failure();
        for (int i = 0; i < int(params.size()); ++i) {
            const SqlValue& p = params[i];
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(stmt, i + 1, *n);
            else if (const auto* d = std::get_if<double>(&p)) rc = sqlite3_bind_double(stmt, i + 1, *d);
            else if (const auto* s = std::get_if<QString>(&p)) {
                const QByteArray bytes = s->toUtf8();
                rc = sqlite3_bind_text64(stmt, i + 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if (const auto* b = std::get_if<QByteArray>(&p))
                rc = sqlite3_bind_blob64(stmt, i + 1, b->constData(), b->size(), SQLITE_TRANSIENT);
            else rc = sqlite3_bind_null(stmt, i + 1);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(stmt);
                return failure();
            }
        }
        SqlResult result;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                auto error = failure(rc);
                sqlite3_finalize(stmt);
                return error;
            }
            SqlRow row;
            const int columns = sqlite3_column_count(stmt);
            row.values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: row.values.emplace_back(std::int64_t(sqlite3_column_int64(stmt, c))); break;
                case SQLITE_FLOAT: row.values.emplace_back(sqlite3_column_double(stmt, c)); break;
                case SQLITE_TEXT:
                    row.values.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                                              sqlite3_column_bytes(stmt, c)));
                    break;
                case SQLITE_BLOB:
                    row.values.emplace_back(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                                       sqlite3_column_bytes(stmt, c)));
                    break;
                default: row.values.emplace_back(std::monostate{});
                }
            }
            result.rows.push_back(std::move(row));
        }
        result.affectedRows = sqlite3_changes64(db_);
        sqlite3_finalize(stmt);
        return result;
    }

    // BEGIN IMMEDIATE takes the write lock at once, so writers from other instances wait their
    // turn (up to the busy timeout) and change numbers commit in order.
    Result<void, SqlError> beginWrite() override { return simple("BEGIN IMMEDIATE"); }
    Result<void, SqlError> beginRead() override { return simple("BEGIN"); }
    Result<void, SqlError> commit() override { return simple("COMMIT"); }
    void rollback() override { (void)simple("ROLLBACK"); }
    Result<std::int64_t, SqlError> nextSequence() override {
        auto r = exec(QStringLiteral("UPDATE counters SET value = value + 1 WHERE name = 'change' RETURNING value"), {});
        if (!r) return Failure{r.error()};
        return r->rows.at(0).integer(0);
    }
    // Other instances notice commits through the store's data version.
    Result<void, SqlError> notifyZoneChanged(const QString&, const QString&) override { return {}; }

    std::int64_t dataVersion() {
        auto r = exec(QStringLiteral("PRAGMA data_version"), {});
        return r && !r->rows.empty() ? r->rows[0].integer(0) : -1;
    }

  private:
    Result<void, SqlError> simple(const char* sql) {
        auto r = exec(QString::fromLatin1(sql), {});
        if (!r) return Failure{r.error()};
        return {};
    }
    Failure<SqlError> failure(int rc = 0) const {
        const int code = rc ? rc : sqlite3_errcode(db_);
        SqlError::Kind kind = SqlError::Kind::other;
        if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) kind = SqlError::Kind::busy;
        else if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) kind = SqlError::Kind::uniqueViolation;
        else if ((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_IOERR) kind = SqlError::Kind::unreachable;
        return Failure{SqlError{kind, QString::fromUtf8(sqlite3_errmsg(db_))}};
    }

    sqlite3* db_ = nullptr;
    QString openError_;
    int busyTimeoutMilliseconds_;
};

namespace {

// A store made before a presence's name was its author's keeps one record per name: its records
// move to a table keyed as above (once, by whichever instance comes first; the schema then makes
// the other indexes). False when the store cannot be brought up to date.
bool keyPresencesByAuthor(SqlConnection& db) {
    auto keyedByName = [&db] {
        auto r = db.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'records'"), {});
        return r && !r->rows.empty() && r->rows[0].text(0).contains(QLatin1String("PRIMARY KEY"));
    };
    if (!keyedByName()) return true;
    if (!db.beginWrite()) return false;
    bool ok = true;
    if (keyedByName()) {
        for (const char* statement :
             {"CREATE TABLE records_by_author (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
              "record_type TEXT NOT NULL, fields BLOB NOT NULL, version INTEGER NOT NULL, created_at INTEGER NOT NULL, "
              "modified_at INTEGER NOT NULL, creator TEXT NOT NULL, modifier TEXT NOT NULL, change_seq INTEGER NOT NULL, "
              "parent TEXT)",
              "INSERT INTO records_by_author SELECT owner, zone, name, record_type, fields, version, created_at, modified_at, "
              "creator, modifier, change_seq, parent FROM records",
              "DROP TABLE records", "ALTER TABLE records_by_author RENAME TO records",
              // Its keys come with it, whatever another instance holds when the schema runs.
              "CREATE UNIQUE INDEX records_named ON records (owner, zone, name) WHERE record_type <> 'CutovaPresence'",
              "CREATE UNIQUE INDEX records_presence_named ON records (owner, zone, name, creator) "
              "WHERE record_type = 'CutovaPresence'"}) {
            if (auto r = db.exec(QString::fromLatin1(statement), {}); !r) {
                sqliteLog().error("Failed to bring the cloud store up to date: %s", r.error().message);
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit().ok();
}

} // namespace

SqliteCloudContainer::SqliteCloudContainer(QString folder, QString userName, CloudStoreOptions options,
                                           QString containerIdentifier, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), user_(std::move(userName)), identifier_(std::move(containerIdentifier)) {
    if (!createDirectory(folder_)) sqliteLog().error("Failed to create the cloud folder %s", folder_);
    QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    connection_ = std::make_unique<Connection>(QDir(folder_).filePath(QString::fromLatin1(fileName)),
                                               options.sqliteBusyTimeoutMilliseconds);
    QString storeID;
    if (connection_->isOpen()) {
        // The container is made on the main thread: a store that is already set up is not waited
        // for while another instance holds its write lock (its tables are there already).
        auto readStoreID = [this] {
            auto r = connection_->exec(QStringLiteral("SELECT value FROM meta WHERE key = 'store_id'"), {});
            return r && !r->rows.empty() ? r->rows[0].text(0) : QString();
        };
        connection_->setBusyTimeout(0);
        storeID = readStoreID();
        const bool setUp = !storeID.isEmpty();
        if (!setUp) connection_->setBusyTimeout(connection_->busyTimeoutMilliseconds());
        (void)connection_->exec(QStringLiteral("PRAGMA journal_mode = WAL"), {});
        // Bringing an older store up to date waits its turn, once.
        connection_->setBusyTimeout(connection_->busyTimeoutMilliseconds());
        bool ok = keyPresencesByAuthor(*connection_);
        if (setUp) connection_->setBusyTimeout(0);
        for (const char* statement : schema) {
            if (auto r = connection_->exec(QString::fromLatin1(statement), {}); !r) {
                if (setUp && r.error().kind == SqlError::Kind::busy) break;
                sqliteLog().error("Failed to prepare the cloud store: %s", r.error().message);
                ok = false;
                break;
            }
        }
        if (ok && !setUp) {
            (void)connection_->exec(QStringLiteral("INSERT INTO meta (key, value) VALUES ('store_id', $1) ON CONFLICT (key) DO NOTHING"),
                                    {uuidString(makeUuid())});
            storeID = readStoreID();
        }
        connection_->setBusyTimeout(connection_->busyTimeoutMilliseconds());
    } else {
        sqliteLog().error("Failed to open the cloud store in %s: %s", folder_, connection_->openError());
    }
    if (options.assetCacheDirectory.isEmpty())
        options.assetCacheDirectory = QDir(cachesDirectory()).filePath(QStringLiteral("CloudAssets"));
    if (createDirectory(options.assetCacheDirectory))
        QFile::setPermissions(options.assetCacheDirectory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Connection* connection = connection_.get();
    SqlConnectionProvider provider = [connection]() -> Result<SqlConnection*, SqlError> { return connection; };
    private_ = std::make_unique<SqlCloudDatabase>(CloudDatabase::Scope::privateScope, user_, storeID, provider, options);
    shared_ = std::make_unique<SqlCloudDatabase>(CloudDatabase::Scope::sharedScope, user_, storeID, provider, options);
    // One connection serves both databases: their calls, from whichever thread, take turns.
    auto callLock = std::make_shared<std::recursive_mutex>();
    private_->shareCallLock(callLock);
    shared_->shareCallLock(callLock);
    shared_->shareAssetCache(private_->assetCache());
    // One thread, so the looks run one at a time and in order.
    watcher_ = std::make_unique<QThreadPool>();
    watcher_->setMaxThreadCount(1);
    pushPoll_.setInterval(pushPollMilliseconds);
    connect(&pushPoll_, &QTimer::timeout, this, &SqliteCloudContainer::pollForChanges);
}

SqliteCloudContainer::~SqliteCloudContainer() {
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    // Waits for a look under way; it hands nothing back.
    watcher_->waitForDone();
    watcher_.reset();
}

CloudResult<CloudAccountStatus> SqliteCloudContainer::accountStatus() {
    if (!connection_->isOpen())
        return Failure{CloudError{CloudErrorCode::networkUnavailable,
                                  QStringLiteral("The cloud store in %1 cannot be opened: %2").arg(folder_, connection_->openError())}};
    return CloudAccountStatus::available;
}

void SqliteCloudContainer::setPushHandler(std::function<void(const QString&)> handler) {
    pushHandler_ = std::move(handler);
    if (!pushHandler_) {
        pushPoll_.stop();
        return;
    }
    // Where the store stands now is what later looks compare with (kept by the watcher alone).
    // The look runs later, so a commit landing in between would count as already seen: the data
    // version read here (a counter of the connection, when no call on another thread holds it)
    // tells the look whether one did, and then every subscription gets its push.
    std::optional<std::int64_t> versionNow;
    if (std::unique_lock lock(private_->callLock(), std::try_to_lock); lock.owns_lock())
        versionNow = connection_->dataVersion();
    watcher_->start([this, versionNow, gate = gate_] {
        // The state before the version: a commit between the two shows in the version, so it
        // is pushed now or by the next look, never counted as seen unannounced.
        lastSeenChange_ = visibleChangeState(*private_, *shared_).value_or(0);
        {
            const std::lock_guard lock(private_->callLock());
            dataVersion_ = connection_->dataVersion();
        }
        if (versionNow != dataVersion_) handBack(gate, allSubscriptionIDs(*private_, *shared_), false);
    });
    pushPoll_.start();
}

// Another connection's commit changes the data version; when the user can see a newer change,
// each of the user's subscriptions gets its push. The look runs on the watcher's thread, where
// waiting for a call of another thread or for another process's lock holds up nobody; a tick
// while a look runs is skipped.
void SqliteCloudContainer::pollForChanges() {
    if (lookRunning_) return;
    lookRunning_ = true;
    watcher_->start([this, gate = gate_] {
        std::vector<QString> ids;
        bool changed = false;
        {
            const std::lock_guard lock(private_->callLock());
            const std::int64_t version = connection_->dataVersion();
            changed = version != dataVersion_;
            dataVersion_ = version;
        }
        if (changed) ids = subscriptionsWithNewChanges(*private_, *shared_, lastSeenChange_);
        handBack(gate, std::move(ids), true);
    });
}

void SqliteCloudContainer::handBack(const std::shared_ptr<WatchGate>& gate, std::vector<QString> ids, bool endsLook) {
    const std::lock_guard lock(gate->mutex);
    if (!gate->open) return;
    QMetaObject::invokeMethod(
        this,
        [this, ids = std::move(ids), endsLook] {
            if (endsLook) lookRunning_ = false;
            auto handler = pushHandler_;
            for (const QString& id : ids)
                if (handler) handler(id);
        },
        Qt::QueuedConnection);
}

} // namespace cutova
