/*
 * Checks how files become media references: which names are accepted, what the import panel asks
 * for, what is read from real files, and how recordings are copied. The importer answers through
 * callbacks, so the fixture's helpers start a call, wait for its answer and return a plain value.
 * Sample files are mostly made on the spot in the fixture's media folder, many by FFmpeg, and a
 * scripted panel takes the place of the dialog. The recording test alone writes to the
 * application's own recordings folder, so it removes its file before and after.
 */
#include "PlaybackTestSupport.h"

#include "core/state/StateTestSupport.h"
#include "foundation/Paths.h"
#include "playback/MediaFileImporter.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace cutova::testing {
namespace {

// The multiple-selection panel, answered by the test: a list of URLs or a cancel.
class ScriptedFilePanel : public PanelProvider {
  public:
    // Reaching the single-file panel is a failure in itself, and the completion is not called.
    void presentOpenPanel(const OpenPanelRequest&, std::function<void(std::optional<QUrl>)>) override {
        ADD_FAILURE() << "the import panel chooses several files";
    }
    void presentOpenPanelForURLs(const OpenPanelRequest& request,
                                 std::function<void(std::optional<std::vector<QUrl>>)> completion) override {
        requests.push_back(request);
        // The completion runs inside this call. An answer from the importer that comes later is
        // therefore the importer's own deferral, which the cancel test relies on.
        completion(answer);
    }
    // Read at the moment the panel is presented, so a test sets it before showImportPanel. Empty
    // means a cancel, which is also the starting value.
    std::optional<std::vector<QUrl>> answer;
    // Kept in call order, so tests can check how often the panel was shown and with what.
    std::vector<OpenPanelRequest> requests;
};

TEST(MediaExtensions, TheTenExtensionsAreAcceptedInAnyCase) {
    EXPECT_EQ(MediaFileImporter::supportedExtensions(),
              (QSet<QString>{"mp4", "mov", "m4v", "mp3", "m4a", "wav", "jpg", "jpeg", "png", "heic"}));
    struct Row {
        const char* url;
        bool accepted;
    };
    // The last extension of the name decides: f.mp4.txt counts as txt, and .mp4 is a hidden file's
    // name without an extension. A trailing slash is ignored, so dir.mov/ passes; the check goes
    // by the URL and does not ask whether it is a folder.
    const Row rows[] = {
        {"file:///m/CLIP.MOV", true}, {"file:///m/a.m4v", true},    {"file:///m/b.Jpeg", true},
        {"file:///m/c.heic", true},   {"file:///m/d.gif", false},   {"file:///m/noextension", false},
        {"file:///m/e.aiff", false},  {"file:///m/.mp4", false},    {"file:///m/f.mp4.txt", false},
        {"file:///m/g.", false},      {"file:///m/dir.mov/", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MediaFileImporter::isSupportedFile(QUrl(row.url)), row.accepted) << row.url;
}

TEST(ImportPanel, OffersElevenTypesAndChoosesSeveralFiles) {
    const auto types = MediaFileImporter::allSupportedTypes();
    ASSERT_EQ(types.size(), 11u);
    QStringList identifiers;
    for (const auto& type : types)
        identifiers << type.identifier;
    // The order is part of the check. There are more types than extensions although jpg and jpeg
    // share one, because the broad movie, audio and image types are offered too.
    EXPECT_EQ(identifiers, (QStringList{"mpeg4Movie", "quickTimeMovie", "movie", "mp3", "mpeg4Audio", "wav",
                                        "audio", "jpeg", "png", "heic", "image"}));
    EXPECT_EQ(types.front().nameFilter(), "MPEG-4 Movie (*.mp4)");

    const OpenPanelRequest request = MediaFileImporter::importPanelRequest();
    EXPECT_TRUE(request.title.isEmpty());
    EXPECT_EQ(request.message, "Select media files to import");
    EXPECT_EQ(request.prompt, "Import");
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_TRUE(request.canChooseFiles);
    EXPECT_FALSE(request.canChooseDirectories);
    // The eleven types plus the combined filter in front.
    ASSERT_EQ(request.nameFilters.size(), 12);
    // The first filter shows every accepted extension at once.
    for (const QString& extension : MediaFileImporter::supportedExtensions())
        EXPECT_TRUE(request.nameFilters.front().contains("*." + extension)) << extension.toStdString();
}

// The permission bits of a file or folder.
int modeOf(const QString& path) {
    // The word struct is needed here because a function of the same name hides the type.
    struct stat st {};
    // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one
    // would show up in a comparison. On failure the result is -1, which no real mode equals.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class ImporterTest : public ::testing::Test {
  protected:
    // Gives no value both when the file yields no reference and when no answer came; the second
    // case is also recorded as a failure, so the two can be told apart.
    std::optional<MediaReference> referenceOf(const QUrl& url) {
        Answer<std::optional<MediaReference>> answer;
        importer.createMediaReference(url, answer.receiver());
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(std::nullopt);
    }
    // An unanswered call returns an empty list and records a failure, so a test expecting an empty
    // list still notices it.
    std::vector<MediaReference> imported(const std::vector<QUrl>& urls) {
        Answer<std::vector<MediaReference>> answer;
        importer.importMedia(urls, answer.receiver());
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(std::vector<MediaReference>{});
    }
    QUrl rotatedFullHD() {
        // FFmpeg writes the "rotate" tag as a display matrix when it copies the stream; 270 is the
        // (0, 1, -1, 0) matrix of a phone held upright.
        const QUrl stored = media.ffmpeg(
            "stored.mov", {"-f", "lavfi", "-i", "color=c=blue:size=1920x1080:rate=30:duration=0.2", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        // Copying the stream leaves the coded picture at 1920 by 1080 and changes only the matrix.
        // Code that ignored the matrix would report that size instead of 1080 by 1920.
        return media.ffmpeg("portrait.mov",
                            {"-i", stored.toLocalFile(), "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    }
    // Real PNG bytes under a movie's extension: the name is accepted, so only the content can lead
    // to a refusal.
    QUrl pictureNamedLikeAMovie() {
        QFile png(test::stillPng());
        return png.open(QIODevice::ReadOnly) ? media.text("still.mp4", png.readAll()) : QUrl();
    }
    // Two seconds long, which the recording test uses to tell this file from a newer one of half a
    // second.
    QUrl aacSound() {
        return media.ffmpeg("voice.m4a", {"-f", "lavfi", "-i",
                                          "sine=frequency=300:sample_rate=48000:duration=2", "-c:a", "aac"});
    }

    MediaFolder media;
    ScriptedFilePanel panel;
    // Declared after the panel because it takes the panel's address; members are destroyed in
    // reverse order, so the panel outlives it.
    MediaFileImporter importer{&panel};
};

TEST_F(ImporterTest, ReferencesCarryKindDurationAndDisplayedSize) {
    struct Row {
        const char* name;
        QUrl url;
        std::optional<MediaType> type; // none: no reference
        // Pictures have no length of their own and get exactly 5 seconds, so they are compared
        // exactly. Rows without a reference never reach this value.
        double duration;               // a negative value: any positive duration
        // Expected for movies only: the 40 by 30 jpeg yields a reference without a size.
        std::optional<std::int64_t> width, height;
    };
    // An accepted extension is not enough, as the text and the renamed picture show: the content
    // must be of the kind the name promises. The large png has 8660 * 5774 pixels, about 50
    // million.
    const Row rows[] = {
        {"a portrait movie", rotatedFullHD(), MediaType::video, -1, 1080, 1920},
        {"an upright movie", fileUrl(test::toneVideo()), MediaType::video, -1, 320, 180},
        {"AAC audio", aacSound(), MediaType::audio, -1, std::nullopt, std::nullopt},
        {"a jpeg picture", media.picture("photo.jpeg", 40, 30), MediaType::image, 5.0, std::nullopt,
         std::nullopt},
        {"a 50-megapixel png", fileUrl(test::largeStill(8660, 5774, "png")), MediaType::image, 5.0,
         std::nullopt, std::nullopt},
        {"text named like a picture", media.text("notes.png"), std::nullopt, 0, {}, {}},
        {"text named like a movie", media.text("notes.mp4"), std::nullopt, 0, {}, {}},
        {"a missing movie", media.url("gone.mov"), std::nullopt, 0, {}, {}},
        {"a picture named like a movie", pictureNamedLikeAMovie(), std::nullopt, 0, {}, {}},
        {"a gif", media.text("anim.gif"), std::nullopt, 0, {}, {}},
        {"no extension", media.text("README"), std::nullopt, 0, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto made = referenceOf(row.url);
        // The test stops here on a mismatch, as the checks below read both optionals.
        ASSERT_EQ(made.has_value(), row.type.has_value());
        // The row expected no reference and got none, so nothing is left to compare.
        if (!made) continue;
        EXPECT_EQ(made->mediaType, *row.type);
        EXPECT_EQ(made->url, row.url);
        EXPECT_EQ(made->fileName, lastPathComponent(row.url));
        if (row.duration < 0)
            EXPECT_GT(made->duration, 0.1);
        else
            EXPECT_EQ(made->duration, row.duration);
        EXPECT_EQ(made->width, row.width);
        EXPECT_EQ(made->height, row.height);
    }
}

TEST_F(ImporterTest, AListImportKeepsTheOrderAndSkipsWhatYieldsNothing) {
    const QUrl first = media.picture("one.png", 8, 8);
    const QUrl second = media.text("two.gif");
    const QUrl third = aacSound();
    // The gif in the middle is dropped without a gap: three URLs give two references, still in
    // list order.
    const auto references = imported({first, second, third});
    ASSERT_EQ(references.size(), 2u);
    EXPECT_EQ(references[0].url, first);
    EXPECT_EQ(references[1].url, third);
    EXPECT_NE(references[0].id, references[1].id);
    // An empty list must still be answered, since the helper fails on a missing answer.
    EXPECT_TRUE(imported({}).empty());
}

// Files that cannot be imported are refused with a reason naming them: text named like a movie,
// a movie whose index is cut off (damaged, not of an unknown kind), a file that is gone.
TEST_F(ImporterTest, UnreadableFilesAreRefusedWithTheReason) {
    QFile movie(test::toneVideo());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    // The whole movie is read so that its first half can be written out as a damaged file that
    // still begins like a real one.
    const QByteArray whole = movie.readAll();
    const QUrl good = aacSound();
    // Optional, so that waiting can tell an answer with an empty list from no answer yet.
    std::optional<std::vector<MediaReference>> references;
    std::vector<QString> refusals;
    importer.importMediaExplaining(
        {media.text("notes.mp4"), good, media.text("cut.mov", whole.left(whole.size() / 2)),
         fileUrl(test::indexedClip()), media.url("gone.wav")},
        [&](std::vector<MediaReference> made, std::vector<QString> why) {
            references = std::move(made);
            refusals = std::move(why);
        });
    ASSERT_TRUE(waitFor([&] { return references.has_value(); }));
    // Five files go in: the sound and the indexed clip become references, and the other three each
    // give one refusal. A bad file does not stop the files after it.
    ASSERT_EQ(references->size(), 2u);
    EXPECT_EQ(references->front().url, good);
    // Reasons come in list order and differ by cause, so the texts for an unreadable kind, a
    // damaged file and a missing one must stay distinct.
    EXPECT_EQ(refusals, (std::vector<QString>{QStringLiteral("\u201Cnotes.mp4\u201D is not a movie that can be read."),
                                              QStringLiteral("\u201Ccut.mov\u201D is damaged or incomplete (it may "
                                                             "have been cut short while being copied)."),
                                              QStringLiteral("\u201Cgone.wav\u201D could not be found.")}));
}

TEST_F(ImporterTest, ThePanelsChoiceIsImportedAndACancelImportsNothing) {
    const QUrl picture = media.picture("shot.png", 8, 8);
    const QUrl aiff = media.ffmpeg("other.aiff", {"-f", "lavfi", "-i", "sine=duration=0.5"});
    panel.answer = std::vector<QUrl>{aiff, picture};
    Answer<std::vector<MediaReference>> chosen;
    importer.showImportPanel(chosen.receiver());
    ASSERT_TRUE(chosen.wait());
    ASSERT_EQ(chosen.value->size(), 1u); // the broad audio type showed the AIFF; its extension is refused
    EXPECT_EQ(chosen.value->front().url, picture);
    ASSERT_EQ(panel.requests.size(), 1u);
    // The panel must receive the very request checked in the test above, so that test covers what
    // the user sees.
    EXPECT_EQ(panel.requests.front(), MediaFileImporter::importPanelRequest());

    panel.answer = std::nullopt;
    Answer<std::vector<MediaReference>> cancelled;
    importer.showImportPanel(cancelled.receiver());
    EXPECT_EQ(cancelled.count, 0); // answered later, never inside the call
    ASSERT_TRUE(cancelled.wait());
    // A cancel is answered with an empty list, so the caller hears back either way.
    EXPECT_TRUE(cancelled.value->empty());
}

TEST_F(ImporterTest, ARecordingCopyReplacesAnEarlierOneOnlyWhenItSucceeds) {
    const QString folder = MediaFileImporter::recordingsDirectory();
    EXPECT_EQ(folder, applicationSupportDirectory() + "/Recordings");
    EXPECT_TRUE(QDir(folder).exists());
    const QString kept = folder + "/audio_same.m4a";
    // This folder lies outside the fixture's media folder, so a copy left by an interrupted run
    // could still be here.
    QFile::remove(kept);

    auto copy = [&](const QUrl& recording) -> Result<MediaReference> {
        Answer<Result<MediaReference>> answer;
        importer.copyToRecordings(recording, answer.receiver());
        EXPECT_TRUE(answer.wait());
        // Turns a missing answer into a failure, so the callers' checks stop the test instead of
        // an empty optional being read.
        if (!answer.value) return Failure{Error{"unanswered", {}, {}}};
        return std::move(*answer.value);
    };
    // Two folders let two recordings carry the same file name, which makes their copies collide in
    // the recordings folder.
    QDir().mkpath(media.path("first"));
    QDir().mkpath(media.path("second"));
    ASSERT_TRUE(QFile::copy(aacSound().toLocalFile(), media.path("first/audio_same.m4a")));
    const auto earlier = copy(media.url("first/audio_same.m4a"));
    ASSERT_TRUE(earlier);
    // The reference points to the copy, not to the recording it was made from.
    EXPECT_EQ(earlier.value().url, fileUrl(kept));
    EXPECT_EQ(earlier.value().mediaType, MediaType::audio);
    // Private to the user, as the recording's working folder is, whatever the umask.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(kept), 0600);
    EXPECT_GT(earlier.value().duration, 1.5);

    // A newer recording of the same name replaces it.
    media.ffmpeg("second/audio_same.m4a", {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac"});
    const auto newerBytes = readFile(media.path("second/audio_same.m4a"));
    ASSERT_TRUE(newerBytes.ok());
    // Held in memory because the source file is deleted below and its bytes are still needed for
    // comparison.
    const QByteArray newer = newerBytes.value();
    const auto replaced = copy(media.url("second/audio_same.m4a"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced.value().url, fileUrl(kept));
    // Half a second against the earlier two: the reference describes the new file, not the one it
    // replaced.
    EXPECT_LT(replaced.value().duration, 1.0);
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), newer);
    // Closed here and opened again after the failed copy, so the second read sees whatever file
    // has the name by then. An open handle could go on showing a file already replaced.
    keptFile.close();

    // A recording deleted meanwhile: the copy fails and says why, the earlier file stays.
    ASSERT_TRUE(QFile::remove(media.path("second/audio_same.m4a")));
    // The source is gone but a good copy exists under the target name; a copy that cleared the
    // target first would lose it.
    const auto failed = copy(media.url("second/audio_same.m4a"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, QStringLiteral("The file \u201Caudio_same.m4a\u201D doesn\u2019t exist."));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), newer);
    // The count covers the whole folder, so any other file in it would fail the check too.
    const QStringList left = test::entriesOf(folder);
    EXPECT_EQ(left.size(), 1) << left.join(", ").toStdString(); // no temporary file stays behind
    QFile::remove(kept);
}

} // namespace
} // namespace cutova::testing
