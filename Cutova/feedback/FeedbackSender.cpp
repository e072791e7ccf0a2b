#include "feedback/FeedbackSender.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <utility>

namespace cutova {

std::optional<QString> feedbackFailureText(const FeedbackSendResult& result) {
    if (result.transportError) return QStringLiteral("Failed to send: ") + *result.transportError;
    if (result.httpStatus && *result.httpStatus >= 200 && *result.httpStatus <= 299) return std::nullopt;
    return QStringLiteral("Server error. Try Copy to Clipboard instead.");
}

namespace {
int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

RedirectAction feedbackRedirectAction(const QUrl& endpoint, const QUrl& target) {
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty())
        return RedirectAction::stop;
    // Host names compare whole and without regard to case, never by containment: a host that
    // merely includes the endpoint's name is somebody else's.
    const bool sameOrigin = target.host().compare(endpoint.host(), Qt::CaseInsensitive) == 0 &&
                            effectivePort(target) == effectivePort(endpoint);
    return sameOrigin ? RedirectAction::repost : RedirectAction::followWithGet;
}

FeedbackSender::FeedbackSender(QObject* parent) : QObject(parent) {}

void FeedbackSender::send(const QUrl& endpoint, const QByteArray& json,
                          std::function<void(FeedbackSendResult)> completion) {
    endpoint_ = endpoint;
    body_ = json;
    completion_ = std::move(completion);
    start(endpoint, true, maxRedirects);
}

void FeedbackSender::start(const QUrl& url, bool post, int redirectsLeft) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMilliseconds);
    if (!extraCertificates_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCertificates_);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = nullptr;
    if (post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = network_.post(request, body_);
    } else {
        reply = network_.get(request);
    }
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, post, redirectsLeft] { finished(reply, post, redirectsLeft); });
}

void FeedbackSender::finished(QNetworkReply* reply, bool post, int redirectsLeft) {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    FeedbackSendResult result;
    if (!status.isValid()) {
        // No HTTP answer at all: refused, unreachable, timed out, TLS failure.
        result.transportError = reply->errorString();
    } else {
        result.httpStatus = status.toInt();
        const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (location.isValid() && *result.httpStatus >= 300 && *result.httpStatus <= 399) {
            const QUrl target = reply->url().resolved(location.toUrl());
            const RedirectAction action = feedbackRedirectAction(endpoint_, target);
            if (action != RedirectAction::stop) {
                if (redirectsLeft == 0) {
                    result = {QStringLiteral("Too many redirects"), std::nullopt};
                } else {
                    // A GET once taken elsewhere stays a GET, even if it comes back home.
                    start(target, post && action == RedirectAction::repost, redirectsLeft - 1);
                    return;
                }
            }
        }
    }
    if (auto completion = std::exchange(completion_, {})) completion(result);
}

} // namespace cutova
