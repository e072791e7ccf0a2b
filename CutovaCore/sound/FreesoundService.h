// The web sound search: pages of 20 results from the search proxy of the Freesound service,
// further pages on request, at most 60 requests in any 60 seconds, previews of a result, its
// preview downloaded into the cache folder "FreesoundCache" under Application Support, and a
// downloaded result placed on the timeline.
//
// Configuration comes from outside the program: the proxy's base address (an https address whose
// path is "/api") from the setting "freesoundProxyURL" or the environment variable
// CUTOVA_FREESOUND_PROXY, and the service's key from CUTOVA_FREESOUND_API_KEY only (sent as an
// "Authorization: Token" header, never stored). Without both, a search says it is not configured.
//
// A typed search waits 0.3 s for more typing; a newer search replaces the one in flight, which
// then publishes nothing; clearing the field withdraws any pending search. The rate limiter
// reserves a request's slot before waiting for it, so searches waiting together never exceed
// the limit. A search answer larger than `maxSearchBytes` is refused, one with more results than
// a page holds is cut to the page, and a search without its whole answer after
// `FreesoundTimeLimits::search` counts as unreachable, however slowly the server keeps sending.
//
// Previews and downloads are fetched only over https from the proxy's host or the configured
// preview hosts, redirects included, and must answer 2xx with an audio content type and at most
// `maxDownloadBytes`. Neither is trusted: the file is probed, and one that holds no decodable
// audio of a sensible length is refused with a message in `notice`. A download streams into a
// temporary file renamed into the cache once probed, so a failed one leaves nothing behind; a
// placed clip takes its length from the file, not from the search result. A preview streams into
// a private temporary file and plays once whole; one that stalls, or takes longer than its
// limit, stops with a message. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "sound/FreesoundTypes.h"
#include "sound/SoundPreviewPlayer.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QNetworkReply>

namespace cutova {

class TimelineViewModel;

struct FreesoundConfiguration {
    QUrl proxyBase;          // "https://host/api"
    QString apiKey;          // never written anywhere
    QStringList previewHosts; // besides the proxy's own host

    // The setting "freesoundProxyURL" (or CUTOVA_FREESOUND_PROXY), CUTOVA_FREESOUND_API_KEY and
    // CUTOVA_FREESOUND_PREVIEW_HOSTS (comma separated; the service's own CDN when unset).
    static FreesoundConfiguration fromEnvironment();
    bool isConfigured() const;
    // An address previews and downloads may be fetched from: https on the proxy's host or a
    // preview host.
    bool allowsMediaURL(const QUrl& url) const;
};

enum class FreesoundErrorKind { httpError, invalidQuery, invalidURL, unauthorized, rateLimited, proxyUnavailable, notConfigured };

// How long the network may take. A search must be answered whole within `search`; a preview may
// go `previewStall` without a byte and must be whole within `preview`.
struct FreesoundTimeLimits {
    int search = 20000;       // milliseconds
    int previewStall = 10000; // milliseconds
    int preview = 60000;      // milliseconds
};

struct FreesoundError {
    FreesoundErrorKind kind = FreesoundErrorKind::httpError;
    int status = 0; // of httpError
};

// The user's text for an error.
QString freesoundErrorMessage(const FreesoundError& error);
// The error a search answer's status stands for; none for 200.
std::optional<FreesoundError> freesoundStatusError(int status);

// The query words (trimmed query, then the category's term) strictly percent-encoded: only
// letters, digits and "-._~" stay as they are.
QString freesoundEncodedQuery(const QString& query, FreesoundCategory category);
// The whole search address, or none when it cannot be formed.
std::optional<QUrl> freesoundSearchURL(const QUrl& proxyBase, const QString& query, FreesoundCategory category,
                                       FreesoundSortOption sort, std::int64_t page);

// The length of the audio in a file, or none when it holds no decodable audio stream of a length
// a sound can have. Probes the file (blocking).
std::optional<double> freesoundSoundSeconds(const QString& path);

// At most `maximum` requests in any `window` seconds. `reserve` takes the next free slot at once
// (so callers waiting together each get their own) and says how long to wait for it.
class FreesoundRateLimiter {
  public:
    explicit FreesoundRateLimiter(std::function<double()> now, double window = 60.0, std::size_t maximum = 60);
    double reserve();
    const std::vector<double>& reservedTimes() const { return slots_; }

  private:
    std::function<double()> now_;
    double window_;
    std::size_t maximum_;
    std::vector<double> slots_; // oldest first
};

class FreesoundService : public QObject {
    Q_OBJECT
  public:
    static constexpr std::int64_t pageSize = 20;
    static constexpr int debounceMilliseconds = 300;
    static constexpr qint64 maxDownloadBytes = qint64(64) << 20;
    static constexpr qint64 maxSearchBytes = qint64(1) << 20;
    // Longer than any sound the service offers: a file that says more is not taken as a sound.

    // An empty cache folder means Application Support's "FreesoundCache"; an empty clock the
    // steady clock in seconds.
    explicit FreesoundService(FreesoundConfiguration configuration, QString cacheFolder = {},
                              SoundPreviewPlayerFactory players = {}, std::function<double()> clock = {},
                              QObject* parent = nullptr);
    ~FreesoundService() override;
    static FreesoundService& shared();

    ObjectWillChange objectWillChange;
    Published<std::vector<FreesoundSound>> results{objectWillChange};
    Published<bool> isSearching{objectWillChange, false};
    Published<std::optional<QString>> error{objectWillChange};
    Published<std::optional<FreesoundSound>> playingSound{objectWillChange};
    Published<std::map<std::int64_t, double>> downloadProgress{objectWillChange};
    Published<std::map<std::int64_t, QUrl>> downloadedFiles{objectWillChange};
    Published<std::int64_t> totalCount{objectWillChange, 0};
    // The last refused preview or download, for the user; the panel shows it and clears it.
    Published<std::optional<QString>> notice{objectWillChange};

    const FreesoundConfiguration& configuration() const { return configuration_; }
    void setExtraCaCertificates(QList<QSslCertificate> certificates) { extraCertificates_ = std::move(certificates); }
    void setTimeLimits(FreesoundTimeLimits limits) { limits_ = limits; }

    // Debounced: only the last of a burst of calls within 0.3 s is searched.
    void search(const QString& query, FreesoundCategory category, FreesoundSortOption sort);
    // Starts the search of one page now, replacing any search in flight.
    void performSearch(const QString& query, FreesoundCategory category, FreesoundSortOption sort, std::int64_t page);
    void loadNextPage();
    bool canLoadMore() const { return hasMorePages_ && !*isSearching; }
    // Withdraws a pending or running search; it publishes nothing.
    void cancelSearch();

    std::int64_t currentPage() const { return currentPage_; }
    bool hasMorePages() const { return hasMorePages_; }
    const FreesoundRateLimiter& rateLimiter() const { return rateLimiter_; }

    QString cacheDirectory() const;
    QString cacheFilePath(std::int64_t id) const;

    void togglePreview(const FreesoundSound& sound);
    void playPreview(const FreesoundSound& sound);
    void stopPreview();
    SoundPreviewPlayer& previewPlayer() { return *preview_; }
    // True while a preview's file is still on its way (`playingSound` is set meanwhile).
    bool isFetchingPreview() const { return previewReply_ != nullptr; }

    // The result's cache file, downloaded first when needed; `done` gets none on failure.
    void downloadSound(const FreesoundSound& sound, std::function<void(std::optional<QUrl>)> done = {});
    // Downloads when needed, then places the result at the playhead on a new audio track, as long
    // as the file measures; `done` says whether the timeline gained the clip.
    void addToTimeline(const FreesoundSound& sound, TimelineViewModel& timelineViewModel,
                       std::function<void(bool)> done = {});

  private:
    struct SearchRequest {
        QString query;
        FreesoundCategory category = FreesoundCategory::all;
        FreesoundSortOption sort = FreesoundSortOption::ratingDesc;
        std::int64_t page = 1;
    };
    void sendSearch(const SearchRequest& request, std::uint64_t generation);
    void finishSearch(QNetworkReply* reply, const SearchRequest& request, std::uint64_t generation);
    void failSearch(const QString& text, const QString& logLine, bool newSearch);
    QNetworkRequest networkRequest(const QUrl& url) const;
    void verifyRedirects(QNetworkReply* reply);
    void failDownload(const FreesoundSound& sound, const QString& reason);
    void failPreview(const FreesoundSound& sound, const QString& reason);
    void finishPreview(const FreesoundSound& sound, const QString& file);
    // The cache file of a result when it is there and holds a sound; a file that does not is
    // removed.
    std::optional<QUrl> playableCacheFile(std::int64_t id) const;

    FreesoundConfiguration configuration_;
    QString cacheFolder_;
    std::function<double()> clock_;
    QList<QSslCertificate> extraCertificates_;
    FreesoundTimeLimits limits_;
    QNetworkAccessManager network_;
    std::unique_ptr<SoundPreviewPlayer> preview_;
    FreesoundRateLimiter rateLimiter_;

    QTimer debounce_;
    SearchRequest debounced_;
    QTimer rateWait_;
    QPointer<QNetworkReply> searchReply_;
    QTimer searchDeadline_;
    QPointer<QNetworkReply> previewReply_;
    QTimer previewStall_;
    QTimer previewDeadline_;
    QString previewFile_; // the file of the preview fetched last, removed on the next stop
    std::uint64_t searchGeneration_ = 0;
    std::int64_t currentPage_ = 1;
    bool hasMorePages_ = false;
    QString lastQuery_;
    FreesoundCategory lastCategory_ = FreesoundCategory::all;
    FreesoundSortOption lastSort_ = FreesoundSortOption::ratingDesc;
};

} // namespace cutova
