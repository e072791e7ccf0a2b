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

bool isFeedbackEndpoint(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

RedirectAction feedbackRedirectAction(const QUrl& endpoint, const QUrl& target, int status) {
    if (!isFeedbackEndpoint(target)) return RedirectAction::stop;
    // Host names compare whole and without regard to case, never by containment: a host that
    // merely includes the endpoint's name is somebody else's.
    const bool sameOrigin = target.host().compare(endpoint.host(), Qt::CaseInsensitive) == 0 &&
                            effectivePort(target) == effectivePort(endpoint);
    // Another origin's answer says nothing about whether the endpoint took the report, whatever
    // the status: the redirect itself is the endpoint's answer.
    (void)status;
    return sameOrigin ? RedirectAction::repost : RedirectAction::stop;
}

FeedbackSender::FeedbackSender(QObject* parent) : QObject(parent) {
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        if (current_) current_->abort(); // its finished signal reports the time-out
    });
}

FeedbackSender::~FeedbackSender() {
    if (current_) {
        current_->disconnect(this);
        current_->abort();
    }
}

void FeedbackSender::send(const QUrl& endpoint, const QByteArray& json,
                          std::function<void(FeedbackSendResult)> completion) {
    endpoint_ = endpoint;
    body_ = json;
    completion_ = std::move(completion);
    timedOut_ = false;
    if (!isFeedbackEndpoint(endpoint)) {
        // Reported on a later turn, as every other outcome is.
        QTimer::singleShot(0, this, [this] {
            complete({QStringLiteral("the feedback address is not an https address"), std::nullopt});
        });
        return;
    }
    deadline_->start(deadlineMs_);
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
    current_ = reply;
    bodyBytesRead_ = 0;
    bodyCut_ = false;
    // The body is read as it comes and dropped; past the limit the transfer is cut off. The
    // reply's own buffer is kept as small, so it cannot grow behind the reads either.
    reply->setReadBufferSize(maxResponseBytes);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        char sink[16 * 1024];
        qint64 got = 0;
        while ((got = reply->read(sink, sizeof sink)) > 0)
            bodyBytesRead_ += got;
        if (bodyBytesRead_ > maxResponseBytes && !bodyCut_) {
            bodyCut_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, post, redirectsLeft] { finished(reply, post, redirectsLeft); });
}

void FeedbackSender::finished(QNetworkReply* reply, bool post, int redirectsLeft) {
    reply->deleteLater();
    if (current_ == reply) current_ = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    FeedbackSendResult result;
    if (timedOut_) {
        result.transportError = QStringLiteral("no answer within %1 seconds").arg(deadlineMs_ / 1000.0);
    } else if (!status.isValid()) {
        // No HTTP answer at all: refused, unreachable, timed out, TLS failure.
        result.transportError = reply->errorString();
    } else {
        // An answer cut off after the limit still carried its status.
        result.httpStatus = status.toInt();
        const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (location.isValid() && *result.httpStatus >= 300 && *result.httpStatus <= 399) {
            const QUrl target = reply->url().resolved(location.toUrl());
            const RedirectAction action = feedbackRedirectAction(endpoint_, target, *result.httpStatus);
            if (action == RedirectAction::repost) {
                if (redirectsLeft == 0) {
                    result = {QStringLiteral("Too many redirects"), std::nullopt};
                } else {
                    start(target, post, redirectsLeft - 1);
                    return;
                }
            }
        }
    }
    complete(result);
}

void FeedbackSender::complete(FeedbackSendResult result) {
    deadline_->stop();
    if (auto completion = std::exchange(completion_, {})) completion(result);
}

} // namespace cutova
