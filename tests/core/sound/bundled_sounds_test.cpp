// The built-in sounds: the manifest's strict decoding, the library's filter, the files it hands
// out (the shipped resources, and a refused name that would leave the sounds folder), previews
// played by the real player, placing a sound on the timeline as one undoable edit, and a placed
// sound's file kept in the data folder and put back when it has gone.
#include "core/timeline/TimelineTestSupport.h"
#include "sound/BundledSoundLibrary.h"

#include "app/feedback/LoopbackHttpsServer.h"
#include "foundation/Paths.h"
#include "media/MediaProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using namespace cutova::testing;


// Drives the built-in sound library from its manifest text to clips on the timeline. Manifests
// built by the JSON helper go either straight to the decoder or, through the fixture, to a file
// that a library then loads; other tests load the shipped resources instead. A library has to load
// its manifest before its sound lists hold anything, while turning a sound into a file address
// needs only its file name. That address is what the preview and placing tests build on, so a
// sound without a file fails in both.
QByteArray soundJson(const QString& id, const QString& name, const QString& category,
                     const QString& tags = QStringLiteral("[]"), const QString& filename = {}) {
    // Tags go in as raw JSON, so a caller can pass "[1]" to make a tag of the wrong type. The
    // other values are put between quotes without escaping and must hold no quote themselves. With
    // no file name, id "b" gives "b.mp3".
    return QStringLiteral(R"({"id":"%1","name":"%2","category":"%3","duration":2.5,"filename":"%4",)"
                          R"("license":"CC0","author":"Someone","tags":%5})")
        .arg(id, name, category, filename.isEmpty() ? id + QStringLiteral(".mp3") : filename, tags)
        .toUtf8();
}

TEST(BundledSoundManifestTest, DecodingIsStrictAndKeepsTheFileOrder) {
    // The rows below spoil this text by replacing exact pieces of it, such as "2.5" or the tags. A
    // piece that no longer matches is left unreplaced, so a change to the helper's text must be
    // carried into those rows.
    const QByteArray good = soundJson("b", "B", "Music");
    struct Case {
        const char* what;
        QByteArray json;
        bool decodes;
    };
    // The row with extra keys chops the sound's closing brace, so "more" lands inside the sound
    // while "extra" sits in the manifest: unknown keys are ignored at both levels. In the last row
    // one sound is good, yet its bad neighbour makes the whole manifest fail.
    const std::vector<Case> cases = {
        {"empty list", R"({"version":3,"sounds":[]})", true},
        {"extra keys", R"({"version":1,"extra":true,"sounds":[)" + good.chopped(1) + R"(,"more":1}]})", true},
        {"lower-case category", R"({"version":1,"sounds":[)" + soundJson("a", "A", "music") + "]}", true},
        {"no version", R"({"sounds":[]})", false},
        {"null version", R"({"version":null,"sounds":[]})", false},
        {"text version", R"({"version":"1","sounds":[]})", false},
        {"no sounds", R"({"version":1})", false},
        {"sound without tags", R"({"version":1,"sounds":[)" + QByteArray(good).replace(R"(,"tags":[])", "") + "]}", false},
        {"null author", R"({"version":1,"sounds":[)" + QByteArray(good).replace(R"("Someone")", "null") + "]}", false},
        {"number name", R"({"version":1,"sounds":[)" + QByteArray(good).replace(R"("B")", "7") + "]}", false},
        {"text duration", R"({"version":1,"sounds":[)" + QByteArray(good).replace("2.5", R"("2.5")") + "]}", false},
        {"number tag", R"({"version":1,"sounds":[)" + soundJson("a", "A", "UI", "[1]") + "]}", false},
        {"one bad of two", R"({"version":1,"sounds":[)" + good + "," + soundJson("a", "A", "UI", "[1]") + "]}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bool(decodeJson<BundledSoundManifest>(c.json)), c.decodes);
    }
    // The ids come as "b" then "a", so a decoder that sorted them would be noticed. Encoding and
    // decoding again must keep "A" in second place too.
    const auto manifest = decodeJson<BundledSoundManifest>(
        "{\"version\":2,\"sounds\":[" + soundJson("b", "B", "UI") + "," + soundJson("a", "A", "UI") + "]}");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->sounds.size(), 2u);
    EXPECT_EQ(manifest->sounds[0].id, "b");
    const auto again = decodeJson<BundledSoundManifest>(encodeJson(manifest.value()).value());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sounds[1].name, "A");

    // Eight counts "all", which is a choice in the filter and not a category of its own; the seven
    // others are what the shipped sounds are counted against further down.
    EXPECT_EQ(allCases<BundledSoundCategory>().size(), 8u);
    EXPECT_EQ(allCases<BundledSoundCategory>().front().value, BundledSoundCategory::all);
    EXPECT_EQ(allCases<BundledSoundCategory>().back().value, BundledSoundCategory::risers);
    // Raw values match by exact case. A manifest with "music" still decodes because a sound keeps
    // its category as plain text, which is turned into the enum only where that is asked for.
    EXPECT_EQ(enumFromRaw<BundledSoundCategory>(u"UI"), BundledSoundCategory::ui);
    EXPECT_FALSE(enumFromRaw<BundledSoundCategory>(u"ui"));
    EXPECT_FALSE(enumFromRaw<BundledSoundCategory>(u"ALL"));
}

TEST(BundledSoundLibraryTest, FiltersByCategoryAndTrimmedLowerCaseTextInManifestOrder) {
    // The id is copied from the name before the name is moved away, so these two lines must keep
    // their order. Every sound gets the file name "rain.mp3": if the filter looked at file names,
    // a search for "rain" would return all eight.
    auto sound = [](QString name, QString category, std::vector<QString> tags, QString author = {}) {
        BundledSound s;
        s.id = name;
        s.name = std::move(name);
        s.category = std::move(category);
        s.tags = std::move(tags);
        s.author = std::move(author);
        s.filename = QStringLiteral("rain.mp3");
        return s;
    };
    const std::vector<BundledSound> sounds = {
        sound("Light Rain", "Nature", {}),     sound("Thunder", "Nature", {"RAINY"}),
        sound("Hills", "Terrain", {}),         sound("By Rain Author", "Music", {}, "Rain Man"),
        sound("Door Slam", "Impacts", {"door"}), sound("Door Bell", "UI", {}),
        sound("Beat", "music", {}),            sound("Boom", "Impacts", {}),
    };
    // Joining the names checks membership and order in one comparison; no match gives an empty
    // string.
    auto names = [&](BundledSoundCategory category, const QString& text) {
        QStringList out;
        for (const BundledSound& s : BundledSoundLibrary::filtered(sounds, category, text)) out << s.name;
        return out.join(QLatin1Char('|'));
    };
    struct Case {
        BundledSoundCategory category;
        QString text;
        QString expected;
    };
    // "  Rain \n" becomes "rain": it finds "Thunder" through the tag "RAINY" and "Hills" because
    // "terrain" contains it. Text of spaces alone trims to nothing and filters nothing. "Beat" is
    // absent under music, since its category is written "music" and the comparison with "Music" is
    // exact.
    const std::vector<Case> cases = {
        {BundledSoundCategory::all, "", "Light Rain|Thunder|Hills|By Rain Author|Door Slam|Door Bell|Beat|Boom"},
        {BundledSoundCategory::all, "  Rain \n", "Light Rain|Thunder|Hills|By Rain Author"},
        {BundledSoundCategory::all, "   ", "Light Rain|Thunder|Hills|By Rain Author|Door Slam|Door Bell|Beat|Boom"},
        {BundledSoundCategory::music, "", "By Rain Author"},
        {BundledSoundCategory::impacts, "door", "Door Slam"},
        {BundledSoundCategory::nature, "RAIN", "Light Rain|Thunder"},
        {BundledSoundCategory::risers, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(names(c.category, c.text), c.expected);
    }
}

// Gives each test its own temporary folder, deleted with the fixture. The sounds folder inside it
// does not exist until a manifest is written, which the test of a missing manifest depends on.
class BundledLibraryTest : public EngineTest {
  protected:
    QTemporaryDir folder;
    QString sounds() const { return folder.filePath(QStringLiteral("BundledSounds")); }
    // Opening for writing empties an earlier manifest, so a second call replaces the first. The
    // file is closed on return, so a library loaded afterwards reads the whole text.
    void writeManifest(const QByteArray& json) {
        QDir().mkpath(sounds());
        QFile file(sounds() + QStringLiteral("/BundledSounds.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
};

TEST_F(BundledLibraryTest, TheShippedSoundsAreRealAudioOfTheirListedLengthAndCopiedOnceIntoTheCache) {
    BundledSoundLibrary library(QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("cache")));
    library.loadManifest();
    ASSERT_TRUE(*library.isLoaded);
    ASSERT_GE(library.allSounds->size(), 10u);
    QSet<QString> categories;
    for (const BundledSound& sound : *library.allSounds) {
        SCOPED_TRACE(sound.name.toStdString());
        categories.insert(sound.category);
        // A category in the wrong case would decode without complaint but never show under its
        // filter, so each shipped one must match the enum exactly.
        EXPECT_TRUE(enumFromRaw<BundledSoundCategory>(sound.category).has_value());
        const auto url = library.audioURL(sound);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->toLocalFile().startsWith(folder.filePath(QStringLiteral("cache"))));
        const auto probe = probeMedia(*url);
        ASSERT_TRUE(probe) << probe.error().message.toStdString();
        EXPECT_FALSE(probe.value()->streamsOfType(TrackMediaType::audio).empty());
        // The listed length is written by hand or tool apart from the audio, so it may differ by
        // up to 0.2 s: a sound listed as 2.5 s may last from 2.3 to 2.7 s.
        EXPECT_NEAR(probe.value()->duration.seconds(), sound.duration, 0.2);
    }
    EXPECT_EQ(categories.size(), 7u); // every real category has sounds
    // Once copied, the file is reused as it is.
    const auto first = library.audioURL(library.allSounds->front());
    // An equal address would not show that the file was left alone, since a fresh copy would have
    // the same path; the time of writing is compared for that.
    const QDateTime written = QFileInfo(first->toLocalFile()).lastModified();
    EXPECT_EQ(library.audioURL(library.allSounds->front()), first);
    EXPECT_EQ(QFileInfo(first->toLocalFile()).lastModified(), written);
}

TEST_F(BundledLibraryTest, AMissingOrBadManifestLoadsOnceIntoAnEmptyLibraryAndSaysWhy) {
    BundledSoundLibrary missing(sounds());
    missing.loadManifest();
    // Loaded means that the attempt is over, not that it succeeded; an empty list goes with it
    // here.
    EXPECT_TRUE(*missing.isLoaded);
    EXPECT_TRUE(missing.allSounds->empty());
    EXPECT_TRUE(contains(logs.messages("BundledSoundLibrary"), "BundledSounds.json not found in bundle"));

    // A good manifest now stands where none was, so a second attempt would fill the list. That it
    // stays empty shows that no attempt was made.
    writeManifest(R"({"version":1,"sounds":[)" + soundJson("a", "A", "UI") + "]}");
    missing.loadManifest(); // a finished attempt is never repeated
    EXPECT_TRUE(missing.allSounds->empty());

    // A new library is needed, because the first has already used up its one attempt. The manifest
    // it meets has no version, which the strict decoding refuses.
    BundledSoundLibrary bad(sounds());
    writeManifest(R"({"sounds":[]})");
    bad.loadManifest();
    EXPECT_TRUE(bad.filteredSounds->empty());
    // Only the start of the line is compared, as the rest is the decoder's own wording.
    const auto lines = logs.messages("BundledSoundLibrary");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("Failed to decode BundledSounds.json: "); }));
}

TEST_F(BundledLibraryTest, AFileNameThatWouldLeaveTheSoundsFolderIsRefused) {
    // Called for the folder it creates. The manifest is not loaded in this test, as the address is
    // worked out from the sound's file name alone.
    writeManifest("{}");
    // This file really exists one level above the sounds folder, so "../secret.mp3" is refused for
    // where it leads and not because nothing is there.
    QFile outside(folder.filePath(QStringLiteral("secret.mp3")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("x");
    outside.close();
    QFile inside(sounds() + QStringLiteral("/drop.mp3"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("x");
    inside.close();
    BundledSoundLibrary library(sounds());
    BundledSound sound;
    // "../secret" would reach the same file once ".mp3" is added. The name with backslashes climbs
    // out only where they separate folders, as on Windows, but is refused on every platform.
    for (const char* name : {"../secret.mp3", "../secret", "..", "sub\\..\\..\\secret", "/etc/passwd", ""}) {
        SCOPED_TRACE(name);
        sound.filename = QString::fromUtf8(name);
        EXPECT_FALSE(library.audioURL(sound));
    }
    // ".mp3" is removed wherever it stands, then added back once.
    for (const char* name : {"drop", "drop.mp3", "dr.mp3op.mp3"}) {
        SCOPED_TRACE(name);
        sound.filename = QString::fromUtf8(name);
        const auto url = library.audioURL(sound);
        ASSERT_TRUE(url);
        // "dr.mp3op.mp3" loses both endings, which leaves "drop", and gets one back; all three
        // names therefore reach the one file written above.
        EXPECT_EQ(QFileInfo(url->toLocalFile()).fileName(), "drop.mp3");
    }
}

TEST_F(BundledLibraryTest, PreviewsPlayOneAtATimeAndEndOnTheirOwn) {
    BundledSoundLibrary library(QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("cache")));
    library.loadManifest();
    library.selectCategory(BundledSoundCategory::ui);
    ASSERT_GE(library.filteredSounds->size(), 2u);
    // The shorter of the first two sounds is the one played to its end, which keeps the wait
    // short.
    const BundledSound click = (*library.filteredSounds)[0].duration < (*library.filteredSounds)[1].duration
                                   ? (*library.filteredSounds)[0]
                                   : (*library.filteredSounds)[1];
    const BundledSound other = click.id == (*library.filteredSounds)[0].id ? (*library.filteredSounds)[1]
                                                                            : (*library.filteredSounds)[0];
    library.togglePreview(other);
    ASSERT_TRUE(*library.playingSound);
    EXPECT_EQ((*library.playingSound)->id, other.id);
    // Toggling a sound other than the playing one switches to it; only toggling the playing one
    // stops.
    library.togglePreview(click);
    EXPECT_EQ((*library.playingSound)->id, click.id);
    // The short click plays to its end: nothing is marked playing, the player is still held.
    ASSERT_TRUE(waitFor([&] { return !library.playingSound->has_value(); }));
    EXPECT_TRUE(library.previewPlayer().hasPlayer());
    library.togglePreview(click); // plays again from the start
    EXPECT_EQ((*library.playingSound)->id, click.id);
    // Stopping by hand releases the player, unlike reaching the end, which keeps it.
    library.togglePreview(click);
    EXPECT_FALSE(*library.playingSound);
    EXPECT_FALSE(library.previewPlayer().hasPlayer());

    BundledSound missing = click;
    missing.filename = QStringLiteral("nothing-here");
    // Another sound is started first, so that the empty state afterwards shows that a preview
    // without a file also ends the one before it.
    library.togglePreview(other);
    library.playPreview(missing);
    EXPECT_FALSE(*library.playingSound);
    EXPECT_TRUE(contains(logs.messages("BundledSoundLibrary"), "Audio file missing for '" + missing.name + "' (nothing-here)"));
}

TEST_F(BundledLibraryTest, AddingPlacesTheWholeSoundAtThePlayheadAsOneUndoStepAndSaysWhetherItDid) {
    BundledSoundLibrary library(QStringLiteral(":/BundledSounds"), folder.filePath(QStringLiteral("cache")));
    library.loadManifest();
    const BundledSound sound = library.allSounds->front();
    EXPECT_FALSE(library.addToTimeline(sound, engine())); // no project: the engine refuses and says so
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));

    createProject();
    // A playhead away from zero, so that a clip placed at the start of the timeline by default
    // would be noticed.
    app().setCurrentTime(1.5);
    const Project before = current();
    ASSERT_TRUE(library.addToTimeline(sound, engine()));
    ASSERT_EQ(timeline().audioTracks.size(), before.timeline.audioTracks.size() + 1);
    // Refers into the live timeline, so everything is read from it before the undo below takes the
    // clip away.
    const Clip& clip = timeline().audioTracks.back().clips.at(0);
    // The clip carries the sound's display name here, not the name of the file on disk.
    EXPECT_EQ(clip.mediaReference.fileName, sound.name);
    EXPECT_EQ(clip.mediaReference.mediaType, MediaType::audio);
    EXPECT_DOUBLE_EQ(clip.mediaReference.duration, sound.duration);
    EXPECT_DOUBLE_EQ(clip.timelineStart, 1.5);
    EXPECT_TRUE(QFileInfo::exists(clip.mediaReference.url.toLocalFile()));
    // One undo has to bring back the whole earlier project; a track and a clip added as two edits
    // would leave the track behind.
    expectUndoRestores(QStringLiteral("Add Clip"), before);

    BundledSound missing = sound;
    missing.filename = QStringLiteral("gone");
    EXPECT_FALSE(library.addToTimeline(missing, engine()));
    EXPECT_TRUE(contains(logs.messages("BundledSoundLibrary"), "Cannot add '" + sound.name + "' — audio file missing"));
}


TEST_F(BundledLibraryTest, APlacedSoundLivesInTheDataFolderAndOneWhoseFileHasGoneIsPutBack) {
    BundledSoundLibrary library; // the application's own resources and folders
    library.loadManifest();
    createProject();
    const std::size_t tracks = timeline().audioTracks.size();
    const BundledSound sound = library.allSounds->front();
    ASSERT_TRUE(library.addToTimeline(sound, engine()));
    const QString placed = timeline().audioTracks.back().clips.at(0).mediaReference.url.toLocalFile();
    EXPECT_EQ(QFileInfo(placed).path(), applicationSupportDirectory() + QStringLiteral("/BundledSounds"));

    // Older versions placed sounds among the caches; a project may also name files that were
    // never built-in sounds. Clearing both folders must lose only what cannot be put back.
    struct Case {
        const char* what;
        QString path;
        bool restored;
    };
    // The path ends in the same two folder names that a real data folder might, so recognising a
    // built-in sound by the tail of its path would wrongly restore this one.
    const QString elsewhere = folder.filePath(QStringLiteral("Cutova/BundledSounds"));
    const std::vector<Case> cases = {
        {"placed now, in the data folder", placed, true},
        {"placed by an older version, in the caches", cachesDirectory() + QStringLiteral("/BundledSounds/light-rain.mp3"), true},
        {"a built-in name in another folder", elsewhere + QStringLiteral("/door-knock.mp3"), false},
        {"a name that is no built-in sound", applicationSupportDirectory() + QStringLiteral("/BundledSounds/no-such.mp3"), false},
    };
    // Starts at 1 because the first case is already on the timeline. The others name files that
    // were never written, and each clip takes its case's label as its name, so it can be found in
    // the missing list.
    for (std::size_t i = 1; i < cases.size(); ++i)
        engine().addClipAtPlayhead(MediaReference(QUrl::fromLocalFile(cases[i].path), QString::fromLatin1(cases[i].what), 2.0,
                                                  MediaType::audio));
    ASSERT_EQ(timeline().audioTracks.size(), tracks + cases.size());
    // Must succeed, or the placed file would still be there and its case would pass without
    // anything having been put back.
    ASSERT_TRUE(QDir(applicationSupportDirectory() + QStringLiteral("/BundledSounds")).removeRecursively());
    QDir(cachesDirectory()).removeRecursively();
    // This one call both puts back what it can and lists the rest, so files and list are examined
    // only after it.
    app().checkMissingMedia();
    QStringList missing;
    for (const QString& name : app().inaccessibleMediaFileNames.get()) missing << name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QFileInfo::exists(c.path), c.restored);
        EXPECT_EQ(missing.contains(c.what), !c.restored && c.path != cases[0].path);
        if (c.restored) {
            // The copy is compared with the resource of the same file name, so an empty or wrong
            // file at the right path does not count as restored.
            QFile copy(c.path), original(QStringLiteral(":/BundledSounds/") + QFileInfo(c.path).fileName());
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), original.readAll());
        }
    }
    // The sound placed through the library is listed under its own name, not its case's label, so
    // the loop would not see it among the missing; the total of two would.
    EXPECT_EQ(missing.size(), 2);
}

} // namespace
} // namespace cutova
