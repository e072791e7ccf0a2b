/*
 * Searches Freesound through a configured proxy, fetches previews and downloads, and hands probed
 * files to the player or the timeline. A search passes from the debounce timer through the rate
 * limiter to the network and ends in `finishSearch`; `searchGeneration_` marks which search is
 * current, so late callbacks of a replaced one do nothing. Preview and download bodies go to
 * temporary files under a size limit and are used only once they are complete and hold a sound.
 * Code that ends a reply on purpose records why on the reply itself, and the finished handlers
 * read that reason before Qt's own error.
 */
#include "sound/FreesoundService.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "media/MediaProbe.h"
#include "model/MediaReference.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <chrono>
#include <cmath>
#include <filesystem>

namespace cutova {
namespace {

const Logger& freesoundLog() {
    static const Logger log(QStringLiteral("FreesoundService"));
    return log;
}

// Goes into the search address as it stands, without encoding, so it may hold only characters that
// are valid in a query.
const char* const freesoundFieldList =
    "id,name,tags,username,license,duration,previews,num_downloads,avg_rating,type,channels,samplerate,filesize";

// Compared before and after an add to learn whether the timeline gained a clip; 0 when no project
// is open.
std::size_t freesoundAudioClipCount(const TimelineViewModel& timeline) {
    const AppState* state = timeline.appState();
    if (!state || !state->currentProject->has_value()) return 0;
    const Project* project = &**state->currentProject;
    std::size_t count = 0;
    for (const Track& track : project->timeline.audioTracks) count += track.clips.size();
    return count;
}

// Why a reply was ended on purpose, for its finished handler.
const char* const freesoundRefusalProperty = "freesoundRefusal";

void freesoundRefuse(QNetworkReply* reply, const QString& reason) {
    // The first reason wins: data may keep arriving until the queued abort runs, and a later
    // complaint must not replace the cause. A reason must not be empty, since empty text stands
    // for "not refused".
    if (!reply->property(freesoundRefusalProperty).toString().isEmpty()) return;
    reply->setProperty(freesoundRefusalProperty, reason);
    // Not from inside the reply's own signal: it aborts once that has returned.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

QString freesoundRefusal(const QNetworkReply* reply) { return reply->property(freesoundRefusalProperty).toString(); }

// What the status and headers of a preview or download answer say: nothing yet (no status, or a
// redirect, which is followed or refused on its own), why it cannot be used, or that its body may
// be read (an empty text).
std::optional<QString> freesoundMediaAnswerProblem(const QNetworkReply* reply, qint64 maximumBytes) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return std::nullopt;
    const int code = status.toInt();
    if (code >= 300 && code <= 399) return std::nullopt;
    if (code < 200 || code > 299) return QStringLiteral("the server answered %1").arg(code);
    // Compared by its beginning and in lower case, so "Audio/MPEG; x=1" passes and "text/html"
    // does not.
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    if (!type.startsWith(QStringLiteral("audio/")))
        return QStringLiteral("the server sent %1, not audio").arg(type.isEmpty() ? QStringLiteral("no type") : type);
    // A missing or unreadable length leaves `known` false; the size limit is then enforced while
    // the body arrives.
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Shifting by 20 bits divides by 1,048,576, so a limit of 52,428,800 bytes is shown as 50 MB.
    if (known && length > maximumBytes) return QStringLiteral("the file is larger than %1 MB").arg(maximumBytes >> 20);
    // An engaged optional with empty text: the body may be read. This differs from `std::nullopt`,
    // which means there is nothing to judge yet.
    return QString();
}

// Why a finished preview or download answer is not whole: refused, failed, or cut short of its
// announced length; empty when it is.
QString freesoundFinishedProblem(const QNetworkReply* reply, qint64 received) {
    // Asked first, because an abort also leaves a general "cancelled" error on the reply that
    // would hide the real reason.
    if (const QString refusal = freesoundRefusal(reply); !refusal.isEmpty()) return refusal;
    if (reply->error() != QNetworkReply::NoError) return reply->errorString();
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Without an announced length there is nothing to compare, and the answer counts as whole.
    if (known && received != length)
        return QStringLiteral("the answer ended after %1 of %2 bytes").arg(received).arg(length);
    return {};
}

// Replaces `target` with `file` in one step.
bool freesoundMoveInto(const QString& file, const QString& target) {
    std::error_code failure;
    // A rename replaces the target in one step only within one file system, so the temporary file
    // has to be made in the target's folder. The `failure` argument makes the call report errors
    // instead of throwing.
    std::filesystem::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData(), failure);
    return !failure;
}

// Separates "could not get through" from other failures, so the user is told to check the
// connection only when that may help.
bool freesoundIsUnreachable(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return true;
    default: return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration, addresses and errors

std::optional<double> freesoundSoundSeconds(const QString& path) {
    // Probes the file's content and gives its length, or nothing when it is not a usable sound.
    // Cache lookup, preview, download and placement all rely on this one test.
    const auto probe = probeMedia(QUrl::fromLocalFile(path));
    if (!probe) return std::nullopt;
    const auto audio = probe.value()->streamsOfType(TrackMediaType::audio);
    // Only the first audio stream is judged; it needs a positive sample rate and at least one
    // channel.
    if (audio.empty() || audio.front()->sampleRate <= 0 || audio.front()->channels <= 0) return std::nullopt;
    if (!probe.value()->duration.isNumeric()) return std::nullopt;
    const double seconds = probe.value()->duration.seconds();
    // The length must be finite, above 0 and at most `freesoundMaxSoundSeconds`, so a damaged
    // header cannot yield an endless or empty clip.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > freesoundMaxSoundSeconds) return std::nullopt;
    return seconds;
}

FreesoundConfiguration FreesoundConfiguration::fromEnvironment() {
    FreesoundConfiguration out;
    // The environment variable wins over the stored setting. With neither, the base is an empty
    // URL, which `isConfigured` rejects.
    QString base = qEnvironmentVariable("CUTOVA_FREESOUND_PROXY");
    if (base.isEmpty()) base = UserDefaults::standard().string(QStringLiteral("freesoundProxyURL")).value_or(QString());
    out.proxyBase = QUrl(base);
    out.apiKey = qEnvironmentVariable("CUTOVA_FREESOUND_API_KEY");
    // The default host applies only when the variable is not set at all; set to empty text, it
    // leaves just the proxy's own host. "a.org, b.org" gives two hosts, since blanks around each
    // are trimmed.
    const QString hosts = qEnvironmentVariable("CUTOVA_FREESOUND_PREVIEW_HOSTS", QStringLiteral("cdn.freesound.org"));
    for (const QString& host : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.previewHosts << host.trimmed();
    return out;
}

bool FreesoundConfiguration::isConfigured() const {
    // Requires https because each search sends the key in a header.
    return proxyBase.isValid() && proxyBase.scheme() == QStringLiteral("https") && !proxyBase.host().isEmpty() &&
           !apiKey.isEmpty();
}

// Decides which addresses media may be fetched from and where redirects may lead. Host names must
// match in full apart from case, so a subdomain of an allowed host is not covered.
bool FreesoundConfiguration::allowsMediaURL(const QUrl& url) const {
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return false;
    const QString host = url.host().toLower();
    if (proxyBase.isValid() && host == proxyBase.host().toLower() && url.port(443) == proxyBase.port(443)) return true;
    for (const QString& allowed : previewHosts)
        if (host == allowed.toLower()) return true;
    return false;
}

QString freesoundErrorMessage(const FreesoundError& error) {
    switch (error.kind) {
    case FreesoundErrorKind::httpError: return QStringLiteral("Server error (%1). Try again.").arg(error.status);
    case FreesoundErrorKind::invalidQuery: return QStringLiteral("Invalid search query.");
    case FreesoundErrorKind::invalidURL: return QStringLiteral("Could not build request URL.");
    case FreesoundErrorKind::unauthorized: return QStringLiteral("Search service temporarily unavailable.");
    case FreesoundErrorKind::rateLimited: return QStringLiteral("Rate limit reached. Please wait a moment.");
    case FreesoundErrorKind::proxyUnavailable: return QStringLiteral("Search service is not reachable. Check your connection.");
    case FreesoundErrorKind::notConfigured: return QStringLiteral("Sound search is not configured.");
    }
    return {};
}

// Anything but 200 is an error, including other 2xx codes, because a search needs a body to
// decode.
std::optional<FreesoundError> freesoundStatusError(int status) {
    if (status == 401 || status == 403) return FreesoundError{FreesoundErrorKind::unauthorized, status};
    if (status == 429) return FreesoundError{FreesoundErrorKind::rateLimited, status};
    if (status != 200) return FreesoundError{FreesoundErrorKind::httpError, status};
    return std::nullopt;
}

// The category's term is joined to the words before encoding, so both are escaped alike: "rain &
// wind" becomes "rain%20%26%20wind". A bare "&" would end the query and start a new parameter.
QString freesoundEncodedQuery(const QString& query, FreesoundCategory category) {
    QString words = query.trimmed();
    if (const auto term = freesoundSearchTerm(category)) words += QLatin1Char(' ') + *term;
    return QString::fromLatin1(words.toUtf8().toPercentEncoding());
}

std::optional<QUrl> freesoundSearchURL(const QUrl& proxyBase, const QString& query, FreesoundCategory category,
                                       FreesoundSortOption sort, std::int64_t page) {
    QString base = proxyBase.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QString text = base + QStringLiteral("/search?query=") + freesoundEncodedQuery(query, category) +
                         QStringLiteral("&fields=") + QLatin1StringView(freesoundFieldList) + QStringLiteral("&sort=") +
                         rawValue(sort) + QStringLiteral("&page_size=") + QString::number(FreesoundService::pageSize) +
                         QStringLiteral("&page=") + QString::number(page);
    // Strict mode rejects a malformed address instead of repairing it into something else.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

FreesoundRateLimiter::FreesoundRateLimiter(std::function<double()> now, double window, std::size_t maximum)
    : now_(std::move(now)), window_(window), maximum_(maximum) {}

// Books the next free time in a sliding window and returns the seconds to wait, 0 for at once.
// With a window of 60 and a maximum of 2, two calls at time 0 return 0. A third at time 10 must
// wait for the first to leave the window: 0 + 60 + 0.1 is 60.1, so it returns 50.1.
double FreesoundRateLimiter::reserve() {
    const double now = now_();
    // Slots booked for the future have a negative age and stay.
    std::erase_if(slots_, [&](double t) { return now - t >= window_; });
    double at = now;
    // Not earlier than the last booking, which keeps `slots_` in ascending order; the index below
    // depends on that.
    if (!slots_.empty()) at = std::max(at, slots_.back());
    // The booking `maximum_` places before the new one must have left the window. `maximum_` has
    // to be at least 1, as 0 would index past the end.
    if (slots_.size() >= maximum_) at = std::max(at, slots_[slots_.size() - maximum_] + window_ + 0.1);
    // Booked at once and not given back, so a search cancelled while waiting still uses up its
    // slot.
    slots_.push_back(at);
    return at - now;
}

// ---------------------------------------------------------------------------------------------
// The service

FreesoundService::FreesoundService(FreesoundConfiguration configuration, QString cacheFolder,
                                   SoundPreviewPlayerFactory players, std::function<double()> clock, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)),
      cacheFolder_(cacheFolder.isEmpty() ? applicationSupportDirectory() + QStringLiteral("/FreesoundCache")
                                         : std::move(cacheFolder)),
      clock_(clock ? std::move(clock)
                   : std::function<double()>([] {
                         // A steady clock, so changes to the system time neither shorten nor
                         // lengthen the waits.
                         return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                             .count();
                     })),
      preview_(std::make_unique<SoundPreviewPlayer>(std::move(players))), rateLimiter_(clock_) {
    // Single shot, and started anew by every `search` call, so it fires once the calls have paused
    // for the interval.
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMilliseconds);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        // Reads `debounced_` when the timer fires, so the latest request is the one that runs.
        performSearch(debounced_.query, debounced_.category, debounced_.sort, 1);
    });
    // Has no handler here: `performSearch` connects one for each wait, since it must carry that
    // wait's request.
    rateWait_.setSingleShot(true);
    // However slowly the server keeps sending, a search ends at its deadline.
    searchDeadline_.setSingleShot(true);
    // "late" is a code word for `finishSearch`, which turns it into the message for the user;
    // change both together.
    connect(&searchDeadline_, &QTimer::timeout, this, [this] {
        if (searchReply_) freesoundRefuse(searchReply_, QStringLiteral("late"));
    });
    previewStall_.setSingleShot(true);
    previewDeadline_.setSingleShot(true);
    // The shared service outlives the event loop: its preview file goes when the application quits.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { stopPreview(); });
    // Fires when no data has come for `previewStall` milliseconds, as `readyRead` restarts it.
    // Dividing by 1000.0 keeps fractions: 1500 is shown as 1.5 s.
    connect(&previewStall_, &QTimer::timeout, this, [this] {
        if (previewReply_)
            freesoundRefuse(previewReply_, QStringLiteral("no data arrived for %1 s").arg(limits_.previewStall / 1000.0));
    });
    // Started once per fetch and not extended, so a preview that trickles in steadily still ends.
    connect(&previewDeadline_, &QTimer::timeout, this, [this] {
        if (previewReply_)
            freesoundRefuse(previewReply_, QStringLiteral("it took longer than %1 s").arg(limits_.preview / 1000.0));
    });
}

FreesoundService::~FreesoundService() {
    if (searchReply_) searchReply_->abort();
    stopPreview();
}

FreesoundService& FreesoundService::shared() {
    // Not deleted, so the destructor does not run for this instance; the `aboutToQuit` connection
    // does the tidying instead.
    static FreesoundService* service = new FreesoundService(FreesoundConfiguration::fromEnvironment());
    return *service;
}

QString FreesoundService::cacheDirectory() const {
    // Made on each call, so a cache folder removed while the application runs comes back before
    // the next write.
    QDir().mkpath(cacheFolder_);
    return cacheFolder_;
}

QString FreesoundService::cacheFilePath(std::int64_t id) const {
    // The id alone names the file, which is how later runs find a sound downloaded earlier.
    return cacheDirectory() + QLatin1Char('/') + QString::number(id) + QStringLiteral(".mp3");
}

void FreesoundService::search(const QString& query, FreesoundCategory category, FreesoundSortOption sort) {
    // Overwrites a request that is still waiting and restarts the interval, so of several quick
    // calls only the last one searches.
    debounced_ = SearchRequest{query, category, sort, 1};
    debounce_.start();
}

// Ends a search at whatever stage it has reached: rate wait, transfer or debounce. It leaves the
// results and the error text alone.
void FreesoundService::cancelSearch() {
    debounce_.stop();
    rateWait_.stop();
    searchDeadline_.stop();
    // Drops the handler tied to the old request; otherwise it would still be connected when the
    // timer is next used.
    rateWait_.disconnect(this);
    // Makes callbacks that carry the old number recognise themselves as replaced.
    ++searchGeneration_;
    if (searchReply_) {
        // Disconnected first, because `abort` emits `finished` and would run `finishSearch` in the
        // middle of the cancel. That handler normally frees the reply, so it is freed here
        // instead.
        searchReply_->disconnect(this);
        searchReply_->abort();
        searchReply_->deleteLater();
    }
    searchReply_ = nullptr;
    isSearching = false;
}

void FreesoundService::performSearch(const QString& query, FreesoundCategory category, FreesoundSortOption sort,
                                     std::int64_t page) {
    const QString trimmed = query.trimmed();
    // Blank text returns before the cancel, so a search already running goes on.
    if (trimmed.isEmpty()) return;
    // Replaces whatever runs: its answer is dropped unread.
    const bool wasSearching = *isSearching;
    cancelSearch();
    // The cancel has just cleared the flag. A further page puts back the earlier value and does
    // not raise it itself; only a new search does.
    if (page != 1) isSearching = wasSearching;
    const bool newSearch = page == 1;
    if (newSearch) {
        // Remembered so `loadNextPage` can repeat the same search. The old results stay in place
        // until the new answer has been decoded.
        lastQuery_ = trimmed;
        lastCategory_ = category;
        lastSort_ = sort;
        currentPage_ = 1;
        isSearching = true;
        error = std::nullopt;
    }
    // Read after `cancelSearch` has raised the number; taken earlier, this search would look
    // replaced from the start.
    const std::uint64_t generation = searchGeneration_;
    const SearchRequest request{trimmed, category, sort, page};
    if (!configuration_.isConfigured()) {
        failSearch(freesoundErrorMessage({FreesoundErrorKind::notConfigured}),
                   QStringLiteral("Freesound error: no proxy address or key configured"), newSearch);
        return;
    }
    // Reserved only after the configuration check, so an unconfigured service uses up no slots.
    const double wait = rateLimiter_.reserve();
    if (wait <= 0) {
        sendSearch(request, generation);
        return;
    }
    connect(&rateWait_, &QTimer::timeout, this, [this, request, generation] {
        // One connection serves one wait, so it removes itself before sending.
        rateWait_.disconnect(this);
        if (generation == searchGeneration_) sendSearch(request, generation);
    });
    // Rounded up so the request does not leave early: a wait of 0.1004 s becomes 101 ms.
    rateWait_.start(int(std::ceil(wait * 1000.0)));
}

void FreesoundService::loadNextPage() {
    // `currentPage_` advances only when a page has been decoded, so calling this after a failed
    // page asks for the same page again.
    if (!hasMorePages_ || *isSearching) return;
    performSearch(lastQuery_, lastCategory_, lastSort_, currentPage_ + 1);
}

QNetworkRequest FreesoundService::networkRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    // With this policy Qt holds a redirect until `redirectAllowed` is emitted, so each request
    // made from this must also be given to `verifyRedirects`.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Milliseconds without any transfer. It starts over as data moves, which is why searches and
    // previews have their own overall deadlines.
    request.setTransferTimeout(30000);
    if (!extraCertificates_.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities, not put in their place.
        ssl.addCaCertificates(extraCertificates_);
        request.setSslConfiguration(ssl);
    }
    return request;
}

// A redirect is followed only to an https address the service may fetch from.
void FreesoundService::verifyRedirects(QNetworkReply* reply) {
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl& target) {
        const QUrl resolved = reply->url().resolved(target);
        if (configuration_.allowsMediaURL(resolved))
            emit reply->redirectAllowed();
        else
            freesoundRefuse(reply, QStringLiteral("the server sent it on to %1, an address sound search does not use")
                                       .arg(resolved.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                                                     QUrl::RemoveFragment)));
    });
}

void FreesoundService::sendSearch(const SearchRequest& request, std::uint64_t generation) {
    const auto url = freesoundSearchURL(configuration_.proxyBase, request.query, request.category, request.sort,
                                        request.page);
    if (!url) {
        failSearch(freesoundErrorMessage({FreesoundErrorKind::invalidURL}),
                   QStringLiteral("Freesound error: ") + freesoundErrorMessage({FreesoundErrorKind::invalidURL}),
                   request.page == 1);
        return;
    }
    QNetworkRequest networkRequest = this->networkRequest(*url);
    // Set on this request alone. Previews and downloads use `networkRequest` without it, so the
    // key is not attached to requests for preview hosts.
    networkRequest.setRawHeader("Authorization", "Token " + configuration_.apiKey.toUtf8());
    QNetworkReply* reply = network_.get(networkRequest);
    searchReply_ = reply;
    verifyRedirects(reply);
    const auto tooLarge = [reply](qint64 bytes) {
        if (bytes > maxSearchBytes) freesoundRefuse(reply, QStringLiteral("large"));
    };
    // An announced length over the limit ends the search before the body is fetched.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known) tooLarge(length);
    });
    // Counts what really arrives, for answers that announce no length.
    connect(reply, &QNetworkReply::downloadProgress, this, [tooLarge](qint64 received, qint64) { tooLarge(received); });
    // Set for the whole answer and not restarted by incoming data.
    searchDeadline_.start(limits_.search);
    // The request and its generation are captured by value, so the handler still knows what it
    // asked for if another search has started since.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, request, generation] { finishSearch(reply, request, generation); });
}

// Publishes the failure but keeps `results` and the page state, so the list already shown survives
// a failed page.
void FreesoundService::failSearch(const QString& text, const QString& logLine, bool newSearch) {
    (void)newSearch;
    isSearching = false;
    error = text;
    freesoundLog().error("%s", logLine);
}

void FreesoundService::finishSearch(QNetworkReply* reply, const SearchRequest& request, std::uint64_t generation) {
    // Comes before the generation check so a replaced reply is freed as well. Deletion is deferred
    // because this runs inside the reply's own signal.
    reply->deleteLater();
    if (generation != searchGeneration_) return; // replaced: publishes nothing
    searchReply_ = nullptr;
    searchDeadline_.stop();
    const bool newSearch = request.page == 1;
    // Our own reasons are examined before the network error, which would read as a mere
    // cancellation.
    const QString refusal = freesoundRefusal(reply);
    if (refusal == QStringLiteral("large")) {
        const QString why = QStringLiteral("the answer is larger than %1 MB.").arg(maxSearchBytes >> 20);
        failSearch(QStringLiteral("Search failed: ") + why, QStringLiteral("Freesound search failed: ") + why,
                   newSearch);
        return;
    }
    if (refusal == QStringLiteral("late")) {
        // The server was reached and began to answer: it is slow, not out of reach.
        const QString why = QStringLiteral("the search service did not finish answering within %1 s.")
                                .arg(limits_.search / 1000.0);
        failSearch(QStringLiteral("Search failed: ") + why + QStringLiteral(" Try again."),
                   QStringLiteral("Freesound search failed: ") + why, newSearch);
        return;
    }
    if (!refusal.isEmpty()) {
        failSearch(QStringLiteral("Search failed: ") + refusal + QLatin1Char('.'),
                   QStringLiteral("Freesound search failed: ") + refusal, newSearch);
        return;
    }
    if (reply->error() == QNetworkReply::TimeoutError || reply->error() == QNetworkReply::OperationCanceledError) {
        // Nothing of ours stopped it (that leaves a refusal): the transfer timeout did.
        const QString why = QStringLiteral("the search service stopped answering.");
        failSearch(QStringLiteral("Search failed: ") + why + QStringLiteral(" Try again."),
                   QStringLiteral("Freesound search failed: ") + why + QLatin1Char(' ') + reply->errorString(),
                   newSearch);
        return;
    }
    // Examined before the general error, since Qt also reports 4xx and 5xx answers as errors and
    // the status gives a clearer message.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        if (const auto failure = freesoundStatusError(status.toInt())) {
            const QString text = freesoundErrorMessage(*failure);
            failSearch(text, QStringLiteral("Freesound error: ") + text, newSearch);
            return;
        }
    }
    if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        // No status means no HTTP answer came at all, so the service counts as unreachable
        // whatever the error code says.
        if (freesoundIsUnreachable(reply->error()) || !status.isValid()) {
            failSearch(freesoundErrorMessage({FreesoundErrorKind::proxyUnavailable}),
                       QStringLiteral("Proxy unavailable: ") + reply->errorString(), newSearch);
        } else {
            failSearch(QStringLiteral("Search failed: ") + reply->errorString(),
                       QStringLiteral("Freesound search failed: ") + reply->errorString(), newSearch);
        }
        return;
    }
    auto page = decodeJson<FreesoundSearchResponse>(reply->readAll());
    if (!page) {
        failSearch(QStringLiteral("Search failed: ") + page.error().message(),
                   QStringLiteral("Freesound search failed: ") + page.error().message(), newSearch);
        return;
    }
    // A page holds what was asked for; more is the server ignoring the page size.
    if (page->results.size() > std::size_t(pageSize)) {
        freesoundLog().error("Freesound search '%s' sent %ld results for a page of %ld; the rest are dropped",
                             request.query, long(page->results.size()), long(pageSize));
        page->results.resize(std::size_t(pageSize));
    }
    // Page 1 replaces the list; later pages are appended in the server's order.
    if (newSearch) {
        results = page->results;
    } else {
        results.modify([&](std::vector<FreesoundSound>& all) {
            all.insert(all.end(), page->results.begin(), page->results.end());
        });
    }
    totalCount = page->count;
    // The presence of a `next` entry alone decides whether there are more pages; its value is not
    // used as an address.
    hasMorePages_ = page->next.has_value();
    currentPage_ = request.page;
    // Collected in a copy and published once below, so observers are told once and not for each
    // sound found.
    std::map<std::int64_t, QUrl> known = *downloadedFiles;
    bool found = false;
    for (const FreesoundSound& sound : page->results) {
        // Skips sounds already known, which saves opening and probing their files again.
        if (known.count(sound.id)) continue;
        if (const auto file = playableCacheFile(sound.id)) {
            known[sound.id] = *file;
            found = true;
        }
    }
    if (found) downloadedFiles = known;
    // Cleared last, when results, count and page state already belong together.
    isSearching = false;
    freesoundLog().info("Freesound search '%s' returned %ld results (page %ld)", request.query, long(page->count),
                        long(request.page));
}

// ---------------------------------------------------------------------------------------------
// Previews, downloads, placement

void FreesoundService::togglePreview(const FreesoundSound& sound) {
    if (*playingSound && (*playingSound)->id == sound.id)
        stopPreview();
    else
        playPreview(sound);
}

// Finds a sound stored by an earlier run. Existence is not enough: the file is probed, and one
// that fails is deleted so a later download can replace it.
std::optional<QUrl> FreesoundService::playableCacheFile(std::int64_t id) const {
    const QString path = cacheFilePath(id);
    if (!QFileInfo::exists(path)) return std::nullopt;
    if (freesoundSoundSeconds(path)) return QUrl::fromLocalFile(path);
    // Left by an older version that stored whatever arrived: it is no sound, so it goes.
    freesoundLog().error("Removed the cached file %s: it holds no playable sound", path);
    QFile::remove(path);
    return std::nullopt;
}

// Brings everything about a preview back to idle, and may be called when nothing plays. Starting,
// failing, quitting and destruction all pass through here.
void FreesoundService::stopPreview() {
    previewStall_.stop();
    previewDeadline_.stop();
    if (previewReply_) {
        // Disconnected before the abort, or its `finished` signal would report a failed preview
        // for a deliberate stop.
        previewReply_->disconnect(this);
        previewReply_->abort();
        previewReply_->deleteLater();
    }
    previewReply_ = nullptr;
    preview_->stop();
    // Removed after the player has stopped, since it may still be reading the file. Clearing the
    // name keeps a later stop from removing it again.
    if (!previewFile_.isEmpty()) QFile::remove(previewFile_);
    previewFile_.clear();
    playingSound = std::nullopt;
}

void FreesoundService::failPreview(const FreesoundSound& sound, const QString& reason) {
    freesoundLog().error("Preview failed for '%s': %s", sound.name, reason);
    stopPreview();
    // The notice is set after the stop. Passing both texts to one `arg` call fills the markers in
    // a single pass, so a "%2" inside a sound's name stays as it is.
    notice = QStringLiteral("Could not play the preview of '%1': %2.").arg(sound.name, reason);
}

void FreesoundService::finishPreview(const FreesoundSound& sound, const QString& file) {
    // The headers only claimed audio; the stored bytes are probed before the player gets them.
    if (!freesoundSoundSeconds(file)) return failPreview(sound, QStringLiteral("it is not playable audio"));
    preview_->play(
        QUrl::fromLocalFile(file), [this] { playingSound = std::nullopt; },
        [this, sound](const QString& reason) { failPreview(sound, reason); });
    freesoundLog().info("Playing preview for '%s'", sound.name);
}

// A downloaded result plays from its file. Otherwise the preview is fetched over the same checked
// path as a download into a private temporary file and played once whole; the row shows it
// playing meanwhile, and a fetch that stalls or fails ends it with a message.
void FreesoundService::playPreview(const FreesoundSound& sound) {
    // Also ends a fetch still under way, so at most one preview reply and one preview file exist
    // at a time.
    stopPreview();
    if (const auto known = downloadedFiles->find(sound.id); known != downloadedFiles->end()) {
        preview_->play(known->second, [this] { playingSound = std::nullopt; },
                       [this, sound](const QString& reason) { failPreview(sound, reason); });
        playingSound = sound;
        freesoundLog().info("Playing preview for '%s'", sound.name);
        return;
    }
    const QUrl url(sound.previews.previewHqMp3, QUrl::StrictMode);
    // Refused before any request goes out; redirects are later held to the same rule by
    // `verifyRedirects`.
    if (!configuration_.allowsMediaURL(url)) {
        freesoundLog().error("Preview address refused for '%s'", sound.name);
        notice = QStringLiteral("Could not play the preview of '") + sound.name +
                 QStringLiteral("': its address is not one of the sound service.");
        return;
    }
    // Shared by the handlers below, which keep it alive. When a stop drops their connections, the
    // last owner goes and the temporary file is deleted with it.
    auto file = std::make_shared<QTemporaryFile>(
        QDir(temporaryDirectory()).filePath(QStringLiteral("cutova-preview-XXXXXX")));
    if (!file->open()) {
        notice = QStringLiteral("Could not play the preview of '%1': %2.").arg(sound.name, file->errorString());
        return;
    }
    QNetworkReply* reply = network_.get(networkRequest(url));
    previewReply_ = reply;
    verifyRedirects(reply);
    // Set before any data has arrived, so a second toggle during the fetch stops it instead of
    // starting another.
    playingSound = sound;
    previewStall_.start(limits_.previewStall);
    previewDeadline_.start(limits_.preview);
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const auto problem = freesoundMediaAnswerProblem(reply, maxDownloadBytes);
        // Both "nothing known yet" and "may be read" let the fetch go on; only a real reason ends
        // it.
        if (problem && !problem->isEmpty()) freesoundRefuse(reply, *problem);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, file, received] {
        // Each arriving piece restarts the stall timer, while `previewDeadline_` keeps running.
        previewStall_.start(limits_.previewStall);
        const QByteArray chunk = reply->readAll();
        *received += chunk.size();
        // Counted from the bytes received, because the announced length may be missing.
        if (*received > maxDownloadBytes)
            return freesoundRefuse(reply, QStringLiteral("the file is larger than %1 MB").arg(maxDownloadBytes >> 20));
        // A short write, as on a full disk, ends the fetch; a file with a gap must not reach the
        // player.
        if (file->write(chunk) != chunk.size()) freesoundRefuse(reply, file->errorString());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, received, sound] {
        reply->deleteLater();
        // Cleared before `failPreview` can run, whose `stopPreview` would otherwise abort a reply
        // that has already finished.
        previewReply_ = nullptr;
        previewStall_.stop();
        previewDeadline_.stop();
        QString reason = freesoundFinishedProblem(reply, *received);
        // Brings buffered bytes to disk, because the probe and the player open the file by name.
        if (reason.isEmpty() && !file->flush()) reason = file->errorString();
        if (!reason.isEmpty()) return failPreview(sound, reason);
        // The file stays until the next stop or play; the player reads it meanwhile.
        file->setAutoRemove(false);
        file->close();
        previewFile_ = file->fileName();
        finishPreview(sound, previewFile_);
    });
}

// Erases the progress entry, so the sound no longer counts as being downloaded. It does not call
// `done`; that stays with the caller.
void FreesoundService::failDownload(const FreesoundSound& sound, const QString& reason) {
    downloadProgress.modify([&](std::map<std::int64_t, double>& progress) { progress.erase(sound.id); });
    freesoundLog().error("Download failed for '%s': %s", sound.name, reason);
    notice = QStringLiteral("Could not download '%1': %2.").arg(sound.name, reason);
}

// `done` may run before this returns, when the file is known, cached or refused, or later from the
// finished handler. Callers have to cope with both.
void FreesoundService::downloadSound(const FreesoundSound& sound, std::function<void(std::optional<QUrl>)> done) {
    // An empty callback is replaced by one that does nothing, so the paths below can call it
    // without a test.
    if (!done) done = [](std::optional<QUrl>) {};
    if (const auto known = downloadedFiles->find(sound.id); known != downloadedFiles->end()) {
        done(known->second);
        return;
    }
    const QUrl url(sound.previews.previewHqMp3, QUrl::StrictMode);
    // An address that cannot be parsed, such as an empty one, ends without a notice; a valid one
    // that is not allowed gets a notice below.
    if (!url.isValid()) {
        done(std::nullopt);
        return;
    }
    if (!configuration_.allowsMediaURL(url)) {
        failDownload(sound, QStringLiteral("its address is not an https address of the sound service"));
        done(std::nullopt);
        return;
    }
    const QString path = cacheFilePath(sound.id);
    // A file from an earlier run is used without a request and recorded, so the next call is
    // answered by the lookup at the top.
    if (const auto cached = playableCacheFile(sound.id)) {
        downloadedFiles.modify([&](auto& files) { files[sound.id] = *cached; });
        done(*cached);
        return;
    }
    // An entry of 0.0 marks the download as begun before the first byte arrives.
    downloadProgress.modify([&](auto& progress) { progress[sound.id] = 0.0; });

    QNetworkReply* reply = network_.get(networkRequest(url));
    verifyRedirects(reply);
    // Written beside the cache file (hidden) and moved over it once whole and probed; removed
    // otherwise.
    auto file = std::make_shared<QTemporaryFile>(cacheDirectory() + QStringLiteral("/.download-XXXXXX"));
    auto expected = std::make_shared<qint64>(0);
    auto received = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, file, expected, sound] {
        const auto problem = freesoundMediaAnswerProblem(reply, maxDownloadBytes);
        // No usable status yet, or a redirect: the file stays closed, and `readyRead` ignores data
        // while it is.
        if (!problem) return;
        if (!problem->isEmpty()) return freesoundRefuse(reply, *problem);
        // Progress is measured against the announced length, or else against the search result's
        // `filesize` held between 0 and the limit. If both are missing, `expected` is 0 and no
        // progress is published.
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        *expected = known && length > 0 ? length : std::clamp<qint64>(sound.filesize, 0, maxDownloadBytes);
        // The headers may be reported more than once, so the file is opened only the first time.
        if (!file->isOpen() && !file->open()) freesoundRefuse(reply, file->errorString());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, file, expected, received, sound] {
        // Keeps the body of a refused or redirecting answer out of the file.
        if (!freesoundRefusal(reply).isEmpty() || !file->isOpen()) return;
        const QByteArray chunk = reply->readAll();
        *received += chunk.size();
        if (*received > maxDownloadBytes)
            return freesoundRefuse(reply, QStringLiteral("the file is larger than %1 MB").arg(maxDownloadBytes >> 20));
        if (file->write(chunk) != chunk.size()) return freesoundRefuse(reply, file->errorString());
        if (*expected > 0) {
            const double fraction = double(*received) / double(*expected);
            const auto stored = downloadProgress->find(sound.id);
            const double before = stored == downloadProgress->end() ? 0.0 : stored->second;
            // Published only when the whole percent changes: 1,500 of 100,000 bytes moves it from
            // 0 to 1, and 1,900 is still 1, so nothing is sent. The cap at 1.0 covers a body
            // longer than expected.
            if (std::floor(std::min(fraction, 1.0) * 100) != std::floor(before * 100))
                downloadProgress.modify([&](auto& progress) { progress[sound.id] = std::min(fraction, 1.0); });
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, file, received, sound, path, done] {
        reply->deleteLater();
        // The steps below form a chain: each runs only while `reason` is empty, so the first
        // failure is the one reported and nothing is moved into the cache after it.
        QString reason = freesoundFinishedProblem(reply, *received);
        if (reason.isEmpty() && !file->isOpen()) reason = QStringLiteral("the server sent no file");
        // The probe opens the file by name, so buffered bytes must be on disk first.
        if (reason.isEmpty() && !file->flush()) reason = file->errorString();
        // Whatever the server called it, only a file that holds a sound is kept.
        if (reason.isEmpty() && !freesoundSoundSeconds(file->fileName()))
            reason = QStringLiteral("it is not playable audio");
        if (reason.isEmpty() && !freesoundMoveInto(file->fileName(), path))
            reason = QStringLiteral("it could not be stored in %1").arg(QFileInfo(path).path());
        if (!reason.isEmpty()) {
            failDownload(sound, reason); // the temporary file goes with its last owner
            done(std::nullopt);
            return;
        }
        file->setAutoRemove(false); // moved into place
        const QUrl stored = QUrl::fromLocalFile(path);
        // Progress and file are both published before `done` runs, so the callback finds the
        // download already recorded.
        downloadProgress.modify([&](auto& progress) { progress[sound.id] = 1.0; });
        downloadedFiles.modify([&](auto& files) { files[sound.id] = stored; });
        freesoundLog().info("Downloaded '%s' to cache", sound.name);
        done(stored);
    });
}

void FreesoundService::addToTimeline(const FreesoundSound& sound, TimelineViewModel& timelineViewModel,
                                     std::function<void(bool)> done) {
    // Becomes null if the timeline is destroyed while the download runs; a plain reference
    // captured here would then dangle.
    QPointer<TimelineViewModel> timeline(&timelineViewModel);
    downloadSound(sound, [this, sound, timeline, done](std::optional<QUrl> file) {
        bool added = false;
        // The clip is as long as the file: the search result's length is only the server's word.
        const std::optional<double> seconds = file ? freesoundSoundSeconds(file->toLocalFile()) : std::nullopt;
        if (!file) {
            error = QStringLiteral("Failed to download '") + sound.name + QStringLiteral("'");
        } else if (!seconds) {
            freesoundLog().error("Cannot add '%s': %s holds no playable sound", sound.name, file->toLocalFile());
            // Deleted only when it is this sound's own cache file. The two entries below are
            // dropped as well, so the next attempt fetches the sound again and does not return the
            // bad file.
            if (file->toLocalFile() == cacheFilePath(sound.id)) QFile::remove(file->toLocalFile());
            downloadedFiles.modify([&](auto& files) { files.erase(sound.id); });
            downloadProgress.modify([&](auto& progress) { progress.erase(sound.id); });
            error = QStringLiteral("Failed to download '") + sound.name + QStringLiteral("'");
        } else if (timeline) {
            // The counts before and after show whether the timeline accepted the clip.
            const std::size_t before = freesoundAudioClipCount(*timeline);
            timeline->addClipAtPlayhead(MediaReference(*file, sound.name, *seconds, MediaType::audio));
            added = freesoundAudioClipCount(*timeline) > before;
            if (added) freesoundLog().info("Added '%s' to timeline", sound.name);
        }
        // Runs on every outcome, with false when the download failed, the timeline is gone or the
        // clip was refused.
        if (done) done(added);
    });
}

} // namespace cutova
