// The multi-user cloud backend: a PostgreSQL server where each user is a database role. The
// server enforces who reaches what with row-level security (a user's own zones, and the zones
// shared with them at the share's permission); change tags are row versions checked in the update
// itself, change tokens come from a per-zone change log, and pushes travel over LISTEN/NOTIFY.
// Made and watched on one thread; its databases may be called from any (one call at a time).
#pragma once

#include "cloud/CloudDatabase.h"
#include "cloud/SqlCloudDatabase.h"
#include "foundation/Result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

namespace cutova {


struct PostgresConnectionSettings {
    QString host; // a host name, or the folder of the server's Unix socket
    int port = 5432;
    QString database;
    QString user;
    QString password;
    // libpq's TLS settings: "disable" ... "verify-full", and the certificate of the authority that
    // signed the server's (empty: libpq's defaults).
    QString sslMode;
    QString sslRootCert;
    bool operator==(const PostgresConnectionSettings&) const = default;
};

class PostgresCloudContainer : public QObject, public CloudContainer {
    Q_OBJECT
  public:
    // Connects as the settings' user; a server that cannot be reached makes calls fail with
    // network errors until it can (each call tries to connect again).
    explicit PostgresCloudContainer(PostgresConnectionSettings settings, CloudStoreOptions options = {},
                                    QString containerIdentifier = QStringLiteral("iCloud.com.cutova.app"),
                                    QObject* parent = nullptr);
    ~PostgresCloudContainer() override;

    const QString& containerIdentifier() const override { return identifier_; }
    const QString& userName() const override { return settings_.user; }
    CloudDatabase& privateCloudDatabase() override { return *private_; }
    CloudDatabase& sharedCloudDatabase() override { return *shared_; }
    CloudResult<CloudAccountStatus> accountStatus() override;
    void setPushHandler(std::function<void(const QString&)> handler) override;

    SqlCloudDatabase& privateStore() { return *private_; }
    SqlCloudDatabase& sharedStore() { return *shared_; }

    // Runs one statement as this container's user, for tests that show what the server itself
    // allows; rows come back as text.
    Result<std::vector<std::vector<QString>>, QString> runAsUser(const QString& sql, const std::vector<QString>& params);

    // What the push watcher did so far: notifications received (read on the listener's thread),
    // wake-ups handed to this container's thread (however many notifications came at once, one
    // waits there at a time), looks at the store, and whether a look is waiting for its turn (for
    // tests).
    struct PushWatchCounts {
        std::uint64_t wakeUps = 0;
        std::uint64_t handedOver = 0;
        std::uint64_t looks = 0;
        bool lookPending = false;
    };
    PushWatchCounts pushWatchCounts() const {
        return {wakeUps_->load(), handedOver_, looks_, pollPending_ || lookRunning_};
    }

    // --- administration (as the server's superuser)
    // Creates (or brings up to date) the tables, the change sequence, the access rules and the
    // group role of the users, from the schema file that scripts/cloud-setup runs too.
    static Result<void> installSchema(const PostgresConnectionSettings& admin);
    // How long the client waits: to sign in, for one statement, and for another session's lock.
    static constexpr int connectTimeoutSeconds = 5;
    static constexpr int statementTimeoutMilliseconds = 30000;
    static constexpr int lockTimeoutMilliseconds = 5000;
    static constexpr int relistenMilliseconds = 2000;
    // The least time between two looks for changes, however many wake-ups arrive.
    static constexpr int minimumPollMilliseconds = 250;
    // The most time between two looks while nothing wakes the watcher: a change is seen this late
    // at worst when its notice never comes (the notification queue full, the listener away).
    static constexpr int fallbackPollMilliseconds = 5000;

    // Creates a user role that may sign in with the password, with the connection limit, idle
    // timeouts and the one database of an account (after installSchema).
    static Result<void> createUser(const PostgresConnectionSettings& admin, const QString& user, const QString& password);

  private:
    class Connection;
    struct ListenGate {
        std::mutex mutex;
        bool open = true; // closed when the container goes
    };
    // One listener's thread and this container's word to it.
    struct Listener {
        std::atomic<bool> stop{false};
        std::atomic<bool> wakeWaiting{false}; // a wake-up handed over and not yet taken
    };
    void listen();
    void stopListening();
    // Runs `work` on the container's thread, unless the container or the listener went meanwhile.
    static void handOver(const std::shared_ptr<ListenGate>& gate, PostgresCloudContainer* container,
                         const std::shared_ptr<Listener>& listener, std::function<void()> work);
    void relistenLater();
    void pollForChanges();

    PostgresConnectionSettings settings_;
    QString identifier_;
    std::unique_ptr<Connection> connection_;
    std::shared_ptr<Listener> listener_;
    std::unique_ptr<QTimer> fallbackPoll_;
    std::unique_ptr<SqlCloudDatabase> private_;
    std::unique_ptr<SqlCloudDatabase> shared_;
    std::function<void(const QString&)> pushHandler_;
    std::int64_t lastSeenChange_ = 0; // the watcher's alone
    bool relistenPending_ = false;
    bool pollPending_ = false;
    bool lookRunning_ = false;
    bool lookAgain_ = false;
    QElapsedTimer lastPoll_;
    std::shared_ptr<std::atomic<std::uint64_t>> wakeUps_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t handedOver_ = 0;
    std::uint64_t looks_ = 0;
    std::shared_ptr<ListenGate> listenGate_ = std::make_shared<ListenGate>();
    bool storeIDKnown_ = false;
    // Looks at the store for the push handler, off the container's thread; last, so it ends first.
    std::unique_ptr<QThreadPool> watcher_;
};

} // namespace cutova
