// The embedded cloud backend: the whole cloud database in one SQLite file in a folder, needing
// nothing installed. A second container opened on the same folder (another editor instance) acts
// as another device of the same user, and is told of the first one's changes through the
// subscriptions' pushes. Made and watched on one thread; its databases may be called from any
// (one call at a time).
#pragma once

#include "cloud/CloudDatabase.h"
#include "cloud/SqlCloudDatabase.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <mutex>

namespace cutova {


class SqliteCloudContainer : public QObject, public CloudContainer {
    Q_OBJECT
  public:
    static constexpr const char* fileName = "cloud.sqlite3";
    static constexpr int pushPollMilliseconds = 250;

    // Opens (creating when missing) the store in `folder`, made private to the user (0700), for
    // `userName`. A store that cannot be opened makes every call fail with a readable error.
    SqliteCloudContainer(QString folder, QString userName, CloudStoreOptions options = {},
                         QString containerIdentifier = QStringLiteral("iCloud.com.cutova.app"), QObject* parent = nullptr);
    ~SqliteCloudContainer() override;

    const QString& containerIdentifier() const override { return identifier_; }
    const QString& userName() const override { return user_; }
    CloudDatabase& privateCloudDatabase() override { return *private_; }
    CloudDatabase& sharedCloudDatabase() override { return *shared_; }
    CloudResult<CloudAccountStatus> accountStatus() override;
    void setPushHandler(std::function<void(const QString&)> handler) override;

    SqlCloudDatabase& privateStore() { return *private_; }
    SqlCloudDatabase& sharedStore() { return *shared_; }

  private:
    class Connection;
    struct WatchGate;
    void pollForChanges();
    // From the watcher's thread: pushes `ids` on the container's thread, unless the container
    // has gone by then; `endsLook` marks the poll's look as finished there.
    void handBack(const std::shared_ptr<WatchGate>& gate, std::vector<QString> ids, bool endsLook);

    QString folder_;
    QString user_;
    QString identifier_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<SqlCloudDatabase> private_;
    std::unique_ptr<SqlCloudDatabase> shared_;
    std::function<void(const QString&)> pushHandler_;
    QTimer pushPoll_;
    // Closed when the container goes: a look that ends afterwards hands nothing back.
    struct WatchGate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<WatchGate> gate_ = std::make_shared<WatchGate>();
    bool lookRunning_ = false;
    std::int64_t dataVersion_ = -1;   // the watcher's alone
    std::int64_t lastSeenChange_ = 0; // the watcher's alone
    // Looks at the store for the push handler, off the container's thread; last, so it ends first.
    std::unique_ptr<QThreadPool> watcher_;
};

} // namespace cutova
