// The sidebar's music panel with real clicks and typing: the built-in sounds listed, filtered,
// previewed and added to the timeline; the web search against a loopback HTTPS server with
// results, a download, an add, an error with Retry, and an emptied field that withdraws its
// search; 12,000 results whose rows are made only as they come into view and updated in place.
#include "app/feedback/LoopbackHttpsServer.h"
#include "app/sidebar/SidebarTestSupport.h"
#include "design/PlainButton.h"
#include "design/OptionChip.h"
#include "sound/SidebarMusicPanel.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cmath>

namespace cutova::testing {
namespace {

// These tests run the music panel over two sources: the built-in sound library and a Freesound
// service pointed at a loopback HTTPS server. Some queue server responses and then click and type,
// others write the service's observable fields directly. Either way the panel follows through the
// event loop, so a test calls settle() or waitFor() before it reads most widgets. This helper
// builds one search result as the service would send it.
QByteArray musicResultJson(std::int64_t id, const QString& name, const QString& preview, double rating) {
    // Each arg() call fills the lowest-numbered markers left, so the calls must stay in this
    // order; %3 puts the same link into both previews. Nothing is escaped for JSON, so a name with
    // a quote or backslash would break the page.
    return QStringLiteral(R"({"id":%1,"name":"%2","tags":["rain"],"username":"fieldrec","license":"Attribution",)"
                          R"("duration":4.0,"previews":{"preview-hq-mp3":"%3","preview-lq-mp3":"%3"},)"
                          R"("num_downloads":10,"avg_rating":%4,"type":"mp3","channels":2,"samplerate":44100,)"
                          R"("filesize":0})")
        .arg(id)
        .arg(name, preview)
        .arg(rating)
        .toUtf8();
}

class MusicPanelTest : public SidebarTest {
  protected:
    // Order matters: the library's initialiser already uses the folder, and members are destroyed
    // in reverse, so the service and the library are gone before the server stops and the folder
    // is removed.
    QTemporaryDir folder;
    LoopbackHttpsServer server;
    BundledSoundLibrary library{QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("sounds"))};
    std::unique_ptr<FreesoundService> freesound;

    std::unique_ptr<SidebarMusicPanel> makePanel() {
        // The service is made on first use and kept for the whole test. The fixture owns it, and
        // the panel gets only a pointer, so a panel must not outlive the fixture.
        if (!freesound) {
            FreesoundConfiguration config;
            config.proxyBase = server.url(QStringLiteral("/api"));
            config.apiKey = QStringLiteral("key");
            freesound = std::make_unique<FreesoundService>(config, folder.filePath(QStringLiteral("cache")));
            freesound->setExtraCaCertificates({TestCertificate::shared().certificate});
        }
        auto panel = std::make_unique<SidebarMusicPanel>(app(), editor->timelineVM(), &library, freesound.get());
        // The size is fixed because the number of result rows made depends on the visible height.
        panel->resize(320, 640);
        // Several tests use isVisible(), which is false for any child of a window that is not
        // shown.
        panel->show();
        QApplication::processEvents();
        return panel;
    }
    // Takes the full name from the tooltip, since a label's text may be shortened to fit. The row
    // must have a soundName label, as the result is used without a null check.
    static QString rowName(QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("soundName"))->toolTip(); }
    static QStringList rowNames(const std::vector<QWidget*>& rows) {
        QStringList out;
        for (QWidget* row : rows) out << rowName(row);
        return out;
    }
    // Gives null when the row has no such button, which tests use to see whether a row offers
    // Download or Add.
    static PlainButton* child(QWidget* row, const char* name) {
        return row->findChild<PlainButton*>(QString::fromLatin1(name));
    }
    // The condition never holds, so this runs the event loop for the whole limit and lets queued
    // panel updates arrive.
    void settle() { waitFor([] { return false; }, 30); }
};

TEST_F(MusicPanelTest, BrowseFiltersPreviewsAndAddsBuiltInSounds) {
    auto panel = makePanel();
    EXPECT_EQ(panel->activeTab(), MusicPanelTab::browse);
    ASSERT_EQ(panel->browseRows().size(), library.allSounds->size());

    // "ra" is found in "Light Rain" whatever its case, but not in "Soft Click".
    QTest::keyClicks(panel->browseField(), QStringLiteral("ra"));
    settle();
    EXPECT_EQ(*library.searchText, QStringLiteral("ra"));
    EXPECT_TRUE(panel->browseClearButton()->isVisible());
    const QStringList filtered = rowNames(panel->browseRows());
    EXPECT_TRUE(filtered.contains(QStringLiteral("Light Rain")));
    EXPECT_FALSE(filtered.contains(QStringLiteral("Soft Click")));

    // The category's enum value serves as the chip index, so the chips must stand in enum order.
    QTest::mouseClick(panel->browseChips()[int(BundledSoundCategory::risers)], Qt::LeftButton);
    // This adds to the text already there: the field now reads "razzz", which no sound matches.
    QTest::keyClicks(panel->browseField(), QStringLiteral("zzz"));
    settle();
    EXPECT_TRUE(panel->browseRows().empty());
    EXPECT_EQ(panel->browseEmptyLabel()->text(), QStringLiteral("No matching sounds"));
    QTest::mouseClick(panel->browseClearButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(panel->browseClearButton()->isVisible());
    // Clearing removes only the text. The risers chip stays selected, so its two sounds are listed
    // and not the whole library.
    EXPECT_EQ(rowNames(panel->browseRows()), (QStringList{"Tension Riser", "Noise Riser"}));
    EXPECT_TRUE(panel->browseChips()[int(BundledSoundCategory::risers)]->isSelected());

    // Play marks the row; switching tabs stops it.
    QTest::mouseClick(child(panel->browseRows()[0], "playButton"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(library.playingSound->has_value());
    // Only the playing row shows pause; its neighbour must keep the play symbol.
    EXPECT_EQ(child(panel->browseRows()[0], "playButton")->buttonStyle().symbol, QStringLiteral("pause.circle.fill"));
    EXPECT_EQ(child(panel->browseRows()[1], "playButton")->buttonStyle().symbol, QStringLiteral("play.circle.fill"));
    QTest::mouseClick(panel->tabButtons()[0], Qt::LeftButton); // the tab shown: nothing happens
    EXPECT_TRUE(library.playingSound->has_value());
    QTest::mouseClick(panel->tabButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(panel->activeTab(), MusicPanelTab::search);
    EXPECT_FALSE(library.playingSound->has_value());
    QTest::mouseClick(panel->tabButtons()[0], Qt::LeftButton);
    settle();

    // Add: one new audio track with the whole sound, one undo step, and the toast says so.
    const int tracks = trackCount(TrackType::audio);
    const std::size_t steps = app().undoRedoManager.undoStack().size();
    QTest::mouseClick(child(panel->browseRows()[0], "addButton"), Qt::LeftButton);
    EXPECT_EQ(trackCount(TrackType::audio), tracks + 1);
    EXPECT_EQ(app().undoRedoManager.undoStack().size(), steps + 1);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Added 'Tension Riser' to timeline"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::success);
    const Clip& clip = app().currentProject->value().timeline.audioTracks.back().clips.at(0);
    // The library reads from a resource path, but a clip needs a real file. toLocalFile() is empty
    // for a URL that is not a local file, so this also fails if the resource path itself were
    // used.
    EXPECT_TRUE(QFile::exists(clip.mediaReference.url.toLocalFile()));
}

TEST_F(MusicPanelTest, SearchShowsResultsDownloadsAddsAndReportsErrors) {
    QFile tone(cutova::test::stereoTone(330, 2.0));
    ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
    const QString preview = server.url(QStringLiteral("/previews/1.mp3")).toString();
    // The count is far above the two results sent, and there is a next link: the header must show
    // the server's 1234, and Load More must appear.
    const QByteArray page = "{\"count\":1234,\"next\":\"https://x/2\",\"results\":[" +
                            musicResultJson(1, "Rain on Roof", preview, 3.96) + "," +
                            musicResultJson(2, "Thunder", preview, 0) + "]}";
    // The responses are used in order: the first answers the search, the second the download.
    server.responses = {{.status = 200, .body = page, .contentType = "application/json"},
                        {.status = 200, .body = tone.readAll(), .contentType = "audio/wav"}};
    auto panel = makePanel();
    QTest::mouseClick(panel->tabButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(panel->resultState(), SidebarMusicPanel::ResultState::prompt);

    QTest::keyClicks(panel->searchField(), QStringLiteral("rain"));
    ASSERT_TRUE(waitFor([&] { return panel->resultRows().size() == 2; }));
    ASSERT_EQ(server.requests.size(), 1u); // four keystrokes, one request
    EXPECT_EQ(panel->resultState(), SidebarMusicPanel::ResultState::results);
    EXPECT_EQ(panel->resultHeader()->text(), QStringLiteral("1234 sounds"));
    EXPECT_TRUE(panel->loadMoreButton()->isVisible());
    QWidget* first = panel->resultRows()[0];
    // 3.96 is rounded to one decimal and reads 4.0. The second result's rating of 0 means no
    // rating label at all, not "0.0".
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("rating"))->text(), QStringLiteral("4.0"));
    EXPECT_EQ(panel->resultRows()[1]->findChild<QLabel*>(QStringLiteral("rating")), nullptr);
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("licenceBadge"))->text(), QStringLiteral("CC-BY"));

    // Download, then the row offers Add; adding places it and says so.
    QTest::mouseClick(child(first, "downloadButton"), Qt::LeftButton);
    // The row is looked up again on each pass, and the Add button exists only once the download
    // has finished.
    ASSERT_TRUE(waitFor([&] { return child(panel->resultRows()[0], "addButton") != nullptr; }));
    const int tracks = trackCount(TrackType::audio);
    QTest::mouseClick(child(panel->resultRows()[0], "addButton"), Qt::LeftButton);
    // Unlike the add of a built-in sound, which is checked straight after the click, this one is
    // waited for.
    ASSERT_TRUE(waitFor([&] { return trackCount(TrackType::audio) == tracks + 1; }));
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Added 'Rain on Roof' to timeline"));

    // A server error shows its text; Retry searches again.
    server.responses = {{.status = 500}};
    // Emptied so that index 0 below is the request the chip click causes.
    server.requests.clear();
    QTest::mouseClick(panel->searchChips()[int(FreesoundCategory::sfx)], Qt::LeftButton);
    // The view follows the service once the click has returned.
    ASSERT_TRUE(waitFor([&] { return panel->errorLabel()->isVisible() && !panel->errorLabel()->text().isEmpty(); }));
    EXPECT_EQ(panel->resultState(), SidebarMusicPanel::ResultState::error);
    // The category adds its own term to the typed text: "rain sound-effect", with the space
    // encoded as %20.
    EXPECT_TRUE(server.requests.at(0).path.startsWith("/api/search?query=rain%20sound-effect&"));
    EXPECT_EQ(panel->errorLabel()->text(), QStringLiteral("Server error (500). Try again."));
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    // The list was emptied before the chip click, so two requests mean one from the chip and one
    // from Retry.
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2 && freesound->error->has_value(); }));

    // Emptying the field shows the prompt and withdraws the search still waiting for its pause.
    server.requests.clear();
    // The field now reads "rainx", and the clear click follows before the typing pause is over.
    QTest::keyClicks(panel->searchField(), QStringLiteral("x"));
    QTest::mouseClick(panel->searchClearButton(), Qt::LeftButton);
    // Waits out the full limit so that a search still pending would have time to reach the server.
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(server.requests.empty());
    settle();
    EXPECT_EQ(panel->resultState(), SidebarMusicPanel::ResultState::error); // the old error stays until a search
    EXPECT_TRUE(freesound->results->empty());
}


TEST_F(MusicPanelTest, ANarrowSidebarShortensTheUploaderAndShowsTheLicenceAndRatingWhole) {
    QByteArray result = musicResultJson(1, "Thunderstorm Rolling", server.url(QStringLiteral("/p.mp3")).toString(), 4.1);
    // The quotes are part of the search text, so only the complete JSON value is replaced.
    result.replace("\"fieldrec\"", "\"stormchasers-field-recordings\"");
    result.replace("\"Attribution\"", "\"Attribution Noncommercial\"");
    server.responses = {{.status = 200, .body = "{\"count\":1,\"results\":[" + result + "]}", .contentType = "application/json"}};
    auto panel = makePanel();
    panel->resize(240, 640);
    QTest::mouseClick(panel->tabButtons()[1], Qt::LeftButton);
    QTest::keyClicks(panel->searchField(), QStringLiteral("rain"));
    ASSERT_TRUE(waitFor([&] { return panel->resultRows().size() == 1; }));
    settle();
    QWidget* row = panel->resultRows()[0];
    auto* uploader = row->findChild<QLabel*>(QStringLiteral("username"));
    ASSERT_NE(uploader, nullptr);
    EXPECT_EQ(uploader->toolTip(), QStringLiteral("stormchasers-field-recordings"));
    EXPECT_TRUE(uploader->text().endsWith(QChar(0x2026))) << uploader->text().toStdString();
    for (const char* name : {"licenceBadge", "rating", "duration"}) {
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        // Both checks are needed: a label at least as wide as its size hint is not cut, and the
        // rectangle test below shows it was not pushed out of the row instead.
        EXPECT_GE(label->width(), label->sizeHint().width()) << name;
        const QRect inRow(label->mapTo(row, QPoint(0, 0)), label->size());
        EXPECT_TRUE(row->rect().contains(inRow)) << name;
    }
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("licenceBadge"))->text(), QStringLiteral("CC-BY-NC"));
}

TEST_F(MusicPanelTest, ManyResultsAreMadeAsTheyComeIntoViewAndUpdatedInPlace) {
    auto panel = makePanel();
    QTest::mouseClick(panel->tabButtons()[1], Qt::LeftButton);
    std::vector<FreesoundSound> many(12000);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].id = std::int64_t(i + 1);
        many[i].name = QStringLiteral("Sound %1").arg(i + 1);
        // Rows 1 and 2 get impossible lengths. Rows 1 to 4 get ratings that are huge, negative,
        // not a number and just above five; row 0 stays ordinary for comparison.
        many[i].duration = i == 1 ? 1e9 : i == 2 ? -30 : 4.0;
        many[i].avgRating = i == 1 ? 1e308 : i == 2 ? -2 : i == 3 ? std::nan("") : i == 4 ? 5.5 : 4.5;
    }
    // Written straight into the service, so no server response is needed, and values JSON cannot
    // carry, such as NaN, get through.
    freesound->results = many;
    freesound->totalCount = 12000;
    settle();
    ASSERT_EQ(panel->resultState(), SidebarMusicPanel::ResultState::results);
    const std::size_t first = panel->resultRows().size();
    EXPECT_GE(first, 10u);  // more than a screenful of 640 points
    EXPECT_LE(first, 120u); // not 12,000
    // resultRowsMade() counts rows built so far. As long as it equals the number shown, no row was
    // thrown away and built again.
    EXPECT_EQ(panel->resultRowsMade(), first);
    // Lengths no sound has are not shown as times.
    const auto length = [&](std::size_t i) {
        return panel->resultRows()[i]->findChild<QLabel*>(QStringLiteral("duration"))->text();
    };
    EXPECT_EQ(length(0), QStringLiteral("0:04"));
    EXPECT_EQ(length(1), QStringLiteral("--:--"));
    EXPECT_EQ(length(2), QStringLiteral("--:--"));
    // Nor ratings off the service's five-star scale as ratings: none of them spills over its row.
    const auto rating = [&](std::size_t i) { return panel->resultRows()[i]->findChild<QLabel*>(QStringLiteral("rating")); };
    ASSERT_NE(rating(0), nullptr);
    EXPECT_EQ(rating(0)->text(), QStringLiteral("4.5"));
    for (std::size_t i : {1, 2, 3, 4}) EXPECT_EQ(rating(i), nullptr) << i;

    // Progress, a playing preview and a finished download change the rows they concern in place.
    QWidget* second = panel->resultRows()[1];
    for (double value : {0.0, 0.25, 0.5, 0.75}) {
        // Key 2 is the sound's id, which is i + 1, so this concerns the row at index 1.
        freesound->downloadProgress = std::map<std::int64_t, double>{{2, value}};
        settle();
    }
    freesound->playingSound = many[0];
    settle();
    // The same pointer proves the row was updated and not replaced; a replaced widget would also
    // leave `second` dangling for the checks below.
    EXPECT_EQ(panel->resultRows()[1], second);
    EXPECT_EQ(panel->resultRowsMade(), first);
    EXPECT_NE(second->findChild<QWidget*>(QStringLiteral("downloadProgress")), nullptr);
    EXPECT_EQ(child(panel->resultRows()[0], "playButton")->buttonStyle().symbol, QStringLiteral("pause.circle.fill"));
    // No such file is written here; the entry in the map alone makes the row swap its progress for
    // Add.
    freesound->downloadedFiles = std::map<std::int64_t, QUrl>{{2, QUrl::fromLocalFile(folder.filePath("2.mp3"))}};
    settle();
    EXPECT_EQ(panel->resultRows()[1], second);
    EXPECT_NE(child(second, "addButton"), nullptr);
    EXPECT_EQ(second->findChild<QWidget*>(QStringLiteral("downloadProgress")), nullptr);

    // Scrolling towards the end makes the next rows, a batch at a time.
    QScrollBar* bar = panel->resultScrollArea()->verticalScrollBar();
    std::size_t before = panel->resultRows().size();
    for (int turn = 0; turn < 3; ++turn) {
        const int end = bar->maximum();
        bar->setValue(end);
        // Read with no event processing in between, so the new rows must be made while the scroll
        // bar's change is handled. One batch is at most 60 rows.
        const std::size_t now = panel->resultRows().size();
        EXPECT_GT(now, before);
        EXPECT_LE(now, before + 60);
        // The scroll range grows only once the new rows are laid out. Without this wait the next
        // turn could set the bar to the value it already has, which signals no change and makes no
        // rows.
        ASSERT_TRUE(waitFor([&] { return bar->maximum() > end; })); // the list has grown below
        before = now;
    }
    EXPECT_EQ(panel->resultRowsMade(), before);

    // Another list replaces the rows that no longer match it, and only those.
    std::vector<FreesoundSound> next(many.begin(), many.begin() + 3);
    // Index 5000 holds "Sound 5001". The first three entries are unchanged and keep their widgets,
    // so only the fourth row is built anew and the count rises by one.
    next.push_back(many[5000]);
    freesound->results = next;
    settle();
    ASSERT_EQ(panel->resultRows().size(), 4u);
    EXPECT_EQ(panel->resultRows()[1], second);
    EXPECT_EQ(rowName(panel->resultRows()[3]), QStringLiteral("Sound 5001"));
    EXPECT_EQ(panel->resultRowsMade(), before + 1);

    // A refused preview or download is said in an error toast, once.
    freesound->notice = QStringLiteral("Could not play the preview of 'Sound 1': no data arrived for 10 s.");
    settle();
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Could not play the preview of 'Sound 1': no data arrived for 10 s."));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    // The panel empties the notice after showing it, so the same message is not raised again.
    EXPECT_FALSE(*freesound->notice);
}


TEST_F(MusicPanelTest, ATricklingSearchEndsInAnErrorAndAStalledPreviewInAToastWithAnIdleButton) {
    auto panel = makePanel();
    // The limit covers the whole answer. The server keeps sending a little every 20 ms, so a limit
    // on silence alone would not end this search.
    freesound->setTimeLimits({.search = 300});
    QTest::mouseClick(panel->tabButtons()[1], Qt::LeftButton);
    server.responses = {{.status = 200, .dripMilliseconds = 20}};
    QTest::keyClicks(panel->searchField(), QStringLiteral("rain"));
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    // Seeing the searching state first ties the error that follows to this search.
    ASSERT_TRUE(waitFor([&] { return panel->resultState() == SidebarMusicPanel::ResultState::searching; }));
    ASSERT_TRUE(waitFor([&] { return panel->resultState() == SidebarMusicPanel::ResultState::error; }));
    settle();
    EXPECT_EQ(panel->errorLabel()->text(),
              QStringLiteral("Search failed: the search service did not finish answering within 0.3 s. Try again."));

    // A page whose preview sends its headers and then nothing.
    const QString preview = server.url(QStringLiteral("/previews/7.mp3")).toString();
    // The first response is the result page for Retry. The second answers the preview, with
    // 1,000,000 ms between pieces against a stall limit of 300 ms, so it counts as stalled long
    // before any data comes.
    server.responses = {{.status = 200,
                         .body = "{\"count\":1,\"results\":[" + musicResultJson(7, "Drizzle", preview, 4) + "]}",
                         .contentType = "application/json"},
                        {.status = 200, .dripMilliseconds = 1000000, .contentType = "audio/mpeg"}};
    server.requests.clear();
    // Set before Retry, with the search limit left at its default, so the 300 ms from above is not
    // passed on to the page request.
    freesound->setTimeLimits({.previewStall = 300});
    QTest::mouseClick(panel->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel->resultRows().size() == 1; }));
    QWidget* row = panel->resultRows()[0];
    QTest::mouseClick(child(row, "playButton"), Qt::LeftButton);
    settle();
    // The button shows pause as soon as the preview is asked for, before any sound has arrived,
    // and must return to play by itself once the limit passes.
    EXPECT_EQ(child(row, "playButton")->buttonStyle().symbol, QStringLiteral("pause.circle.fill"));
    ASSERT_TRUE(waitFor([&] { return child(row, "playButton")->buttonStyle().symbol == QStringLiteral("play.circle.fill"); }));
    EXPECT_EQ(server.requests.back().path, "/previews/7.mp3");
    ASSERT_TRUE(waitFor([&] { return app().toastStyle.get() == ToastStyle::error; }));
    // The limit is given in milliseconds but shown in seconds: 300 becomes 0.3 s.
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Could not play the preview of 'Drizzle': no data arrived for 0.3 s."));
    EXPECT_EQ(panel->resultRows()[0], row); // updated in place
}

} // namespace
} // namespace cutova::testing
