// One running editor per user and data folder: a later launch hands what it was asked to open to
// the running one over a local socket and ends, instead of opening a second window.
//
// The socket lives in the user's private runtime folder ($XDG_RUNTIME_DIR, else a private folder
// in the cache) and only this user may connect; its name is derived from the data folder, so
// editors on different data folders (tests, a second profile) do not meet. A message is one line
// of JSON, {"open": [...]}, of at most 1 MiB; the running editor answers "ok" once it has taken it.
// A socket left behind by an editor that crashed is replaced.
//
// The receiving side runs on the main thread; forward() blocks its caller and may run on any
// thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace cutova {

class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 maximumMessageBytes = 1 << 20;

    // The channel of this user's editor on the current data folder.
    static QString defaultSocketPath();

    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    const QString& socketPath() const { return socketPath_; }

    // Hands `arguments` to the editor listening on `socketPath`; true once it has taken them,
    // false when none is running (or it does not answer within `timeoutMs`).
    static bool forward(const QString& socketPath, const QStringList& arguments, int timeoutMs = 3000);

    // Starts taking later launches' arguments; false when the socket cannot be made (another
    // editor that answers holds it, or the folder is not usable).
    bool listen();
    bool isListening() const;

  signals:
    void argumentsReceived(const QStringList& arguments);

  private:
    void acceptConnection();

    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace cutova
