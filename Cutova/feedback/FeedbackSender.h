// Posts a feedback report to the endpoint over HTTPS and reports the outcome once, on the main
// thread. Only an https address with a host is posted to; any other is refused without a
// connection. Redirects are followed by hand: one back to the endpoint's own origin (https, same
// host and port) re-posts the same JSON body. One to any other origin (another host or port, or
// plain http) is not followed, and the redirect itself is the answer, so the send fails: a 2xx
// counts only when the endpoint's own origin gave it.
// The answer's body is read and dropped, at most `maxResponseBytes` of it, and the whole send,
// redirects included, ends after `timeoutMilliseconds` at most, however slowly a server drips
// its answer. One request per `send`; owned by the sheet, which may close while the request is
// still in flight (the request is not cancelled, its answer is dropped). Main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkReply;

namespace cutova {

// How one send ended: a transport failure (no answer) or the final HTTP status.
struct FeedbackSendResult {
    std::optional<QString> transportError; // the error's description
    std::optional<int> httpStatus;
};

// The sheet's text for a failed send, or nothing when the report was accepted (a 2xx status):
// "Failed to send: <description>" without an answer, "Server error. Try Copy to Clipboard
// instead." for any other status.
std::optional<QString> feedbackFailureText(const FeedbackSendResult& result);

enum class RedirectAction { repost, stop };

// What to do with a redirect of `status` from the endpoint to `target`.
RedirectAction feedbackRedirectAction(const QUrl& endpoint, const QUrl& target, int status);

// An address a report may be posted to: https with a host.
bool isFeedbackEndpoint(const QUrl& url);

class FeedbackSender : public QObject {
    Q_OBJECT
  public:
    // The whole send, redirects included.
    static constexpr int timeoutMilliseconds = 60000;
    static constexpr int maxRedirects = 10;
    // The most of an answer's body that is read (and dropped): the status is all that matters.
    static constexpr qint64 maxResponseBytes = 64 * 1024;

    explicit FeedbackSender(QObject* parent = nullptr);
    ~FeedbackSender() override;

    // A shorter overall deadline, for tests.
    void setDeadline(int milliseconds) { deadlineMs_ = milliseconds; }

    // Certificates trusted besides the system's (tests trust their loopback server's).
    void setExtraCaCertificates(QList<QSslCertificate> certificates) {
        extraCertificates_ = std::move(certificates);
    }

    void send(const QUrl& endpoint, const QByteArray& json,
              std::function<void(FeedbackSendResult)> completion);

  private:
    void start(const QUrl& url, bool post, int redirectsLeft);
    void finished(QNetworkReply* reply, bool post, int redirectsLeft);
    void complete(FeedbackSendResult result);

    QNetworkAccessManager network_;
    QTimer* deadline_ = nullptr;
    int deadlineMs_ = timeoutMilliseconds;
    QPointer<QNetworkReply> current_;
    qint64 bodyBytesRead_ = 0;
    bool bodyCut_ = false;   // the answer was longer than the limit: the rest was not read
    bool timedOut_ = false;
    QList<QSslCertificate> extraCertificates_;
    QUrl endpoint_;
    QByteArray body_;
    std::function<void(FeedbackSendResult)> completion_;
};

} // namespace cutova
