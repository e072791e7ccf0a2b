// The web sound search against a real HTTPS server on loopback with a self-signed certificate:
// the answer's strict decoding, the request address, debounce, the rate limiter on an injected
// clock, the status texts, cancellation, and downloads that store only a whole audio answer; and
// hostile answers (bytes that are no sound, absurd lengths, 12,000 results, a trickling body, a
// stalled preview), each with why its outcome is right.
#include "core/timeline/TimelineTestSupport.h"
#include "sound/FreesoundService.h"

#include "app/feedback/LoopbackHttpsServer.h"
#include "support/RunQueueWait.h"
#include "foundation/Paths.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using namespace cutova::testing;


QByteArray resultJson(std::int64_t id, const QString& previewURL = QStringLiteral("https://cdn.example/a.mp3"),
                      const QString& license = QStringLiteral("Creative Commons 0")) {
    return QStringLiteral(R"({"id":%1,"name":"Sound %1","tags":["rain"],"username":"someone","license":"%3",)"
                          R"("duration":3.5,"previews":{"preview-hq-mp3":"%2","preview-lq-mp3":"%2"},)"
                          R"("num_downloads":4,"avg_rating":3.96,"type":"mp3","channels":2,"samplerate":44100,)"
                          R"("filesize":1000})")
        .arg(id)
        .arg(previewURL, license)
        .toUtf8();
}

QByteArray pageJson(std::int64_t count, const std::vector<QByteArray>& results, bool next = false) {
    QByteArray out = "{\"count\":" + QByteArray::number(count) + (next ? ",\"next\":\"https://x/2\"" : "") +
                     ",\"results\":[";
    for (std::size_t i = 0; i < results.size(); ++i) out += (i ? "," : "") + results[i];
    return out + "]}";
}

TEST(FreesoundTypesTest, TheAnswerDecodesStrictly) {
    const QByteArray good = resultJson(1);
    struct Case {
        const char* what;
        QByteArray json;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"no next or previous", R"({"count":5,"results":[]})", true},
        {"null next", R"({"count":5,"next":null,"previous":null,"results":[]})", true},
        {"extra keys", R"({"count":1,"x":2,"results":[)" + good.chopped(1) + R"(,"extra":1}]})", true},
        {"no count", R"({"results":[]})", false},
        {"text count", R"({"count":"5","results":[]})", false},
        {"number next", R"({"count":5,"next":3,"results":[]})", false},
        {"no results", R"({"count":5})", false},
        {"no rating", R"({"count":1,"results":[)" + QByteArray(good).replace(R"("avg_rating":3.96,)", "") + "]}", false},
        {"null filesize", R"({"count":1,"results":[)" + QByteArray(good).replace(R"("filesize":1000)", R"("filesize":null)") + "]}", false},
        {"no lq preview", R"({"count":1,"results":[)" + QByteArray(good).replace(R"(,"preview-lq-mp3":"https://cdn.example/a.mp3")", "") + "]}", false},
        {"number name", R"({"count":1,"results":[)" + QByteArray(good).replace(R"("Sound 1")", "1") + "]}", false},
        {"text id", R"({"count":1,"results":[)" + QByteArray(good).replace(R"("id":1)", R"("id":"1")") + "]}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bool(decodeJson<FreesoundSearchResponse>(c.json)), c.decodes);
    }
    const auto page = decodeJson<FreesoundSearchResponse>(pageJson(1234, {good}, true));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->count, 1234);
    EXPECT_EQ(page->next, "https://x/2");
    EXPECT_FALSE(page->previous);
    EXPECT_EQ(page->results.at(0).numDownloads, 4);
    EXPECT_DOUBLE_EQ(page->results.at(0).avgRating, 3.96);
    const auto again = decodeJson<FreesoundSearchResponse>(encodeJson(page.value()).value());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->results.at(0).previews.previewLqMp3, "https://cdn.example/a.mp3");
}

TEST(FreesoundTypesTest, LicenceShortNamesCategoriesAndSortOrders) {
    const std::vector<std::pair<QString, QString>> licences = {
        {"Creative Commons 0", "CC0"},
        {"http://creativecommons.org/publicdomain/zero/1.0/ CC0", "CC0"},
        {"Attribution Noncommercial", "CC-BY-NC"},
        {"Attribution", "CC-BY"},
        {"attribution", "CC"},
        {"", "CC"},
        {"https://creativecommons.org/licenses/by-nc/4.0/", "CC-BY-NC"},
        {"https://creativecommons.org/licenses/by/4.0/", "CC-BY"},
    };
    for (const auto& [text, shortName] : licences) {
        FreesoundSound sound;
        sound.license = text;
        EXPECT_EQ(sound.licenseShortName(), shortName) << text.toStdString();
    }
    EXPECT_FALSE(enumFromRaw<FreesoundCategory>(u"music"));
    EXPECT_EQ(enumFromRaw<FreesoundCategory>(u"SFX"), FreesoundCategory::sfx);
    EXPECT_FALSE(enumFromRaw<FreesoundSortOption>(u"Top Rated"));
    QStringList names;
    for (const auto& c : allCases<FreesoundSortOption>()) names << freesoundSortDisplayName(c.value);
    EXPECT_EQ(names.join('|'), "Top Rated|Most Downloaded|Newest|Shortest|Longest");
}

TEST(FreesoundRequestTest, TheAddressForRainInEveryCategoryAndOrder) {
    const QUrl base(QStringLiteral("https://proxy.example/api"));
    const QString fields =
        "id,name,tags,username,license,duration,previews,num_downloads,avg_rating,type,channels,samplerate,filesize";
    for (const auto& category : allCases<FreesoundCategory>()) {
        for (const auto& sort : allCases<FreesoundSortOption>()) {
            const auto term = freesoundSearchTerm(category.value);
            const QString words = term ? "rain%20" + *term : QStringLiteral("rain");
            const auto url = freesoundSearchURL(base, "  rain ", category.value, sort.value, 1);
            ASSERT_TRUE(url);
            EXPECT_EQ(url->toString(QUrl::FullyEncoded),
                      "https://proxy.example/api/search?query=" + words + "&fields=" + fields + "&sort=" +
                          QString::fromLatin1(sort.raw) + "&page_size=20&page=1");
        }
    }
    // The value is encoded strictly: "&", "=", "+", "?" and "/" cannot end the parameter.
    EXPECT_EQ(freesoundEncodedQuery("rock & roll=1+2?/é", FreesoundCategory::all),
              "rock%20%26%20roll%3D1%2B2%3F%2F%C3%A9");
    const auto url = freesoundSearchURL(base, "rock & roll", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 3);
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("query", QUrl::FullyDecoded), "rock & roll");
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("page"), "3");
}

TEST(FreesoundRequestTest, TheRateLimiterReservesSlotsSoWaitersTogetherStayWithinTheLimit) {
    double now = 1000;
    FreesoundRateLimiter limiter([&] { return now; });
    for (int i = 0; i < 60; ++i) {
        EXPECT_DOUBLE_EQ(limiter.reserve(), 0);
        now += 0.5; // 60 requests over 30 seconds
    }
    // The 61st waits until the oldest is 60.1 s old; a 62nd waiting at the same moment gets
    // the next slot, not the same one.
    const double first = limiter.reserve();
    EXPECT_NEAR(first, 1000 + 60.1 - now, 1e-9);
    const double second = limiter.reserve();
    EXPECT_NEAR(second, 1000.5 + 60.1 - now, 1e-9);
    // A request 60 s or more after an older one does not count that one.
    now = 1000.5 + 60.1 + 60;
    EXPECT_DOUBLE_EQ(limiter.reserve(), 0);
    EXPECT_LE(limiter.reservedTimes().size(), 60u);
}

class FreesoundServiceTest : public EngineTest {
  protected:
    LoopbackHttpsServer server;
    QTemporaryDir cache;
    std::unique_ptr<FreesoundService> service;

    void SetUp() override { service = makeService(); }

    std::unique_ptr<FreesoundService> makeService(QString key = QStringLiteral("secret-key")) {
        FreesoundConfiguration config;
        config.proxyBase = server.url(QStringLiteral("/api"));
        config.apiKey = key;
        auto made = std::make_unique<FreesoundService>(config, cache.path());
        made->setExtraCaCertificates({TestCertificate::shared().certificate});
        return made;
    }
    QString preview(const QString& name) const { return server.url("/previews/" + name).toString(); }
    FreesoundSound sound(std::int64_t id, const QString& url, std::int64_t filesize = 1000) {
        auto page = decodeJson<FreesoundSearchResponse>(pageJson(1, {resultJson(id, url)}));
        FreesoundSound out = page->results.at(0);
        out.filesize = filesize;
        return out;
    }
    // Runs one immediate search and waits for its outcome.
    void searchNow(const QString& query = QStringLiteral("rain")) {
        service->performSearch(query, FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
        ASSERT_TRUE(waitFor([&] { return !*service->isSearching; }));
    }
    std::optional<QUrl> download(const FreesoundSound& s, std::vector<double>* steps = nullptr) {
        if (steps) {
            service->downloadProgress.subscribe(this_, [steps, id = s.id](const auto& progress) {
                if (auto it = progress.find(id); it != progress.end()) steps->push_back(it->second);
            });
        }
        bool finished = false;
        std::optional<QUrl> out;
        service->downloadSound(s, [&](std::optional<QUrl> url) {
            out = url;
            finished = true;
        });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return out;
    }
    QObject this_[1];
};

TEST_F(FreesoundServiceTest, ASearchPublishesThePageWithTheKeyAndMarksFilesCachedEarlier) {
    ASSERT_TRUE(QFile::copy(cutova::test::stereoTone(440, 0.5), cache.filePath("2.mp3")));
    // What an older version stored without looking: not a sound, so not offered and removed.
    QFile junk(cache.filePath("1.mp3"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("ID3");
    junk.close();
    server.responses = {{.status = 200, .body = pageJson(1234, {resultJson(1), resultJson(2)}, true),
                         .contentType = "application/json"}};
    searchNow("  rain  ");
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].headers.value("authorization"), "Token secret-key");
    EXPECT_TRUE(server.requests[0].path.startsWith("/api/search?query=rain&fields="));
    EXPECT_EQ(service->results->size(), 2u);
    EXPECT_EQ(*service->totalCount, 1234);
    EXPECT_FALSE(*service->error);
    EXPECT_TRUE(service->canLoadMore());
    EXPECT_EQ(service->downloadedFiles->count(2), 1u);
    EXPECT_EQ(service->downloadedFiles->count(1), 0u);
    EXPECT_FALSE(QFileInfo::exists(cache.filePath("1.mp3")));

    // The next page is appended; a page without "next" ends the paging.
    server.responses = {{.status = 200, .body = pageJson(1234, {resultJson(3)}), .contentType = "application/json"}};
    service->loadNextPage();
    ASSERT_TRUE(waitFor([&] { return service->results->size() == 3; }));
    EXPECT_EQ(service->currentPage(), 2);
    EXPECT_TRUE(server.requests.back().path.endsWith("&page=2"));
    EXPECT_FALSE(service->canLoadMore());
}

TEST_F(FreesoundServiceTest, StatusesAndFailuresBecomeTheUsersText) {
    struct Case {
        CannedResponse answer;
        QString text;
    };
    const std::vector<Case> cases = {
        {{.status = 401}, "Search service temporarily unavailable."},
        {{.status = 403}, "Search service temporarily unavailable."},
        {{.status = 429}, "Rate limit reached. Please wait a moment."},
        {{.status = 500}, "Server error (500). Try again."},
        {{.status = 204}, "Server error (204). Try again."},
        {{.status = 200, .body = "<html>busy</html>", .contentType = "text/html"}, "Search failed: "},
        {{.status = 200, .body = R"({"count":"many","results":[]})", .contentType = "application/json"},
         "Search failed: "},
        // A redirect refused is named, not reported as an operation cancelled.
        {{.status = 302, .location = "https://localhost:9/api/search"},
         "Search failed: the server sent it on to https://localhost:9/api/search, an address sound search does "
         "not use."},
    };
    service->results = {sound(9, "x")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.status);
        server.responses = {c.answer};
        searchNow();
        ASSERT_TRUE(*service->error);
        EXPECT_TRUE(service->error->value().startsWith(c.text)) << service->error->value().toStdString();
        EXPECT_EQ(service->results->size(), 1u); // earlier results stay
    }

    // No server at all: not reachable.
    FreesoundConfiguration closed = service->configuration();
    closed.proxyBase = QUrl(QStringLiteral("https://127.0.0.1:1/api"));
    FreesoundService offline(closed, cache.path());
    offline.performSearch("rain", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
    ASSERT_TRUE(waitFor([&] { return !*offline.isSearching; }));
    EXPECT_EQ(offline.error->value_or(""), "Search service is not reachable. Check your connection.");

    // Without a key nothing is sent and the search says it is not configured.
    const std::size_t sent = server.requests.size();
    auto unconfigured = makeService(QString());
    unconfigured->performSearch("rain", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
    EXPECT_EQ(unconfigured->error->value_or(""), "Sound search is not configured.");
    EXPECT_FALSE(*unconfigured->isSearching);
    EXPECT_EQ(server.requests.size(), sent);
}

TEST_F(FreesoundServiceTest, TypingSendsOneRequestAndANewerOrWithdrawnSearchPublishesNothing) {
    server.responses = {{.status = 200, .body = pageJson(7, {resultJson(1)}), .contentType = "application/json"}};
    service->search("r", FreesoundCategory::sfx, FreesoundSortOption::ratingDesc);
    service->search("ra", FreesoundCategory::sfx, FreesoundSortOption::ratingDesc);
    service->search("rain", FreesoundCategory::sfx, FreesoundSortOption::ratingDesc);
    ASSERT_TRUE(waitFor([&] { return *service->totalCount == 7; }));
    waitFor([] { return false; }, 400); // nothing else is sent later
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(server.requests[0].path.startsWith("/api/search?query=rain%20sound-effect&"));

    // Only spaces: nothing is sent and nothing changes.
    service->performSearch("   ", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
    EXPECT_FALSE(*service->isSearching);

    // A search withdrawn while its answer is on the way publishes nothing.
    server.responses = {{.status = 200, .dripMilliseconds = 5}};
    service->performSearch("wind", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2; }));
    service->cancelSearch();
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(*service->isSearching);
    EXPECT_FALSE(*service->error);
    EXPECT_EQ(*service->totalCount, 7);

    // A pending debounced search is withdrawn too (the field was cleared).
    service->search("thunder", FreesoundCategory::all, FreesoundSortOption::ratingDesc);
    service->cancelSearch();
    waitFor([] { return false; }, 500);
    EXPECT_EQ(server.requests.size(), 2u);

    // A newer search replaces one in flight; only the newer one's answer shows.
    server.responses = {{.status = 200, .dripMilliseconds = 5},
                        {.status = 200, .body = pageJson(3, {resultJson(5)}), .contentType = "application/json"}};
    server.requests.clear();
    service->performSearch("slow", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; }));
    searchNow("fast");
    EXPECT_EQ(*service->totalCount, 3);
    EXPECT_FALSE(*service->error);
}

TEST_F(FreesoundServiceTest, ADownloadStoresOnlyAWholeAudioAnswerFromAnAllowedAddress) {
    const QByteArray audio(3000, 'a'); // called audio, but no sound
    QFile toneFile(cutova::test::stereoTone(440, 0.5));
    ASSERT_TRUE(toneFile.open(QIODevice::ReadOnly));
    const QByteArray tone = toneFile.readAll();
    struct Case {
        const char* what;
        CannedResponse answer;
        QString address;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"error page", {.status = 404, .body = "<html>gone</html>", .contentType = "text/html"}, "", false},
        {"html with 200", {.status = 200, .body = "<html>login</html>", .contentType = "text/html"}, "", false},
        {"huge size", {.status = 200, .body = "x", .contentType = "audio/mpeg", .announcedLength = qint64(1) << 40}, "", false},
        {"truncated body", {.status = 200, .body = audio, .contentType = "audio/mpeg", .announcedLength = 5000}, "", false},
        {"redirect to http", {.status = 302, .location = "http://127.0.0.1:9/x.mp3"}, "", false},
        {"redirect to another host", {.status = 302, .location = "https://localhost:9/x.mp3"}, "", false},
        {"plain http address", {.status = 200, .body = audio, .contentType = "audio/mpeg"}, "http://127.0.0.1/a.mp3", false},
        {"another host", {.status = 200, .body = audio, .contentType = "audio/mpeg"},
         "https://localhost:" + QString::number(server.port()) + "/a.mp3", false},
        {"audio type, bytes that are no sound", {.status = 200, .body = audio, .contentType = "audio/mpeg"}, "", false},
        {"whole audio", {.status = 200, .body = tone, .contentType = "audio/mpeg"}, "", true},
    };
    std::int64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.responses = {c.answer};
        const FreesoundSound s = sound(++id, c.address.isEmpty() ? preview("a.mp3") : c.address);
        const auto file = download(s);
        EXPECT_EQ(file.has_value(), c.stored);
        EXPECT_EQ(QFileInfo::exists(service->cacheFilePath(s.id)), c.stored);
        EXPECT_EQ(service->downloadedFiles->count(s.id), c.stored ? 1u : 0u);
        EXPECT_EQ(service->downloadProgress->count(s.id), c.stored ? 1u : 0u);
        // Nothing but the finished file is left in the cache folder.
        EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files).size(), c.stored ? 1u : 0u);
        if (c.stored) {
            QFile stored(file->toLocalFile());
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
            EXPECT_EQ(stored.readAll(), tone);
        }
    }
    // Adding a result that cannot be downloaded says so.
    server.responses = {{.status = 500}};
    bool added = true;
    service->addToTimeline(sound(999, preview("b.mp3")), engine(), [&](bool ok) { added = ok; });
    ASSERT_TRUE(waitFor([&] { return service->error->has_value(); }));
    EXPECT_FALSE(added);
    EXPECT_EQ(service->error->value(), "Failed to download 'Sound 999'");
}

TEST_F(FreesoundServiceTest, ProgressFollowsTheLengthOrTheListedSizeAndTheCacheOutlivesTheService) {
    QFile toneFile(cutova::test::stereoTone(440, 2.0));
    ASSERT_TRUE(toneFile.open(QIODevice::ReadOnly));
    server.responses = {{.status = 200, .body = toneFile.readAll(), .contentType = "audio/wav"}};
    std::vector<double> steps;
    const FreesoundSound s = sound(7, preview("7.mp3"));
    ASSERT_TRUE(download(s, &steps));
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), 0.0);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_LE(steps.size(), 102u); // about one step per whole percent

    // A fresh service (a later launch) finds the file without asking the server.
    const std::size_t asked = server.requests.size();
    service = makeService();
    const auto again = download(s);
    ASSERT_TRUE(again);
    EXPECT_EQ(server.requests.size(), asked);
    EXPECT_EQ(service->downloadedFiles->count(7), 1u);

    // Without a length and without a listed size: straight from 0 to 1.
    QFile smallFile(cutova::test::stereoTone(440, 0.02));
    ASSERT_TRUE(smallFile.open(QIODevice::ReadOnly));
    server.responses = {{.status = 200, .body = smallFile.readAll(), .contentType = "audio/mpeg"}};
    steps.clear();
    FreesoundSound unsized = sound(8, preview("8.mp3"), 0);
    ASSERT_TRUE(download(unsized, &steps));
    EXPECT_EQ(steps.front(), 0.0);
    EXPECT_EQ(steps.back(), 1.0);
}

TEST_F(FreesoundServiceTest, ADownloadedResultIsPlacedAtThePlayheadAsOneUndoStep) {
    const QString file = cutova::test::stereoTone(440, 2.0);
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    server.responses = {{.status = 200, .body = in.readAll(), .contentType = "audio/mpeg"}};
    createProject();
    app().setCurrentTime(0.5);
    const Project before = current();
    bool added = false;
    const FreesoundSound s = sound(42, preview("42.mp3"));
    service->addToTimeline(s, engine(), [&](bool ok) { added = ok; });
    ASSERT_TRUE(waitFor([&] { return added; }));
    const Clip& clip = timeline().audioTracks.back().clips.at(0);
    EXPECT_EQ(clip.mediaReference.fileName, "Sound 42");
    // As long as the file, not the 3.5 s the search result claimed.
    EXPECT_NEAR(clip.mediaReference.duration, 2.0, 0.01);
    EXPECT_EQ(clip.mediaReference.url, QUrl::fromLocalFile(service->cacheFilePath(42)));
    EXPECT_DOUBLE_EQ(clip.timelineStart, 0.5);
    expectUndoRestores(QStringLiteral("Add Clip"), before);
}


// Counts the turns of the main loop while a case runs: a loop that is stuck in one piece of work
// counts none.
// The event loop's turns while a search runs, and the longest wait between two of them: a main
// thread blocked reading or parsing an answer shows as a long gap, however many turns the waiting
// loop makes before and after it. The time the main thread waited for a core in a gap is not
// counted: a loaded machine holds a thread back without its being blocked.
struct LoopTicks {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double waitedAtLast = test::thisThreadRunQueueSeconds();
    qint64 longest = 0;
    int ticks = 0;
    LoopTicks() {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            const qint64 now = clock.elapsed();
            const double waited = test::thisThreadRunQueueSeconds();
            longest = std::max(longest, gapUpTo(now, waited));
            last = now;
            waitedAtLast = waited;
        });
        timer.start(0);
    }
    // Milliseconds, up to now (on the main thread).
    qint64 longestGap() const { return std::max(longest, gapUpTo(clock.elapsed(), test::thisThreadRunQueueSeconds())); }

  private:
    qint64 gapUpTo(qint64 now, double waited) const {
        return now - last - qint64(std::llround((waited - waitedAtLast) * 1000));
    }
};

// Far above a turn of a loop that is not blocked, and far below the seconds a synchronous read of a
// hostile answer takes.
constexpr qint64 kBlockedLoopMs = 1500;

TEST_F(FreesoundServiceTest, HostileSearchAnswersEndInATextWhileTheLoopKeepsTurning) {
    QByteArray thousands;
    for (int i = 0; i < 12000; ++i) thousands += (i ? "," : "") + resultJson(i + 1);
    std::vector<QByteArray> hundreds;
    for (int i = 0; i < 300; ++i) hundreds.push_back(resultJson(i + 1));
    QByteArray odd = resultJson(1);
    odd.replace(R"("duration":3.5)", R"("duration":1e9)");
    QByteArray negative = resultJson(2);
    negative.replace(R"("duration":3.5)", R"("duration":-30)");
    struct Case {
        const char* what;
        const char* why;
        CannedResponse answer;
        QString error;          // the start of the user's text; empty: no error
        std::size_t results;    // published results afterwards
        int limit = 20000;      // the search's overall deadline, in milliseconds
    };
    const std::vector<Case> cases = {
        {"12,000 results", "an answer over the size limit is not read, let alone listed; earlier results stay",
         {.status = 200, .body = "{\"count\":12000,\"results\":[" + thousands + "]}", .contentType = "application/json"},
         "Search failed: the answer is larger than 1 MB.", 1},
        {"300 results on a page of 20", "the server ignored the page size: the page is cut to what was asked for",
         {.status = 200, .body = pageJson(300, hundreds, true), .contentType = "application/json"}, "", 20},
        {"a body that trickles", "the search has an overall deadline, not only one between bytes",
         {.status = 200, .dripMilliseconds = 20},
         "Search failed: the search service did not finish answering within 0.4 s. Try again.", 1, 400},
        {"absurd and negative lengths", "the page is listed; the lengths are only the server's word (below)",
         {.status = 200, .body = pageJson(2, {odd, negative}), .contentType = "application/json"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.why);
        service->setTimeLimits({.search = c.limit});
        service->results = {sound(9, "x")};
        server.responses = {c.answer};
        LoopTicks loop;
        service->performSearch("rain", FreesoundCategory::all, FreesoundSortOption::ratingDesc, 1);
        ASSERT_TRUE(waitFor([&] { return !*service->isSearching; }));
        EXPECT_GT(loop.ticks, 0);
        EXPECT_LT(loop.longestGap(), kBlockedLoopMs) << "the main thread was blocked";
        EXPECT_EQ(service->error->value_or(QString()).left(c.error.size()), c.error);
        EXPECT_EQ(service->error->has_value(), !c.error.isEmpty());
        EXPECT_EQ(service->results->size(), c.results);
    }
    // What the panel shows for those lengths: none of them as a time.
    const auto& last = *service->results;
    ASSERT_EQ(last.size(), 2u);
    EXPECT_FALSE(last[0].plausibleDuration());
    EXPECT_FALSE(last[1].plausibleDuration());
    EXPECT_EQ(sound(3, "x").plausibleDuration(), 3.5);
    // The trickling answer was dropped, not left running.
    EXPECT_TRUE(waitFor([&] { return server.openConnections == 0; }));
}

TEST_F(FreesoundServiceTest, DownloadsAndPreviewsAreProbedBeforeTheyAreKeptPlacedOrPlayed) {
    QFile toneFile(cutova::test::stereoTone(440, 0.5));
    ASSERT_TRUE(toneFile.open(QIODevice::ReadOnly));
    const QByteArray tone = toneFile.readAll();
    const QByteArray junk(4000, 'j');
    createProject();
    const auto cacheFiles = [&] { return QDir(cache.path()).entryList(QDir::Files | QDir::Hidden); };
    const auto previewFiles = [] {
        return QDir(temporaryDirectory()).entryList({QStringLiteral("cutova-preview-*")}, QDir::Files);
    };

    // Placing: only a file that holds a sound, and as long as the file is.
    struct Place {
        const char* what;
        const char* why;
        double claimed;
        QByteArray body;
        bool placed;
    };
    const std::vector<Place> places = {
        {"bytes that are no sound, served as audio", "the content type is the server's word; the probe is ours", 3.5, junk, false},
        {"a length of 1e9 s", "the clip takes the file's 0.5 s, so the timeline stays short", 1e9, tone, true},
        {"a length of -30 s", "the clip takes the file's 0.5 s", -30, tone, true},
    };
    std::int64_t id = 500;
    for (const Place& c : places) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.why);
        server.responses = {{.status = 200, .body = c.body, .contentType = "audio/mpeg"}};
        ++id;
        FreesoundSound s = sound(id, preview(QString::number(id) + ".mp3"));
        s.duration = c.claimed;
        const std::size_t tracks = timeline().audioTracks.size();
        service->error = std::nullopt;
        service->notice = std::nullopt;
        bool finished = false, added = false;
        service->addToTimeline(s, engine(), [&](bool ok) {
            added = ok;
            finished = true;
        });
        ASSERT_TRUE(waitFor([&] { return finished; }));
        EXPECT_EQ(added, c.placed);
        EXPECT_EQ(timeline().audioTracks.size(), tracks + (c.placed ? 1 : 0));
        EXPECT_EQ(QFileInfo::exists(service->cacheFilePath(s.id)), c.placed);
        if (c.placed) {
            EXPECT_NEAR(timeline().audioTracks.back().clips.at(0).mediaReference.duration, 0.5, 0.01);
            EXPECT_LT(timeline().duration(), 60.0);
        } else {
            EXPECT_EQ(service->error->value_or(""), "Failed to download 'Sound " + QString::number(s.id) + "'");
            EXPECT_TRUE(service->notice->value_or("").contains("not playable audio"));
        }
    }
    const QStringList cachedAfterPlacing = cacheFiles();
    EXPECT_EQ(cachedAfterPlacing.size(), 2);

    // Previews: fetched over the checked path into a private file, played only when a sound,
    // and a stalled one ends with a message and an idle button.
    struct Play {
        const char* what;
        const char* why;
        CannedResponse answer;
        QString notice; // a part of the message; empty: it plays
        int stall = 10000; // how long the preview may go without a byte, in milliseconds
    };
    const std::vector<Play> plays = {
        {"a stalled preview", "no byte for the stall limit: the fetch ends and the button with it",
         {.status = 200, .dripMilliseconds = 1000000, .contentType = "audio/mpeg"}, "no data arrived", 300},
        {"a preview that is no sound", "it is probed before it is played", {.status = 200, .body = junk, .contentType = "audio/mpeg"},
         "not playable audio"},
        {"a preview page of text", "only audio is fetched", {.status = 200, .body = "<html/>", .contentType = "text/html"},
         "not audio"},
        {"a real preview", "it is requested, played from a private file to its end, and nothing is cached",
         {.status = 200, .body = tone, .contentType = "audio/mpeg"}, ""},
    };
    for (const Play& c : plays) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.why);
        std::unique_ptr<LoopTicks> loop;
        // A machine too busy to bring the request to the server (through the TLS handshake) within
        // a short stall limit ends the fetch before it arrives: the case is tried again with a
        // longer limit, so the limit measures the machine rather than guessing it.
        for (int stall = c.stall;; stall *= 4) {
            server.responses = {c.answer};
            server.requests.clear();
            service->notice = std::nullopt;
            service->setTimeLimits({.previewStall = stall});
            ++id;
            loop = std::make_unique<LoopTicks>();
            service->togglePreview(sound(id, preview("p" + QString::number(id) + ".mp3")));
            ASSERT_TRUE(service->playingSound->has_value()); // the button shows it playing at once
            ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1 || !service->playingSound->has_value(); }));
            if (server.requests.size() == 1 || stall >= 60000) break;
            std::printf("the request did not reach the server within a stall limit of %d ms: tried again\n", stall);
        }
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0].path, "/previews/p" + QByteArray::number(qint64(id)) + ".mp3");
        if (c.notice.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return service->previewPlayer().hasPlayer(); }));
            const QUrl played = service->previewPlayer().player()->currentItem()->asset()->url();
            EXPECT_TRUE(played.isLocalFile());
            EXPECT_FALSE(played.toLocalFile().startsWith(cache.path()));
            ASSERT_TRUE(waitFor([&] { return !service->playingSound->has_value(); }, 10000)); // played to its end
            EXPECT_FALSE(*service->notice);
        } else {
            ASSERT_TRUE(waitFor([&] { return !service->playingSound->has_value(); }));
            EXPECT_FALSE(service->isFetchingPreview());
            EXPECT_TRUE(service->notice->value_or("").contains(c.notice)) << service->notice->value_or("").toStdString();
            EXPECT_TRUE(previewFiles().isEmpty());
        }
        EXPECT_GT(loop->ticks, 0);
        EXPECT_LT(loop->longestGap(), kBlockedLoopMs) << "the main thread was blocked";
        EXPECT_EQ(cacheFiles(), cachedAfterPlacing);
    }
    service->stopPreview();
    EXPECT_TRUE(previewFiles().isEmpty());
}

} // namespace
} // namespace cutova
