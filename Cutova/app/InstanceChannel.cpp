/*
 * Carries a later launch's arguments to the running editor as one line of JSON, answered by the
 * line "ok". forward() is the sending side and blocks through connecting, writing and reading the
 * reply. listen() opens the receiving side, where acceptConnection() gives each connection its
 * handlers and a complete message ends in argumentsReceived.
 */
#include "app/InstanceChannel.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "recording/RecordingService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

namespace cutova {

namespace {

const Logger& channelLog() {
    static const Logger log(QStringLiteral("AppDelegate"));
    return log;
}

} // namespace

QString InstanceChannel::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        folder = runtime;
    } else {
        // Without a runtime folder, a folder of our own that only this user can enter.
        folder = cachesDirectory() + QStringLiteral("/instance");
        QDir().mkpath(cachesDirectory());
        // The empty path means that there is no channel: forward() and listen() both return false
        // for it.
        if (!ensurePrivateRecordingFolder(folder)) return QString();
    }
    // The same data folder always gives the same name. 16 of the 64 hex digits are enough to tell
    // folders apart and keep the path short, as local socket paths have a small length limit.
    const QByteArray key = QCryptographicHash::hash(applicationSupportDirectory().toUtf8(), QCryptographicHash::Sha256);
    return folder + QStringLiteral("/cutova-") + QString::fromLatin1(key.toHex().left(16)) + QStringLiteral(".sock");
}

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

InstanceChannel::~InstanceChannel() = default;

// The timeout bounds each wait, not the whole call: with 3000, connecting, writing and each wait
// for the reply may take up to three seconds apiece.
bool InstanceChannel::forward(const QString& socketPath, const QStringList& arguments, int timeoutMs) {
    if (socketPath.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) return false;
    const QJsonObject message{{QStringLiteral("open"), QJsonArray::fromStringList(arguments)}};
    // The newline ends the message. Compact JSON contains none itself, since line breaks inside
    // strings are escaped.
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine().trimmed() == "ok";
}

bool InstanceChannel::listen() {
    if (socketPath_.isEmpty()) return false;
    // An editor that answers keeps its socket (listening with access options would replace it);
    // one left behind by a crash is removed.
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(500)) return false;
    }
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        channelLog().error("Cannot take later launches: %s", server_->errorString());
        // Cleared so that isListening() reports false after a failed start.
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (server_->hasPendingConnections()) acceptConnection();
    });
    return true;
}

bool InstanceChannel::isListening() const {
    return server_ && server_->isListening();
}

void InstanceChannel::acceptConnection() {
    QLocalSocket* socket = server_->nextPendingConnection();
    if (!socket) return;
    // Covers both endings, since abort() and a normal disconnect each lead to this signal.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // readyRead may come with only part of a line, which is left in the buffer until the rest
        // arrives. This check bounds that wait: more than 1 MiB without a newline ends the
        // connection.
        if (socket->bytesAvailable() > maximumMessageBytes && !socket->canReadLine()) {
            channelLog().error("Dropped an oversized message from a later launch");
            socket->abort();
            return;
        }
        if (!socket->canReadLine()) return;
        // A complete line longer than the limit is cut here, no longer parses as JSON and is
        // dropped as malformed below.
        const QByteArray line = socket->readLine(maximumMessageBytes);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonValue open = document.object().value(QStringLiteral("open"));
        if (!document.isObject() || !open.isArray()) {
            channelLog().error("Dropped a malformed message from a later launch");
            socket->abort();
            return;
        }
        // Entries that are not strings are skipped, and an empty list is still acknowledged and
        // passed on.
        QStringList arguments;
        for (const QJsonValue& value : open.toArray())
            if (value.isString()) arguments << value.toString();
        // The reply goes out before the signal, so the later launch, which is blocked in
        // forward(), need not wait while the receivers open files.
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        emit argumentsReceived(arguments);
    });
}

} // namespace cutova
