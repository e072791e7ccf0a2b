// A real HTTPS server on 127.0.0.1 for the feedback tests: a throwaway self-signed certificate
// made with openssl, one answer per request chosen by the test, and every request recorded.
// Runs on the test's main thread; requests are served while the test waits in an event loop.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/WaitFor.h"

namespace cutova::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct CannedResponse {
    int status = 200;
    QByteArray location; // sent as "Location" when not empty
    // A body of this many bytes announced and written as fast as the client takes it (0: "ok").
    qint64 streamBytes = 0;
    // When set, a 1,000-byte body is announced and one byte of it written every this many ms.
    int dripMilliseconds = 0;
    // When either is set, this body is sent with this content type, announced as `announcedLength`
    // bytes (the body's own length when negative) and the connection closed after it.
    QByteArray body;
    QByteArray contentType;
    qint64 announcedLength = -1;
};

// The certificate is shared by every server of the test run: making one takes a moment.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static const TestCertificate& shared() {
        static const TestCertificate made = [] {
            TestCertificate out;
            QTemporaryDir folder;
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", folder.filePath("key.pem"),
                           "-out", folder.filePath("cert.pem")});
            openssl.waitForFinished(60000);
            QFile cert(folder.filePath("cert.pem"));
            QFile key(folder.filePath("key.pem"));
            if (cert.open(QIODevice::ReadOnly)) out.certificate = QSslCertificate(cert.readAll());
            if (key.open(QIODevice::ReadOnly)) out.key = QSslKey(key.readAll(), QSsl::Ec);
            return out;
        }();
        return made;
    }
};

class LoopbackHttpsServer : public QObject {
  public:
    LoopbackHttpsServer() {
        const TestCertificate& tls = TestCertificate::shared();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls.certificate);
        config.setPrivateKey(tls.key);
        server_.setSslConfiguration(config);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost)) << server_.errorString().toStdString();
    }

    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    quint16 port() const { return server_.serverPort(); }

    // Answers requests in turn; once the list is used up, every request gets the last answer.
    std::vector<CannedResponse> responses = {CannedResponse{}};
    std::vector<RecordedRequest> requests;
    qint64 bodyBytesWritten = 0; // of streamed and dripped bodies, into the connection
    int openConnections = 0;

  private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.front().trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length) return;
            request.body = buffer->mid(headerEnd + 4, length);
            requests.push_back(request);
            const CannedResponse& answer = responses[std::min(requests.size(), responses.size()) - 1];
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            if (!answer.location.isEmpty()) reply += "Location: " + answer.location + "\r\n";
            if (!answer.contentType.isEmpty()) reply += "Content-Type: " + answer.contentType + "\r\n";
            if (!answer.body.isEmpty() && answer.streamBytes == 0) {
                const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size();
                socket->write(reply + "Content-Length: " + QByteArray::number(length) +
                              "\r\nConnection: close\r\n\r\n" + answer.body);
                socket->disconnectFromHost();
                return;
            }
            if (answer.streamBytes > 0) {
                socket->write(reply + "Content-Length: " + QByteArray::number(answer.streamBytes) + "\r\n\r\n");
                stream(socket, answer.streamBytes);
                return;
            }
            if (answer.dripMilliseconds > 0) {
                socket->write(reply + "Content-Length: 1000\r\n\r\n");
                auto* drip = new QTimer(socket);
                connect(drip, &QTimer::timeout, socket, [this, socket] {
                    socket->write("x", 1);
                    ++bodyBytesWritten;
                });
                drip->start(answer.dripMilliseconds);
                return;
            }
            // A 204 carries no body at all.
            reply += answer.status == 204 ? "Content-Length: 0\r\nConnection: close\r\n\r\n"
                                          : "Content-Length: 2\r\nConnection: close\r\n\r\nok";
            socket->write(reply);
            socket->disconnectFromHost();
        });
        ++openConnections;
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            --openConnections;
            socket->deleteLater();
        });
    }

    // Writes `total` zero bytes, the next chunk only once the connection has taken the last.
    void stream(QTcpSocket* socket, qint64 total) {
        auto left = std::make_shared<qint64>(total);
        const auto more = [this, socket, left] {
            static const QByteArray chunk(64 * 1024, '\0');
            while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 2 * chunk.size()) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                *left -= n;
                bodyBytesWritten += n;
            }
            if (*left == 0) socket->disconnectFromHost();
        };
        connect(static_cast<QSslSocket*>(socket), &QSslSocket::encryptedBytesWritten, socket, more);
        more();
    }

    QSslServer server_;
};

} // namespace cutova::testing
