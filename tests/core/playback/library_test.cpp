/*
 * Checks how the media library is shown and how files get into it. The first half feeds fixed
 * lists of references to filteredMedia and compares what comes back, which covers the type filter,
 * the search and the stable sort orders without touching a disk. The second half runs real files
 * through a view model, its importer and a fake panel into the app state. An import ends on a
 * later turn of the event loop, so those tests wait for isImporting to fall before they read the
 * library.
 */
#include "PlaybackTestSupport.h"

#include "core/state/StateTestSupport.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaLibraryViewModel.h"

namespace cutova::testing {
namespace {

using Filter = MediaLibraryViewModel::MediaTypeFilter;
using Order = MediaLibraryViewModel::SortOrder;

MediaReference item(const QString& name, MediaType type, double duration) {
    return MediaReference(QUrl("file:///media/" + name), name, duration, type);
}

QStringList names(const std::vector<MediaReference>& references) {
    QStringList out;
    for (const auto& reference : references)
        out << reference.fileName;
    return out;
}

TEST(MediaLibraryModel, StartsShowingTheLibraryAsItIs) {
    MediaLibraryViewModel model;
    EXPECT_FALSE(model.isImporting.get());
    EXPECT_TRUE(model.searchText->isEmpty());
    EXPECT_EQ(model.filterType.get(), Filter::all);
    EXPECT_EQ(model.sortOrder.get(), Order::dateAdded);
    const std::vector<MediaReference> library{item("b.mov", MediaType::video, 2),
                                              item("a.png", MediaType::image, 5)};
    EXPECT_EQ(model.filteredMedia(library), library);

    QStringList filters, orders;
    for (const auto& entry : allCases<Filter>())
        filters << rawValue(entry.value);
    for (const auto& entry : allCases<Order>())
        orders << rawValue(entry.value);
    EXPECT_EQ(filters, (QStringList{"All", "Video", "Audio", "Images"}));
    EXPECT_EQ(orders, (QStringList{"Date Added", "Name", "Duration", "Type"}));
    EXPECT_FALSE(enumFromRaw<Order>(u"name"));
}

TEST(MediaLibraryModel, FiltersSearchesAndSortsStably) {
    const std::vector<MediaReference> library{
        item("sunset.mov", MediaType::video, 10), item("beach_day.mov", MediaType::video, 5),
        item("Zebra.mov", MediaType::video, 5),   item("apple.mov", MediaType::video, 1),
        item("song.mp3", MediaType::audio, 30),   item("photo one.png", MediaType::image, 5),
        item("apple.mov", MediaType::video, 7),   item("voice.wav", MediaType::audio, 2),
    };
    struct Row {
        Filter filter;
        QString search;
        Order order;
        QStringList shown;
    };
    // The search ignores case, as BEACH finds beach_day.mov, and it is not trimmed: a single space
    // keeps only photo one.png, the one name with a space in it. By type the groups come as audio,
    // image, video.
    const Row rows[] = {
        {Filter::image, "", Order::dateAdded, {"photo one.png"}},
        {Filter::audio, "", Order::dateAdded, {"song.mp3", "voice.wav"}},
        {Filter::video, "BEACH", Order::dateAdded, {"beach_day.mov"}},
        {Filter::all, " ", Order::dateAdded, {"photo one.png"}},
        {Filter::all, "xyz", Order::name, {}},
        // Upper case sorts first; the two apple.mov keep their library order.
        {Filter::video,
         "",
         Order::name,
         {"Zebra.mov", "apple.mov", "apple.mov", "beach_day.mov", "sunset.mov"}},
        // Longest first; the 5-second clips and the still keep their library order.
        {Filter::all,
         "",
         Order::duration,
         {"song.mp3", "sunset.mov", "apple.mov", "beach_day.mov", "Zebra.mov", "photo one.png", "voice.wav",
          "apple.mov"}},
        {Filter::all,
         "",
         Order::type,
         {"song.mp3", "voice.wav", "photo one.png", "sunset.mov", "beach_day.mov", "Zebra.mov", "apple.mov",
          "apple.mov"}},
    };
    for (const Row& row : rows) {
        MediaLibraryViewModel model;
        model.filterType = row.filter;
        model.searchText = row.search;
        model.sortOrder = row.order;
        const auto shown = model.filteredMedia(library);
        EXPECT_EQ(names(shown), row.shown)
            << row.search.toStdString() << " " << rawValue(row.order).toStdString();
    }
    // The equal names keep their library order: the 1-second one first.
    MediaLibraryViewModel byName;
    byName.sortOrder = Order::name;
    // Zebra.mov takes index 0, so the two apple.mov sit at 1 and 2; the names alone could not tell
    // them apart, their durations do.
    const auto sorted = byName.filteredMedia(library);
    EXPECT_EQ(sorted[1].duration, 1);
    EXPECT_EQ(sorted[2].duration, 7);
}

// The panel answers cancel, or the files the test names.
class LibraryFilePanel : public PanelProvider {
  public:
    void presentOpenPanel(const OpenPanelRequest&,
                          std::function<void(std::optional<QUrl>)> completion) override {
        completion(std::nullopt);
    }
    void presentOpenPanelForURLs(const OpenPanelRequest&,
                                 std::function<void(std::optional<std::vector<QUrl>>)> completion) override {
        // Runs inside the call, so an import gets its answer before presentOpenPanelForURLs
        // returns. An unset answer stands for cancel.
        completion(answer);
    }
    std::optional<std::vector<QUrl>> answer;
};

class LibraryImportTest : public AppStateTest {
  protected:
    MediaFolder media;
    // The importer takes the address of the panel and the model that of the importer, so these
    // three must stay in this order; they are then destroyed in reverse.
    LibraryFilePanel panel;
    MediaFileImporter importer{&panel};
    MediaLibraryViewModel model{&importer};
};

TEST_F(LibraryImportTest, ACancelledPanelAddsNothingButStillSavesTheProject) {
    const Uuid id = createProject().id;
    app().hasUnsavedChanges = true;
    // Moves the clock on from the project's creation, so a save time left from then would not
    // equal now at the end.
    env.clock.advance(std::chrono::seconds(30));
    std::vector<bool> importing;
    // Records changes only: the false that holds at the start is not delivered, so one import
    // gives exactly true, false.
    auto watch = model.isImporting.subscribe(&model, [&](bool value) { importing.push_back(value); });

    model.importMedia(app());
    // Still true although the panel has already answered: the import finishes on a later turn.
    EXPECT_TRUE(model.isImporting.get());
    ASSERT_TRUE(waitFor([&] { return !model.isImporting.get(); }));
    env.scheduler.runDue(); // the write's outcome, on the turn after it lands
    EXPECT_EQ(importing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(app().mediaReferences->empty());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(app().lastSavedTime.get(), env.clock.now());
    EXPECT_TRUE(env.stored(id).has_value());
}

TEST_F(LibraryImportTest, ChosenAndDroppedFilesReachTheLibraryOnce) {
    createProject();
    const QUrl picture = media.picture("still.png", 8, 8);
    const QUrl sound = media.ffmpeg("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
    // The text file is no media, so of the two chosen files only the picture is added.
    panel.answer = std::vector<QUrl>{picture, media.text("notes.txt")};
    model.importMedia(app());
    ASSERT_TRUE(waitFor([&] { return !model.isImporting.get(); }));
    ASSERT_EQ(app().mediaReferences->size(), 1u);

    // still.png is in the library already and the second round repeats both files, so the two
    // drops together add tone.wav alone, behind the picture.
    for (int drop = 0; drop < 2; ++drop) {
        model.importFiles({sound, picture}, app());
        ASSERT_TRUE(waitFor([&] { return !model.isImporting.get(); }));
    }
    EXPECT_EQ(names(app().mediaReferences.get()), (QStringList{"still.png", "tone.wav"}));
    EXPECT_EQ(app().mediaReferences->back().mediaType, MediaType::audio);
}

} // namespace
} // namespace cutova::testing
