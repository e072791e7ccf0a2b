// Posts a feedback report to the endpoint over HTTPS and reports the outcome once, on the main
// thread. Redirects are followed by hand: one back to the endpoint's own origin (https, same host
// and port) re-posts the same JSON body; one to another https origin is followed as a GET
// without the body, so the report never travels to a host it was not meant for; one to plain
// http is not followed, and the redirect itself is the answer. One request per `send`; owned by
// the sheet, which may close while the request is still in flight (the request is not
// cancelled, its answer is dropped). Main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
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

enum class RedirectAction { repost, followWithGet, stop };

// What to do with a redirect from the endpoint to `target`.
RedirectAction feedbackRedirectAction(const QUrl& endpoint, const QUrl& target);

class FeedbackSender : public QObject {
    Q_OBJECT
  public:
    static constexpr int timeoutMilliseconds = 60000;
    static constexpr int maxRedirects = 10;

    explicit FeedbackSender(QObject* parent = nullptr);

    // Certificates trusted besides the system's (tests trust their loopback server's).
    void setExtraCaCertificates(QList<QSslCertificate> certificates) {
        extraCertificates_ = std::move(certificates);
    }

    void send(const QUrl& endpoint, const QByteArray& json,
              std::function<void(FeedbackSendResult)> completion);

  private:
    void start(const QUrl& url, bool post, int redirectsLeft);
    void finished(QNetworkReply* reply, bool post, int redirectsLeft);

    QNetworkAccessManager network_;
    QList<QSslCertificate> extraCertificates_;
    QUrl endpoint_;
    QByteArray body_;
    std::function<void(FeedbackSendResult)> completion_;
};

} // namespace cutova
